// The real OstrelMac on small desktops of the test's own: an Xvfb at the size of a common laptop
// screen, a real window manager (openbox: frames with title bars) and, where a row asks, a real
// panel (tint2) that reserves a strip of the screen. The inbox window's first frame, title bar
// included, lies inside the work area the window manager publishes; and the tray icon follows the
// panel's ground.

#include "contrast.h"
#include "endprocess.h"
#include "testsupport.h"
#include "xserver.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <memory>
#include <optional>
#include <xcb/xcb.h>

namespace {
QString fixture(const QString& name) {
    return qEnvironmentVariable("OSTREL_SOURCE_DIR") + QStringLiteral("/tests/app/fixtures/") + name;
}

// A client of the test's own X server, reading what the window manager publishes.
class XDisplay {
public:
    explicit XDisplay(const QString& name) : c(xcb_connect(name.toUtf8().constData(), nullptr)) {}
    ~XDisplay() { xcb_disconnect(c); }
    bool ok() const { return !xcb_connection_has_error(c); }
    xcb_window_t root() const { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }

    xcb_atom_t atom(const char* name) const {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> r(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr),
            &std::free);
        return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    QList<uint32_t> cardinals(xcb_window_t w, const char* name, xcb_atom_t type = XCB_ATOM_CARDINAL) const {
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> r(
            xcb_get_property_reply(c, xcb_get_property(c, 0, w, atom(name), type, 0, 1024), nullptr),
            &std::free);
        QList<uint32_t> values;
        if (!r || r->format != 32)
            return values;
        const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
        for (int i = 0; i < xcb_get_property_value_length(r.get()) / 4; ++i)
            values << data[i];
        return values;
    }
    QString name(xcb_window_t w) const {
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> r(
            xcb_get_property_reply(
                c, xcb_get_property(c, 0, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 0, 256), nullptr),
            &std::free);
        if (!r)
            return {};
        return QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(r.get())),
                                 xcb_get_property_value_length(r.get()));
    }
    // The managed window titled `title`, if the window manager lists one.
    std::optional<xcb_window_t> client(const QString& title) const {
        for (uint32_t w : cardinals(root(), "_NET_CLIENT_LIST", XCB_ATOM_WINDOW))
            if (name(w) == title)
                return w;
        return std::nullopt;
    }
    // The window's inner rectangle in root coordinates.
    QRect geometry(xcb_window_t w) const {
        std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> g(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr), &std::free);
        std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> t(
            xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, root(), 0, 0), nullptr),
            &std::free);
        if (!g || !t)
            return {};
        return QRect(t->dst_x, t->dst_y, g->width, g->height);
    }
    // The inner rectangle grown by the frame the window manager drew around it.
    std::optional<QRect> frame(xcb_window_t w) const {
        const QList<uint32_t> e = cardinals(w, "_NET_FRAME_EXTENTS"); // left, right, top, bottom
        if (e.size() != 4)
            return std::nullopt;
        return geometry(w).adjusted(-int(e[0]), -int(e[2]), int(e[1]), int(e[3]));
    }
    // What the screen shows inside `r` (root coordinates).
    QImage grab(const QRect& r) const {
        std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> image(
            xcb_get_image_reply(c,
                                xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root(), int16_t(r.x()),
                                              int16_t(r.y()), uint16_t(r.width()), uint16_t(r.height()), ~0u),
                                nullptr),
            &std::free);
        if (!image || image->depth != 24)
            return {};
        const QImage view(xcb_get_image_data(image.get()), r.width(), r.height(), r.width() * 4,
                          QImage::Format_RGB32);
        return view.copy();
    }
    QRect workArea() const {
        const QList<uint32_t> a = cardinals(root(), "_NET_WORKAREA");
        return a.size() >= 4 ? QRect(int(a[0]), int(a[1]), int(a[2]), int(a[3])) : QRect();
    }

private:
    xcb_connection_t* c;
};

