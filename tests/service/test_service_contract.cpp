// The line's calls end to end: the real gateway over TLS in front of the real database —
// registration, the manifest, uploads, receipts, pausing, deletes, clears and resets.

#include "contractfixture.h"

// Runs each service call through ServiceClient and checks both the HTTP answer and the state it
// leaves, mostly as other devices then see it in the manifest. Tests register their own devices,
// so each works on a line of its own; joinedDevice adds a second device to a line where a change
// by one must show to the other. Database queries are used where the client cannot look: how a
// token is stored and whether an upload is waiting on a lock. Refused calls are also wrapped in
// snapshot comparisons in places, to prove that nothing was written.
class ServiceContractTest : public ContractFixture {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this slot once before the first test, so the client and database used by every
    // test below exist by then.
    void initTestCase() { connectService(); }

    // The client makes the token itself and sends it, so it can repeat the call with the same
    // token if the first answer is lost.
    void registration() {
        const QString token = ServiceClient::newToken();
        const Reply first = client->create(token, u"Mac"_qs);
        QCOMPARE(first.status, 200);
        const QString id = first.object().value(u"id").toString();
        // fromString gives a null id for text that is no UUID, so this checks the format as well
        // as the presence of the id.
        QVERIFY(!QUuid::fromString(id).isNull());
        QCOMPARE(first.object().value(u"name").toString(), u"Mac"_qs);
        // A retried registration answers the same device.
        const Reply again = client->create(token, u"Mac"_qs);
        QCOMPARE(again.status, 200);
        QCOMPARE(again.object().value(u"id").toString(), id);

        // Only the hash of the token is kept.
        QCOMPARE(db->value("select count(*) from ostrel_private.devices where token_hash = "
                           "sha256(convert_to($1, 'UTF8'))",
                           {token.toUtf8()}),
                 u"1"_qs);
        // Casting the row to text searches all its columns at once, so the token would be found in
        // whichever text column it had been written to.
        QCOMPARE(db->value("select count(*) from ostrel_private.devices d where position($1 in d::text) > 0",
                           {token.toUtf8()}),
                 u"0"_qs);

        // The retry above must not have added a second row, so the list holds one device, marked
        // as the one asking.
        const QJsonArray devices = client->call(token, u"devices"_qs).array();
        QCOMPARE(devices.size(), 1);
        QCOMPARE(devices[0].toObject().value(u"current").toBool(), true);
        QCOMPARE(devices[0].toObject().value(u"id").toString(), id);
    }

