// The history with the keyboard alone, under xfwm4 on a real X server, with real key presses
// (xdotool) into a real OstrelMac syncing with the local service: Ctrl+F, typing and Return copy a
// found item; arrows move between cards; Delete asks, and the question takes Escape and Return at
// once, whether the page's list or the Messages sheet's asked, and the keyboard goes back to the
// window that asked.

#include "core/historystore.h"
#include "core/item.h"
#include "desktop.h"
#include "localservice.h"
#include "testsupport.h"

#include <QStandardPaths>
#include <QTest>

namespace {
constexpr int Wait = 30000;
}

class TestKeyboard : public QObject {
    Q_OBJECT

    LocalService m_service;
    std::unique_ptr<Desktop> m_desk;
    QProcess m_windowManager;

    QString run(const QString& program, const QStringList& arguments) {
        QProcess p;
        p.setProcessEnvironment(m_desk->environment());
        p.start(program, arguments);
        if (!p.waitForFinished(10000)) {
            p.kill();
            p.waitForFinished();
        }
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    // The title of the window that has the keyboard, as the window manager says.
    QString activeWindow() { return run(u"xdotool"_qs, {u"getactivewindow"_qs, u"getwindowname"_qs}); }
    QString clipboard() { return run(u"xclip"_qs, {u"-o"_qs, u"-selection"_qs, u"clipboard"_qs}); }
    QStringList texts(const QString& list) {
        QStringList out;
        for (const QJsonObject& row : m_desk->rows(list))
            out << row.value(u"text"_qs).toString();
        return out;
    }
    bool windowManagerRuns() {
        return run(u"xprop"_qs, {u"-root"_qs, u"_NET_SUPPORTING_WM_CHECK"_qs}).contains(u"window id");
    }

private Q_SLOTS:
    void initTestCase() {
        for (const char* tool : {"xdotool", "xfwm4", "dbus-run-session", "xprop", "xclip", "Xvfb"})
            QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(),
                     qPrintable(u"%1 is not installed"_qs.arg(QString::fromLatin1(tool))));
        QVERIFY2(m_service.start(), "the local service did not start");
        m_desk = std::make_unique<Desktop>(u"Desk"_qs, 66, u"1366x768x24"_qs);
        QVERIFY2(m_desk->x.running(), "no X server");

        // A history to search, newest first, and the welcome already seen.
        const QList<OstrelItem> items = {
            makeItem(u"plain note"_qs, OstrelDate::now() - 60, u"Desk"_qs),
            makeItem(u"Meeting at the Zürich office"_qs, OstrelDate::now() - 120, u"Desk"_qs),
            makeItem(u"Café au lait"_qs, OstrelDate::now() - 180, u"Desk"_qs)};
        QVERIFY(QDir().mkpath(m_desk->storage()));
        QFile history(m_desk->storage() + u"/"_qs + HistoryStore::historyFile);
        QVERIFY(history.open(QIODevice::WriteOnly));
        history.write(OstrelItems::toJson(items));
        history.close();
        QVERIFY(QDir().mkpath(m_desk->home() + u"/config/Ostrel"_qs));
        QFile defaults(m_desk->home() + u"/config/Ostrel/Ostrel.conf"_qs);
        QVERIFY(defaults.open(QIODevice::WriteOnly));
        defaults.write("[General]\nostrel.onboarding.seen.v2=true\n");
        defaults.close();

        QVERIFY2(m_desk->start(m_service.settings), "the application did not start");
        // xfwm4 keeps its settings on a session bus of its own (xfconf).
        QProcessEnvironment wm = m_desk->environment();
        m_windowManager.setProcessEnvironment(wm);
        m_windowManager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_windowManager.start(u"dbus-run-session"_qs, {u"--"_qs, u"xfwm4"_qs, u"--compositor=off"_qs});
        QVERIFY(m_windowManager.waitForStarted(10000));
        QTRY_VERIFY2_WITH_TIMEOUT(windowManagerRuns(), "xfwm4 does not manage the screen", 20000);
        QTRY_VERIFY2_WITH_TIMEOUT(m_desk->geometry(u"pageHistory/historyList"_qs).has_value(),
                                  "the Quick Send page did not show", Wait);
        QTRY_COMPARE_WITH_TIMEOUT(texts(u"pageHistory/historyList"_qs).size(), 3, Wait);
        QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), u"Ostrel"_qs, Wait);
    }

    void cleanupTestCase() {
        if (m_desk)
            m_desk->screenshot(m_desk->home() + u"/last.png"_qs);
        m_desk.reset();
        m_windowManager.terminate();
        m_windowManager.waitForFinished(5000);
        m_service.stop();
    }

    // Ctrl+F, a few letters, Return: the one match is on the clipboard; Escape shows every card again.
    void searchAndCopy() {
        QVERIFY(m_desk->key(u"ctrl+f"_qs));
        QTRY_VERIFY_WITH_TIMEOUT(m_desk->geometry(u"pageHistory/historySearch"_qs).has_value(), Wait);
        QVERIFY(m_desk->type(u"zuri"_qs));
        QTRY_COMPARE_WITH_TIMEOUT(texts(u"pageHistory/historyList"_qs),
                                  QStringList{u"Meeting at the Zürich office"_qs}, Wait);
        QVERIFY(m_desk->key(u"Return"_qs));
        QTRY_COMPARE_WITH_TIMEOUT(clipboard(), u"Meeting at the Zürich office"_qs, Wait);
        QVERIFY(m_desk->key(u"Escape"_qs));
        QTRY_VERIFY_WITH_TIMEOUT(!m_desk->geometry(u"pageHistory/historySearch"_qs).has_value(), Wait);
        QTRY_COMPARE_WITH_TIMEOUT(texts(u"pageHistory/historyList"_qs).size(), 3, Wait);
        // The focus is on the list, at the card that was found: Down, then Ctrl+C takes the next one.
        QVERIFY(m_desk->key(u"Down"_qs));
        QVERIFY(m_desk->key(u"ctrl+c"_qs));
        QTRY_COMPARE_WITH_TIMEOUT(clipboard(), u"Café au lait"_qs, Wait);
        QVERIFY(m_desk->key(u"Up"_qs));
        QVERIFY(m_desk->key(u"Return"_qs));
        QTRY_COMPARE_WITH_TIMEOUT(clipboard(), u"Meeting at the Zürich office"_qs, Wait);
    }

    // Delete on the page's list: the question has the keyboard at once; Escape keeps the item, Return
    // deletes it from the line and the history.
    void deleteFromThePage() {
        QVERIFY(m_desk->key(u"Delete"_qs));
        const QString question = u"Delete this message from every connected device?"_qs;
        QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), question, Wait);
        QVERIFY(m_desk->key(u"Escape"_qs));
        QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), u"Ostrel"_qs, Wait);
        QVERIFY(!m_desk->geometry(u"deleteConfirmation"_qs));
        QCOMPARE(texts(u"pageHistory/historyList"_qs).size(), 3);
        QVERIFY(m_desk->key(u"Delete"_qs));
        QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), question, Wait);
        QVERIFY(m_desk->key(u"Return"_qs));
        QTRY_COMPARE_WITH_TIMEOUT(texts(u"pageHistory/historyList"_qs),
                                  (QStringList{u"plain note"_qs, u"Café au lait"_qs}), Wait);
        QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), u"Ostrel"_qs, Wait);
    }

    // The same from the Messages sheet (opened with one click), whose question used to stand over the
    // main window and wait for a click: it has the keyboard at once, and Return deletes.
    void deleteFromTheSheet() {
        QVERIFY(m_desk->click(u"sidebarMessages"_qs));
        QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), u"Messages"_qs, Wait);
        QVERIFY(m_desk->key(u"ctrl+f"_qs));
        QTRY_VERIFY_WITH_TIMEOUT(m_desk->geometry(u"sheetHistory/historySearch"_qs).has_value(), Wait);
        QVERIFY(m_desk->type(u"CAFE"_qs));
        QTRY_COMPARE_WITH_TIMEOUT(texts(u"sheetHistory/historyList"_qs), QStringList{u"Café au lait"_qs},
                                  Wait);
        QVERIFY(m_desk->key(u"Tab"_qs)); // from the field to the list
        const QString question = u"Delete this message from every connected device?"_qs;
        QVERIFY(m_desk->key(u"Delete"_qs));
        QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), question, Wait);
        QVERIFY(m_desk->key(u"Return"_qs));
        QTRY_COMPARE_WITH_TIMEOUT(texts(u"sheetHistory/historyList"_qs), QStringList{}, Wait);
        QCOMPARE(texts(u"pageHistory/historyList"_qs), QStringList{});
    }
};

QTEST_GUILESS_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
