// The sync pass against the in-memory service: every status text, the switch, uploads, stale passes
// and the automatic loop.

#include "syncpass.h"

#include <QSignalSpy>

// Drives an Inbox through sync passes, with a SyncFixture per test holding the storage and the
// fake service. Stored state is prepared first, then make() builds the Inbox and pass() runs one
// pass. The service's intercept hook sees each call before it is answered: returning an answer
// replaces the reply, while std::nullopt lets the fake service reply. Acting on the inbox inside
// the hook places a user's action in the middle of a pass. The checks compare status texts, stored
// files and the recorded calls.
class TestSyncPass : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initialStatus() {
        SyncFixture f;
        Inbox& inbox = f.make();
        // Building an inbox with no registration must already show this text, and must not contact
        // the service to find it out.
        QCOMPARE(inbox.status(), QStringLiteral("Saved locally · Cloud not connected"));
        QVERIFY(f.service.calls.isEmpty());
    }

    // The first five columns set up a pass and the remaining seven state its outcome. "uploads"
    // counts the put calls made, not those that succeeded, so a refused upload still counts as 1.
    void statusTable_data() {
        QTest::addColumn<bool>("enabled");    // local switch before the pass
        QTest::addColumn<bool>("pending");    // a local change waiting for the service
        QTest::addColumn<bool>("lineOn");     // the service's switch
        QTest::addColumn<QString>("failOn");  // the action whose reply is replaced ("" none)
        QTest::addColumn<QString>("failure"); // offline | 401 | 401-elsewhere | 423 | 500 | true
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("hasError");
        QTest::addColumn<bool>("enabledAfter");
        QTest::addColumn<bool>("pendingAfter");
        QTest::addColumn<bool>("needsPairing");
        QTest::addColumn<QString>("seenAtManifest"); // status while the manifest was asked for ("" not asked)
        QTest::addColumn<int>("uploads");

        // A null string, which serves as no failing action, no failure, or no manifest asked for,
        // depending on the column.
        const QString none;
        // clang-format off
        QTest::newRow("on: synced")                     << true  << false << true  << none << none << sSynced << false << true << false << false << sConnecting << 1;
        // With nothing pending, the service's switch wins over the local one. Here the local
        // switch goes from on to off and the queued item stays; in the next row it goes from off
        // to on and the item is uploaded in the same pass.
        QTest::newRow("on, line paused elsewhere")      << true  << false << false << none << none << sAllPaused << false << false << false << false << sConnecting << 0;
        QTest::newRow("off, line resumed elsewhere")    << false << false << true  << none << none << sSynced << false << true << false << false << sChecking << 1;
        QTest::newRow("off, line off")                  << false << false << false << none << none << sAllPaused << false << false << false << false << sChecking << 0;
        // A pending change is sent before the manifest. A confirmed pause ends the pass there, so
        // no manifest is asked for; a confirmed resume, in the next row, goes on to the manifest
        // and the upload.
        QTest::newRow("pause confirmed")                << false << true  << true  << none << none << sAllPaused << false << false << false << false << none << 0;
        QTest::newRow("resume confirmed")               << true  << true  << false << none << none << sSynced << false << true << false << false << sConnecting << 1;
        // A 401 asks for pairing and is not shown as an error. The switch keeps its position, on
        // in this row.
        QTest::newRow("401 on the manifest")            << true  << false << true  << manifestAction << "401" << sPairAgain << false << true << false << true << sConnecting << 0;
        QTest::newRow("401 on an upload")               << true  << false << true  << putAction << "401" << sPairAgain << false << true << false << true << sConnecting << 1;
        // Registration comes before the manifest, so its refusal leaves nothing seen at the
        // manifest and nothing uploaded.
        QTest::newRow("401 on registration")            << true  << false << true  << "create" << "401" << sPairAgain << false << true << false << true << none << 0;
        // The error's code decides, not its domain: a 401 from another domain has the same outcome
        // as the service's own.
        QTest::newRow("401 from another domain")        << true  << false << true  << manifestAction << "401-elsewhere" << sPairAgain << false << true << false << true << sConnecting << 0;
        // The pause stays pending although the device must pair again, so the user's choice is not
        // lost.
        QTest::newRow("401 while a pause is pending")   << false << true  << true  << switchAction << "401" << sPairAgain << false << false << true << true << none << 0;
        // With nothing pending, a 423 means the service is switched off: the local switch follows
        // to off and no error is shown.
        QTest::newRow("423, nothing pending")           << true  << false << true  << manifestAction << "423" << sServerOff << false << false << false << false << sConnecting << 0;
        QTest::newRow("423 on an upload")               << true  << false << true  << putAction << "423" << sServerOff << false << false << false << false << sConnecting << 1;
        // With a change pending, a 423 leaves it pending and shows an error, and the switch stays
        // where the user put it: on in this row, off in the next.
        QTest::newRow("423 while a resume is pending")  << true  << true  << false << switchAction << "423" << sWaitingOn << true << true << true << false << none << 0;
        QTest::newRow("423 while a pause is pending")   << false << true  << true  << switchAction << "423" << sWaitingOff << true << false << true << false << none << 0;
        QTest::newRow("offline, resume pending")        << true  << true  << true  << switchAction << "offline" << sWaitingOn << true << true << true << false << none << 0;
        QTest::newRow("offline, pause pending")         << false << true  << true  << switchAction << "offline" << sWaitingOff << true << false << true << false << none << 0;
        // The same failure reads differently by switch position: sOffline when sync is on,
        // sUnavailable when it is paused here.
        QTest::newRow("offline")                        << true  << false << true  << manifestAction << "offline" << sOffline << true << true << false << false << sConnecting << 0;
        QTest::newRow("offline, paused here")           << false << false << true  << manifestAction << "offline" << sUnavailable << true << false << false << false << sChecking << 0;
        QTest::newRow("500 on an upload")               << true  << false << true  << putAction << "500" << sOffline << true << true << false << false << sConnecting << 1;
        // A reply of 200 with a body of just true does not confirm the switch, so the pause stays
        // pending and an error is shown.
        QTest::newRow("pause answered with true")       << false << true  << true  << switchAction << "true" << sWaitingOff << true << false << true << false << none << 0;
        QTest::newRow("registration fails offline")     << true  << false << true  << "create" << "offline" << sOffline << true << true << false << false << none << 0;
        // The gateway refusing the publishable key is a setting to fix, not a device to pair again.
        QTest::newRow("wrong API key on the manifest")  << true  << false << true  << manifestAction << "401-key" << sOffline << true << true << false << false << sConnecting << 0;
        QTest::newRow("no API key on registration")     << true  << false << true  << "create" << "401-nokey" << sOffline << true << true << false << false << none << 0;
        QTest::newRow("wrong API key, pause pending")   << false << true  << true  << switchAction << "401-key" << sWaitingOff << true << false << true << false << none << 0;
        // clang-format on
    }

    void statusTable() {
        QFETCH(bool, enabled);
        QFETCH(bool, pending);
        QFETCH(bool, lineOn);
        QFETCH(QString, failOn);
        QFETCH(QString, failure);
        SyncFixture f;
        // Rows that fail "create" start unregistered, so that the pass itself has to register.
        if (failOn != u"create")
            f.registered();
        f.service.line(0).enabled = lineOn;
        f.service.shareLine();
        // Written before make(), so that the inbox has to load the switch from storage, as it
        // would at program start.
        writeSwitch(f, enabled, pending);
        const OstrelItem queued = f.local(QStringLiteral("queued"), 10);

        QString seen;
        f.service.intercept = [&](const FakeCall& call) -> std::optional<FakeAnswer> {
            // Uses f.inbox because the inbox does not exist yet when this hook is set. Only the
            // first non-empty status seen at a manifest call is kept.
            if (call.action == manifestAction && seen.isEmpty())
                seen = f.inbox->status();
            // Calls other than the failing one get the fake service's normal reply, so the pass
            // gets as far as the action under test.
            if (call.action != failOn)
                return std::nullopt;
            if (failure == u"offline")
                return FakeAnswer::offline();
            if (failure == u"401-elsewhere")
                return FakeAnswer{
                    std::nullopt, {}, OstrelError(QStringLiteral("Elsewhere"), 401, QStringLiteral("x"))};
            if (failure == u"true")
                return FakeAnswer::json(200, "true");
            if (failure == u"401-key")
                return FakeAnswer::message(401, QStringLiteral("Invalid API key"));
            if (failure == u"401-nokey")
                return FakeAnswer::message(401, QStringLiteral("No API key found in request"));
            // What remains are the plain numbers "401", "423" and "500". A misspelled failure name
            // would also end up here, as code 0, since toInt() returns 0 for text that is not a
            // number.
            return FakeAnswer::message(failure.toInt(), QStringLiteral("service says no"));
        };
        Inbox& inbox = f.make();
        // Confirms that the stored switch was loaded before the pass changes anything.
        QCOMPARE(inbox.syncEnabled(), enabled);
        QCOMPARE(inbox.syncControlPending(), pending);
        f.pass();

        QFETCH(QString, status);
        QFETCH(bool, hasError);
        QFETCH(bool, enabledAfter);
        QFETCH(bool, pendingAfter);
        QFETCH(bool, needsPairing);
        QFETCH(QString, seenAtManifest);
        QFETCH(int, uploads);
        QCOMPARE(inbox.status(), status);
        QCOMPARE(inbox.error().has_value(), hasError);
        // In rows that show an error its text is the service's own message; a 423 with nothing
        // pending must leave the text empty.
        if (failure == u"500" || failure == u"423")
            QCOMPARE(inbox.errorText(), hasError ? QStringLiteral("service says no") : QString());
        // Only the first 30 characters are compared, so the rest of the description may differ.
        if (failure == u"true")
            QCOMPARE(inbox.error()->left(30),
                     OstrelError::file(OstrelError::validationMissingMandatoryProperty).description.left(30));
        QCOMPARE(inbox.syncEnabled(), enabledAfter);
        QCOMPARE(inbox.syncControlPending(), pendingAfter);
        QCOMPARE(inbox.needsPairing(), needsPairing);
        QCOMPARE(seen, seenAtManifest);
        QCOMPARE(f.service.count(putAction), uploads);
        // The stored switch follows memory.
        const OstrelSyncPreference stored = storedSwitch(f);
        QCOMPARE(stored.enabled, enabledAfter);
        QCOMPARE(stored.pending, pendingAfter);
        if (failure == u"401-key")
            QVERIFY(inbox.errorText().startsWith(u"Invalid API key"));
        if (failure == u"401-nokey")
            QVERIFY(inbox.errorText().startsWith(u"No API key found in request"));
        // No failure forgets this device's identity or an item waiting to go out.
        QVERIFY(f.storage->has(HistoryStore::connectionFile));
        // Only the rows that refuse "create" end without a registration file. A 401 in the other
        // rows must not delete it, even though the device is asked to pair again.
        QCOMPARE(f.storage->has(HistoryStore::registrationFile), failOn != u"create");
        QVERIFY(f.find(queued.id));
        // A queued item is marked only when its upload went through.
        const bool uploaded = status == sSynced;
        // In this table the upload succeeds exactly in the rows that end as sSynced. With "401 on
        // an upload", for instance, one upload is tried but the item stays unmarked.
        QCOMPARE(f.find(queued.id)->uploaded, uploaded);
    }

    // A history that could not be read is set aside by the pass that first writes: items that lived
    // only there are out of view, so the line saying so outlasts the passes until the user acts.
    void setAsideNoticeOutlastsPasses_data() {
        // The first row leaves the value empty, which keeps the hook below switched off: the
        // notice must outlast good passes as well as bad ones.
        QTest::addColumn<QString>("failure"); // "" | 401 | offline
        QTest::addColumn<QString>("status");
        QTest::newRow("passes that succeed") << QString() << sSynced;
        QTest::newRow("passes refused with 401") << QStringLiteral("401") << sPairAgain;
        QTest::newRow("passes offline") << QStringLiteral("offline") << sOffline;
    }
    void setAsideNoticeOutlastsPasses() {
        QFETCH(QString, failure);
        QFETCH(QString, status);
        SyncFixture f;
        f.registered();
        // "tru" is not a JSON value, so the file cannot be parsed. It is put in place before
        // make(), so that the inbox under test is the one that meets it.
        f.storage->put(HistoryStore::historyFile, "[{\"id\":tru}]");
        // Off for the first pass, so that the file is set aside by a pass that works. The hook
        // captures it by reference and sees the later change.
        bool failing = false;
        f.service.intercept = [&](const FakeCall& call) -> std::optional<FakeAnswer> {
            if (!failing || call.action != manifestAction)
                return std::nullopt;
            if (failure == u"401")
                return FakeAnswer::message(401, QStringLiteral("Device not registered"));
            return FakeAnswer::offline();
        };
        Inbox& inbox = f.make();
        f.pass(); // sets the file aside
        QVERIFY(!inbox.setAsideFile().isEmpty());
        QVERIFY(f.storage->has(inbox.setAsideFile()));
        const QString notice = inbox.errorText();
        // The notice must name the new file, so that the user can find the items that are out of
        // view.
        QVERIFY2(notice.contains(inbox.setAsideFile()), qPrintable(notice));
        failing = !failure.isEmpty();
        f.pass();
        // A second pass, because a notice kept once could still be dropped by the next pass.
        f.pass();
        QCOMPARE(inbox.status(), status);
        // The notice has to come first, but a failing pass may add its own error after it.
        QVERIFY2(inbox.errorText().startsWith(notice), qPrintable(inbox.errorText()));
        // An explicit action is the user's answer to it; the passes after that report as usual.
        QVERIFY(inbox.save(QStringLiteral("after the notice"), std::nullopt, std::nullopt));
        // Waits for any work the save set going, so that the pass below runs on its own after it.
        QCoro::waitFor(inbox.whenIdle());
        f.pass();
        QCOMPARE(inbox.status(), status);
        QVERIFY(!inbox.errorText().contains(notice));
    }

    // A pause made offline must take effect here at once, stay in storage as pending, and be sent
    // by the next inbox that reads the same storage.
    void pausingOfflineSurvivesARestart() {
        SyncFixture f;
        f.registered();
        f.service.intercept = [](const FakeCall&) -> std::optional<FakeAnswer> {
            return FakeAnswer::offline();
        };
        Inbox& inbox = f.make();
        inbox.toggleSync();
        // Read straight after the toggle, before any waiting: the text must not depend on the
        // service answering.
        QCOMPARE(inbox.status(), QStringLiteral("Ostrel sync paused here · updating other devices…"));
        QCoro::waitFor(inbox.whenIdle());
        QCOMPARE(inbox.status(), sWaitingOff);
        // Both values are needed after a restart: enabled says what the user chose, and pending
        // says the service has not confirmed it.
        QCOMPARE(storedSwitch(f).enabled, false);
        QCOMPARE(storedSwitch(f).pending, true);

        f.service.intercept = nullptr;
        // Emptied so that the first call checked below belongs to the new inbox.
        f.service.calls.clear();
        // A second inbox on the same storage stands for the restart; it can know of the pause only
        // from the stored switch.
        Inbox& again = f.make();
        f.pass();
        // The pending switch goes out before anything else. If the manifest came first, the
        // service's old "on" could overrule the pause.
        QCOMPARE(f.service.actions().first(), switchAction);
        QCOMPARE(f.service.calls.first().data.value(QStringLiteral("p_enabled")).toBool(), false);
        QCOMPARE(again.status(), sAllPaused);
        QCOMPARE(f.service.line(f.service.devices.first().line).enabled, false);
    }

    void turningOnShowsItsText() {
        SyncFixture f;
        f.registered();
        // Stored as off with nothing pending, so the toggle below is a new request to turn sync
        // on.
        writeSwitch(f, false, false);
        Inbox& inbox = f.make();
        inbox.toggleSync();
        QCOMPARE(inbox.status(), QStringLiteral("Turning Ostrel sync on…"));
        // The change is already stored as pending while the service has yet to answer, so ending
        // the program now would not lose it.
        QCOMPARE(storedSwitch(f).pending, true);
        QCoro::waitFor(inbox.whenIdle());
        QCOMPARE(inbox.status(), sSynced);
        QVERIFY(!inbox.syncControlPending());
    }

    // Two toggles bring the switch back to on, but they do not cancel out: the change stays
    // pending until the service confirms it, which it cannot do here because each call is offline.
    void toggleTwiceStaysPending() {
        SyncFixture f;
        f.registered();
        f.service.intercept = [](const FakeCall&) -> std::optional<FakeAnswer> {
            return FakeAnswer::offline();
        };
        Inbox& inbox = f.make();
        inbox.toggleSync();
        inbox.toggleSync();
        QCoro::waitFor(inbox.whenIdle());
        QVERIFY(inbox.syncEnabled());
        QVERIFY(inbox.syncControlPending());
        QCOMPARE(inbox.status(), sWaitingOn);
    }

    // ---- uploads ----

    void uploadsNewestFirstAndStopAtTheFirstFailure() {
        SyncFixture f;
        f.registered();
        // The times decide the upload order: 300, then 200, then 100.
        const OstrelItem oldest = f.local(QStringLiteral("1"), 100);
        const OstrelItem middle = f.local(QStringLiteral("2"), 200);
        const OstrelItem newest = f.local(QStringLiteral("3"), 300);
        // Another device's item that happens to be unmarked is never ours to upload.
        OstrelItem foreign = makeItem(QStringLiteral("theirs"), 250, QStringLiteral("Pad"));
        // Stored directly, because it carries another device's label. Its time of 250 puts it
        // between the first two uploads, so sending it by mistake would show in the list of ids
        // below.
        f.storage->put(HistoryStore::pendingFile(foreign.id), foreign.toJson());
        f.service.intercept = [&](const FakeCall& call) -> std::optional<FakeAnswer> {
            // Refuses only the middle item, so that one upload succeeds before the failure and one
            // item is left behind it.
            if (call.action == putAction &&
                call.data.value(QStringLiteral("p_item")).toObject().value(QStringLiteral("id")).toString() ==
                    OstrelJson::uuidString(middle.id))
                return FakeAnswer::message(503, QStringLiteral("busy"));
            return std::nullopt;
        };
        Inbox& inbox = f.make();
        f.pass();
        // Item 3 goes through, item 2 is refused, and item 1 is not tried: the first failure ends
        // the uploads of this pass.
        QCOMPARE(putIds(f.service), (QList<QUuid>{newest.id, middle.id}));
        QVERIFY(f.find(newest.id)->uploaded);
        QVERIFY(!f.find(middle.id)->uploaded);
        QVERIFY(!f.find(oldest.id)->uploaded);
        // A 503 is shown with the offline status, together with the service's own message as the
        // error.
        QCOMPARE(inbox.status(), sOffline);
        QCOMPARE(inbox.errorText(), QStringLiteral("busy"));
        QCOMPARE(f.service.count(fetchAction), 0); // nothing received after a failed upload
        // The mark is on disk too.
        QVERIFY(OstrelItems::fromJson(f.storage->get(HistoryStore::historyFile)).first().uploaded);

        f.service.intercept = nullptr;
        f.pass();
        // The calls were not cleared, so the list covers both passes. The second starts again at
        // the refused item and goes on to the oldest; the newest is marked and not sent again.
        QCOMPARE(putIds(f.service), (QList<QUuid>{newest.id, middle.id, middle.id, oldest.id}));
        QCOMPARE(inbox.status(), sSynced);
        QVERIFY(!inbox.error());
        f.pass();
        QCOMPARE(f.service.count(putAction), 4); // nothing twice once marked
        for (const QUuid& id : putIds(f.service))
            QVERIFY(id != foreign.id);
    }

    void uploadFilterUsesTheDeviceLabel() {
        SyncFixture f(QStringLiteral("Desk"));
        f.registered();
        OstrelItem mac = makeItem(QStringLiteral("from a Mac label"), 1, QStringLiteral("Mac"));
        // Unmarked and waiting like the item below, but labelled "Mac". This inbox is "Desk", so
        // the label alone must keep the item back.
        f.storage->put(HistoryStore::pendingFile(mac.id), mac.toJson());
        const OstrelItem desk = f.local(QStringLiteral("from this desk"), 2);
        f.make();
        f.pass();
        // Just one upload. A filter with a fixed "Mac" label would send the other item instead.
        QCOMPARE(putIds(f.service), QList<QUuid>{desk.id});
        QCOMPARE(f.service.last(putAction)
                     ->data.value(QStringLiteral("p_item"))
                     .toObject()
                     .value(QStringLiteral("device"))
                     .toString(),
                 QStringLiteral("Desk"));
    }

    void saveDuringAPassDoesNotStartAnother() {
        SyncFixture f;
        f.registered();
        Inbox& inbox = f.make();
        bool saved = false;
        f.service.intercept = [&](const FakeCall& call) -> std::optional<FakeAnswer> {
            // The flag limits the save to the first manifest call; the save happens while the pass
            // is waiting for its answer.
            if (call.action == manifestAction && !saved) {
                saved = inbox.save(QStringLiteral("typed while the manifest was on its way"), std::nullopt,
                                   std::nullopt);
            }
            return std::nullopt;
        };
        f.pass();
        QVERIFY(saved);
        // A second manifest call would mean that the save had started a pass of its own.
        QCOMPARE(f.service.count(manifestAction), 1);
        QCOMPARE(f.service.count(putAction), 1); // the running pass reached its uploads after the save
        QVERIFY(inbox.entries().first().uploaded);
        QVERIFY(!inbox.syncing());
    }

    // A change announced while a pass runs is not lost: one more pass follows, however many
    // announcements came meanwhile; one announced while idle starts a pass at once.
    void requestedPassesCoalesce() {
        SyncFixture f;
        Inbox& inbox = f.registered();
        int requests = 0;
        f.service.intercept = [&](const FakeCall& call) -> std::optional<FakeAnswer> {
            // Requests are made only during the first manifest call. Without this condition the
            // follow-up pass would ask for more passes and the loop would not end.
            if (call.action == manifestAction && requests == 0) {
                requests = 3;
                for (int i = 0; i < requests; ++i)
                    inbox.requestPass();
            }
            return std::nullopt;
        };
        f.pass();
        // One manifest for the running pass and one for the single follow-up, although three
        // passes were requested. The wait in f.pass() covers both.
        QCOMPARE(f.service.count(manifestAction), 2);
        QVERIFY(!inbox.syncing());

        inbox.requestPass();
        // Must hold as soon as requestPass() returns, before the event loop has run.
        QVERIFY(inbox.syncing());
        QTRY_VERIFY(!inbox.syncing());
        QCOMPARE(f.service.count(manifestAction), 3);
    }

    // The manifest names the line's topic (services with push); without it the topic stays empty,
    // and a device put off the line forgets it.
    void realtimeTopicFromTheManifest() {
        SyncFixture f;
        Inbox& inbox = f.registered();
        QSignalSpy topicChanged(&inbox, &Inbox::realtimeTopicChanged);
        f.pass();
        QCOMPARE(inbox.realtimeTopic(), QString());
        // An empty topic that stays empty is not a change, so no signal is sent.
        QCOMPARE(topicChanged.size(), 0);

        f.service.lines[0].realtimeTopic = QStringLiteral("ostrel-secret-one");
        f.pass();
        QCOMPARE(inbox.realtimeTopic(), QStringLiteral("ostrel-secret-one"));
        QCOMPARE(topicChanged.size(), 1);
        f.pass();
        // The same topic in a later manifest must not signal again.
        QCOMPARE(topicChanged.size(), 1);

        f.service.lines[0].realtimeTopic = QStringLiteral("ostrel-secret-two"); // a device left the line
        f.pass();
        QCOMPARE(inbox.realtimeTopic(), QStringLiteral("ostrel-secret-two"));

        // With its devices gone, the service no longer knows this one. The pass asks for pairing
        // and clears the topic, which is the third change after the two topics set above.
        f.service.devices.clear(); // this one was disconnected
        f.pass();
        QVERIFY(inbox.needsPairing());
        QCOMPARE(inbox.realtimeTopic(), QString());
        QCOMPARE(topicChanged.size(), 3);
    }

    // ---- stale passes ----

    void toggleWhileWaitingForTheManifest() {
        SyncFixture f;
        f.registered();
        f.service.shareLine();
        // Waits at the service before the pass starts, so a pass that went on using its manifest
        // would fetch it.
        const QUuid incoming = remoteItem(f, QStringLiteral("from Pad"), 5);
        Inbox& inbox = f.make();
        bool toggled = false;
        QStringList statusesAfterToggle;
        // Records status changes only from the toggle on, which leaves out the texts the pass
        // showed before it.
        QObject::connect(&inbox, &Inbox::statusChanged, &inbox, [&] {
            if (toggled)
                statusesAfterToggle << inbox.status();
        });
        f.service.intercept = [&](const FakeCall& call) -> std::optional<FakeAnswer> {
            if (call.action == manifestAction && !toggled) {
                // Set before the toggle, so that the toggle's own status change is recorded too.
                toggled = true;
                inbox.toggleSync();
            }
            return std::nullopt;
        };
        f.pass();
        // The first pass dropped its manifest (nothing fetched, no "Connected"); the repeat confirmed the
        // pause.
        QCOMPARE(f.service.count(fetchAction), 0);
        QVERIFY(f.find(incoming) == nullptr);
        // Exactly two texts may follow: the toggle's own and the confirmed pause. Another one in
        // between would come from the pass that is out of date.
        QCOMPARE(
            statusesAfterToggle,
            (QStringList{QStringLiteral("Ostrel sync paused here · updating other devices…"), sAllPaused}));
        // The first recorded call is skipped. After it come the manifest that was dropped and the
        // switch sent by the repeat, which asks for no manifest because a confirmed pause ends the
        // pass.
        QCOMPARE(f.service.actions().mid(1), (QStringList{manifestAction, switchAction}));
        QVERIFY(!inbox.syncing());
    }

    void uploadFinishedByAStalePassIsStillMarked() {
        SyncFixture f;
        f.registered();
        // The higher number is the newer item, so this one is uploaded first and is on its way
        // when the pass goes stale.
        const OstrelItem first = f.local(QStringLiteral("a"), 2);
        const OstrelItem second = f.local(QStringLiteral("b"), 1);
        Inbox& inbox = f.make();
        bool deleted = false;
        f.service.intercept = [&](const FakeCall& call) -> std::optional<FakeAnswer> {
            if (call.action == putAction && !deleted) {
                deleted = true;
                // The random id matches no stored item, so nothing is removed; the call serves
                // only to make the running pass stale. The flag keeps this to the first upload, so
                // the repeat pass can finish.
                auto ignored = inbox.deleteMessage(QUuid::createUuid()); // moves the version on
            }
            return std::nullopt;
        };
        f.pass();
        // The service already has the item, so the mark is set even though its pass is stale.
        // Without it the repeat would send the item a second time.
        QVERIFY(f.find(first.id)->uploaded);
        // The repeat pass uploaded the second item; the first was not sent twice.
        QCOMPARE(putIds(f.service), (QList<QUuid>{first.id, second.id}));
        QCOMPARE(inbox.status(), sSynced);
    }

    // ---- the loop and the lifetime ----

    void automaticLoopRunsAgainAndAgain() {
        SyncFixture f;
        f.registered();
        // Built directly instead of with make(), because this test needs the automatic loop, which
        // the second argument turns on, and destroys the inbox itself.
        auto inbox = std::make_unique<Inbox>(f.storage->settings, true, f.service.transport());
        // Short enough for three passes to fit easily into the five seconds allowed below.
        inbox->setSyncPeriod(std::chrono::milliseconds(20));
        QVERIFY(f.service.count(manifestAction) == 0); // never inside the constructor
        QTRY_VERIFY_WITH_TIMEOUT(f.service.count(manifestAction) >= 3, 5000);
        QCoro::waitFor(inbox->whenIdle()); // the third pass ends once its write landed
        QCOMPARE(inbox->status(), sSynced);
        inbox.reset();
        // Taken after the inbox is gone, so calls made before that do not count against it.
        const int after = f.service.count(manifestAction);
        QTest::qWait(100);
        // The wait covers five periods of 20 ms, so a loop still running would add several calls.
        // One more is tolerated, for a request that was already on its way.
        QVERIFY(f.service.count(manifestAction) <= after + 1);
    }

    // Destroying the inbox while a request is out must not touch the dead object.
    void inboxGoneWhileARequestIsOut() {
        SyncFixture f;
        f.registered();
        f.local(QStringLiteral("x"), 1);
        // Built without the automatic loop, so the pass started below is the only one.
        auto inbox = std::make_unique<Inbox>(f.storage->settings, false, f.service.transport());
        { auto pass = inbox->syncNow(); }
        // The returned task was dropped at the end of its block, yet the pass goes on: its life
        // does not depend on the caller keeping the task.
        QVERIFY(inbox->syncing());
        inbox.reset();
        // Runs the event loop so that the outstanding answer can arrive after the inbox is gone.
        QTest::qWait(50);
        QCOMPARE(f.service.count(manifestAction), 1);
        // The queued item would be uploaded next if the pass went on; no put call shows that it
        // ended with the inbox.
        QCOMPARE(f.service.count(putAction), 0);
    }
};

// Provides the core event loop that the timers and waits above rely on, without needing a display.
QTEST_GUILESS_MAIN(TestSyncPass)
#include "tst_syncpass.moc"
