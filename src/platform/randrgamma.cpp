/*
 * Dims X11 outputs by loading scaled linear gamma ramps into their CRTCs over xcb. The methods
 * that talk to the server first go through connect(), which opens the connection on demand and
 * replaces a broken one. Before its first change to a CRTC, setFactor() keeps the ramps it found
 * in m_before and gives the guardian a copy; restore() writes them back. Saved ramps are one flat
 * list, red then green then blue, which ramps() builds and setRamps() splits again.
 */
#include "platform/randrgamma.h"

#include "platform/guardian.h"

#include <QLoggingCategory>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <xcb/randr.h>
#include <xcb/xcb.h>

Q_LOGGING_CATEGORY(lcGamma, "ostrel.brightness")

namespace {
// xcb allocates replies with malloc, so they must go to free() and not delete. unique_ptr skips
// the deleter for a null reply, so a failed request needs no extra care.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;
} // namespace

RandrGamma::~RandrGamma() {
    if (m_connection)
        xcb_disconnect(m_connection);
}

bool RandrGamma::connect() {
    if (m_connection && !xcb_connection_has_error(m_connection))
        return true;
    // An xcb connection that has failed does not recover, but it still has to be disconnected to
    // release its memory.
    if (m_connection)
        xcb_disconnect(m_connection);
    m_connection = nullptr;
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    // xcb_connect() returns an object even on failure, so the error state is what to test, and
    // that object needs disconnecting too.
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // The screen number comes from the display name: ":0.1" gives 1, so the iterator steps once. A
    // number past the last screen leaves it.rem at 0, which is rejected below.
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    const Reply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 2), nullptr));
    if (!it.rem || !version || (version->major_version == 1 && version->minor_version < 2)) {
        qCInfo(lcGamma) << "the display server offers no RandR 1.2 gamma";
        xcb_disconnect(c);
        return false;
    }
    // Stored only after the checks have passed, so the early return at the top never hands back a
    // connection without a valid m_root.
    m_connection = c;
    m_root = it.data->root;
    return true;
}

QList<DisplayOutput> RandrGamma::outputs() {
    QList<DisplayOutput> out;
    if (!connect())
        return out;
    xcb_connection_t* c = m_connection;
    const Reply<xcb_randr_get_screen_resources_current_reply_t> resources(
        xcb_randr_get_screen_resources_current_reply(c, xcb_randr_get_screen_resources_current(c, m_root),
                                                     nullptr));
    if (!resources)
        return out;
    // The 1 means "only if it exists": the server creates no atom, and when it knows no such name
    // the connector types stay empty.
    const Reply<xcb_intern_atom_reply_t> connectorAtom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, 13, "ConnectorType"), nullptr));
    const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
    const xcb_randr_output_t* ids = xcb_randr_get_screen_resources_current_outputs(resources.get());
    for (int i = 0; i < count; ++i) {
        const Reply<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(
            c, xcb_randr_get_output_info(c, ids[i], resources->config_timestamp), nullptr));
        if (!info)
            continue;
        DisplayOutput o;
        o.id = ids[i];
        o.name = QString::fromUtf8(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                                   xcb_randr_get_output_info_name_length(info.get()));
        o.connected = info->connection == XCB_RANDR_CONNECTION_CONNECTED;
        // Zero when no CRTC drives the output; setFactor() and redRamp() then return early.
        o.crtc = info->crtc;
        if (connectorAtom && connectorAtom->atom != XCB_ATOM_NONE) {
            // Asks for one 32-bit unit, a single atom. The value is itself an atom, so its text,
            // such as "HDMI", takes another request.
            const Reply<xcb_randr_get_output_property_reply_t> prop(xcb_randr_get_output_property_reply(
                c, xcb_randr_get_output_property(c, ids[i], connectorAtom->atom, XCB_ATOM_ATOM, 0, 1, 0, 0),
                nullptr));
            // The format and the length of 4 bytes are checked first because the data is read as
            // one atom below.
            if (prop && prop->format == 32 && xcb_randr_get_output_property_data_length(prop.get()) >= 4) {
                const auto atom =
                    *reinterpret_cast<const xcb_atom_t*>(xcb_randr_get_output_property_data(prop.get()));
                const Reply<xcb_get_atom_name_reply_t> name(
                    xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr));
                if (name)
                    o.connectorType = QString::fromUtf8(xcb_get_atom_name_name(name.get()),
                                                        xcb_get_atom_name_name_length(name.get()));
            }
        }
        out.append(o);
    }
    return out;
}

