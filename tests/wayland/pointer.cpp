// A pointer for a headless wlroots compositor, which has none: a virtual pointer (the wlroots
// virtual-pointer protocol) that goes to a place on the screen and, when asked, clicks there.
//
//   ostrel_test_wlpointer X Y WIDTH HEIGHT [click]
//
// X and Y are in the layout of WIDTH x HEIGHT (the one output). The two protocol interfaces are
// declared here by hand (their requests in protocol order), so no scanner is needed.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <linux/input-event-codes.h>
#include <unistd.h>
#include <wayland-client.h>

extern "C" {
extern const wl_interface zwlr_virtual_pointer_v1_interface;

static const wl_interface* managerCreateTypes[] = {&wl_seat_interface, &zwlr_virtual_pointer_v1_interface};
static const wl_interface* noTypes[] = {nullptr, nullptr, nullptr, nullptr, nullptr};

static const wl_message managerRequests[] = {
    {"create_virtual_pointer", "?on", managerCreateTypes},
    {"destroy", "", noTypes},
};
const wl_interface zwlr_virtual_pointer_manager_v1_interface = {
    "zwlr_virtual_pointer_manager_v1", 1, 2, managerRequests, 0, nullptr};

static const wl_message pointerRequests[] = {
    {"motion", "uff", noTypes},   {"motion_absolute", "uuuuu", noTypes},
    {"button", "uuu", noTypes},   {"axis", "uuf", noTypes},
    {"frame", "", noTypes},       {"axis_source", "u", noTypes},
    {"axis_stop", "uu", noTypes}, {"axis_discrete", "uufi", noTypes},
    {"destroy", "", noTypes},
};
const wl_interface zwlr_virtual_pointer_v1_interface = {"zwlr_virtual_pointer_v1", 1, 9,
                                                        pointerRequests,           0, nullptr};
}

namespace {

enum Request : uint32_t { MotionAbsolute = 1, Button = 2, Frame = 4, Destroy = 8 };

struct Globals {
    wl_seat* seat = nullptr;
    wl_proxy* manager = nullptr;
};

void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    auto* g = static_cast<Globals*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !g->seat)
        g->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
        g->manager = static_cast<wl_proxy*>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
}
void globalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener registryListener = {global, globalRemove};

uint32_t now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint32_t(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s X Y WIDTH HEIGHT [click]\n", argv[0]);
        return 2;
    }
    const uint32_t x = uint32_t(std::atoi(argv[1])), y = uint32_t(std::atoi(argv[2]));
    const uint32_t width = uint32_t(std::atoi(argv[3])), height = uint32_t(std::atoi(argv[4]));
    const bool click = argc > 5 && std::strcmp(argv[5], "click") == 0;
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "no Wayland display\n");
        return 1;
    }
    Globals g;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &g);
    wl_display_roundtrip(display);
    if (!g.seat || !g.manager) {
        std::fprintf(stderr, "the compositor offers no virtual pointer\n");
        return 1;
    }
    auto* pointer = wl_proxy_marshal_flags(g.manager, 0, &zwlr_virtual_pointer_v1_interface,
                                           wl_proxy_get_version(g.manager), 0, g.seat, nullptr);
    // The new device reaches the clients first; a motion right away would go before they have a pointer.
    wl_display_roundtrip(display);
    usleep(200 * 1000);
    wl_proxy_marshal_flags(pointer, MotionAbsolute, nullptr, 1, 0, now(), x, y, width, height);
    wl_proxy_marshal_flags(pointer, Frame, nullptr, 1, 0);
    wl_display_roundtrip(display);
    if (click) {
        usleep(100 * 1000);
        wl_proxy_marshal_flags(pointer, Button, nullptr, 1, 0, now(), uint32_t(BTN_LEFT), 1u);
        wl_proxy_marshal_flags(pointer, Frame, nullptr, 1, 0);
        wl_display_roundtrip(display);
        usleep(50 * 1000);
        wl_proxy_marshal_flags(pointer, Button, nullptr, 1, 0, now(), uint32_t(BTN_LEFT), 0u);
        wl_proxy_marshal_flags(pointer, Frame, nullptr, 1, 0);
        wl_display_roundtrip(display);
    }
    // The clients read the events before the device (and their pointer with it) goes.
    usleep(300 * 1000);
    wl_proxy_marshal_flags(pointer, Destroy, nullptr, 1, WL_MARSHAL_FLAG_DESTROY);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
