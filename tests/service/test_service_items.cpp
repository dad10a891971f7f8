// Items keep every character they were sent with, and requests run under the API role's own limits:
// the real gateway over TLS in front of the real database.
#include "serviceclient.h"

#include <QJsonDocument>
#include <QScopeGuard>
#include <QTest>
#include <QUuid>

namespace {

QString newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

const QChar nul(u'\0');
const QChar marker(char16_t(0xFDD0)); // the character the service uses for its own substitution

} // namespace

class ServiceItemsTest : public QObject {
    Q_OBJECT

    std::optional<ServiceEnvironment> env;
    std::unique_ptr<ServiceClient> client;
    std::unique_ptr<AdminDatabase> db;
    QString token;

    // A put with the item written by hand, so that every escape is exactly as given.
    Reply putRaw(const QString& id, const QByteArray& text, const QByteArray& device,
                 const QByteArray& extra = {}) {
        const QByteArray body =
            "{\"p_token\":\"" + token.toUtf8() +
            "\",\"p_action\":\"ostrel_put\",\"p_data\":{\"generation\":0,\"p_item\":{\"id\":\"" +
            id.toUtf8() + "\",\"text\":\"" + text + "\",\"device\":\"" + device +
            "\",\"created\":1.5,\"uploaded\":false,\"receivedBy\":[]" + extra + "}}}";
        return client->post(u"ostrel_public"_qs, body, client->key());
    }

    QByteArray fetchBody(const QString& id) {
        return "{\"p_token\":\"" + token.toUtf8() +
               "\",\"p_action\":\"ostrel_fetch_item\",\"p_data\":{\"p_id\":\"" + id.toUtf8() + "\"}}";
    }

private Q_SLOTS:
    void initTestCase() {
        QString problem;
        env = ServiceEnvironment::fromEnvironment(&problem);
        if (!env)
            QFAIL(qPrintable(problem));
        client = std::make_unique<ServiceClient>(*env);
        db = std::make_unique<AdminDatabase>(env->databaseUrl);
        QVERIFY2(db->isOpen(), qPrintable(db->error()));
        token = ServiceClient::newToken();
        const Reply r = client->create(token, u"Mac"_qs);
        QCOMPARE(r.status, 200);
    }

