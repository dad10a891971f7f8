// OstrelMac, ostrel and OstrelMacWidget on a real Wayland compositor (sway, headless) with Qt's
// Wayland platform: what the compositor shows and focuses, typing through the virtual keyboard,
// the Wayland clipboard both ways (wl-copy, wl-paste), the tile, quitting, and GNOME's shortcut
// offer against real GSettings (the keyfile backend). Screenshots go to the folder it prints.

#include "endprocess.h"
#include "platform/gnomeshortcut.h"
#include "platform/localline.h"
#include "swaycompositor.h"

#include <QImage>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>
#include <csignal>

namespace {

struct Run {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// Whether `image` shows more than one colour inside `area`: something was drawn there.
bool drawnIn(const QImage& image, const QRect& area) {
    const QRect inside = area.intersected(image.rect());
    if (inside.isEmpty())
        return false;
    const QRgb first = image.pixel(inside.topLeft());
    for (int y = inside.top(); y <= inside.bottom(); y += 3)
        for (int x = inside.left(); x <= inside.right(); x += 3)
            if (image.pixel(x, y) != first)
                return true;
    return false;
}

} // namespace

class TestWayland : public QObject {
    Q_OBJECT

    SwayCompositor m_sway;
    QTemporaryDir m_home{QDir::tempPath() + u"/ostrel-wayland-XXXXXX"_qs};
    QProcessEnvironment m_env;
    QProcess m_app;
    QProcess m_widget;
    QByteArray m_widgetLog;
    QString m_shots;

    QString storage() const { return m_home.path() + u"/group/Ostrel Public"_qs; }

    bool startApp(const QProcessEnvironment& env) {
        m_app.setProcessEnvironment(env);
        m_app.setProcessChannelMode(QProcess::MergedChannels);
        m_app.setStandardOutputFile(m_home.path() + u"/app.log"_qs, QIODevice::Append);
        m_app.start(QStringLiteral(OSTREL_APP), {});
        return m_app.waitForStarted(10000);
    }
    void stopApp() {
        if (m_app.state() == QProcess::NotRunning)
            return;
        endProcess(m_app, 10000);
    }
    QString appLog() const {
        QFile f(m_home.path() + u"/app.log"_qs);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    Run run(const QString& program, const QStringList& arguments, const QProcessEnvironment& env) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(program, arguments);
        Run r;
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished();
            return r;
        }
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        return r;
    }
    Run ostrel(const QStringList& arguments) { return run(QStringLiteral(OSTREL_CLI), arguments, m_env); }

