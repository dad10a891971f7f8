// Two desktops, one line, as a new user meets it: the local service, device A and device B each an
// OstrelMac of its own on an X server of its own, paired through the devices sheet and sending with
// the real hot key, typing and clicks. Every step leaves screenshots of both screens in the folder
// printed at the start; any wrong state fails the run.

#include "desktop.h"
#include "localservice.h"

#include <QDateTime>
#include <QStandardPaths>
#include <QTest>

namespace {
constexpr int Wait = 60000; // a state the service must bring about (a sync pass, a pairing)

QString rowTexts(const QList<QJsonObject>& rows) {
    QStringList t;
    for (const QJsonObject& r : rows)
        t << r.value(u"text"_qs).toString();
    return t.join(u" | "_qs);
}

const QJsonObject* rowWithText(const QList<QJsonObject>& rows, const QString& text) {
    for (const QJsonObject& r : rows)
        if (r.value(u"text"_qs).toString() == text)
            return &r;
    return nullptr;
}
} // namespace

class TestTwoDesktops : public QObject {
    Q_OBJECT

    LocalService m_service;
    std::unique_ptr<Desktop> m_a, m_b;
    QString m_shots;
    int m_step = 0;

    // Both screens, numbered in the order of the run.
    void shoot(const QString& what) {
        ++m_step;
        for (Desktop* d : {m_a.get(), m_b.get()}) {
            const QString file = QStringLiteral("%1/%2-%3-%4.png")
                                     .arg(m_shots)
                                     .arg(m_step, 2, 10, QChar(u'0'))
                                     .arg(what, d->label);
            QVERIFY2(d->screenshot(file), qPrintable(file));
        }
    }

    // The devices listed in the devices sheet, in name order.
    static QStringList devices(Desktop& d) {
        QStringList names = d.texts(u"syncSheet/deviceName"_qs);
        names.sort();
        return names;
    }

    // The history list of the inbox window's Quick Send page.
    static QString history() { return u"pageHistory/historyList"_qs; }

    // Leaves the welcome sheet through its button, when it shows.
    void getStarted(Desktop& d) {
        QVERIFY2(QTest::qWaitFor([&] { return d.geometry(u"inboxView"_qs).has_value(); }, 30000),
                 qPrintable(d.label + u": the inbox window did not show"_qs));
        if (d.geometry(u"getStarted"_qs)) {
            QVERIFY(d.click(u"getStarted"_qs));
            QVERIFY(QTest::qWaitFor([&] { return !d.geometry(u"getStarted"_qs); }, 10000));
        }
    }

    // The real hot key on A with the pointer at `where`: the Quick Send panel opens with its editor.
    void openPanel(QPoint where = {640, 400}) {
        QVERIFY(m_a->xdo({u"mousemove"_qs, QString::number(where.x()), QString::number(where.y())}));
        QVERIFY(m_a->key(u"ctrl+alt+space"_qs));
        QVERIFY2(
            QTest::qWaitFor([&] { return m_a->geometry(u"quickSendComposer/composerEditor"_qs).has_value(); },
                            10000),
            "the hot key did not open the Quick Send panel");
    }

    // Waits for the item with `text` on both devices; returns B's row.
    QJsonObject arrives(const QString& text) {
        QJsonObject found;
        [&] {
            QTRY_VERIFY_WITH_TIMEOUT(rowWithText(m_a->rows(history()), text), 10000);
            QTRY_VERIFY2_WITH_TIMEOUT(rowWithText(m_b->rows(history()), text),
                                      qPrintable(u"B shows: "_qs + rowTexts(m_b->rows(history()))), Wait);
            found = *rowWithText(m_b->rows(history()), text);
        }();
        return found;
    }

