// Two desktops, one line, as a new user meets it: the local service, device A and device B each an
// OstrelMac of its own on an X server of its own, paired through the devices sheet and sending with
// the real hot key, typing and clicks. Every step leaves screenshots of both screens in the folder
// printed at the start; any wrong state fails the run.

#include "core/devicelabels.h"
#include "desktop.h"
#include "localservice.h"

#include <QDateTime>
#include <QStandardPaths>
#include <QTest>

namespace {
constexpr int Wait = 60000; // a state the service must bring about (a sync pass, a pairing)
// The applications' loop pauses an hour after its first pass: within the run, a device learns of a
// change on the line only by push (or by the pass that follows its socket's reconnecting).
const QString loopPause = u"3600000"_qs;
// An item, a deletion or a receipt carried to the other device by push.
constexpr int Pushed = 20000;
constexpr int Quiet = 9000; // a while in which something that must not happen would have
const QString queued = u"QUEUED ON THIS DEVICE"_qs;
const QString pausedAll = u"Ostrel server off · all devices paused"_qs;

// Pictures of one flat colour, easy to find again on a screen.
const QColor pastedColour(214, 24, 140);
const QColor fileColour(24, 168, 92);

bool writePicture(const QString& file, QColor colour, const char* format) {
    QImage image(160, 100, QImage::Format_RGB32);
    image.fill(colour);
    return image.save(file, format);
}

// How many pixels of `area` in `image` are `colour` (give or take a little for smoothing).
int pixelsOf(const QImage& image, const QRect& area, QColor colour) {
    int n = 0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            n += std::abs(c.red() - colour.red()) <= 6 && std::abs(c.green() - colour.green()) <= 6 &&
                 std::abs(c.blue() - colour.blue()) <= 6;
        }
    return n;
}

