// The service's reply records and the identity files: what decodes, what fails as a whole.

#include "core/error.h"
#include "core/json.h"
#include "core/records.h"

#include <QTest>

namespace {
// JSON written with single quotes, so that the tables stay readable.
QByteArray j(const char* text) {
    // Every single quote becomes a double quote, with no way to escape one, so a test text cannot
    // contain an apostrophe. Backslashes pass through unchanged: "\\/" in the C++ source reaches
    // the decoder as the JSON escape \/.
    QByteArray b(text);
    b.replace('\'', '"');
    return b;
}
} // namespace

// Checks the decoders of core/records.h on literal JSON, without a service or storage. For a slot
// with a matching _data function, Qt Test runs the slot once per row, so a new case is usually
// just a new row. A decoder reports bad input by throwing OstrelError. The rows therefore settle
// first whether a text decodes at all, and the manifest rows then compare the decoded values. The
// round-trip tests at the end also fix the exact bytes that are written.
class TestRecords : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A row states whether the text decodes and, if so, what five fields must hold. In rows that
    // must fail, the last five values are only fillers: manifest() never fetches them, but QTest
    // needs a value for each column.
    void manifest_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<qint64>("generation");
        QTest::addColumn<int>("deleted");
        QTest::addColumn<int>("items");
        QTest::addColumn<bool>("hasNext");
        QTest::addColumn<bool>("enabled");

        // The quotes are part of this value, so it can be spliced into the JSON below wherever an
        // id belongs.
        const QByteArray id = j("'0F0E0D0C-0B0A-4908-8706-050403020100'");
        // The smallest manifest that decodes. It also fixes the defaults: generation 0, nothing
        // deleted, no next, and enabled true when the service does not say.
        QTest::newRow("only revision and items")
            << QByteArray(j("{'revision':'r','items':[]}")) << true << qint64(0) << 0 << 0 << false << true;
        // An explicit null counts as absent, so enabled is still true and next still has no value.
        QTest::newRow("null enabled and next")
            << QByteArray(j("{'revision':'r','items':[],'enabled':null,'next':null}")) << true << qint64(0)
            << 0 << 0 << false << true;
        // Each optional field here differs from its default, so a field that was skipped would
        // show. The unknown key "future" must be ignored rather than refused.
        QTest::newRow("everything") << (j("{'generation':7,'deleted':[") + id +
                                        j("],'revision':'x','items':[{'id':") + id +
                                        j(",'receivedBy':['Mac','Pad']}],'next':") + id +
                                        j(",'enabled':false,'future':{'a':1}}"))
                                    << true << qint64(7) << 1 << 1 << true << false;
        // Ids are accepted in either case, although the other rows use upper case.
        QTest::newRow("lower-case ids") << QByteArray(j("{'revision':'r','items':[{'id':'0f0e0d0c-0b0a-4908-"
                                                        "8706-050403020100','receivedBy':[]}]}"))
                                        << true << qint64(0) << 0 << 1 << false << true;
        QTest::newRow("no revision") << QByteArray(j("{'items':[]}")) << false << qint64(0) << 0 << 0 << false
                                     << true;
        QTest::newRow("no items") << QByteArray(j("{'revision':'r'}")) << false << qint64(0) << 0 << 0
                                  << false << true;
        // Types are strict: the string "3" is not converted to the number 3 but fails the whole
        // manifest. The next row holds "enabled" to the same rule.
        QTest::newRow("generation as string") << QByteArray(j("{'revision':'r','items':[],'generation':'3'}"))
                                              << false << qint64(0) << 0 << 0 << false << true;
        QTest::newRow("enabled as string") << QByteArray(j("{'revision':'r','items':[],'enabled':'true'}"))
                                           << false << qint64(0) << 0 << 0 << false << true;
        // One faulty entry fails the manifest as a whole; it is not dropped to keep the remaining
        // entries.
        QTest::newRow("entry without receivedBy") << (j("{'revision':'r','items':[{'id':") + id + "}]}")
                                                  << false << qint64(0) << 0 << 0 << false << true;
        QTest::newRow("entry with a bad id")
            << QByteArray(j("{'revision':'r','items':[{'id':'nope','receivedBy':[]}]}")) << false << qint64(0)
            << 0 << 0 << false << true;
        // Valid JSON of the wrong shape and a body with no JSON at all must end in the same kind
        // of error.
        QTest::newRow("not an object") << QByteArray("[]") << false << qint64(0) << 0 << 0 << false << true;
        QTest::newRow("empty body") << QByteArray() << false << qint64(0) << 0 << 0 << false << true;
    }

    void manifest() {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        try {
            const OstrelManifest m = OstrelManifest::fromJson(json);
            // Reached only if fromJson returned, so a row meant to fail is reported here, before
            // its filler values could be compared.
            QVERIFY2(decodes, "decoded a manifest that must fail");
            QFETCH(qint64, generation);
            QFETCH(int, deleted);
            QFETCH(int, items);
            QFETCH(bool, hasNext);
            QFETCH(bool, enabled);
            QCOMPARE(m.generation, generation);
            QCOMPARE(m.deleted.size(), deleted);
            QCOMPARE(m.items.size(), items);
            QCOMPARE(m.next.has_value(), hasNext);
            QCOMPARE(m.enabled, enabled);
        } catch (const OstrelError& e) {
            // A row that should decode but threw fails here and prints the decoder's own
            // description. Other exception types are not caught and fail the test through Qt Test.
            QVERIFY2(!decodes, qPrintable(e.description));
            // Whatever is wrong with the text, the error must carry the file domain.
            QCOMPARE(e.domain, OstrelError::fileDomain);
        }
    }

    // The topic is an extra of services with push: absent, null, empty or of another type it is
    // none, and the manifest still decodes.
    void manifestRealtimeTopic_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("topic"); // "" for none
        QTest::newRow("absent (an older service)") << QByteArray(j("{'revision':'r','items':[]}")) << "";
        QTest::newRow("a topic") << QByteArray(
                                        j("{'revision':'r','items':[],'realtimeTopic':'ostrel-AbC_9-x'}"))
                                 << "ostrel-AbC_9-x";
        QTest::newRow("null") << QByteArray(j("{'revision':'r','items':[],'realtimeTopic':null}")) << "";
        QTest::newRow("empty") << QByteArray(j("{'revision':'r','items':[],'realtimeTopic':''}")) << "";
        QTest::newRow("a number") << QByteArray(j("{'revision':'r','items':[],'realtimeTopic':7}")) << "";
        QTest::newRow("an object") << QByteArray(j("{'revision':'r','items':[],'realtimeTopic':{}}")) << "";
    }

    void manifestRealtimeTopic() {
        QFETCH(QByteArray, json);
        QFETCH(QString, topic);
        // There is no try block: a topic of the wrong type must not throw, and an exception here
        // would fail the row.
        const OstrelManifest m = OstrelManifest::fromJson(json);
        // Needed beside the next comparison: value_or() gives "" both for no topic and for an
        // empty one, so only has_value() shows that an empty topic was turned into none.
        QCOMPARE(m.realtimeTopic.has_value(), !topic.isEmpty());
        QCOMPARE(m.realtimeTopic.value_or(QString()), topic);
    }

    void manifestEntryKeepsOrder() {
        const auto m = OstrelManifest::fromJson(j("{'revision':'r','items':[{'id':'0F0E0D0C-0B0A-4908-8706-"
                                                  "050403020100','receivedBy':['B','A','B']}]}"));
        // The list is kept as sent: B, A, B is neither sorted nor reduced to A, B.
        QCOMPARE(m.items[0].receivedBy,
                 (QStringList{QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("B")}));
        QCOMPARE(m.revision, QStringLiteral("r"));
    }

    // The kind picks the decoder in replies(). Only success or failure is checked here, not the
    // decoded values.
    void replies_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        QTest::newRow("devices")
            << "devices"
            << QByteArray(j("[{'id':'0F0E0D0C-0B0A-4908-8706-050403020100','name':'Mac','current':true}]"))
            << true;
        // The first device is complete and the second lacks "current"; the list fails as a whole
        // instead of returning one device.
        QTest::newRow("device without current")
            << "devices"
            << QByteArray(j("[{'id':'0F0E0D0C-0B0A-4908-8706-050403020100','name':'Mac','current':true},{'id'"
                            ":'0F0E0D0C-0B0A-4908-8706-050403020101','name':'Pad'}]"))
            << false;
        QTest::newRow("devices not an array") << "devices" << QByteArray("{}") << false;
        QTest::newRow("invite") << "invite" << QByteArray(j("{'code':'ABC 123'}")) << true;
        QTest::newRow("invite code as number") << "invite" << QByteArray(j("{'code':123}")) << false;
        // For an operation the rows ask only for parseable JSON: an object, a bare true and null
        // all pass, while an empty body and an HTML page fail.
        QTest::newRow("operation: empty object") << "operation" << QByteArray("{}") << true;
        QTest::newRow("operation: bare true") << "operation" << QByteArray("true") << true;
        QTest::newRow("operation: null") << "operation" << QByteArray("null") << true;
        QTest::newRow("operation: empty body") << "operation" << QByteArray() << false;
        QTest::newRow("operation: html") << "operation" << QByteArray("<html>") << false;
        QTest::newRow("bool: true") << "bool" << QByteArray("true") << true;
        // A number is not read as a truth value, so 1 does not stand for true.
        QTest::newRow("bool: number") << "bool" << QByteArray("1") << false;
        QTest::newRow("bool: object") << "bool" << QByteArray(j("{'enabled':true}")) << false;
        QTest::newRow("registration")
            << "registration" << QByteArray(j("{'id':'0f0e0d0c-0b0a-4908-8706-050403020100','name':'Mac'}"))
            << true;
        QTest::newRow("registration without name")
            << "registration" << QByteArray(j("{'id':'0F0E0D0C-0B0A-4908-8706-050403020100'}")) << false;
        // The url is written with the JSON escape \/, which must decode to plain slashes.
        QTest::newRow("configuration")
            << "configuration"
            << QByteArray(j("{'url':'https:\\/\\/a.supabase.co','publishableKey':'k','token':'t'}")) << true;
        QTest::newRow("configuration without token")
            << "configuration" << QByteArray(j("{'url':'https://a.supabase.co','publishableKey':'k'}"))
            << false;
        QTest::newRow("configuration with a relative url (refused later, by the host check)")
            << "configuration" << j("{'url':'a.supabase.co','publishableKey':'k','token':'t'}") << true;
        QTest::newRow("configuration with an invalid url")
            << "configuration" << j("{'url':'https://a b.supabase.co','publishableKey':'k','token':'t'}")
            << false;
    }

    void replies() {
        QFETCH(QString, kind);
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        // Stays true unless the chosen decoder throws.
        bool ok = true;
        try {
            // The last branch has no test of its own, so an unknown or misspelled kind lands in
            // CloudConfiguration. A new kind needs its own branch here.
            if (kind == u"devices")
                OstrelDevice::listFromJson(json);
            else if (kind == u"invite")
                OstrelInvite::fromJson(json);
            else if (kind == u"operation")
                OstrelOperationResult::fromJson(json);
            else if (kind == u"bool")
                BoolResult::fromJson(json);
            else if (kind == u"registration")
                OstrelRegistration::fromJson(json);
            else
                CloudConfiguration::fromJson(json);
        } catch (const OstrelError&) {
            ok = false;
        }
        QCOMPARE(ok, decodes);
    }

    void registrationRoundTrip() {
        const OstrelRegistration r{QUuid::fromString(QStringLiteral("0f0e0d0c-0b0a-4908-8706-050403020100")),
                                   QStringLiteral("Mac / desk")};
        const QByteArray json = r.toJson();
        // Compares exact bytes: the id given in lower case is written in upper case, the slash is
        // escaped as \/, and "id" comes before "name" with no spaces.
        QCOMPARE(json, QByteArray(j("{'id':'0F0E0D0C-0B0A-4908-8706-050403020100','name':'Mac \\/ desk'}")));
        const OstrelRegistration back = OstrelRegistration::fromJson(json);
        QCOMPARE(back.id, r.id);
        QCOMPARE(back.name, r.name);
    }

    void configurationRoundTrip() {
        const CloudConfiguration c{QUrl(QStringLiteral("https://abc.supabase.co")),
                                   QStringLiteral("sb_publishable_x"), QString(64, u'a')};
        const QByteArray json = c.toJson();
        const QByteArray head =
            "{\"url\":\"https:\\/\\/abc.supabase.co\",\"publishableKey\":\"sb_publishable_x\",\"token\":\"";
        // Fixes the key order, the escaped slashes and the absence of spaces up to the token; the
        // token's value is covered by the comparison after decoding.
        QVERIFY(json.startsWith(head));
        const CloudConfiguration back = CloudConfiguration::fromJson(json);
        QCOMPARE(back.url, c.url);
        QCOMPARE(back.publishableKey, c.publishableKey);
        QCOMPARE(back.token, c.token);
    }

    void boolValue() {
        QCOMPARE(BoolResult::fromJson("false").value, false);
        // White space around the value is allowed, as JSON permits.
        QCOMPARE(BoolResult::fromJson(" true ").value, true);
    }
};

// Runs on QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