// One desktop: the X server, the window manager and the panel, ended in the reverse order.
struct Desktop {
    explicit Desktop(const QString& size) : x(90, size + QStringLiteral("x24")) {}
    ~Desktop() {
        for (QProcess* p : {&app, &panel, &wm}) {
            if (p->state() == QProcess::NotRunning)
                continue;
            endProcess(*p, 5000);
        }
    }
    QProcessEnvironment environment() const {
        QProcessEnvironment env = storage.environment();
        env.insert(QStringLiteral("DISPLAY"), x.display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.path() + QStringLiteral("/cache"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path() + QStringLiteral("/run"));
        env.remove(QStringLiteral("OSTREL_SERVICE_URL"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        return env;
    }
    void start(QProcess& p, const QString& program, const QStringList& args) {
        QDir().mkpath(home.path() + QStringLiteral("/run"));
        QFile::setPermissions(home.path() + QStringLiteral("/run"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        p.setProcessEnvironment(environment());
        // The application's log is read by the test; the others' goes to the test's output.
        p.setProcessChannelMode(&p == &app ? QProcess::MergedChannels : QProcess::ForwardedErrorChannel);
        p.start(program, args);
    }

    XServer x;
    TempStorage storage;
    QTemporaryDir home;
    QProcess wm, panel, app;
};
} // namespace

class TestDesktopFit : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void firstFrameFitsTheWorkArea_data() {
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("panel"); // a tint2 configuration, or none
        QTest::newRow("1366x768 without a panel") << QStringLiteral("1366x768") << QString();
        QTest::newRow("1366x768 with a bottom panel")
            << QStringLiteral("1366x768") << QStringLiteral("tint2-dark.tint2rc");
        QTest::newRow("1366x768 with a tall top panel")
            << QStringLiteral("1366x768") << QStringLiteral("tint2-top-tall.tint2rc");
        QTest::newRow("1280x720 with a bottom panel")
            << QStringLiteral("1280x720") << QStringLiteral("tint2-dark.tint2rc");
    }
    void firstFrameFitsTheWorkArea() {
        QFETCH(QString, size);
        QFETCH(QString, panel);
        Desktop desktop(size);
        QVERIFY2(desktop.x.running(), "Xvfb could not be started");
        XDisplay display(desktop.x.display);
        QVERIFY(display.ok());
        const QRect screen = display.geometry(display.root());

        desktop.start(desktop.wm, QStringLiteral("openbox"), {});
        QTRY_VERIFY_WITH_TIMEOUT(!display.workArea().isEmpty(), 10000);
        if (!panel.isEmpty()) {
            desktop.start(desktop.panel, QStringLiteral("tint2"), {QStringLiteral("-c"), fixture(panel)});
            // The panel's strut has reached the work area before the application starts.
            QTRY_VERIFY_WITH_TIMEOUT(display.workArea().height() < screen.height(), 10000);
        }
        const QRect area = display.workArea();

        desktop.start(desktop.app, QStringLiteral(OSTREL_APP), {});
        std::optional<xcb_window_t> window;
        QTRY_VERIFY_WITH_TIMEOUT((window = display.client(QStringLiteral("Ostrel"))).has_value(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(display.frame(*window).has_value(), 10000);
        // The window manager has placed it once the frame is drawn; a moment for a late move.
        QTest::qWait(300);
        const QRect frame = *display.frame(*window);
        const QRect inner = display.geometry(*window);
        QVERIFY2(frame.height() > inner.height(), "the window manager drew no title bar");
        QVERIFY2(area.contains(frame), qPrintable(QStringLiteral("frame %1,%2 %3x%4 outside the work area "
                                                                 "%5,%6 %7x%8")
                                                      .arg(frame.x())
                                                      .arg(frame.y())
                                                      .arg(frame.width())
                                                      .arg(frame.height())
                                                      .arg(area.x())
                                                      .arg(area.y())
                                                      .arg(area.width())
                                                      .arg(area.height())));
        // The content keeps its minimum height of 600 and its width of 1120.
        QCOMPARE(inner.width(), 1120);
        QVERIFY(inner.height() >= 600);
    }

    // The tray symbol on a real panel's system tray: the variant for the panel's ground, and on the
    // screen its strokes stand out from that ground (the application runs without a service: the
    // faded offline state, the weakest it draws). A panel that comes after the application still
    // gets its variant.
    void trayIconFollowsThePanel_data() {
        QTest::addColumn<QString>("panel");
        QTest::addColumn<QColor>("ground");
        QTest::addColumn<bool>("panelFirst");
        QTest::addColumn<QString>("variant");
        QTest::newRow("dark panel") << QStringLiteral("tint2-dark.tint2rc") << QColor(0x20, 0x20, 0x20)
                                    << true << QStringLiteral("ostrel-tray-on-dark");
        QTest::newRow("light panel") << QStringLiteral("tint2-light.tint2rc") << QColor(0xe8, 0xe8, 0xe8)
                                     << true << QStringLiteral("ostrel-tray-on-light");
        QTest::newRow("dark panel started after the application")
            << QStringLiteral("tint2-dark.tint2rc") << QColor(0x20, 0x20, 0x20) << false
            << QStringLiteral("ostrel-tray-on-dark");
    }
    void trayIconFollowsThePanel() {
        QFETCH(QString, panel);
        QFETCH(QColor, ground);
        QFETCH(bool, panelFirst);
        QFETCH(QString, variant);
        Desktop desktop(QStringLiteral("1366x768"));
        QVERIFY2(desktop.x.running(), "Xvfb could not be started");
        XDisplay display(desktop.x.display);
        QVERIFY(display.ok());
        desktop.start(desktop.wm, QStringLiteral("openbox"), {});
        QTRY_VERIFY_WITH_TIMEOUT(!display.workArea().isEmpty(), 10000);
        const auto startPanel = [&] {
            desktop.start(desktop.panel, QStringLiteral("tint2"), {QStringLiteral("-c"), fixture(panel)});
        };
        if (panelFirst) {
            startPanel();
            QTRY_VERIFY_WITH_TIMEOUT(display.workArea().height() < 768, 10000);
        }
        desktop.start(desktop.app, QStringLiteral(OSTREL_APP), {});
        if (!panelFirst) {
            QTRY_VERIFY_WITH_TIMEOUT(display.client(QStringLiteral("Ostrel")).has_value(), 20000);
            QTest::qWait(1500); // past the application's first look for the tray
            startPanel();
        }
        // The application logs the variant it chose and where the tray put the icon.
        static const QRegularExpression line(
            QStringLiteral(R"re(tray icon "([a-z-]+)" at QRect\((\d+),(\d+) (\d+)x(\d+)\))re"));
        QByteArray log;
        QRegularExpressionMatch match;
        QTRY_VERIFY_WITH_TIMEOUT(
            (log += desktop.app.readAll(), match = line.match(QString::fromUtf8(log))).hasMatch(), 30000);
        QCOMPARE(match.captured(1), variant);
        const QRect place(match.captured(2).toInt(), match.captured(3).toInt(), match.captured(4).toInt(),
                          match.captured(5).toInt());
        QVERIFY(!place.isEmpty());
        // The icon as the screen shows it, once the application has drawn the chosen variant.
        QTest::qWait(500);
        const QImage shot = display.grab(place);
        QVERIFY(!shot.isNull());
        // The strokes alone: the symbol's right half, below the unread badge and clear of the state
        // mark at the bottom left (each of which is drawn strongly on its own).
        const int size = std::min(shot.width(), shot.height());
        const qreal s = size / 22.0;
        double strongest = 1.0;
        for (int y = int(11 * s) + 1; y < size; ++y)
            for (int x = size / 2; x < size; ++x)
                strongest = std::max(strongest, contrast(shot.pixelColor(x, y), ground));
        QVERIFY2(strongest >= 3.0,
                 qPrintable(QStringLiteral("the strokes draw %1:1 on their panel").arg(strongest)));
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TestDesktopFit test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_desktopfit.moc"
