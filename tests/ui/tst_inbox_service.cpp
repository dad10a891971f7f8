// The devices sheet and the history against the real local service: two devices, each with its own
// process, storage folder and label, paired through the sheets' own widgets; every confirmation of
// the sheet; a deletion that leaves the service.

#include "core/activities.h"
#include "core/devicelabels.h"
#include "core/historystore.h"
#include "core/inbox.h"
#include "core/models/historymodel.h"
#include "core/settings.h"
#include "fakeplatform.h"
#include "inboxfixture.h"
#include "localservice.h"
#include "ui/inbox/connectionview.h"
#include "ui/inbox/historydelegate.h"
#include "ui/inbox/historyview.h"
#include "ui/inbox/sheets.h"
#include "ui/style/style.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <qcoro/qcorotask.h>

namespace {
// Device B: the peer program showing its own devices sheet.
class Peer {
public:
    // Later inserts replace earlier ones, so the container, label and config folder given here win
    // over the service's settings and the inherited environment. True means only that the process
    // is running; whether it can answer shows with the first ask().
    bool start(const LocalService& service, const QString& container, const QString& label) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (auto it = service.settings.cbegin(); it != service.settings.cend(); ++it)
            env.insert(it.key(), it.value());
        env.insert(u"OSTREL_GROUP_CONTAINER"_qs, container);
        env.insert(u"OSTREL_DEVICE_LABEL"_qs, label);
        env.insert(u"XDG_CONFIG_HOME"_qs, container + u"/config"_qs);
        m_process.setProcessEnvironment(env);
        // Answers are read from standard output alone; standard error is kept apart for the
        // warning in ask().
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(QStringLiteral(INBOX_PEER), {});
        return m_process.waitForStarted();
    }
    // Closing the channel gives the peer end of file on its standard input. If it is still running
    // five seconds later it is killed, and the last wait lets the process end before QProcess is
    // destroyed.
    ~Peer() {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished();
    }
    // Sends one command and waits for its one-line answer, serving our own events meanwhile.
    QString ask(const QString& command) {
        // The newline ends the command, as it ends the answer: one line each way.
        m_process.write((command + u'\n').toUtf8());
        QByteArray line;
        // qWaitFor runs the event loop between polls, so the inbox and sheet of this process keep
        // working while the peer does. After two minutes without an answer the result is an empty
        // string, which no caller expects, so the comparison there fails.
        const bool answered = QTest::qWaitFor(
            [&] {
                // Waits for the newline, so an answer that arrives in pieces is never read in
                // part.
                if (!m_process.canReadLine())
                    return false;
                line = m_process.readLine().trimmed();
                return true;
            },
            120000);
        if (!answered)
            qWarning("peer gave no answer to %s: %s", qPrintable(command),
                     m_process.readAllStandardError().constData());
        return QString::fromUtf8(line);
    }

private:
    QProcess m_process;
};

// Takes the labels as shown, so this device's name carries its "(this device)" suffix. Callers
// compare the order as well.
QStringList deviceNames(OstrelConnectionView& view) {
    QStringList names;
    for (QLabel* l : view.findChildren<QLabel*>(u"deviceName"_qs))
        names << l->text();
    return names;
}

// Searches all descendants by object name, not by the text on the button; null when there is none.
QPushButton* button(QWidget& root, const QString& name) {
    return root.findChild<QPushButton*>(name);
}

// Runs a coroutine to its end (the sync pass that registers a device, for example).
template <typename T> void finish(QCoro::Task<T> task) {
    // Runs a nested event loop until the task ends. The failures the inbox records are not
    // returned here, so callers look at its error() afterwards.
    QCoro::waitFor(std::move(task));
}
} // namespace