    // The application's read-only automation answer; nothing while it does not answer.
    std::optional<QString> ask(const QStringList& request) {
        const LocalLine::Request r{LocalLine::Request::Command, QStringList{u"automation"_qs} + request,
                                   QDir::currentPath(), std::nullopt};
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_home.path() + u"/runtime"_qs));
        const LocalLine::Answer answer = LocalLine::send(storage(), r);
        if (answer.status != LocalLine::Answer::Answered || answer.reply.exitCode != 0)
            return std::nullopt;
        return QString::fromUtf8(answer.reply.out);
    }
    QString editorText() {
        return ask({u"property"_qs, u"quickSendComposer/composerEditor"_qs, u"plainText"_qs})
            .value_or(QString());
    }

    // The texts of the history, newest first, as `ostrel list --json` prints them.
    QStringList history() {
        QStringList texts;
        for (const QByteArray& line : ostrel({u"list"_qs, u"--json"_qs}).out.split('\n'))
            if (!line.isEmpty())
                texts << QJsonDocument::fromJson(line).object().value(u"text"_qs).toString();
        return texts;
    }

    // A click of the virtual pointer at `place` on the screen.
    bool clickAt(QPoint place) {
        const QRect screen = m_sway.output();
        return m_sway.client(QStringLiteral(OSTREL_POINTER),
                             {QString::number(place.x()), QString::number(place.y()),
                              QString::number(screen.width()), QString::number(screen.height()),
                              u"click"_qs}) == 0;
    }

    bool panelShown() { return m_sway.window(u"Quick send"_qs).has_value(); }
    QString shot(const QString& name) {
        const QString file = m_shots + u'/' + name;
        QFile::remove(file);
        return m_sway.screenshot(file) ? file : QString();
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(m_sway.running(), qPrintable(u"sway did not start: "_qs + m_sway.log()));
        QVERIFY(m_home.isValid());
        m_shots = QStringLiteral(OSTREL_SHOTS);
        QDir().mkpath(m_shots);
        qInfo("screenshots: %s", qPrintable(m_shots));
        const QString home = m_home.path();
        for (const char* sub : {"group", "config", "data", "cache", "runtime"})
            QDir(home).mkpath(QString::fromLatin1(sub));
        QFile::setPermissions(home + u"/runtime"_qs, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"OSTREL_GROUP_CONTAINER"_qs, home + u"/group"_qs);
        env.insert(u"XDG_CONFIG_HOME"_qs, home + u"/config"_qs);
        env.insert(u"XDG_DATA_HOME"_qs, home + u"/data"_qs);
        env.insert(u"XDG_CACHE_HOME"_qs, home + u"/cache"_qs);
        env.insert(u"XDG_RUNTIME_DIR"_qs, home + u"/runtime"_qs);
        env.insert(u"OSTREL_AUTOMATION"_qs, u"1"_qs);
        // No session bus (no portal: the hot key's registration fails as on GNOME), no service:
        // this test is about the desktop, not the line.
        env.remove(u"DBUS_SESSION_BUS_ADDRESS"_qs);
        env.remove(u"XDG_CURRENT_DESKTOP"_qs);
        for (const char* key :
             {"OSTREL_SERVICE_URL", "OSTREL_PUBLISHABLE_KEY", "OSTREL_SERVICE_DOMAIN", "OSTREL_CA_FILE"})
            env.remove(QString::fromLatin1(key));
        m_env = m_sway.session(env);
        QVERIFY(startApp(m_env));
    }

    void cleanupTestCase() {
        if (m_widget.state() != QProcess::NotRunning) {
            m_widget.kill();
            m_widget.waitForFinished();
        }
        stopApp();
    }

    // The inbox window and, at a first launch, the welcome sheet over it: both on the compositor,
    // the sheet focused; Return takes it away.
    void inboxWindow() {
        QTRY_VERIFY2_WITH_TIMEOUT(m_sway.window(u"WELCOME TO OSTREL"_qs).has_value(), qPrintable(appLog()),
                                  20000);
        const auto inbox = m_sway.window(u"Ostrel"_qs);
        QVERIFY2(inbox, "the inbox window is not on the compositor");
        QCOMPARE(inbox->value(u"app_id"_qs).toString(), u"ostrel"_qs);
        // No portal with global shortcuts here (as on GNOME): the failed registration is logged.
        QVERIFY2(appLog().contains(u"Ostrel shortcut registration failed: -1"_qs), qPrintable(appLog()));
        QVERIFY(m_sway.window(u"WELCOME TO OSTREL"_qs)->value(u"focused"_qs).toBool());
        QVERIFY(m_sway.wtype({u"-k"_qs, u"Return"_qs}));
        QTRY_VERIFY_WITH_TIMEOUT(!m_sway.window(u"WELCOME TO OSTREL"_qs).has_value(), 20000);
        QTest::qWait(300); // the compositor's next frame without the sheet
        const QImage screen(shot(u"inbox.png"_qs));
        QCOMPARE(screen.size(), m_sway.output().size());
        QVERIFY2(drawnIn(screen, SwayCompositor::rectOf(*inbox)), "the inbox window shows nothing");
    }

    // `ostrel panel`: the compositor cannot be told the pointer's place, so the panel opens centred
    // on the screen, focused, drawn over the inbox window.
    void panelCentredFromCommand() {
        const QImage before(m_shots + u"/inbox.png"_qs);
        const Run r = ostrel({u"panel"_qs});
        QVERIFY2(r.code == 0, r.err.constData());
        QTRY_VERIFY2_WITH_TIMEOUT(panelShown(), qPrintable(appLog()), 20000);
        const QJsonObject panel = *m_sway.window(u"Quick send"_qs);
        const QRect frame = SwayCompositor::rectOf(panel);
        const QRect output = m_sway.output();
        QCOMPARE(frame.size(), QSize(420, 420));
        QVERIFY2(std::abs(frame.center().x() - output.center().x()) <= 1 &&
                     std::abs(frame.center().y() - output.center().y()) <= 1,
                 qPrintable(u"panel at %1,%2 on a %3x%4 screen"_qs.arg(frame.x())
                                .arg(frame.y())
                                .arg(output.width())
                                .arg(output.height())));
        QTRY_VERIFY_WITH_TIMEOUT(m_sway.window(u"Quick send"_qs)->value(u"focused"_qs).toBool(), 5000);
        QTest::qWait(300);
        const QImage screen(shot(u"panel.png"_qs));
        QVERIFY(!screen.isNull());
        // The round face over the window: the middle changed, the corners of its square (outside the
        // disc, transparent) still show the window beneath.
        QVERIFY(screen.copy(frame) != before.copy(frame));
        const QPoint corner = frame.topLeft() + QPoint(4, 4);
        QCOMPARE(screen.pixel(corner), before.pixel(corner));
    }

    // Typed keys reach the panel's editor; Return sends and closes the panel.
    void typeAndSend() {
        QVERIFY(panelShown());
        QVERIFY(m_sway.wtype({u"hello from wayland"_qs}));
        QTRY_COMPARE_WITH_TIMEOUT(editorText(), u"hello from wayland"_qs, 20000);
        QVERIFY(m_sway.wtype({u"-k"_qs, u"Return"_qs}));
        QTRY_COMPARE_WITH_TIMEOUT(history().value(0), u"hello from wayland"_qs, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!panelShown(), 20000);
    }

    // ostrel://compose through xdg-open (the handler the application registered for the user) opens
    // the panel; Ctrl+V pastes what another Wayland client offers on the clipboard.
    void composeUrlAndPasteIn() {
        QProcess offer;
        offer.setProcessEnvironment(m_env);
        offer.start(u"wl-copy"_qs, {u"--foreground"_qs, u"--type"_qs, u"text/plain;charset=utf-8"_qs,
                                    u"pasted through the compositor"_qs});
        QVERIFY(offer.waitForStarted());
        const auto stopOffer = qScopeGuard([&offer] {
            offer.kill();
            offer.waitForFinished();
        });
        QByteArray offered;
        QTRY_VERIFY_WITH_TIMEOUT(m_sway.client(u"wl-paste"_qs, {u"--no-newline"_qs}, &offered) == 0 &&
                                     offered == "pasted through the compositor",
                                 5000);

        const Run open = run(u"xdg-open"_qs, {u"ostrel://compose"_qs}, m_env);
        QVERIFY2(open.code == 0, open.err.constData());
        QTRY_VERIFY2_WITH_TIMEOUT(panelShown(), qPrintable(appLog()), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(m_sway.window(u"Quick send"_qs)->value(u"focused"_qs).toBool(), 5000);
        QVERIFY(m_sway.wtype({u"-M"_qs, u"ctrl"_qs, u"v"_qs, u"-m"_qs, u"ctrl"_qs}));
        QTRY_COMPARE_WITH_TIMEOUT(editorText(), u"pasted through the compositor"_qs, 20000);
        QVERIFY(m_sway.wtype({u"-k"_qs, u"Return"_qs}));
        QTRY_COMPARE_WITH_TIMEOUT(history().value(0), u"pasted through the compositor"_qs, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!panelShown(), 20000);
    }

    // Wayland tells no client of clicks elsewhere: the panel's loss of the focus to the window
    // clicked stands in, and sends what was typed as a click outside does.
    void clickOutsideSends() {
        QCOMPARE(ostrel({u"panel"_qs}).code, 0);
        QTRY_VERIFY_WITH_TIMEOUT(
            panelShown() && m_sway.window(u"Quick send"_qs)->value(u"focused"_qs).toBool(), 20000);
        QVERIFY(m_sway.wtype({u"sent by a click outside"_qs}));
        QTRY_COMPARE_WITH_TIMEOUT(editorText(), u"sent by a click outside"_qs, 20000);
        const QRect panel = SwayCompositor::rectOf(*m_sway.window(u"Quick send"_qs));
        const QPoint outside(panel.left() / 2,
                             panel.bottom() + (m_sway.output().bottom() - panel.bottom()) / 2);
        QVERIFY(clickAt(outside));
        QTRY_VERIFY_WITH_TIMEOUT(!panelShown(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(history().value(0), u"sent by a click outside"_qs, 20000);
    }

    // `ostrel copy` (carried out by the running application) puts a formatted item on the Wayland
    // clipboard in every form; wl-paste, another client, reads each back.
    void copyOut() {
        const QString html = m_home.path() + u"/rich.html"_qs;
        QFile f(html);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("<p>plain and <b>bold words</b></p>");
        f.close();
        const Run sent = ostrel({u"send"_qs, u"--html"_qs, html});
        QVERIFY2(sent.code == 0 || !sent.out.trimmed().isEmpty(), sent.err.constData());
        QTRY_COMPARE_WITH_TIMEOUT(history().value(0), u"plain and bold words"_qs, 20000);
        const Run copied = ostrel({u"copy"_qs, u"latest"_qs});
        QVERIFY2(copied.code == 0, copied.err.constData());

        QByteArray types;
        QTRY_VERIFY_WITH_TIMEOUT(m_sway.client(u"wl-paste"_qs, {u"--list-types"_qs}, &types) == 0 &&
                                     types.split('\n').contains("text/html"),
                                 10000);
        for (const char* type : {"text/plain", "text/html", "text/rtf", "com.apple.flat-rtfd"})
            QVERIFY2(types.split('\n').contains(type),
                     qPrintable(u"offered: "_qs + QString::fromUtf8(types)));
        struct Case {
            const char* type;
            QByteArray contains;
        };
        for (const Case& c : {Case{"text/plain", "plain and bold words"}, Case{"text/html", "bold words"},
                              Case{"text/rtf", "{\\rtf1"}}) {
            QByteArray bytes;
            QCOMPARE(m_sway.client(u"wl-paste"_qs,
                                   {u"--no-newline"_qs, u"--type"_qs, QString::fromLatin1(c.type)}, &bytes),
                     0);
            QVERIFY2(bytes.contains(c.contains),
                     qPrintable(QString::fromLatin1(c.type) + u": "_qs + QString::fromUtf8(bytes.left(300))));
        }
        QByteArray plain;
        QCOMPARE(m_sway.client(u"wl-paste"_qs, {u"--no-newline"_qs, u"--type"_qs, u"text/plain"_qs}, &plain),
                 0);
        QCOMPARE(plain, QByteArray("plain and bold words"));
    }

    // The desktop tile on the compositor: drawn, read again when the history changes, and a click
    // on it opens the panel (through the ostrel:// handler).
    void widgetTile() {
        QProcessEnvironment env = m_env;
        env.insert(u"QT_LOGGING_RULES"_qs, u"ostrel.widget.debug=true"_qs);
        env.insert(u"QT_MESSAGE_PATTERN"_qs, u"%{category}: %{message}"_qs);
        m_widget.setProcessEnvironment(env);
        connect(&m_widget, &QProcess::readyReadStandardError, this,
                [this] { m_widgetLog += m_widget.readAllStandardError(); });
        m_widget.start(QStringLiteral(OSTREL_WIDGET), {});
        QVERIFY(m_widget.waitForStarted(10000));
        std::optional<QJsonObject> tile;
        QTRY_VERIFY2_WITH_TIMEOUT(
            [&] {
                for (const QJsonObject& w : m_sway.windows())
                    if (SwayCompositor::rectOf(w).size() == QSize(170, 170))
                        tile = w;
                return tile.has_value();
            }(),
            m_widgetLog.constData(), 20000);
        const int count = int(history().size());
        QTRY_VERIFY2_WITH_TIMEOUT(m_widgetLog.contains(u"timeline reloaded, count %1"_qs.arg(count).toUtf8()),
                                  m_widgetLog.constData(), 20000);
        QTest::qWait(300);
        const QImage screen(shot(u"widget.png"_qs));
        QVERIFY2(drawnIn(screen, SwayCompositor::rectOf(*tile)), "the tile shows nothing");

        const Run sent = ostrel({u"send"_qs, u"for the tile"_qs});
        QVERIFY2(!sent.out.trimmed().isEmpty(), sent.err.constData());
        QTRY_COMPARE_WITH_TIMEOUT(history().value(0), u"for the tile"_qs, 20000);
        QTRY_VERIFY2_WITH_TIMEOUT(
            m_widgetLog.contains(u"timeline reloaded, count %1"_qs.arg(count + 1).toUtf8()),
            m_widgetLog.constData(), 20000);

        QVERIFY(!panelShown());
        QVERIFY(clickAt(SwayCompositor::rectOf(*tile).center()));
        QTRY_VERIFY2_WITH_TIMEOUT(panelShown(), m_widgetLog.constData(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(m_sway.window(u"Quick send"_qs)->value(u"focused"_qs).toBool(), 20000);
        QVERIFY(m_sway.wtype({u"-k"_qs, u"Escape"_qs}));
        QTRY_VERIFY_WITH_TIMEOUT(!panelShown(), 20000);
        QCOMPARE(history().size(), count + 1); // nothing typed, nothing sent
    }

    // The session's end (SIGTERM) ends the tile and the application at once, with status 0, and
    // their windows go.
    void quitting() {
        QVERIFY(m_app.state() == QProcess::Running);
        m_widget.terminate(); // the tile has nothing to put back: the signal ends it
        QVERIFY(m_widget.waitForFinished(10000));
        m_app.terminate();
        QVERIFY(m_app.waitForFinished(10000));
        QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_app.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(m_sway.windows().isEmpty(), 5000);
    }

    // Without the application a command line has had no input, so the compositor would drop its
    // clipboard: both directions say so and point to wl-clipboard, and nothing is saved.
    void clipboardCommandsWithoutApplication() {
        QVERIFY(m_app.state() == QProcess::NotRunning);
        const QStringList before = history();
        QVERIFY(!before.isEmpty());
        for (const QStringList& command :
             {QStringList{u"copy"_qs, u"latest"_qs}, QStringList{u"send"_qs, u"--clipboard"_qs}}) {
            const Run r = ostrel(command);
            QVERIFY2(r.code == 1, qPrintable(command.join(u' ') + u": "_qs + QString::number(r.code)));
            QVERIFY2(r.err.contains("Wayland opens only to a window") && r.err.contains("wl-copy"),
                     r.err.constData());
        }
        QCOMPARE(history(), before);
        // The way it names works: the item's text reaches another client through wl-copy.
        QProcess show;
        show.setProcessEnvironment(m_env);
        QProcess copy;
        copy.setProcessEnvironment(m_env);
        show.setStandardOutputProcess(&copy);
        show.start(QStringLiteral(OSTREL_CLI), {u"show"_qs, u"latest"_qs});
        copy.start(u"wl-copy"_qs, {u"--foreground"_qs});
        const auto stop = qScopeGuard([&copy] {
            copy.kill();
            copy.waitForFinished();
        });
        QVERIFY(show.waitForFinished(20000));
        QByteArray pasted;
        QTRY_VERIFY_WITH_TIMEOUT(m_sway.client(u"wl-paste"_qs, {u"--no-newline"_qs}, &pasted) == 0 &&
                                     QString::fromUtf8(pasted).trimmed() == before.first(),
                                 20000);
    }

    // On GNOME the application asks once whether to add Ctrl+Alt+Space to GNOME's shortcuts; yes
    // writes the custom shortcut where GNOME's settings daemon reads it; the next launch asks no more.
    void gnomeShortcutOffer() {
        QVERIFY(m_app.state() == QProcess::NotRunning);
        QProcessEnvironment env = m_env;
        env.insert(u"XDG_CURRENT_DESKTOP"_qs, u"GNOME"_qs);
        env.insert(u"GSETTINGS_BACKEND"_qs, u"keyfile"_qs);
        const auto gsettings = [&](const QStringList& arguments) {
            return QString::fromUtf8(run(u"gsettings"_qs, arguments, env).out).trimmed();
        };
        const QString list = QString::fromLatin1(GnomeShortcut::listSchema);
        const QString entry = QString::fromLatin1(GnomeShortcut::entrySchema) + u':' +
                              QString::fromLatin1(GnomeShortcut::entryPath);
        QCOMPARE(gsettings({u"get"_qs, list, u"custom-keybindings"_qs}), u"@as []"_qs);

        QVERIFY(startApp(env));
        const auto offerShown = [this] {
            return ask({u"windows"_qs}).value_or(QString()).contains(u"gnomeShortcutOffer"_qs);
        };
        QTRY_VERIFY2_WITH_TIMEOUT(offerShown(), qPrintable(appLog()), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(
            m_sway.window(u"Ostrel"_qs) &&
                [&] {
                    for (const QJsonObject& w : m_sway.windows())
                        if (w.value(u"focused"_qs).toBool() &&
                            w.value(u"type"_qs).toString() == u"floating_con")
                            return true;
                    return false;
                }(),
            10000);
        QTest::qWait(1000); // the question's first frame, for the picture (software rendering is slow)
        QVERIFY(!shot(u"gnome-offer.png"_qs).isEmpty());
        QVERIFY(m_sway.wtype({u"-k"_qs, u"Return"_qs})); // the default answer: Add Shortcut
        QTRY_VERIFY_WITH_TIMEOUT(!offerShown(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(gsettings({u"get"_qs, list, u"custom-keybindings"_qs}),
                                  u"['"_qs + QString::fromLatin1(GnomeShortcut::entryPath) + u"']"_qs, 20000);
        QCOMPARE(gsettings({u"get"_qs, entry, u"binding"_qs}), u"'<Control><Alt>space'"_qs);
        const QString command = gsettings({u"get"_qs, entry, u"command"_qs});
        QVERIFY2(command.endsWith(u"/ostrel panel'"_qs), qPrintable(command));
        QVERIFY2(appLog().contains(u"added Ctrl+Alt+Space to GNOME's keyboard shortcuts"_qs),
                 qPrintable(appLog()));

        // Asked once: a second launch, with the shortcut removed again, shows the inbox and no question.
        stopApp();
        QCOMPARE(run(u"gsettings"_qs, {u"reset"_qs, list, u"custom-keybindings"_qs}, env).code, 0);
        QVERIFY(startApp(env));
        QTRY_VERIFY_WITH_TIMEOUT(ask({u"windows"_qs}).value_or(QString()).contains(u"InboxWindow"_qs), 20000);
        QTest::qWait(1500); // the question would come right after the hot key's registration
        QVERIFY2(!offerShown(), "asked a second time");
        QCOMPARE(gsettings({u"get"_qs, list, u"custom-keybindings"_qs}), u"@as []"_qs);
        stopApp();
    }
};

QTEST_GUILESS_MAIN(TestWayland)
#include "tst_wayland.moc"
