// The tray symbol's variant from the colours a tray manager announces (_NET_SYSTEM_TRAY_COLORS on
// its selection window), on a real X server of the test's own. The test itself holds the tray
// selection, as a panel's tray does, and announces the colours a light or a dark panel would.

#include "app/trayicon.h"
#include "xserver.h"

#include <QGuiApplication>
#include <QTest>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <xcb/xcb.h>

namespace {
// A stand-in tray manager: owns _NET_SYSTEM_TRAY_S0 and, when given, announces its foreground.
class TrayOwner {
public:
    TrayOwner() : c(xcb_connect(nullptr, nullptr)) {}
    ~TrayOwner() { xcb_disconnect(c); }
    bool ok() const { return !xcb_connection_has_error(c); }

    void own(std::optional<QColor> foreground) {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        window = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, 0, nullptr);
        if (foreground) {
            const QRgba64 fg = foreground->rgba64();
            // foreground, error, warning, success: 16-bit red, green, blue each
            const uint32_t colours[12] = {fg.red(), fg.green(), fg.blue(), 0xffff, 0,      0,
                                          0xffff,   0xa0a0,     0,         0,      0xffff, 0};
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom("_NET_SYSTEM_TRAY_COLORS"),
                                XCB_ATOM_CARDINAL, 32, 12, colours);
        }
        xcb_set_selection_owner(c, window, atom("_NET_SYSTEM_TRAY_S0"), XCB_CURRENT_TIME);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); // all of it has happened
    }
    void release() {
        xcb_destroy_window(c, window); // the selection goes with its window
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }

private:
    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(r);
        return a;
    }
    xcb_connection_t* c;
    xcb_window_t window = 0;
};
} // namespace

using Tone = TrayIcon::PanelTone;

class TestTrayColours : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void toneFromTheTrayManager_data() {
        QTest::addColumn<bool>("announces");
        QTest::addColumn<QColor>("foreground");
        QTest::addColumn<int>("tone");
        QTest::newRow("light text: a dark panel") << true << QColor(0xee, 0xee, 0xee) << int(Tone::Dark);
        QTest::newRow("dark text: a light panel") << true << QColor(0x22, 0x22, 0x22) << int(Tone::Light);
        QTest::newRow("mid grey text, light side") << true << QColor(0x90, 0x90, 0x90) << int(Tone::Dark);
        // A tray that tells nothing, and no icon place to look at: the symbolic variant.
        QTest::newRow("no colours") << false << QColor() << int(Tone::Unknown);
    }
    void toneFromTheTrayManager() {
        QFETCH(bool, announces);
        QFETCH(QColor, foreground);
        QFETCH(int, tone);
        TrayOwner owner;
        QVERIFY(owner.ok());
        owner.own(announces ? std::optional<QColor>(foreground) : std::nullopt);
        QCOMPARE(int(TrayIcon::panelTone(QRect())), tone);
        owner.release();
    }
};

int main(int argc, char** argv) {
    XServer x(120);
    if (!x.running()) {
        std::fprintf(stderr, "tst_traycolours: Xvfb could not be started\n");
        return 1;
    }
    qputenv("DISPLAY", x.display.toUtf8());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    TestTrayColours test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_traycolours.moc"