void RandrGamma::setFactor(const DisplayOutput& output, float factor) {
    if (!connect() || output.crtc == 0)
        return;
    xcb_connection_t* c = m_connection;
    const Reply<xcb_randr_get_crtc_gamma_size_reply_t> size(
        xcb_randr_get_crtc_gamma_size_reply(c, xcb_randr_get_crtc_gamma_size(c, output.crtc), nullptr));
    // A ramp needs two entries at least, since the formula below divides by n - 1.
    if (!size || size->size < 2) {
        qCInfo(lcGamma) << "no gamma ramp on" << output.name;
        return;
    }
    const int n = size->size;
    // Saved once per CRTC: on a later call the server would return our own dimmed ramp, and
    // restore() would then put that back.
    if (!m_before.contains(output.crtc)) {
        const auto before = ramps(output.crtc);
        // Without a full copy, n entries for each of three channels, the ramp could not be put
        // back, so it is not changed at all.
        if (!before || before->size() != 3 * n) {
            qCInfo(lcGamma) << "the gamma ramp of" << output.name << "cannot be read; it is left alone";
            return;
        }
        m_before.insert(output.crtc, *before);
        // Told before the ramp changes, so the guardian has the copy by the time there is
        // something to undo.
        if (m_guardian)
            m_guardian->keepGamma(output.crtc, *before);
    }
    QList<uint16_t> ramp(n);
    // Spreads the entries evenly from 0 to factor * 65535. With n = 256 and factor 0.5, entry 0 is
    // 0, entry 128 is 16448 and entry 255 is 32768. The factor has to stay within 0 to 1, or the
    // top entries no longer fit in 16 bits.
    for (int i = 0; i < n; ++i)
        ramp[i] = static_cast<uint16_t>(std::lround(double(factor) * 65535.0 * i / (n - 1)));
    const xcb_void_cookie_t cookie = xcb_randr_set_crtc_gamma_checked(
        c, output.crtc, static_cast<uint16_t>(n), ramp.data(), ramp.data(), ramp.data());
    // The checked request waits for the server's verdict here, so a refusal is reported with the
    // output it belongs to. The error is malloc'd and ours to free.
    if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
        qCInfo(lcGamma) << "the server refused the gamma ramp of" << output.name << "error"
                        << error->error_code;
        std::free(error);
    }
}

// Reads what the server holds now, not the saved copy. After setFactor() the red channel speaks
// for all three, since they are given the same ramp.
std::optional<QList<uint16_t>> RandrGamma::redRamp(const DisplayOutput& output) {
    if (!connect() || output.crtc == 0)
        return std::nullopt;
    xcb_connection_t* c = m_connection;
    const Reply<xcb_randr_get_crtc_gamma_reply_t> reply(
        xcb_randr_get_crtc_gamma_reply(c, xcb_randr_get_crtc_gamma(c, output.crtc), nullptr));
    if (!reply)
        return std::nullopt;
    const uint16_t* red = xcb_randr_get_crtc_gamma_red(reply.get());
    return QList<uint16_t>(red, red + xcb_randr_get_crtc_gamma_red_length(reply.get()));
}

std::optional<QList<uint16_t>> RandrGamma::ramps(uint32_t crtc) {
    if (!connect() || crtc == 0)
        return std::nullopt;
    xcb_connection_t* c = m_connection;
    const Reply<xcb_randr_get_crtc_gamma_reply_t> reply(
        xcb_randr_get_crtc_gamma_reply(c, xcb_randr_get_crtc_gamma(c, crtc), nullptr));
    if (!reply)
        return std::nullopt;
    const int n = reply->size;
    // The flat list has no separators, so setRamps() can only find the channels again if all three
    // have the same length.
    if (xcb_randr_get_crtc_gamma_red_length(reply.get()) != n ||
        xcb_randr_get_crtc_gamma_green_length(reply.get()) != n ||
        xcb_randr_get_crtc_gamma_blue_length(reply.get()) != n)
        return std::nullopt;
    QList<uint16_t> all;
    all.reserve(3 * n);
    for (const uint16_t* channel :
         {xcb_randr_get_crtc_gamma_red(reply.get()), xcb_randr_get_crtc_gamma_green(reply.get()),
          xcb_randr_get_crtc_gamma_blue(reply.get())})
        all.append(QList<uint16_t>(channel, channel + n));
    return all;
}

// Takes the layout that ramps() builds and returns true only if the server accepted it. A list of
// 768 entries gives n = 256, with green starting at 256 and blue at 512.
bool RandrGamma::setRamps(uint32_t crtc, const QList<uint16_t>& ramps) {
    if (!connect() || crtc == 0 || ramps.isEmpty() || ramps.size() % 3 != 0)
        return false;
    xcb_connection_t* c = m_connection;
    const qsizetype n = ramps.size() / 3;
    const Reply<xcb_randr_get_crtc_gamma_size_reply_t> size(
        xcb_randr_get_crtc_gamma_size_reply(c, xcb_randr_get_crtc_gamma_size(c, crtc), nullptr));
    if (!size || size->size != n)
        return false; // the CRTC changed since: a ramp of another size is not ours to put back
    const uint16_t* r = ramps.constData();
    const xcb_void_cookie_t cookie =
        xcb_randr_set_crtc_gamma_checked(c, crtc, static_cast<uint16_t>(n), r, r + n, r + 2 * n);
    if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
        qCInfo(lcGamma) << "the server refused to put back the gamma ramp of CRTC" << crtc << "error"
                        << error->error_code;
        std::free(error);
        return false;
    }
    return true;
}

void RandrGamma::restore() {
    for (auto it = m_before.cbegin(); it != m_before.cend(); ++it) {
        setRamps(it.key(), it.value());
        // Only after the write, so the guardian holds its copy while the ramp is still being put
        // back.
        if (m_guardian)
            m_guardian->forgetGamma(it.key());
    }
    // With the map empty, the next setFactor() saves the ramps afresh, and a second restore() does
    // nothing.
    m_before.clear();
}
