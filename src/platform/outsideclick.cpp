/*
 * Watches left and right button presses on the whole X desktop and emits pressed() with the
 * pointer position. start() builds the state step by step and moves it into `x` only when
 * everything worked, so an early return tears down the half-built state through its destructor.
 * From then on the socket notifier calls drain() when the connection has data. drain() uses `x`
 * without a test, because only a started monitor has a notifier.
 */
#include "platform/outsideclick.h"

#include <QLoggingCategory>
#include <QSocketNotifier>
#include <cstdlib>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

Q_LOGGING_CATEGORY(lcOutside, "ostrel.platform.outsideclick")

struct OutsideClickMonitor::X {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;
    uint8_t xiOpcode = 0;
    std::unique_ptr<QSocketNotifier> notifier;
    // The notifier goes first, since it watches the descriptor that xcb_disconnect() closes.
    ~X() {
        notifier.reset();
        if (c)
            xcb_disconnect(c);
    }
};

OutsideClickMonitor::OutsideClickMonitor(QObject* parent) : QObject(parent) {}
OutsideClickMonitor::~OutsideClickMonitor() = default;

bool OutsideClickMonitor::start() {
    if (x)
        return true;
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return false;
    auto state = std::make_unique<X>();
    int screenNumber = 0;
    // xcb_connect() never returns null: a failed connection is an object too, and ~X() frees it.
    state->c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(state->c)) {
        qCWarning(lcOutside) << "cannot open a second X connection";
        return false;
    }
    // This reply belongs to the connection's cache and must not be freed, unlike the version reply
    // below.
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(state->c, &xcb_input_id);
    if (!ext || !ext->present) {
        qCWarning(lcOutside) << "the X server has no XInput extension";
        return false;
    }
    state->xiOpcode = ext->major_opcode;
    xcb_input_xi_query_version_reply_t* version =
        xcb_input_xi_query_version_reply(state->c, xcb_input_xi_query_version(state->c, 2, 0), nullptr);
    const bool xi2 = version && version->major_version >= 2;
    std::free(version);
    if (!xi2) {
        qCWarning(lcOutside) << "the X server has no XInput 2";
        return false;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(state->c));
    // With DISPLAY=:0.1 screenNumber is 1, so the iterator takes one step to the second screen.
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    state->root = it.data->root;

    // The request sends the head and its mask words as one block, so `mask` must directly follow
    // `head`; the 1 counts the 32-bit words.
    struct {
        xcb_input_event_mask_t head;
        uint32_t mask;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS};
    xcb_generic_error_t* error =
        xcb_request_check(state->c, xcb_input_xi_select_events_checked(state->c, state->root, 1, &mask.head));
    if (error) {
        qCWarning(lcOutside) << "selecting raw button events failed, X error" << error->error_code;
        std::free(error);
        return false;
    }
    state->notifier =
        std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(state->c), QSocketNotifier::Read);
    connect(state->notifier.get(), &QSocketNotifier::activated, this, &OutsideClickMonitor::drain);
    x = std::move(state);
    return true;
}

void OutsideClickMonitor::drain() {
    // A pointer query may read further events into the queue; loop until none is left.
    for (;;) {
        // Several presses in one batch give one signal, as the position is asked for once per
        // batch.
        bool press = false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(x->c)) {
            // The top bit only marks events sent by another client, so it is masked off before
            // comparing.
            if ((event->response_type & 0x7f) == XCB_GE_GENERIC) {
                auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(event);
                if (ge->extension == x->xiOpcode && ge->event_type == XCB_INPUT_RAW_BUTTON_PRESS) {
                    auto* raw = reinterpret_cast<xcb_input_raw_button_press_event_t*>(event);
                    if (raw->detail == 1 || raw->detail == 3) // left, right
                        press = true;
                }
            }
            std::free(event);
        }
        if (xcb_connection_has_error(x->c)) {
            qCWarning(lcOutside) << "the X connection for outside clicks was lost";
            // A broken descriptor stays readable, so an enabled notifier would call drain() again
            // and again.
            x->notifier->setEnabled(false);
            return;
        }
        if (!press)
            return;
        xcb_query_pointer_reply_t* pointer =
            xcb_query_pointer_reply(x->c, xcb_query_pointer(x->c, x->root), nullptr);
        if (!pointer)
            return;
        const QPoint global(pointer->root_x, pointer->root_y);
        std::free(pointer);
        Q_EMIT pressed(global);
    }
}

#include "moc_outsideclick.cpp" // in this object: a program takes only the classes it uses