    // Each row breaks one rule and keeps the other argument valid, so the 400 can only come from
    // that rule. The token rows cover letter case, length (63 instead of 64) and alphabet (64
    // characters, but g is not a hex digit); the name rows cover blanks only and 101 characters.
    void registrationRefusesBadTokens_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("name");
        const QString good = ServiceClient::newToken();
        QTest::newRow("upper case") << good.toUpper() << u"Mac"_qs;
        QTest::newRow("63 characters") << good.left(63) << u"Mac"_qs;
        QTest::newRow("not hex") << QString(64, u'g') << u"Mac"_qs;
        QTest::newRow("empty name") << good << u"  "_qs;
        QTest::newRow("long name") << good << QString(101, u'x');
    }
    void registrationRefusesBadTokens() {
        QFETCH(QString, token);
        QFETCH(QString, name);
        // The state is taken before the call and compared after it, so a refusal that still left a
        // device or line behind would fail here.
        const QString before = snapshot();
        const Reply r = client->create(token, name);
        QCOMPARE(r.status, 400);
        QVERIFY(!r.message().isEmpty());
        QCOMPARE(snapshot(), before);
    }

    void unknownTokenIs401() {
        // A well-formed token nobody registered, a malformed one and an empty one must all get the
        // same status and code, so the answer does not tell a caller which case it was.
        for (const QString& token : {ServiceClient::newToken(), u"not-a-token"_qs, QString()}) {
            const Reply r = client->call(token, u"ostrel_manifest"_qs);
            QCOMPARE(r.status, 401);
            QCOMPARE(r.object().value(u"code").toString(), u"PT401"_qs);
            QVERIFY(!r.message().isEmpty());
        }
    }

    // A page holds at most 500 items and "next" is the id of its last item, given only when more
    // follow. The test first fills one page exactly, then adds one item to force a second page.
    void manifestPagesInUploadOrder() {
        const Device d = registerDevice();
        QStringList order;
        for (int i = 0; i < 500; ++i) {
            order << newId();
            QCOMPARE(put(d, item(order.last(), QString::number(i))), 200);
        }
        QJsonObject page = manifest(d);
        QCOMPARE(ids(page), order);
        QVERIFY2(!page.contains(u"next"), "a page of exactly 500 that ends the history has no next");
        QCOMPARE(page.value(u"generation").toInteger(), 0);
        QCOMPARE(page.value(u"enabled").toBool(), true);
        QVERIFY(page.value(u"deleted").toArray().isEmpty());

        order << newId();
        QCOMPARE(put(d, item(order.last(), u"last"_qs)), 200);
        // The known revision passed here is from before the last upload, so it no longer matches
        // and the service has to send the items again.
        page = manifest(d, {{u"p_known_revision"_qs, page.value(u"revision")}});
        QCOMPARE(page.value(u"items").toArray().size(), 500);
        QCOMPARE(ids(page), order.mid(0, 500));
        // The position is exclusive: next is order[499], the last item of this page, and the
        // second call starts at order[500], which leaves one item.
        QCOMPARE(page.value(u"next").toString(), order.at(499));
        const QJsonObject second = manifest(d, {{u"p_after"_qs, page.value(u"next")}});
        QCOMPARE(ids(second), order.mid(500));
        QVERIFY(!second.contains(u"next"));
        // Both pages carry the same revision, because reading does not change it; a client can
        // tell from this that its pages belong together.
        QCOMPARE(second.value(u"revision"), page.value(u"revision"));

        // A page position in either letter case; a position that is no id at all is refused.
        QCOMPARE(ids(manifest(d, {{u"p_after"_qs, order.at(499).toLower()}})), order.mid(500));
        QCOMPARE(client->call(d.token, u"ostrel_manifest"_qs, {{u"p_after"_qs, u"zzz"_qs}}).status, 400);
        // A well-formed id that was never uploaded to this line gives 404 and not an empty page,
        // which a client would take for the end of the history.
        QCOMPARE(client->call(d.token, u"ostrel_manifest"_qs, {{u"p_after"_qs, newId()}}).status, 404);
    }

    void revisionFollowsEveryChange() {
        const Device a = registerDevice();
        const Device b = joinedDevice(a, u"Phone"_qs);
        const QString id = newId();
        // Holds every revision met so far, not just the last, so that a value coming back later is
        // noticed.
        QStringList seen{manifest(a).value(u"revision").toString()};
        QCOMPARE(manifest(b).value(u"revision").toString(), seen.last());

        // A new revision must differ from all earlier ones. Pause followed by resume restores the
        // enabled flag, for example, but a client that remembers the revision from before the
        // pause must still see a change.
        const auto expectChange = [&](const char* what) {
            const QString r = manifest(a).value(u"revision").toString();
            QVERIFY2(!seen.contains(r), what);
            seen << r;
        };
        // Used after repeated calls: they answer 200 like the first, but must leave the revision
        // alone, or every retry would make the other devices read the manifest again.
        const auto expectSame = [&](const char* what) {
            QVERIFY2(manifest(a).value(u"revision").toString() == seen.last(), what);
        };

        QCOMPARE(put(a, item(id, u"x"_qs)), 200);
        expectChange("put");
        QCOMPARE(put(a, item(id, u"x"_qs)), 200);
        expectSame("repeated put");
        QCOMPARE(
            client->call(b.token, u"ostrel_ack"_qs, {{u"p_id"_qs, id}, {u"p_device"_qs, u"Phone"_qs}}).status,
            200);
        expectChange("ack");
        QCOMPARE(
            client->call(b.token, u"ostrel_ack"_qs, {{u"p_id"_qs, id}, {u"p_device"_qs, u"Phone"_qs}}).status,
            200);
        expectSame("repeated ack");
        QCOMPARE(client->call(a.token, u"ostrel_set_sync_enabled"_qs, {{u"p_enabled"_qs, false}}).status,
                 200);
        expectChange("pause");
        QCOMPARE(client->call(a.token, u"ostrel_set_sync_enabled"_qs, {{u"p_enabled"_qs, true}}).status, 200);
        expectChange("resume");
        QCOMPARE(client->call(a.token, u"delete"_qs, {{u"id"_qs, id}}).status, 200);
        expectChange("delete");
        // The only item was deleted just before, so this clears a line without items, and the
        // revision must move even then.
        QCOMPARE(client->call(a.token, u"clear"_qs).status, 200);
        expectChange("clear");
    }

    void putIsKeyedByIdAndStoresTheItemUnchanged() {
        const Device d = registerDevice();
        const QString id = newId();
        // Written by hand: key order, a long decimal, unicode, escapes and an unknown key must survive.
        const QByteArray itemJson =
            "{\"id\":\"" + id.toUtf8() +
            "\",\"text\":\"caf\\u00e9 \\\"q\\\" \\/ 🙂\",\"created\":787654321.123456789012,"
            "\"device\":\"Mac\",\"uploaded\":false,\"receivedBy\":[\"Phone\"],\"richText\":\"e1xydGYxfQ==\","
            "\"image\":\"iVBO\\/w==\",\"extra\":{\"n\":[1,2.50,null,true]}}";
        // The body is put together as bytes because building it with Qt's JSON classes would sort
        // the keys and rewrite the numbers before the service ever saw them.
        const QByteArray body = "{\"p_token\":\"" + d.token.toUtf8() +
                                "\",\"p_action\":\"ostrel_put\",\"p_data\":{\"p_item\":" + itemJson +
                                ",\"generation\":0}}";
        QCOMPARE(client->post(u"ostrel_public"_qs, body, client->key()).status, 200);
        // The same id again, even with other content, changes nothing.
        QCOMPARE(put(d, item(id, u"other"_qs)), 200);
        QCOMPARE(ids(manifest(d)), QStringList{id});

        // The id is asked for in lower case, so letter case must not matter. The content must be
        // that of the first upload, not "other".
        const Reply fetched = client->call(d.token, u"ostrel_fetch_item"_qs, {{u"p_id"_qs, id.toLower()}});
        QCOMPARE(fetched.status, 200);
        QCOMPARE(fetched.array().size(), 1);
        QCOMPARE(fetched.array().at(0).toObject(), QJsonDocument::fromJson(itemJson).object());
        // The comparison above works on parsed values, where a number is a double and loses digits
        // beyond about 17. Only the raw bytes show that all 21 digits, and the trailing zero of
        // 2.50, were kept.
        QVERIFY2(fetched.body.contains("787654321.123456789012"), "a number keeps all its digits");
        QVERIFY(fetched.body.contains("2.50"));

        // An id nobody uploaded gives an empty list.
        const Reply none = client->call(d.token, u"ostrel_fetch_item"_qs, {{u"p_id"_qs, newId()}});
        QCOMPARE(none.status, 200);
        QCOMPARE(none.array().size(), 0);
    }

    // The label recorded is the p_device sent with the call, so device a can acknowledge as
    // "Tablet". Repeating a label succeeds but adds no second entry: Phone, Tablet, Phone gives
    // [Phone, Tablet].
    void ackShowsInReceivedBy() {
        const Device a = registerDevice();
        const Device b = joinedDevice(a, u"Phone"_qs);
        const QString id = newId();
        QCOMPARE(put(a, item(id, u"hello"_qs)), 200);
        QCOMPARE(
            client->call(b.token, u"ostrel_ack"_qs, {{u"p_id"_qs, id}, {u"p_device"_qs, u"Phone"_qs}}).status,
            200);
        QCOMPARE(client->call(a.token, u"ostrel_ack"_qs, {{u"p_id"_qs, id}, {u"p_device"_qs, u"Tablet"_qs}})
                     .status,
                 200);
        QCOMPARE(
            client->call(b.token, u"ostrel_ack"_qs, {{u"p_id"_qs, id}, {u"p_device"_qs, u"Phone"_qs}}).status,
            200);
        const QJsonArray items = manifest(a).value(u"items").toArray();
        QCOMPARE(items.size(), 1);
        QCOMPARE(items[0].toObject().value(u"receivedBy").toArray(), (QJsonArray{u"Phone"_qs, u"Tablet"_qs}));

        // A label that JSON must escape, and the character the service stands in with, come back as sent,
        // in the order of acknowledgement, each on its own item.
        const QString odd =
            QStringLiteral("Anna's \"Phone\" \\ 1\t\u00b2 \U0001F600 ") + QChar(0xFDD0) + u"2"_qs;
        const QString other = newId();
        QCOMPARE(put(a, item(other, u"second"_qs)), 200);
        for (const QString& label : {odd, u"Phone"_qs})
            QCOMPARE(client->call(b.token, u"ostrel_ack"_qs, {{u"p_id"_qs, other}, {u"p_device"_qs, label}})
                         .status,
                     200);
        // Collected by id, so the checks do not depend on the order of items in the manifest and
        // would catch a label that landed on the wrong item.
        QMap<QString, QJsonArray> labels;
        for (const QJsonValue& v : manifest(a).value(u"items").toArray())
            labels.insert(v.toObject().value(u"id").toString(), v.toObject().value(u"receivedBy").toArray());
        QCOMPARE(labels.value(id), (QJsonArray{u"Phone"_qs, u"Tablet"_qs}));
        QCOMPARE(labels.value(other), (QJsonArray{odd, u"Phone"_qs}));

        const Reply unknown =
            client->call(b.token, u"ostrel_ack"_qs, {{u"p_id"_qs, newId()}, {u"p_device"_qs, u"Phone"_qs}});
        // Acknowledging an id that was never uploaded is an error, unlike fetching one, which
        // answers 200 with an empty list.
        QCOMPARE(unknown.status, 404);
        QVERIFY(!unknown.message().isEmpty());
    }

    // The switch belongs to the line and not to a device: b turns it off and a sees it, then a
    // turns it on and b can upload. The manifest stays readable during the pause, which is how the
    // other device learns of it.
    void pauseShowsInManifestAndLocksItemCalls() {
        const Device a = registerDevice();
        const Device b = joinedDevice(a, u"Phone"_qs);
        const QString id = newId();
        QCOMPARE(put(a, item(id, u"before"_qs)), 200);

        const Reply off = client->call(b.token, u"ostrel_set_sync_enabled"_qs, {{u"p_enabled"_qs, false}});
        QCOMPARE(off.status, 200);
        // The call answers with the new state as a bare JSON value, not wrapped in an object.
        QCOMPARE(off.body.trimmed(), QByteArray("false"));
        QCOMPARE(manifest(a).value(u"enabled").toBool(), false);

        // Each call would succeed on an active line: the id exists, the generation is current and
        // the new item is valid. The pause is therefore the only reason left for the 423.
        const QList<std::pair<QString, QJsonObject>> locked = {
            {u"ostrel_put"_qs, {{u"p_item"_qs, item(newId(), u"during"_qs)}, {u"generation"_qs, 0}}},
            {u"ostrel_fetch_item"_qs, {{u"p_id"_qs, id}}},
            {u"ostrel_ack"_qs, {{u"p_id"_qs, id}, {u"p_device"_qs, u"Phone"_qs}}},
        };
        // Taken after the pause, so the pause itself is not counted as a change.
        const QString before = snapshot();
        for (const auto& [action, data] : locked) {
            const Reply r = client->call(a.token, action, data);
            QCOMPARE(r.status, 423);
            QVERIFY(!r.message().isEmpty());
        }
        QCOMPARE(snapshot(), before);

        const Reply on = client->call(a.token, u"ostrel_set_sync_enabled"_qs, {{u"p_enabled"_qs, true}});
        QCOMPARE(on.status, 200);
        QCOMPARE(on.body.trimmed(), QByteArray("true"));
        QCOMPARE(manifest(b).value(u"enabled").toBool(), true);
        QCOMPARE(put(b, item(newId(), u"after"_qs)), 200);
    }

    void deleteIsListedAndSticks() {
        const Device a = registerDevice();
        const Device b = joinedDevice(a, u"Phone"_qs);
        const QString keep = newId();
        const QString gone = newId();
        QCOMPARE(put(a, item(gone, u"gone"_qs)), 200);
        QCOMPARE(put(a, item(keep, u"keep"_qs)), 200);
        // The id is sent in lower case by the other device, yet the deleted list must give it back
        // exactly as it was uploaded.
        QCOMPARE(client->call(b.token, u"delete"_qs, {{u"id"_qs, gone.toLower()}}).status, 200);
        const QJsonObject m = manifest(a);
        QCOMPARE(ids(m), QStringList{keep});
        QCOMPARE(m.value(u"deleted").toArray(), QJsonArray{gone});
        // A late upload of the deleted item does not bring it back, and it cannot be fetched.
        QCOMPARE(put(a, item(gone, u"gone"_qs)), 200);
        QCOMPARE(ids(manifest(a)), QStringList{keep});
        // Fetching a deleted item looks the same as fetching one that never existed: status 200
        // and an empty list.
        QCOMPARE(client->call(a.token, u"ostrel_fetch_item"_qs, {{u"p_id"_qs, gone}}).array().size(), 0);
        // A page position on a deleted item still works.
        QCOMPARE(ids(manifest(a, {{u"p_after"_qs, gone}})), QStringList{keep});
        // Text that is no id is refused with 400 and not passed over as an item that is already
        // gone.
        QCOMPARE(client->call(a.token, u"delete"_qs, {{u"id"_qs, u"nope"_qs}}).status, 400);
    }

    void clearStartsANewGeneration() {
        const Device a = registerDevice();
        const Device b = joinedDevice(a, u"Phone"_qs);
        QCOMPARE(put(a, item(newId(), u"old"_qs)), 200);
        const QString deleted = newId();
        // This id was never uploaded; deleting it still answers 200.
        QCOMPARE(client->call(a.token, u"delete"_qs, {{u"id"_qs, deleted}}).status, 200);
        QCOMPARE(client->call(b.token, u"clear"_qs).status, 200);
        const QJsonObject m = manifest(a);
        // The generation counts clears, going from 0 to 1 here and to 2 after the second one. Both
        // the items and the deleted list start empty again.
        QCOMPARE(m.value(u"generation").toInteger(), 1);
        QVERIFY(m.value(u"items").toArray().isEmpty());
        QVERIFY(m.value(u"deleted").toArray().isEmpty());
        // An upload made for the old history is refused; one for the new history is taken.
        const Reply stale = client->call(a.token, u"ostrel_put"_qs,
                                         {{u"p_item"_qs, item(newId(), u"stale"_qs)}, {u"generation"_qs, 0}});
        QCOMPARE(stale.status, 409);
        QVERIFY(!stale.message().isEmpty());
        // The third argument is the generation the upload claims to belong to; it has to match the
        // line's current one, now 1.
        QCOMPARE(put(a, item(newId(), u"new"_qs), 1), 200);
        QCOMPARE(manifest(b).value(u"items").toArray().size(), 1);
        QCOMPARE(client->call(a.token, u"clear"_qs).status, 200);
        QCOMPARE(manifest(b).value(u"generation").toInteger(), 2);
    }

    // An upload that waits for the line while a clear commits must see the clear.
    void putWaitingBehindAClearIsRefused() {
        const Device a = registerDevice();
        const QByteArray line =
            db->value("select line_id from ostrel_private.devices where id = $1::uuid", {a.id.toUtf8()})
                .toUtf8();
        // A connection of its own, because its transaction stays open while db goes on running the
        // queries below.
        AdminDatabase holder(env->databaseUrl);
        QVERIFY(holder.exec("begin"));
        // Locks the line's row until the commit, so the upload has to stop and wait for it.
        QVERIFY(holder.exec("select 1 from ostrel_private.lines where id = $1::uuid for update", {line}));
        Reply result;
        // The call blocks until the lock is released, so it needs its own thread, and a client
        // made inside that thread, as Qt's network objects belong to the thread that creates them.
        std::unique_ptr<QThread> upload(QThread::create([&] {
            ServiceClient c(*env);
            result = c.call(a.token, u"ostrel_put"_qs,
                            {{u"p_item"_qs, item(newId(), u"late"_qs)}, {u"generation"_qs, 0}});
        }));
        upload->start();
        // Polls until the upload is really waiting on the lock. Without this the commit could come
        // first, and the upload would simply read the new generation without having waited.
        QTRY_COMPARE(db->value("select count(*) from pg_stat_activity where usename = 'authenticator'"
                               " and wait_event_type = 'Lock'"),
                     u"1"_qs);
        // Stands for the clear: it raises the generation from 0 to 1 inside the open transaction.
        // An upload that trusted a generation read before its wait would still see 0 and be
        // accepted.
        QVERIFY(holder.exec("update ostrel_private.lines set generation = generation + 1 where id = $1::uuid",
                            {line}));
        QVERIFY(holder.exec("commit"));
        // The thread writes result, so it must have ended before result is read.
        upload->wait();
        QCOMPARE(result.status, 409);
        QVERIFY(manifest(a).value(u"items").toArray().isEmpty());
    }

    // One device's reset cuts off all devices of its line, the caller included. The separately
    // registered device shows that other lines keep their items and access.
    void resetDisconnectsEveryDevice() {
        const Device a = registerDevice();
        const Device b = joinedDevice(a, u"Phone"_qs);
        const Device other = registerDevice();
        const QString otherItem = newId();
        QCOMPARE(put(other, item(otherItem, u"other line"_qs)), 200);
        QCOMPARE(put(a, item(newId(), u"x"_qs)), 200);
        QCOMPARE(client->call(b.token, u"reset"_qs).status, 200);
        for (const Device& d : {a, b}) {
            QCOMPARE(client->call(d.token, u"ostrel_manifest"_qs).status, 401);
            QCOMPARE(client->call(d.token, u"devices"_qs).status, 401);
            // An old token cannot come back by registering again.
            QCOMPARE(client->create(d.token, u"Mac"_qs).status, 401);
        }
        QCOMPARE(ids(manifest(other)), QStringList{otherItem});
        // A fresh device after a reset gets a working, empty line.
        const Device fresh = registerDevice();
        QVERIFY(manifest(fresh).value(u"items").toArray().isEmpty());
    }
};

// Gives the tests an event loop without a GUI, so they can run where there is no display.
QTEST_GUILESS_MAIN(ServiceContractTest)
#include "test_service_contract.moc"