// Qt Test runs these functions in the order declared, and they build on each other through one
// service, one inbox and one sheet. Pairing adds the Beta that the next test disconnects; the
// deletion leaves the empty history in which clearing counts exactly 1 item; clearing leaves it
// empty for the reset. Moving a test, or running one alone, changes what it finds.
class TestInboxService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The order matters: the settings come from the running service, the inbox is built from them,
    // and Alpha is registered before the sheet is made over it.
    void initTestCase() {
        QVERIFY2(!QStandardPaths::findExecutable(u"xclip"_qs).isEmpty(), "xclip is not installed");
        QVERIFY2(m_service.start(), "the local service did not start");
        OstrelSettings alpha = m_service.deviceSettings();
        // A folder of its own keeps Alpha's history and registration apart from those of the other
        // devices on this computer.
        alpha.groupContainer = m_alpha.path();
        alpha.deviceLabel = u"Alpha"_qs;
        m_inbox = std::make_unique<Inbox>(alpha, false);
        finish(m_inbox->syncNow()); // registers Alpha
        QVERIFY2(!m_inbox->error(), qPrintable(m_inbox->errorText()));
        m_sheet = std::make_unique<OstrelConnectionView>(*m_inbox);
        m_sheet->resize(520, 680);
        m_sheet->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_sheet.get()));
    }
    // The sheet refers to the inbox, so it goes first; the service stops only when Alpha no longer
    // uses it.
    void cleanupTestCase() {
        m_sheet.reset();
        m_inbox.reset();
        m_service.stop();
    }

    // A makes a code in its sheet, B types it into its own sheet and confirms; both list both.
    void pairTwoDevicesThroughTheSheets() {
        OstrelConnectionView& a = *m_sheet;
        QVERIFY(!a.findChild<QLabel*>(u"pairingCode"_qs)->isVisible());
        QVERIFY(!button(a, u"copyCode"_qs)->isVisible());
        click(button(a, u"createPairingCode"_qs));
        // Must already hold when the click returns, so that a second click cannot ask for another
        // code.
        QVERIFY(a.busy());
        QVERIFY(!button(a, u"createPairingCode"_qs)->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!a.busy(), 60000);
        QVERIFY2(!m_inbox->error(), qPrintable(m_inbox->errorText()));
        auto* codeLabel = a.findChild<QLabel*>(u"pairingCode"_qs);
        QVERIFY(codeLabel->isVisible());
        const QString code = codeLabel->text();
        QVERIFY(!code.isEmpty());
        QCOMPARE(code, m_inbox->pairingCode());

        // "Copy code" leaves exactly the code, as plain text.
        click(button(a, u"copyCode"_qs));
        // Read back through xclip, as another X client would see it.
        QCOMPARE(QString::fromUtf8(xclipOut()), code);
        // TARGETS is the list of formats the clipboard's owner offers.
        QCOMPARE(QString::fromUtf8(xclipOut(u"TARGETS"_qs)).contains(u"image/png"_qs), false);

        QVERIFY(m_peer.start(m_service, m_beta.path(), u"Beta"_qs));
        QCOMPARE(m_peer.ask(u"click connectToOther"_qs), u"err cannot click connectToOther"_qs); // empty code
        QCOMPARE(m_peer.ask(u"type "_qs + code), u"ok"_qs);
        QCOMPARE(m_peer.ask(u"click connectToOther"_qs), u"ok"_qs);
        // The peer answers with the question its dialog shows. The last sentence is there because
        // Beta has no items yet.
        QCOMPARE(m_peer.ask(u"confirm"_qs), u"ok "_qs + OstrelConnectionView::confirmationTitle(u"join"_qs) +
                                                u" The history here is empty: nothing is lost."_qs);
        QCOMPARE(m_peer.ask(u"wait"_qs), u"ok"_qs);
        // A bare "ok" has no error text after it.
        QCOMPARE(m_peer.ask(u"error"_qs), u"ok"_qs);
        // Each retry sends the command again, so the answer is the peer's list at that moment.
        QTRY_COMPARE_WITH_TIMEOUT(m_peer.ask(u"devices"_qs), u"ok Alpha|Beta (this device)"_qs, 30000);

        // Alpha's sheet is asked to fetch the list again before its names are compared.
        click(button(a, u"refreshDevices"_qs));
        QTRY_VERIFY_WITH_TIMEOUT(!a.busy(), 60000);
        QCOMPARE(deviceNames(a), (QStringList{u"Alpha (this device)"_qs, u"Beta"_qs}));
    }

    // Each destructive action asks first; Escape cancels without starting anything, Return confirms.
    // While a confirmed operation runs, the guarded buttons are disabled and the others are not.
    void disconnectAnotherDevice() {
        OstrelConnectionView& a = *m_sheet;
        QList<QPushButton*> disconnects = a.findChildren<QPushButton*>(u"disconnectDevice"_qs);
        // This device has a button too, so there are two for Alpha and Beta. Index 1 is the second
        // row; the accessible name proves that it is Beta's.
        QCOMPARE(disconnects.size(), 2);
        QPushButton* beta = disconnects.at(1);
        QCOMPARE(beta->accessibleName(), u"Disconnect Beta"_qs);
        ask(beta, u"Disconnect this device from Ostrel? Other devices keep their shared history."_qs,
            u"Disconnect device"_qs);
        QTest::keyClick(a.confirmationDialog(), Qt::Key_Escape);
        QVERIFY(!a.busy());
        QVERIFY(a.confirmation().isEmpty());
        QCOMPARE(deviceNames(a).size(), 2);

        // The Escape closed the dialog, so the question has to be asked again before Return can
        // confirm it.
        ask(beta, u"Disconnect this device from Ostrel? Other devices keep their shared history."_qs,
            u"Disconnect device"_qs);
        QTest::keyClick(a.confirmationDialog(), Qt::Key_Return);
        // Comes straight after Return, before anything waits, as the buttons are disabled only
        // while the operation runs.
        checkBusyGuard(a);
        QTRY_VERIFY_WITH_TIMEOUT(!a.busy(), 60000);
        QVERIFY2(!m_inbox->error(), qPrintable(m_inbox->errorText()));
        // The names are compared after a new fetch, so Beta must be gone from the service's list
        // and not just from this sheet.
        click(button(a, u"refreshDevices"_qs));
        QTRY_VERIFY_WITH_TIMEOUT(!a.busy(), 60000);
        QCOMPARE(deviceNames(a), QStringList{u"Alpha (this device)"_qs});
    }

    void pauseAndResumeFollowAtOnce() {
        OstrelConnectionView& a = *m_sheet;
        QPushButton* toggle = button(a, u"toggleSync"_qs);
        QCOMPARE(toggle->text(), u"Pause sync on all devices"_qs);
        click(toggle);
        QCOMPARE(toggle->text(), u"Resume sync on all devices"_qs); // before the service answers
        // The first change is given time to finish before the button is clicked again.
        QTRY_VERIFY_WITH_TIMEOUT(!m_inbox->syncing(), 60000);
        click(toggle);
        QCOMPARE(toggle->text(), u"Pause sync on all devices"_qs);
        // Also waits for the pending pause or resume, so that the next test starts with sync on
        // and no request under way.
        QTRY_VERIFY_WITH_TIMEOUT(!m_inbox->syncing() && !m_inbox->syncControlPending(), 60000);
    }

    // The card's delete asks, closes at once, and the item leaves the service.
    void deleteFromTheHistoryLeavesTheService() {
        QVERIFY(m_inbox->save(u"delete me everywhere"_qs, std::nullopt, std::nullopt));
        QTRY_VERIFY_WITH_TIMEOUT(!m_inbox->syncing(), 60000);
        // A full pass is run to its end, so the item must be uploaded by the next checks.
        finish(m_inbox->syncNow());
        const OstrelItem item = m_inbox->entries().first();
        QVERIFY(item.uploaded);
        // QUuid writes braces around an id by default; the query uses the bare form.
        const QString inService = u"select count(*) from ostrel_private.items where id = '%1'"_qs.arg(
            item.id.toString(QUuid::WithoutBraces));
        // Shows that the item did arrive; without this, the 0 expected after the deletion would
        // also fit an item never sent.
        QCOMPARE(m_service.count(inService), 1);

        setOnboardingSeen(true);
        SystemClipboard clipboard;
        FakeMonitors monitors;
        OstrelActivities activities(m_inbox->folder());
        InboxView view(*m_inbox, monitors.platform(clipboard), activities);
        view.resize(1120, 780);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto* list = view.findChild<HistoryView*>(u"pageHistory"_qs)->list();
        // An empty model has no valid index (0, 0), so the rows must be there before one is made
        // current.
        QTRY_VERIFY(list->model()->rowCount() > 0);
        list->setFocus();
        list->setCurrentIndex(list->model()->index(0, 0));
        // The key acts on the current row, hence the focus and the index set just before.
        QTest::keyClick(list, Qt::Key_Delete);
        auto* dialog = view.findChild<ConfirmationDialog*>(u"deleteConfirmation"_qs);
        QTRY_VERIFY(dialog->isVisible());
        QTest::keyClick(dialog, Qt::Key_Return);
        QVERIFY(!dialog->isVisible()); // closed before the deletion finished
        // The service and the list are waited for separately. No rows at all also means that this
        // was the only item in the history.
        QTRY_COMPARE_WITH_TIMEOUT(m_service.count(inService), 0, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(list->model()->rowCount(), 0, 30000);
        QVERIFY2(!m_inbox->error(), qPrintable(m_inbox->errorText()));
    }

    // Asks twice: Escape must leave the service's rows alone, and Return must remove them all.
    void clearAsksThenEmptiesTheSharedHistory() {
        OstrelConnectionView& a = *m_sheet;
        QVERIFY(m_inbox->save(u"shared for a moment"_qs, std::nullopt, std::nullopt));
        QTRY_VERIFY_WITH_TIMEOUT(!m_inbox->syncing(), 60000);
        finish(m_inbox->syncNow());
        // Counts the whole table, not just Alpha's items, so the 0 expected at the end also rules
        // out rows left by other devices.
        const QString lineItems = u"select count(*) from ostrel_private.items"_qs;
        QVERIFY(m_service.count(lineItems) > 0);
        // Only the start of the question is given here, which ask() accepts; the second time the
        // sentence counting the items is checked as well.
        ask(button(a, u"clearHistory"_qs),
            u"Permanently delete all messages and images from this Ostrel on every device?"_qs,
            u"Clear shared history"_qs);
        QTest::keyClick(a.confirmationDialog(), Qt::Key_Escape);
        QVERIFY(!a.busy());
        QVERIFY(m_service.count(lineItems) > 0);
        ask(button(a, u"clearHistory"_qs),
            u"Permanently delete all messages and images from this Ostrel on every device? It discards "
            u"the 1 item here; every one of them is on the line."_qs,
            u"Clear shared history"_qs);
        QTest::keyClick(a.confirmationDialog(), Qt::Key_Return);
        checkBusyGuard(a);
        QTRY_VERIFY_WITH_TIMEOUT(!a.busy(), 60000);
        QVERIFY2(!m_inbox->error(), qPrintable(m_inbox->errorText()));
        QCOMPARE(m_service.count(lineItems), 0);
        QVERIFY(m_inbox->entries().isEmpty());
    }

    void resetAsksThenStartsAfresh() {
        OstrelConnectionView& a = *m_sheet;
        // Compared with itself after the Escape, so the check does not depend on how many rows the
        // earlier tests left.
        const qint64 devicesBefore = m_service.count(u"select count(*) from ostrel_private.devices"_qs);
        ask(button(a, u"resetEverything"_qs),
            u"Disconnect every device and permanently delete all shared history?"_qs,
            u"Disconnect all and delete history"_qs);
        QTest::keyClick(a.confirmationDialog(), Qt::Key_Escape);
        QVERIFY(!a.busy());
        QCOMPARE(m_service.count(u"select count(*) from ostrel_private.devices"_qs), devicesBefore);
        ask(button(a, u"resetEverything"_qs),
            u"Disconnect every device and permanently delete all shared history? The history here is "
            u"empty: nothing is lost."_qs,
            u"Disconnect all and delete history"_qs);
        QTest::keyClick(a.confirmationDialog(), Qt::Key_Return);
        // The guard is the same for a reset as for a disconnection or a clearing.
        checkBusyGuard(a);
        QTRY_VERIFY_WITH_TIMEOUT(!a.busy(), 60000);
        QVERIFY2(!m_inbox->error(), qPrintable(m_inbox->errorText()));
        click(button(a, u"refreshDevices"_qs));
        QTRY_VERIFY_WITH_TIMEOUT(!a.busy(), 60000);
        QCOMPARE(deviceNames(a), QStringList{u"Alpha (this device)"_qs}); // registered anew, alone
    }

    // A device the line had disconnected pairs again from its own sheet, with an item written while
    // it was cut off: the question counts what goes and what stays, a refused code changes nothing,
    // and the item reaches the line. Meanwhile the sheet's rows never move as lines come and go.
    void rePairingKeepsAnUnsentItem() {
        // Gamma is a second inbox in this process, with its own folder and label. Its first
        // pairing goes straight through the inbox; only the second one uses a sheet.
        OstrelSettings settings = m_service.deviceSettings();
        settings.groupContainer = m_gamma.path();
        settings.deviceLabel = u"Gamma"_qs;
        Inbox gamma(settings, false);
        finish(m_inbox->createPairCode());
        finish(gamma.joinDevice(m_inbox->pairingCode()));
        QVERIFY2(!gamma.error(), qPrintable(gamma.errorText()));
        QVERIFY(gamma.save(u"sent before"_qs, std::nullopt, std::nullopt));
        QTRY_VERIFY_WITH_TIMEOUT(!gamma.syncing(), 60000);
        finish(gamma.syncNow());
        // This item is on the line before Gamma is cut off, so it becomes the "other 1 item" that
        // the question later says is discarded.
        QVERIFY(gamma.entries().first().uploaded);

        // Alpha needs Gamma's device record to disconnect it, and its list may date from before
        // Gamma joined.
        finish(m_inbox->refreshDevices());
        std::optional<OstrelDevice> gammaOnLine;
        for (const OstrelDevice& d : m_inbox->devices())
            if (d.name == u"Gamma")
                gammaOnLine = d;
        QVERIFY(gammaOnLine);
        finish(m_inbox->disconnect(*gammaOnLine));
        QVERIFY2(!m_inbox->error(), qPrintable(m_inbox->errorText()));

        QVERIFY(gamma.save(u"written while cut off"_qs, std::nullopt, std::nullopt));
        QTRY_VERIFY_WITH_TIMEOUT(!gamma.syncing(), 60000);
        finish(gamma.syncNow());
        // Looked at only after a pass has run against the service since the disconnection.
        QVERIFY(gamma.needsPairing());
        QCOMPARE(gamma.entries().size(), 2);
        // Entries are newest first, so this is the unsent one. It is copied, because its id is
        // still needed after joining has replaced the history.
        const OstrelItem cutOff = gamma.entries().first();
        QCOMPARE(cutOff.text, u"written while cut off"_qs);
        QVERIFY(!cutOff.uploaded);

        OstrelConnectionView sheet(gamma);
        sheet.resize(520, 680);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        auto* error = sheet.findChild<QLabel*>(u"connectionError"_qs);
        // The list asked for as the sheet appears is refused: the error line appears.
        QTRY_VERIFY_WITH_TIMEOUT(error->isVisible(), 60000);
        // Taken while the error line is visible and compared once it has gone, then again when it
        // returns and when a code appears. Equal rectangles mean that neither line pushes the
        // controls about.
        const QList<QRect> places = placesOf(sheet);
        finish(gamma.syncNow()); // a pass clears the line again
        QVERIFY(!error->isVisible());
        QCOMPARE(placesOf(sheet), places);

        auto* field = sheet.findChild<QLineEdit*>(u"pairingCodeField"_qs);
        field->setFocus();
        QTest::keyClicks(field, u"NOPE-NOPE"_qs);
        // The bytes before the attempt, so that the comparison after the refusal catches even a
        // rewrite that keeps the same two items.
        const QByteArray historyFile = readFile(gamma.folder() + u"/inbox.json"_qs);
        click(button(sheet, u"connectToOther"_qs));
        ConfirmationDialog* d = sheet.confirmationDialog();
        QTRY_VERIFY(d->isVisible());
        // Compared in full, unlike in ask(): of Gamma's 2 items, 1 is unsent and kept, and 1 is
        // already on the line and discarded.
        QCOMPARE(d->title(),
                 u"Connect to the other Ostrel and replace this device's displayed history? It keeps "
                 u"the 1 item not yet on the line and sends it to the line it joins; it discards the "
                 u"other 1 item here, every one of them on the line."_qs);
        QTest::keyClick(d, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!sheet.busy(), 60000);
        QVERIFY(gamma.error());
        QVERIFY(error->isVisible());
        // The refusal brings the error line back, and the controls must still be where they were.
        QCOMPARE(placesOf(sheet), places);
        // Refused: nothing here was replaced.
        QVERIFY(gamma.needsPairing());
        QCOMPARE(gamma.entries().size(), 2);
        QCOMPARE(readFile(gamma.folder() + u"/inbox.json"_qs), historyFile);

        finish(m_inbox->createPairCode());
        // Selected so that the new code replaces the refused one instead of being added to it.
        field->selectAll();
        QTest::keyClicks(field, m_inbox->pairingCode());
        click(button(sheet, u"connectToOther"_qs));
        QTRY_VERIFY(d->isVisible());
        QTest::keyClick(d, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!sheet.busy(), 60000);
        QVERIFY2(!gamma.error(), qPrintable(gamma.errorText()));
        QVERIFY(!gamma.needsPairing());
        const QString inService = u"select count(*) from ostrel_private.items where id = '%1'"_qs.arg(
            cutOff.id.toString(QUuid::WithoutBraces));
        // Searched by the id it had while cut off: the item is sent as itself, not as a new copy.
        QCOMPARE(m_service.count(inService), 1);
        QStringList texts;
        for (const OstrelItem& item : gamma.entries())
            texts << item.text;
        // The discarded item is back because it was still on the line, and the order is newest
        // first again.
        QCOMPARE(texts, (QStringList{u"written while cut off"_qs, u"sent before"_qs}));
        // Alpha sees Gamma's item only after a pass of its own.
        finish(m_inbox->syncNow());
        QVERIFY(std::any_of(m_inbox->entries().cbegin(), m_inbox->entries().cend(),
                            [&](const OstrelItem& item) { return item.id == cutOff.id; }));

        // A code of its own appears without moving the field or the buttons.
        click(button(sheet, u"createPairingCode"_qs));
        QTRY_VERIFY_WITH_TIMEOUT(!sheet.busy(), 60000);
        QVERIFY(sheet.findChild<QLabel*>(u"pairingCode"_qs)->isVisible());
        QCOMPARE(placesOf(sheet), places);
    }

    // A default install (no label setting) shows the computer's name in its sheet and is renamed
    // there; another device's name is refused with the reason, and the name stays as it was.
    void renameInTheSheet() {
        // No label is set for this device, so the field must start with the computer's name; Desk
        // joins it to provide a name that is already taken.
        QTemporaryDir folder;
        OstrelSettings settings = m_service.deviceSettings();
        settings.groupContainer = folder.path();
        Inbox mine(settings, false);
        finish(mine.createPairCode()); // registers it, on a line of its own
        QVERIFY2(!mine.error(), qPrintable(mine.errorText()));
        QTemporaryDir deskFolder;
        OstrelSettings deskSettings = m_service.deviceSettings();
        deskSettings.groupContainer = deskFolder.path();
        deskSettings.deviceLabel = u"Desk"_qs;
        Inbox desk(deskSettings, false);
        finish(desk.joinDevice(mine.pairingCode()));
        QVERIFY2(!desk.error(), qPrintable(desk.errorText()));

        OstrelConnectionView sheet(mine);
        sheet.resize(520, 680);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        auto* field = sheet.findChild<QLineEdit*>(u"deviceLabelField"_qs);
        QVERIFY(field);
        QCOMPARE(field->text(), DeviceLabels::hostLabel());
        QPushButton* rename = button(sheet, u"renameDevice"_qs);
        QVERIFY(!rename->isEnabled()); // nothing changed yet

        // Typing over the selection replaces the old name, and the changed text is what enables
        // the button.
        field->selectAll();
        QTest::keyClicks(field, u"Studio"_qs);
        QVERIFY(rename->isEnabled());
        click(rename);
        QTRY_VERIFY_WITH_TIMEOUT(!sheet.busy(), 60000);
        QVERIFY2(!mine.error(), qPrintable(mine.errorText()));
        QCOMPARE(mine.deviceLabel(), u"Studio"_qs);
        QCOMPARE(field->text(), u"Studio"_qs);
        // The list may be fetched after the renaming itself has ended, so it is waited for.
        QTRY_COMPARE(deviceNames(sheet), (QStringList{u"Studio (this device)"_qs, u"Desk"_qs}));
        // The other device must see the new name too, which shows that the renaming reached the
        // service.
        finish(desk.refreshDevices());
        QStringList seen;
        for (const OstrelDevice& d : desk.devices())
            seen << d.name;
        // Sorted because only the names matter here, not the order in which Desk lists them.
        seen.sort();
        QCOMPARE(seen, (QStringList{u"Desk"_qs, u"Studio"_qs}));

        field->selectAll();
        QTest::keyClicks(field, u"Desk"_qs);
        // Return in the field must do the same as the button.
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!sheet.busy(), 60000);
        auto* error = sheet.findChild<QLabel*>(u"connectionError"_qs);
        QVERIFY(error->isVisible());
        QVERIFY2(error->text().contains(u"Desk"_qs), qPrintable(error->text()));
        QCOMPARE(mine.deviceLabel(), u"Studio"_qs);
        // Read from the folder by a separate store, so that the refused name must be absent on
        // disk as well as in memory.
        QCOMPARE(HistoryStore(mine.folder()).readRegistration()->name, u"Studio"_qs);
    }