    QString m_typed = u"Hello from the first desktop"_qs;
    QString m_formatted = u"Bold words and a link"_qs;

private Q_SLOTS:
    void initTestCase() {
        for (const char* tool : {"xdotool", "xclip", "import", "Xvfb"})
            QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(),
                     qPrintable(u"%1 is not installed"_qs.arg(QString::fromLatin1(tool))));
        m_shots = qEnvironmentVariable("OSTREL_E2E_ARTIFACTS");
        if (m_shots.isEmpty())
            m_shots = qEnvironmentVariable("OSTREL_BINARY_DIR") + u"/e2e-artifacts/"_qs +
                      QDateTime::currentDateTimeUtc().toString(u"yyyyMMdd-HHmmss"_qs);
        QVERIFY(QDir().mkpath(m_shots));
        qInfo("screenshots: %s", qPrintable(m_shots));

        QVERIFY2(m_service.start(), "the local service did not start");
        m_a = std::make_unique<Desktop>(u"Mac"_qs, 51);
        m_b = std::make_unique<Desktop>(u"Studio"_qs, 52);
        QVERIFY2(m_a->start(m_service.settings), "device A did not start");
        QVERIFY2(m_b->start(m_service.settings), "device B did not start");
        qInfo("device A on %s, device B on %s", qPrintable(m_a->x.display), qPrintable(m_b->x.display));
        for (Desktop* d : {m_a.get(), m_b.get()}) {
            getStarted(*d);
            if (QTest::currentTestFailed())
                return;
        }
        shoot(u"started"_qs);
    }

    void cleanupTestCase() {
        m_a.reset();
        m_b.reset();
        m_service.stop();
    }

    // A code made in A's devices sheet, typed into B's, confirmed there: both list both devices.
    void pairThroughTheDevicesSheet() {
        QVERIFY(m_a->click(u"sidebarSync"_qs));
        QVERIFY(m_a->click(u"createPairingCode"_qs));
        QString code;
        QVERIFY2(
            QTest::qWaitFor(
                [&] {
                    code = m_a->property(u"syncSheet/pairingCode"_qs, u"text"_qs);
                    return m_a->geometry(u"syncSheet/pairingCode"_qs) && !code.isEmpty();
                },
                Wait),
            qPrintable(u"no pairing code; error shown: "_qs + m_a->texts(u"connectionError"_qs).join(u' ')));
        shoot(u"pairing-code"_qs);

        QVERIFY(m_b->click(u"sidebarSync"_qs));
        QVERIFY(m_b->click(u"pairingCodeField"_qs));
        QVERIFY(m_b->type(code));
        QTRY_COMPARE_WITH_TIMEOUT(m_b->property(u"pairingCodeField"_qs, u"text"_qs), code, 10000);
        QVERIFY(m_b->click(u"connectToOther"_qs));
        QVERIFY(QTest::qWaitFor([&] { return m_b->geometry(u"confirmationConfirm"_qs).has_value(); }, 10000));
        QCOMPARE(m_b->property(u"confirmationTitle"_qs, u"text"_qs),
                 u"Connect to the other Ostrel and replace this device's displayed history?"_qs);
        shoot(u"pairing-confirm"_qs);
        QVERIFY(m_b->click(u"confirmationConfirm"_qs));

        const QStringList expectedB{u"Mac"_qs, u"Studio (this device)"_qs};
        QTRY_COMPARE_WITH_TIMEOUT(devices(*m_b), expectedB, Wait);
        QVERIFY(m_a->click(u"refreshDevices"_qs));
        const QStringList expectedA{u"Mac (this device)"_qs, u"Studio"_qs};
        QTRY_COMPARE_WITH_TIMEOUT(devices(*m_a), expectedA, Wait);
        QCOMPARE(m_b->texts(u"connectionError"_qs).join(u' ').trimmed(), QString());
        shoot(u"paired"_qs);
        QVERIFY(m_a->click(u"connectionDone"_qs));
        QVERIFY(m_b->click(u"connectionDone"_qs));
        QTRY_VERIFY_WITH_TIMEOUT(!m_a->geometry(u"connectionView"_qs) && !m_b->geometry(u"connectionView"_qs),
                                 10000);
        // Both windows show the Quick Send page with its history from here on.
        for (Desktop* d : {m_a.get(), m_b.get()}) {
            QVERIFY(d->click(u"sidebarPage:QUICK SEND"_qs));
            QTRY_VERIFY_WITH_TIMEOUT(d->geometry(history()).has_value(), 10000);
        }
    }

    // The real hot key opens the panel under the pointer; typed text goes with Return and arrives on B.
    void typedTextArrives() {
        openPanel();
        QVERIFY(m_a->type(m_typed));
        QTRY_COMPARE_WITH_TIMEOUT(m_a->property(u"quickSendComposer/composerEditor"_qs, u"plainText"_qs),
                                  m_typed, 10000);
        shoot(u"typed"_qs);
        QVERIFY(m_a->key(u"Return"_qs));
        const QJsonObject onB = arrives(m_typed);
        QCOMPARE(onB.value(u"device"_qs).toString(), u"Mac"_qs);
        QCOMPARE(onB.value(u"own"_qs).toString(), u"false"_qs);
        shoot(u"text-arrived"_qs);
    }

    // Formatted text another program copied (bold, a link), pasted with Control+V and sent: it travels
    // as rich text.
    void formattedTextArrivesFormatted() {
        const QString html = m_a->home() + u"/formatted.html"_qs;
        QFile f(html);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("<html><body><b>Bold words</b> and a <a "
                "href=\"https://example.org/ostrel\">link</a></body></html>");
        f.close();
        QVERIFY(m_a->offerClipboard(u"text/html"_qs, html));
        openPanel();
        QVERIFY(m_a->key(u"ctrl+v"_qs));
        QTRY_COMPARE_WITH_TIMEOUT(m_a->property(u"quickSendComposer/composerEditor"_qs, u"plainText"_qs),
                                  m_formatted, 10000);
        shoot(u"formatted-pasted"_qs);
        QVERIFY(m_a->key(u"Return"_qs));
        const QJsonObject onB = arrives(m_formatted);
        QVERIFY2(onB.value(u"richText"_qs).toString().startsWith(u"bytes:"_qs),
                 "the formatted text arrived without its rich text");
        shoot(u"formatted-arrived"_qs);
        m_a->stopHelpers();
    }

    // A's cards of what B received say so.
    void sentCardsTurnReceived() {
        for (const QString& text : {m_typed, m_formatted})
            QTRY_COMPARE_WITH_TIMEOUT(
                rowWithText(m_a->rows(history()), text)
                    ? rowWithText(m_a->rows(history()), text)->value(u"badge"_qs).toString()
                    : QString(),
                u"RECEIVED BY DEVICE"_qs, Wait);
        shoot(u"received-by-device"_qs);
    }

    // B deletes the typed item from its history (its card, the Delete key, the confirmation): it leaves A.
    void deletionOnBLeavesA() {
        const QList<QJsonObject> rows = m_b->rows(history());
        int index = -1;
        for (int i = 0; i < rows.size(); ++i)
            if (rows[i].value(u"text"_qs).toString() == m_typed)
                index = i;
        QVERIFY(index >= 0);
        const auto card = m_b->row(history(), index);
        QVERIFY(card);
        QVERIFY(m_b->clickAt(card->center()));
        QVERIFY(m_b->key(u"Delete"_qs));
        QVERIFY(QTest::qWaitFor(
            [&] { return m_b->geometry(u"deleteConfirmation/confirmationConfirm"_qs).has_value(); }, 10000));
        QCOMPARE(m_b->property(u"deleteConfirmation/confirmationTitle"_qs, u"text"_qs),
                 u"Delete this message from every connected device?"_qs);
        shoot(u"delete-confirm"_qs);
        QVERIFY(m_b->click(u"deleteConfirmation/confirmationConfirm"_qs));
        QTRY_VERIFY_WITH_TIMEOUT(!rowWithText(m_b->rows(history()), m_typed), 10000);
        QTRY_VERIFY2_WITH_TIMEOUT(!rowWithText(m_a->rows(history()), m_typed),
                                  qPrintable(u"A still shows: "_qs + rowTexts(m_a->rows(history()))), Wait);
        QVERIFY(rowWithText(m_a->rows(history()), m_formatted));
        shoot(u"deleted"_qs);
    }
};

QTEST_GUILESS_MAIN(TestTwoDesktops)
#include "tst_twodesktops.moc"