    // What goes in comes back: the text and the device exactly, through the set-returning fetch; the
    // single-result fetch (read back by the REST layer's json parser) gives U+FFFD for U+0000.
    void textComesBackExactly_data() {
        QTest::addColumn<QByteArray>("text"); // as written in the JSON
        QTest::addColumn<QByteArray>("device");
        QTest::addColumn<QString>("expectedText");
        QTest::addColumn<QString>("expectedDevice");
        const QString a = u"a"_qs, b = u"b"_qs;
        QTest::newRow("NUL in the middle")
            << QByteArray("a\\u0000b") << QByteArray("Mac") << (a + nul + b) << u"Mac"_qs;
        QTest::newRow("NUL at both ends")
            << QByteArray("\\u0000a\\u0000") << QByteArray("Mac") << (nul + a + nul) << u"Mac"_qs;
        QTest::newRow("NULs only") << QByteArray("\\u0000\\u0000\\u0000") << QByteArray("Mac")
                                   << QString(3, nul) << u"Mac"_qs;
        QTest::newRow("NUL in the device")
            << QByteArray("a") << QByteArray("Ph\\u0000one") << a << (u"Ph"_qs + nul + u"one"_qs);
        // An escaped backslash followed by the letters u0000 is no NUL.
        QTest::newRow("backslash u0000")
            << QByteArray("\\\\u0000") << QByteArray("Mac") << u"\\u0000"_qs << u"Mac"_qs;
        QTest::newRow("backslash then NUL")
            << QByteArray("\\\\\\u0000") << QByteArray("Mac") << (u"\\"_qs + nul) << u"Mac"_qs;
        QTest::newRow("two backslashes u0000")
            << QByteArray("\\\\\\\\u0000") << QByteArray("Mac") << u"\\\\u0000"_qs << u"Mac"_qs;
        // The service's own stand-in character, raw and escaped, and next to what it stands for.
        QTest::newRow("U+FDD0 raw") << QString(marker + u"1"_qs + marker + u"2"_qs).toUtf8()
                                    << QByteArray("Mac") << (marker + u"1"_qs + marker + u"2"_qs)
                                    << u"Mac"_qs;
        QTest::newRow("U+FDD0 escaped") << QByteArray("\\uFDD0\\ufdd01\\uFdD0\\u0000") << QByteArray("Mac")
                                        << (marker + marker + u"1"_qs + marker + nul) << u"Mac"_qs;
        QTest::newRow("other escapes") << QByteArray("\\u0001\\t\\\"\\/\\u00e9\\ud83d\\ude00")
                                       << QByteArray("Mac") << (QChar(1) + u"\t\"/é😀"_qs) << u"Mac"_qs;
    }
    void textComesBackExactly() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, device);
        QFETCH(QString, expectedText);
        QFETCH(QString, expectedDevice);
        const QString id = newId();
        const Reply put = putRaw(id, text, device);
        QVERIFY2(put.status == 200, put.body.constData());

        const Reply exact = client->post(u"ostrel_public_items"_qs, fetchBody(id), client->key());
        QCOMPARE(exact.status, 200);
        QCOMPARE(exact.array().size(), 1);
        const QJsonObject back = exact.array().at(0).toObject();
        QCOMPARE(back.value(u"id").toString(), id);
        QCOMPARE(back.value(u"text").toString(), expectedText);
        QCOMPARE(back.value(u"device").toString(), expectedDevice);
        QCOMPARE(back.value(u"created").toDouble(), 1.5);

        const Reply single = client->post(u"ostrel_public"_qs, fetchBody(id), client->key());
        QCOMPARE(single.status, 200);
        QCOMPARE(single.array().size(), 1);
        const QJsonObject replaced = single.array().at(0).toObject();
        QCOMPARE(replaced.value(u"text").toString(), QString(expectedText).replace(nul, QChar(0xFFFD)));
        QCOMPARE(replaced.value(u"device").toString(), QString(expectedDevice).replace(nul, QChar(0xFFFD)));
    }

    // A NUL in a key, in receivedBy and in an unknown field travels too; the manifest lists the item.
    void nulElsewhereInTheItem() {
        const QString id = newId();
        const Reply put = putRaw(id, "x", "Mac", ",\"receivedBy\":[\"P\\u0000\"],\"k\\u0000\":\"\\u0000\"");
        // receivedBy given twice: the later one counts, as for any JSON object the service reads.
        QVERIFY2(put.status == 200, put.body.constData());
        const Reply exact = client->post(u"ostrel_public_items"_qs, fetchBody(id), client->key());
        const QJsonObject back = exact.array().at(0).toObject();
        QCOMPARE(back.value(u"receivedBy").toArray(), QJsonArray({QJsonValue(u"P"_qs + nul)}));
        QCOMPARE(back.value(u"k"_qs + nul).toString(), QString(nul));
        const Reply list = client->call(token, u"ostrel_manifest"_qs);
        QVERIFY(list.body.contains(id.toUtf8()));
    }

    // A large body is stored with its one large string (image, richText or text) apart, where cutting
    // it out of the request is exact, and read whole otherwise; either way the item comes back as it
    // was sent. Each row: the item's fields after its id (as written in the JSON), what comes back
    // when that differs, whether the large string was stored apart, and the put's status.
    void largeStringsComeBackExactly_data() {
        QTest::addColumn<QByteArray>("fields");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<bool>("apart");
        QTest::addColumn<int>("status");
        const QByteArray big = QByteArray(60000, 'x').toBase64(); // 80,000 bytes of Base64
        const QByteArray other = QByteArray(60000, 'y').toBase64();
        const QByteArray plain = QByteArray("lorem ipsum ").repeated(8000);
        const QByteArray item = "\"text\":\"t\",\"device\":\"Mac\",\"created\":1.5,\"uploaded\":false,"
                                "\"receivedBy\":[]";
        const QByteArray rawMarker = QString(marker).toUtf8();
        QTest::newRow("image") << QByteArray(item + ",\"image\":\"" + big + '"') << QByteArray() << true
                               << 200;
        QTest::newRow("richText") << QByteArray(item + ",\"richText\":\"" + big + "\",\"image\":null")
                                  << QByteArray() << true << 200;
        QTest::newRow("text") << QByteArray("\"text\":\"" + plain +
                                            "\",\"device\":\"Mac\",\"created\":1.5,\"uploaded\":false,"
                                            "\"receivedBy\":[]")
                              << QByteArray() << true << 200;
        // The service's own coding around the large string, and in it (a text is stored as sent).
        QTest::newRow("text holding the stand-in, NUL beside it")
            << QByteArray("\"text\":\"" + plain + rawMarker + "3" + rawMarker + "1" + rawMarker +
                          "2\",\"device\":\"M\\u0000" + rawMarker +
                          "3\",\"created\":1.5,"
                          "\"uploaded\":false,\"receivedBy\":[\"\\uFDD0\"]")
            << QByteArray() << true << 200;
        // An escape in the large string: read whole.
        QTest::newRow("text with an escape") << QByteArray("\"text\":\"" + plain +
                                                           "\\n\\u0000\",\"device\":\"Mac\",\"created\":1.5,"
                                                           "\"uploaded\":false,\"receivedBy\":[]")
                                             << QByteArray() << false << 200;
        // The first large value of that key is not the item's own: read whole.
        QTest::newRow("key of a nested object first")
            << QByteArray("\"extra\":{\"image\":\"" + big + "\"}," + item + ",\"image\":\"" + other + '"')
            << QByteArray() << false << 200;
        QTest::newRow("key ending in an escaped quote")
            << QByteArray("\"x\\\"image\":\"" + big + "\"," + item) << QByteArray() << false << 200;
        QTest::newRow("key given twice: the later counts")
            << QByteArray(item + ",\"image\":\"" + big + "\",\"image\":\"" + other + '"')
            << QByteArray(item + ",\"image\":\"" + other + '"') << false << 200;
        QTest::newRow("large string given twice")
            << QByteArray(item + ",\"image\":\"" + big + "\",\"richText\":\"" + big + '"') << QByteArray()
            << false << 200;
        QTest::newRow("not Base64") << QByteArray(item + ",\"image\":\"" + big + "*==\"") << QByteArray()
                                    << false << 400;
        QTest::newRow("Base64 with a line break")
            << QByteArray(item + ",\"image\":\"" + big.left(76) + "\\n" + big.mid(76) + '"') << QByteArray()
            << false << 400;
        QTest::newRow("text not a string around it")
            << QByteArray("\"text\":5,\"device\":\"Mac\",\"created\":1.5,\"uploaded\":false,"
                          "\"receivedBy\":[],\"image\":\"" +
                          big + '"')
            << QByteArray() << false << 400;
    }
    void largeStringsComeBackExactly() {
        QFETCH(QByteArray, fields);
        QFETCH(QByteArray, expected);
        QFETCH(bool, apart);
        QFETCH(int, status);
        const QString id = newId();
        const QByteArray itemJson = "{\"id\":\"" + id.toUtf8() + "\"," + fields + '}';
        const QByteArray body =
            "{\"p_token\":\"" + token.toUtf8() +
            "\",\"p_action\":\"ostrel_put\",\"p_data\":{\"generation\":0,\"p_item\":" + itemJson + "}}";
        const QString bytesBefore =
            db->value("select l.item_bytes from ostrel_private.lines l join "
                      "ostrel_private.devices d on d.line_id = l.id where d.token_hash = "
                      "ostrel_private.token_hash($1)",
                      {token.toUtf8()});
        const Reply put = client->post(u"ostrel_public"_qs, body, client->key());
        QVERIFY2(put.status == status, put.body.left(300).constData());
        if (status != 200) {
            QVERIFY2(put.message().contains(u"p_item is not an item"_qs), put.body.left(300).constData());
            QCOMPARE(db->value("select count(*) from ostrel_private.items where id = $1", {id.toUtf8()}),
                     u"0"_qs);
            return;
        }
        QCOMPARE(
            db->value("select blob_id is not null from ostrel_private.items where id = $1", {id.toUtf8()}),
            apart ? u"t"_qs : u"f"_qs);
        // The line's quota counts the large string wherever it is kept.
        const QString bytesAfter =
            db->value("select l.item_bytes from ostrel_private.lines l join "
                      "ostrel_private.devices d on d.line_id = l.id where d.token_hash = "
                      "ostrel_private.token_hash($1)",
                      {token.toUtf8()});
        QVERIFY2(bytesAfter.toLongLong() - bytesBefore.toLongLong() >= 60000,
                 qPrintable(bytesBefore + u" → "_qs + bytesAfter));

        QJsonParseError error;
        const QJsonObject sent =
            QJsonDocument::fromJson(
                expected.isEmpty() ? itemJson : "{\"id\":\"" + id.toUtf8() + "\"," + expected + '}', &error)
                .object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        const Reply exact = client->post(u"ostrel_public_items"_qs, fetchBody(id), client->key());
        QCOMPARE(exact.status, 200);
        QCOMPARE(exact.array().size(), 1);
        QCOMPARE(exact.array().at(0).toObject(), sent);
        // The single-result fetch: the same item, U+FFFD for U+0000.
        const Reply single = client->post(u"ostrel_public"_qs, fetchBody(id), client->key());
        QCOMPARE(single.status, 200);
        const QByteArray withoutNul = QJsonDocument(sent).toJson().replace("\\u0000", "\xef\xbf\xbd");
        QCOMPARE(single.array().at(0).toObject(), QJsonDocument::fromJson(withoutNul).object());

        // The string kept apart lives as long as its item: a repeated upload leaves no second copy,
        // a deletion takes it along.
        const QString blobs = db->value("select count(*) from ostrel_private.item_blobs");
        QCOMPARE(client->post(u"ostrel_public"_qs, body, client->key()).status, 200);
        QCOMPARE(db->value("select count(*) from ostrel_private.item_blobs"), blobs);
        QCOMPARE(client->call(token, u"delete"_qs, {{u"id"_qs, id}}).status, 200);
        QCOMPARE(db->value("select count(*) from ostrel_private.item_blobs").toLongLong(),
                 blobs.toLongLong() - (apart ? 1 : 0));
    }

    // A clear and a reset take the large strings of the line's items along (the reset through the
    // deletion of the line's items that follows the line's).
    void largeStringsGoWithTheirLine() {
        const QString own = ServiceClient::newToken();
        QCOMPARE(client->create(own, u"Mac"_qs).status, 200);
        const QByteArray image = QByteArray(60000, 'z').toBase64();
        const auto put = [&] {
            const QByteArray body =
                "{\"p_token\":\"" + own.toUtf8() +
                "\",\"p_action\":\"ostrel_put\",\"p_data\":{\"generation\":GEN,\"p_item\":{"
                "\"id\":\"" +
                newId().toUtf8() +
                "\",\"text\":\"t\",\"device\":\"Mac\",\"created\":1.5,\"uploaded\":false,"
                "\"receivedBy\":[],\"image\":\"" +
                image + "\"}}}";
            const QString generation = db->value("select l.generation from ostrel_private.lines l join "
                                                 "ostrel_private.devices d on d.line_id = "
                                                 "l.id where d.token_hash = ostrel_private.token_hash($1)",
                                                 {own.toUtf8()});
            return client->post(u"ostrel_public"_qs, QByteArray(body).replace("GEN", generation.toUtf8()),
                                client->key());
        };
        const QString before = db->value("select count(*) from ostrel_private.item_blobs");
        QCOMPARE(put().status, 200);
        QCOMPARE(put().status, 200);
        QCOMPARE(db->value("select count(*) from ostrel_private.item_blobs").toLongLong(),
                 before.toLongLong() + 2);
        QCOMPARE(client->call(own, u"clear"_qs).status, 200);
        QCOMPARE(db->value("select count(*) from ostrel_private.item_blobs"), before);
        QCOMPARE(put().status, 200);
        QCOMPARE(client->call(own, u"reset"_qs).status, 200);
        QCOMPARE(db->value("select count(*) from ostrel_private.item_blobs"), before);
    }

    void itemsFunctionAnswersFetchOnly_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("another action")
            << QByteArray("{\"p_token\":\"TOKEN\",\"p_action\":\"devices\",\"p_data\":{}}") << 400;
        QTest::newRow("unknown token")
            << QByteArray("{\"p_token\":\"" + QByteArray(64, 'a') +
                          "\",\"p_action\":\"ostrel_fetch_item\",\"p_data\":{\"p_id\":\"" + newId().toUtf8() +
                          "\"}}")
            << 401;
        QTest::newRow("missing p_data")
            << QByteArray("{\"p_token\":\"TOKEN\",\"p_action\":\"ostrel_fetch_item\"}") << 404;
        QTest::newRow("id not a uuid") << QByteArray("{\"p_token\":\"TOKEN\",\"p_action\":\"ostrel_fetch_"
                                                     "item\",\"p_data\":{\"p_id\":\"x\\u0000\"}}")
                                       << 400;
        QTest::newRow("not an object") << QByteArray("[\"\\u0000\"]") << 400;
    }
    void itemsFunctionAnswersFetchOnly() {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        body.replace("TOKEN", token.toUtf8());
        const Reply r = client->post(u"ostrel_public_items"_qs, body, client->key());
        QCOMPARE(r.status, status);
        QVERIFY2(!r.message().isEmpty(), r.body.constData());
    }

    void unknownItemIsAnEmptyList() {
        const Reply r = client->post(u"ostrel_public_items"_qs, fetchBody(newId()), client->key());
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, QByteArray("[]"));
    }

    // The gateway gives each request the settings stored for the API role, as the hosted REST layer
    // does: its statement_timeout holds, and a statement running longer is cancelled.
    void theRoleSettingsApplyToEveryRequest() {
        QVERIFY2(
            db->exec("create or replace function public.ostrel_check_settings(p_sleep float8) returns text "
                     "language sql as $$ select pg_catalog.pg_sleep(p_sleep); "
                     "select pg_catalog.current_setting('statement_timeout') $$"),
            qPrintable(db->lastError));
        QVERIFY(db->exec("grant execute on function public.ostrel_check_settings(float8) to anon"));
        // The migrations raise the role's limit from the platform's 3 s to 10 s for the largest items.
        const QString stored = db->value(
            "select s from pg_db_role_setting d join pg_roles r on r.oid = d.setrole, unnest(setconfig) s "
            "where r.rolname = 'anon' and d.setdatabase = 0 and s like 'statement_timeout=%'");
        QCOMPARE(stored, u"statement_timeout=10s"_qs);

        Reply r = client->post(u"ostrel_check_settings"_qs, "{\"p_sleep\":0}", client->key());
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, QByteArray("\"10s\""));
        // A setting for this database wins over the role's general one, holds (a longer statement is
        // cancelled), and leaves with the request.
        const auto forThisDatabase = [this](const QByteArray& what) {
            return db->exec("do $$ begin execute pg_catalog.format('alter role anon in database %I " + what +
                            "', pg_catalog.current_database()); end $$");
        };
        QVERIFY2(forThisDatabase("set statement_timeout = ''1s''"), qPrintable(db->lastError));
        auto restore = qScopeGuard([&] { forThisDatabase("reset statement_timeout"); });
        r = client->post(u"ostrel_check_settings"_qs, "{\"p_sleep\":0}", client->key());
        QCOMPARE(r.body, QByteArray("\"1s\""));
        r = client->post(u"ostrel_check_settings"_qs, "{\"p_sleep\":1.5}", client->key());
        QCOMPARE(r.object().value(u"code").toString(), u"57014"_qs);
        QVERIFY(r.status >= 500);
        restore.dismiss();
        QVERIFY(forThisDatabase("reset statement_timeout"));
        r = client->post(u"ostrel_check_settings"_qs, "{\"p_sleep\":0}", client->key());
        QCOMPARE(r.body, QByteArray("\"10s\""));
        db->exec("drop function public.ostrel_check_settings(float8)");
    }
};

QTEST_GUILESS_MAIN(ServiceItemsTest)
#include "test_service_items.moc"