private:
    // Where the sheet's controls above the device list are, in the sheet's coordinates.
    static QList<QRect> placesOf(OstrelConnectionView& sheet) {
        QList<QRect> places;
        for (const QString& name : {u"createPairingCode"_qs, u"pairingCodeField"_qs, u"connectToOther"_qs}) {
            auto* w = sheet.findChild<QWidget*>(name);
            // Position and size together, so that a control that only changed its height is
            // noticed too.
            places << QRect(w->mapTo(&sheet, QPoint(0, 0)), w->size());
        }
        return places;
    }

    // Gives an empty array when the file cannot be opened, the same as for an empty file.
    static QByteArray readFile(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Clicks `b` and checks the dialog that appears.
    void ask(QPushButton* b, const QString& title, const QString& confirm) {
        // Looks at the dialog of m_sheet, so `b` must be a button of Alpha's sheet; the re-pairing
        // test has another sheet and checks its dialog itself.
        click(b);
        ConfirmationDialog* d = m_sheet->confirmationDialog();
        QTRY_VERIFY(d->isVisible());
        // Only the start has to match, as a sentence about the items at stake may follow the
        // question.
        QVERIFY2(d->title().startsWith(title), qPrintable(d->title()));
        QCOMPARE(d->confirmButton()->text(), confirm);
        QCOMPARE(d->cancelButton()->text(), u"Cancel"_qs);
        QVERIFY(!m_sheet->confirmation().isEmpty());
    }

    // Call it directly after confirming. Whatever could start a second change to the pairing or
    // the history must be disabled, while fetching the list and pausing sync stay available.
    void checkBusyGuard(OstrelConnectionView& a) {
        QVERIFY(a.busy());
        for (const QString& name :
             {u"createPairingCode"_qs, u"connectToOther"_qs, u"clearHistory"_qs, u"resetEverything"_qs})
            QVERIFY2(!button(a, name)->isEnabled(), qPrintable(name));
        for (QPushButton* b : a.findChildren<QPushButton*>(u"disconnectDevice"_qs))
            QVERIFY(!b->isEnabled());
        QVERIFY(button(a, u"refreshDevices"_qs)->isEnabled());
        QVERIFY(button(a, u"toggleSync"_qs)->isEnabled());
    }

    // Destroyed in reverse order: the peer ends before the folder it works in is removed, and the
    // service outlives them both.
    LocalService m_service;
    QTemporaryDir m_alpha;
    QTemporaryDir m_beta;
    QTemporaryDir m_gamma;
    Peer m_peer;
    std::unique_ptr<Inbox> m_inbox;
    std::unique_ptr<OstrelConnectionView> m_sheet;
};

int main(int argc, char** argv) {
    // Set before QApplication picks its platform; the clipboard checks go through xclip and so
    // need a real X server.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    OstrelStyle::applyDarkTheme(app);
    TestInboxService test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_inbox_service.moc"