// The pixels where `tile` (a screen grab) differs from `drawn` (the same tile drawn off the screen);
// only where the drawing is opaque, since a screen without a compositor shows no transparency.
int differingPixels(const QImage& tile, const QImage& drawn) {
    if (tile.size() != drawn.size())
        return tile.width() * tile.height() + 1;
    int n = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) {
            const QColor d = drawn.pixelColor(x, y);
            if (d.alpha() != 255)
                continue;
            const QColor t = tile.pixelColor(x, y);
            n += std::abs(t.red() - d.red()) > 2 || std::abs(t.green() - d.green()) > 2 ||
                 std::abs(t.blue() - d.blue()) > 2;
        }
    return n;
}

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

    // The real hot key with the pointer at `where`: the Quick Send panel opens with its editor.
    void openPanel(Desktop& d, QPoint where = {640, 400}) {
        QVERIFY(d.xdo({u"mousemove"_qs, QString::number(where.x()), QString::number(where.y())}));
        QVERIFY(d.key(u"ctrl+alt+space"_qs));
        QVERIFY2(QTest::qWaitFor(
                     [&] { return d.geometry(u"quickSendComposer/composerEditor"_qs).has_value(); }, 10000),
                 qPrintable(d.label + u": the hot key did not open the Quick Send panel"_qs));
    }
    void openPanel() { openPanel(*m_a); }

    // Types `text` into the open panel of `d` and sends it with Return; the panel closes.
    void sendFromPanel(Desktop& d, const QString& text) {
        openPanel(d);
        QVERIFY(d.type(text));
        QTRY_COMPARE_WITH_TIMEOUT(d.property(u"quickSendComposer/composerEditor"_qs, u"plainText"_qs), text,
                                  10000);
        QVERIFY(d.key(u"Return"_qs));
        QTRY_VERIFY_WITH_TIMEOUT(!d.geometry(u"quickSendComposer"_qs), 10000);
    }

    // The devices sheet of `d`, opened from the sidebar unless it shows already.
    void openDevicesSheet(Desktop& d) {
        if (d.geometry(u"connectionView"_qs))
            return;
        QVERIFY(d.click(u"sidebarSync"_qs));
        QTRY_VERIFY_WITH_TIMEOUT(d.geometry(u"connectionStatus"_qs).has_value(), 10000);
    }
    // Clicks a control of the devices sheet of `d`, scrolling the sheet until the control shows whole.
    void clickInSheet(Desktop& d, const QString& name) {
        const auto sheet = d.geometry(u"connectionView"_qs);
        QVERIFY(sheet);
        std::optional<QRect> control;
        for (int i = 0; i < 20; ++i) {
            control = d.geometry(name);
            QVERIFY2(control, qPrintable(name + u" is not in the sheet"_qs));
            if (sheet->contains(*control))
                break;
            const QPoint middle = sheet->center();
            const QString wheel = control->top() < sheet->top() ? u"4"_qs : u"5"_qs; // up or down
            QVERIFY(d.xdo({u"mousemove"_qs, QString::number(middle.x()), QString::number(middle.y()),
                           u"click"_qs, wheel}));
            QTest::qWait(100);
        }
        QVERIFY2(sheet->contains(*control), qPrintable(name + u" does not scroll into view"_qs));
        QVERIFY(d.clickAt(control->center()));
    }

    // Back to the Quick Send page with its history.
    void closeDevicesSheet(Desktop& d) {
        if (d.geometry(u"connectionView"_qs)) {
            clickInSheet(d, u"connectionDone"_qs);
            QTRY_VERIFY_WITH_TIMEOUT(!d.geometry(u"connectionView"_qs), 10000);
        }
        if (!d.geometry(history())) {
            QVERIFY(d.click(u"sidebarPage:QUICK SEND"_qs));
            QTRY_VERIFY_WITH_TIMEOUT(d.geometry(history()).has_value(), 10000);
        }
    }
    // The status line the devices sheet of `d` shows, once it reads `status`.
    void showsStatus(Desktop& d, const QString& status) {
        openDevicesSheet(d);
        QTRY_COMPARE_WITH_TIMEOUT(d.texts(u"connectionStatus"_qs).value(0), status, Wait);
    }

    static int rowsWithText(Desktop& d, const QString& text) {
        int n = 0;
        for (const QJsonObject& r : d.rows(history()))
            n += r.value(u"text"_qs).toString() == text;
        return n;
    }
    static QString badge(Desktop& d, const QString& text) {
        const QList<QJsonObject> rows = d.rows(history());
        const QJsonObject* r = rowWithText(rows, text);
        return r ? r->value(u"badge"_qs).toString() : QString();
    }

    // Waits for the item with `text` on both devices; returns B's row.
    QJsonObject arrives(const QString& text) {
        QJsonObject found;
        [&] {
            QTRY_VERIFY_WITH_TIMEOUT(rowWithText(m_a->rows(history()), text), 10000);
            QTRY_VERIFY2_WITH_TIMEOUT(rowWithText(m_b->rows(history()), text),
                                      qPrintable(u"B shows: "_qs + rowTexts(m_b->rows(history()))), Pushed);
            found = *rowWithText(m_b->rows(history()), text);
            // It came from the line: never "queued" on the device that received it.
            QVERIFY2(found.value(u"badge"_qs).toString() != queued, qPrintable(text));
        }();
        return found;
    }

    // A code made in A's devices sheet, typed into B's, confirmed there: both list both devices; both
    // windows end on the Quick Send page.
    void pair() {
        openDevicesSheet(*m_a);
        clickInSheet(*m_a, u"createPairingCode"_qs);
        QString code;
        QVERIFY2(
            QTest::qWaitFor(
                [&] {
                    code = m_a->property(u"syncSheet/pairingCode"_qs, u"text"_qs);
                    return m_a->geometry(u"syncSheet/pairingCode"_qs) && !code.isEmpty() &&
                           code != m_lastCode;
                },
                Wait),
            qPrintable(u"no pairing code; error shown: "_qs + m_a->texts(u"connectionError"_qs).join(u' ')));
        m_lastCode = code;
        shoot(u"pairing-code"_qs);

        openDevicesSheet(*m_b);
        clickInSheet(*m_b, u"pairingCodeField"_qs);
        QVERIFY(m_b->key(u"ctrl+a"_qs)); // a code typed for an earlier pairing stays in the field
        QVERIFY(m_b->type(code));
        QTRY_COMPARE_WITH_TIMEOUT(m_b->property(u"pairingCodeField"_qs, u"text"_qs), code, 10000);
        clickInSheet(*m_b, u"connectToOther"_qs);
        QVERIFY(QTest::qWaitFor([&] { return m_b->geometry(u"confirmationConfirm"_qs).has_value(); }, 10000));
        // The question, then what joining takes from B's history (counted).
        const QString question = m_b->property(u"confirmationTitle"_qs, u"text"_qs);
        QVERIFY2(question.startsWith(
                     u"Connect to the other Ostrel and replace this device's displayed history? "_qs) &&
                     question.contains(u" here"_qs),
                 qPrintable(question));
        shoot(u"pairing-confirm"_qs);
        QVERIFY(m_b->click(u"confirmationConfirm"_qs));

        // Two default installs on one computer both take its name; B's gets a suffix on A's line. B
        // lists the line's devices once it has joined (before, it listed only itself, or none while
        // disconnected); A's open sheet lists B by itself once the line told A that B joined.
        const QString host = DeviceLabels::hostLabel();
        const QStringList expectedB{host, host + u"-2 (this device)"_qs};
        QTRY_COMPARE_WITH_TIMEOUT(devices(*m_b), expectedB, Wait);
        const QStringList expectedA{host + u" (this device)"_qs, host + u"-2"_qs};
        QTRY_COMPARE_WITH_TIMEOUT(devices(*m_a), expectedA, Wait);
        QCOMPARE(m_b->texts(u"connectionError"_qs).join(u' ').trimmed(), QString());
        shoot(u"paired"_qs);
        closeDevicesSheet(*m_a);
        closeDevicesSheet(*m_b);
    }

    // The item with `caption` reaches B with the same picture A sent, and B's card draws it.
    void arrivesWithPicture(const QString& caption, QColor colour) {
        const QJsonObject onB = arrives(caption);
        if (QTest::currentTestFailed())
            return;
        const QList<QJsonObject> rowsA = m_a->rows(history());
        const QJsonObject* onA = rowWithText(rowsA, caption);
        QVERIFY(onA);
        const QString image = onA->value(u"image"_qs).toString();
        QVERIFY2(image.startsWith(u"bytes:"_qs) && image != u"bytes:0"_qs,
                 qPrintable(u"A's item: "_qs + image));
        QCOMPARE(onB.value(u"image"_qs).toString(), image);
        const QList<QJsonObject> rowsB = m_b->rows(history());
        int index = -1;
        for (int i = 0; i < rowsB.size(); ++i)
            if (rowsB[i].value(u"text"_qs).toString() == caption)
                index = i;
        const auto card = m_b->row(history(), index);
        QVERIFY(card);
        // The card is at most as tall as the list; the picture inside it is scaled, never cropped away.
        int shown = 0;
        QVERIFY2(
            QTest::qWaitFor([&] { return (shown = pixelsOf(m_b->grab(), *card, colour)) >= 1000; }, 10000),
            qPrintable(u"B's card at %1,%2 %3x%4 shows %5 pixels of the picture"_qs.arg(card->x())
                           .arg(card->y())
                           .arg(card->width())
                           .arg(card->height())
                           .arg(shown)));
    }

    // B's desktop tile: it read B's history with `count` items, and what it shows on the screen is
    // what OstrelMacWidget --render draws for that history (the latest text and the count).
    void widgetShows(int count, const QString& latest) {
        QVERIFY2(m_b->widgetRunning(), qPrintable(m_b->widgetLog().join(u'\n')));
        const QList<QJsonObject> rows = m_b->rows(history());
        QCOMPARE(rows.size(), count);
        QCOMPARE(rows.value(0).value(u"text"_qs).toString(), latest);
        const QString reloaded = u"ostrel.widget: timeline reloaded, count %1"_qs.arg(count);
        QTRY_VERIFY2_WITH_TIMEOUT(m_b->widgetLog().contains(reloaded),
                                  qPrintable(u"the tile said: "_qs + m_b->widgetLog().join(u" / "_qs)),
                                  20000);
        const QImage drawn = m_b->renderWidget();
        QVERIFY2(!drawn.isNull(), "OstrelMacWidget --render wrote no picture");
        int differing = -1;
        QVERIFY2(
            QTest::qWaitFor(
                [&] { return (differing = differingPixels(m_b->grab().copy(m_tile), drawn)) == 0; }, 10000),
            qPrintable(
                u"%1 pixels of the tile on B's screen differ from the tile drawn for B's history"_qs.arg(
                    differing)));
    }

    // Items of the shared history with `text`, as the service holds them.
    qint64 onService(const QString& text) const {
        return m_service.count(
            u"select count(*) from ostrel_private.items where body->>'text' = '%1'"_qs.arg(text));
    }

    QString m_lastCode;
    const QRect m_tile{1406, 24, 170, 170}; // B's desktop tile, top right of its screen
    const QString m_pastedCaption = u"A picture pasted"_qs;
    const QString m_fileCaption = u"A picture from a file"_qs;
    const QString m_pausedFromA = u"Sent from the first desktop while paused"_qs;
    const QString m_pausedFromB = u"Sent from the second desktop while paused"_qs;
    const QString m_offlineFromA = u"Sent from the first desktop while the service was down"_qs;
    const QString m_offlineFromB = u"Sent from the second desktop while the service was down"_qs;
    const QString m_afterPairing = u"Sent after pairing again"_qs;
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
        // Default installs: no label setting on either.
        m_a = std::make_unique<Desktop>(u"A"_qs, 56, u"1280x800x24"_qs, false);
        // Wider, so that B's desktop tile stands beside its inbox window rather than under it.
        m_b = std::make_unique<Desktop>(u"B"_qs, 57, u"1600x900x24"_qs, false);
        QMap<QString, QString> settings = m_service.settings;
        settings.insert(u"OSTREL_AUTOMATION_SYNC_PERIOD_MS"_qs, loopPause);
        QVERIFY2(m_a->start(settings), "device A did not start");
        QVERIFY2(m_b->start(settings), "device B did not start");
        QVERIFY2(m_b->startWidget(m_tile.topLeft()), "B's desktop tile did not start");
        qInfo("device A on %s, device B on %s", qPrintable(m_a->x.display), qPrintable(m_b->x.display));
        for (Desktop* d : {m_a.get(), m_b.get()}) {
            getStarted(*d);
            if (QTest::currentTestFailed())
                return;
        }
        shoot(u"started"_qs);
    }

    void cleanupTestCase() {
        if (m_b && !m_b->widgetRunning())
            qWarning("B's desktop tile ended early: %s", qPrintable(m_b->widgetLog().join(u'\n')));
        m_a.reset();
        m_b.reset();
        m_service.stop();
    }

    // A code made in A's devices sheet, typed into B's, confirmed there: both list both devices.
    void pairThroughTheDevicesSheet() { pair(); }

    // The real hot key opens the panel under the pointer; typed text goes with Return and arrives on B.
    void typedTextArrives() {
        openPanel();
        QVERIFY(m_a->type(m_typed));
        QTRY_COMPARE_WITH_TIMEOUT(m_a->property(u"quickSendComposer/composerEditor"_qs, u"plainText"_qs),
                                  m_typed, 10000);
        shoot(u"typed"_qs);
        QVERIFY(m_a->key(u"Return"_qs));
        const QJsonObject onB = arrives(m_typed);
        QCOMPARE(onB.value(u"device"_qs).toString(), DeviceLabels::hostLabel());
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
                u"RECEIVED BY DEVICE"_qs, Pushed);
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
                                  qPrintable(u"A still shows: "_qs + rowTexts(m_a->rows(history()))), Pushed);
        QVERIFY(rowWithText(m_a->rows(history()), m_formatted));
        shoot(u"deleted"_qs);
    }

    // A picture another program copied: a line typed, the panel's Paste button attaches the picture,
    // Control+Return sends both.
    void pastedPictureArrives() {
        const QString png = m_a->home() + u"/pasted.png"_qs;
        QVERIFY(writePicture(png, pastedColour, "PNG"));
        QVERIFY(m_a->offerClipboard(u"image/png"_qs, png));
        openPanel();
        QVERIFY(m_a->type(m_pastedCaption));
        QTRY_COMPARE_WITH_TIMEOUT(m_a->property(u"quickSendComposer/composerEditor"_qs, u"plainText"_qs),
                                  m_pastedCaption, 10000);
        QVERIFY(m_a->click(u"quickSendComposer/orbitPaste"_qs));
        QTRY_VERIFY_WITH_TIMEOUT(m_a->geometry(u"quickSendComposer/attachmentRow"_qs).has_value(), 10000);
        // Only a picture was on the clipboard: the typed line stays.
        QCOMPARE(m_a->property(u"quickSendComposer/composerEditor"_qs, u"plainText"_qs), m_pastedCaption);
        shoot(u"picture-pasted"_qs);
        QVERIFY(m_a->key(u"ctrl+Return"_qs));
        arrivesWithPicture(m_pastedCaption, pastedColour);
        shoot(u"picture-arrived"_qs);
        m_a->stopHelpers();
    }

    // An image file (BMP, stored as PNG) through the panel's Image button: the file dialog takes the
    // typed path and Return.
    void attachedImageFileArrives() {
        const QString bmp = m_a->home() + u"/from-a-file.bmp"_qs;
        QVERIFY(writePicture(bmp, fileColour, "BMP"));
        openPanel();
        QVERIFY(m_a->type(m_fileCaption));
        QTRY_COMPARE_WITH_TIMEOUT(m_a->property(u"quickSendComposer/composerEditor"_qs, u"plainText"_qs),
                                  m_fileCaption, 10000);
        QVERIFY(m_a->click(u"quickSendComposer/orbitImage"_qs));
        QVERIFY(m_a->click(u"QFileDialog/fileNameEdit"_qs));
        QVERIFY(m_a->key(u"ctrl+a"_qs)); // the dialog may offer a name of its own
        QVERIFY(m_a->type(bmp));
        QTRY_COMPARE_WITH_TIMEOUT(m_a->property(u"QFileDialog/fileNameEdit"_qs, u"text"_qs), bmp, 10000);
        shoot(u"file-dialog"_qs);
        QVERIFY(m_a->key(u"Return"_qs));
        QTRY_VERIFY_WITH_TIMEOUT(!m_a->geometry(u"QFileDialog"_qs), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(m_a->geometry(u"quickSendComposer/attachmentRow"_qs).has_value(), 10000);
        QCOMPARE(m_a->texts(u"quickSendComposer/composerFailure"_qs).join(u' ').trimmed(), QString());
        shoot(u"file-attached"_qs);
        QVERIFY(m_a->key(u"ctrl+Return"_qs));
        arrivesWithPicture(m_fileCaption, fileColour);
        shoot(u"file-arrived"_qs);
    }

    // B's desktop tile follows B's history: the picture sent last, and every item.
    void widgetShowsTheLatestItem() {
        widgetShows(3, m_fileCaption);
        shoot(u"widget"_qs);
    }

    // The panel's switch on A pauses the line; B's next pass says so, and what B sends stays queued
    // there. Resuming from A's devices sheet lets the items queued on both sides flow both ways.
    void pauseOnAHoldsBackB() {
        openPanel();
        const QString sw = u"quickSendComposer/syncSwitch"_qs;
        QCOMPARE(m_a->property(sw, u"accessibleName"_qs), u"Turn Ostrel server off"_qs);
        QVERIFY(m_a->click(sw));
        QTRY_COMPARE_WITH_TIMEOUT(m_a->property(sw, u"accessibleName"_qs), u"Turn Ostrel server on"_qs,
                                  10000);
        shoot(u"paused-on-A"_qs);
        QVERIFY(m_a->key(u"Escape"_qs)); // nothing typed: the panel only closes
        QTRY_VERIFY_WITH_TIMEOUT(!m_a->geometry(u"quickSendComposer"_qs), 10000);
        showsStatus(*m_a, pausedAll);
        closeDevicesSheet(*m_a);

        sendFromPanel(*m_a, m_pausedFromA);
        sendFromPanel(*m_b, m_pausedFromB);
        showsStatus(*m_b, pausedAll);
        QCOMPARE(m_b->property(sw, u"accessibleName"_qs), u"Turn Ostrel server on"_qs);
        // A while later (B's pause was pushed to it) nothing went up from either side.
        QTest::qWait(Quiet);
        QCOMPARE(m_b->texts(u"connectionStatus"_qs).value(0), pausedAll);
        QCOMPARE(badge(*m_b, m_pausedFromB), queued);
        QCOMPARE(badge(*m_a, m_pausedFromA), queued);
        QCOMPARE(rowsWithText(*m_a, m_pausedFromB), 0);
        QCOMPARE(rowsWithText(*m_b, m_pausedFromA), 0);
        QCOMPARE(onService(m_pausedFromA), 0);
        QCOMPARE(onService(m_pausedFromB), 0);
        shoot(u"paused-on-B"_qs);

        openDevicesSheet(*m_a);
        QCOMPARE(m_a->property(u"toggleSync"_qs, u"text"_qs), u"Resume sync on all devices"_qs);
        clickInSheet(*m_a, u"toggleSync"_qs);
        QTRY_COMPARE_WITH_TIMEOUT(m_a->property(u"toggleSync"_qs, u"text"_qs),
                                  u"Pause sync on all devices"_qs, 10000);
        closeDevicesSheet(*m_a);
        closeDevicesSheet(*m_b);
        QTRY_VERIFY2_WITH_TIMEOUT(rowWithText(m_b->rows(history()), m_pausedFromA),
                                  qPrintable(u"B shows: "_qs + rowTexts(m_b->rows(history()))), Pushed);
        QTRY_VERIFY2_WITH_TIMEOUT(rowWithText(m_a->rows(history()), m_pausedFromB),
                                  qPrintable(u"A shows: "_qs + rowTexts(m_a->rows(history()))), Pushed);
        QCOMPARE(onService(m_pausedFromA), 1);
        QCOMPARE(onService(m_pausedFromB), 1);
        QVERIFY(m_b->property(u"connectionStatus"_qs, u"text"_qs) != pausedAll);
        QCOMPARE(m_b->property(sw, u"accessibleName"_qs), u"Turn Ostrel server off"_qs);
        shoot(u"resumed"_qs);
    }

    // With the service down, what A and B send stays with them and A says it will retry; the service
    // back on the same address, every item sent meanwhile arrives once on both devices.
    void offlineItemsArriveOnce() {
        const QString address = m_service.settings.value(u"OSTREL_SERVICE_URL"_qs);
        m_service.stop();
        sendFromPanel(*m_a, m_offlineFromA);
        showsStatus(*m_a, u"Offline · Saved items will retry"_qs);
        QVERIFY2(!m_a->texts(u"connectionError"_qs).join(u' ').trimmed().isEmpty(),
                 "A says it is offline without the reason");
        QCOMPARE(badge(*m_a, m_offlineFromA), queued);
        sendFromPanel(*m_b, m_offlineFromB);
        QCOMPARE(badge(*m_b, m_offlineFromB), queued);
        shoot(u"offline"_qs);

        QVERIFY2(m_service.start(), "the local service did not start again");
        QCOMPARE(m_service.settings.value(u"OSTREL_SERVICE_URL"_qs), address);
        QTRY_COMPARE_WITH_TIMEOUT(m_a->texts(u"connectionStatus"_qs).value(0).startsWith(u"Connected"_qs),
                                  true, Wait);
        closeDevicesSheet(*m_a);
        for (const QString& text : {m_offlineFromA, m_offlineFromB}) {
            QTRY_COMPARE_WITH_TIMEOUT(rowsWithText(*m_a, text), 1, Wait);
            QTRY_COMPARE_WITH_TIMEOUT(rowsWithText(*m_b, text), 1, Wait);
        }
        // A while on, still once each: nothing was sent twice.
        QTest::qWait(Quiet);
        for (const QString& text : {m_offlineFromA, m_offlineFromB}) {
            QCOMPARE(rowsWithText(*m_a, text), 1);
            QCOMPARE(rowsWithText(*m_b, text), 1);
            QCOMPARE(onService(text), 1);
        }
        shoot(u"back-online"_qs);
    }

    // A resets the line from its devices sheet (the confirmation answered): B is told to pair again.
    // Paired again through the sheets, a new item flows, and B's tile follows B's new history.
    void resetThenPairAgain() {
        openDevicesSheet(*m_a);
        clickInSheet(*m_a, u"resetEverything"_qs);
        QVERIFY(QTest::qWaitFor(
            [&] { return m_a->geometry(u"connectionConfirmation/confirmationConfirm"_qs).has_value(); },
            10000));
        // The question, then what it takes from A's history, all of which is on the line by now.
        const qsizetype items = m_a->rows(history()).size();
        QVERIFY(items > 1);
        QCOMPARE(m_a->property(u"connectionConfirmation/confirmationTitle"_qs, u"text"_qs),
                 u"Disconnect every device and permanently delete all shared history? It discards the %1 "
                 u"items here; every one of them is on the line."_qs.arg(items));
        shoot(u"reset-confirm"_qs);
        QVERIFY(m_a->click(u"connectionConfirmation/confirmationConfirm"_qs));
        QTRY_COMPARE_WITH_TIMEOUT(m_a->rows(history()).size(), 0, Wait);
        QTRY_COMPARE_WITH_TIMEOUT(devices(*m_a),
                                  QStringList{DeviceLabels::hostLabel() + u" (this device)"_qs}, Wait);
        showsStatus(*m_b, u"Device disconnected · pair again"_qs);
        // No longer on the line, B lists none of its devices; A, on its new line, is not told to
        // pair again.
        QTRY_COMPARE_WITH_TIMEOUT(devices(*m_b), QStringList{}, 10000);
        QVERIFY(m_a->texts(u"connectionStatus"_qs).value(0) != u"Device disconnected · pair again"_qs);
        shoot(u"disconnected"_qs);

        pair();
        if (QTest::currentTestFailed())
            return;
        sendFromPanel(*m_a, m_afterPairing);
        arrives(m_afterPairing);
        if (QTest::currentTestFailed())
            return;
        // Joining replaced B's history with the line's, which the reset emptied.
        QTRY_COMPARE_WITH_TIMEOUT(rowTexts(m_b->rows(history())), m_afterPairing, Wait);
        widgetShows(1, m_afterPairing);
        shoot(u"paired-again"_qs);
    }
};

QTEST_GUILESS_MAIN(TestTwoDesktops)
#include "tst_twodesktops.moc"
