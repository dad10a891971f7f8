// Requests to the service and registration: the exact request, every failure row, the size limits.

#include "core/historystore.h"
#include "synctest.h"

#include <QRegularExpression>
#include <sys/stat.h>

namespace {
// Lets JSON be written with single quotes: j("{'message':42}") yields {"message":42}. Every
// apostrophe is replaced, so a text that needs a real one cannot go through this helper.
QByteArray j(const char* text) {
    QByteArray b(text);
    b.replace('\'', '"');
    return b;
}

const QString ostrelPut = QStringLiteral("ostrel_put");

// Embeds the item as raw, already serialized bytes, so the tests that measure or search the
// request body see the encoding made by OstrelItem::toJson(). The token and the generation are not
// set here; rpc() adds them.
JsonObject putBody(const OstrelItem& item) {
    JsonObject body;
    body.append({QStringLiteral("p_item"), JsonValue(JsonValue::Raw{item.toJson()})});
    return body;
}
} // namespace

// Each test builds its own SyncFixture, so nothing carries over between tests or data rows. The
// usual pattern is to register, read the stored configuration back, call rpc() with it, and then
// look at what the fake recorded. An intercept that returns an answer replaces the service's
// reply; the call is recorded either way.
class TestRpc : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void requestShape() {
        SyncFixture f;
        Inbox& inbox = f.registered();
        const auto config = CloudConfiguration::fromJson(f.storage->get(HistoryStore::connectionFile));
        const QUuid id = QUuid::createUuid();
        JsonObject body;
        body.append({QStringLiteral("id"), JsonValue(OstrelJson::uuidString(id))});
        QVERIFY(!failure(outcome(inbox.rpc<OstrelOperationResult>(QStringLiteral("delete"), body, config))));

        const FakeCall* call = f.service.last(QStringLiteral("delete"));
        QVERIFY(call);
        QCOMPARE(call->request.url.toString(),
                 QStringLiteral("https://line.example.test/rest/v1/rpc/ostrel_public"));
        QCOMPARE(call->request.method, QByteArray("POST"));
        QCOMPARE(call->request.timeoutSeconds, 180);
        const QList<std::pair<QByteArray, QByteArray>> headers{
            {"apikey", "sb_publishable_test0000000000000000000000000000"},
            {"Content-Type", "application/json"}};
        QCOMPARE(call->request.headers, headers);
        // Compared byte for byte, so the order p_token, p_action, p_data is part of the contract,
        // as is the absence of blanks. Parsing the body first would let a reordering pass
        // unnoticed.
        QCOMPARE(call->request.body, "{\"p_token\":\"" + config.token.toLatin1() +
                                         "\",\"p_action\":\"delete\",\"p_data\":{\"id\":\"" +
                                         OstrelJson::uuidString(id).toLatin1() + "\"}}");
    }

    void putCarriesGenerationAndNeverATokenInData() {
        SyncFixture f;
        Inbox& inbox = f.registered();
        const auto config = CloudConfiguration::fromJson(f.storage->get(HistoryStore::connectionFile));
        JsonObject body = putBody(makeItem(QStringLiteral("a/b"), 5));
        // Planted on purpose: rpc() has to drop a caller's p_token from the data, and the
        // configuration's token must still be the one in the envelope.
        body.prepend({QStringLiteral("p_token"), JsonValue(QStringLiteral("not-the-token"))});
        QVERIFY(!failure(outcome(inbox.rpc<EmptyResult>(ostrelPut, body, config))));
        const FakeCall* call = f.service.last(ostrelPut);
        QVERIFY(call);
        QCOMPARE(call->token, config.token);
        // QJsonObject returns its keys sorted, so this proves which keys arrive but not their
        // order on the wire. The endsWith check below pins that: generation comes last, after
        // p_item.
        QCOMPARE(call->data.keys(), (QStringList{QStringLiteral("generation"), QStringLiteral("p_item")}));
        QCOMPARE(call->data.value(QStringLiteral("generation")).toInteger(), inbox.generation());
        QVERIFY(!call->request.body.contains("not-the-token"));
        // The slash in "a/b" is sent as \/ and takes two bytes for one character. solidusText
        // depends on this.
        QVERIFY(call->request.body.contains("a\\/b"));
        QVERIFY(call->request.body.endsWith(",\"generation\":0}}"));
    }

    void configurationUrlIsUsedAsGiven() {
        SyncFixture f;
        Inbox& inbox = f.registered();
        auto config = CloudConfiguration::fromJson(f.storage->get(HistoryStore::connectionFile));
        // Differs from the stored configuration in host, port and trailing slash, so the result
        // shows that rpc() takes the address from its argument. The final "/" must not be doubled
        // when the path is joined on: ":8443/" becomes ":8443/rest/v1/rpc/ostrel_public".
        config.url = QUrl(QStringLiteral("https://other.example.test:8443/"));
        QVERIFY(!failure(outcome(inbox.rpc<OstrelOperationResult>(QStringLiteral("clear"), {}, config))));
        QCOMPARE(f.service.calls.last().request.url.toString(),
                 QStringLiteral("https://other.example.test:8443/rest/v1/rpc/ostrel_public"));
    }

    // The kind column picks the result type in failures(): operation, empty, manifest, and
    // otherwise bool. Rows with a bad HTTP status expect the service domain with that status as
    // the code. Rows with a 2xx status expect a file-domain decoding error, because the reply
    // arrived but does not fit the type.
    void failures_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status"); // -1: not an HTTP response; -2: transport failure
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("description"); // empty: not checked

        const QString unavailable =
            QStringLiteral("Ostrel service is unavailable. Your local items are safe.");
        const QString ostrel = OstrelError::serviceDomain;
        // The service's own message becomes the description when it is a string in a JSON object.
        // An empty body, HTML, an array or a number as message falls back to the fixed text, while
        // the code stays the HTTP status.
        QTest::newRow("404 with message") << "operation" << 404 << j("{'message':'No such code','hint':null}")
                                          << ostrel << 404 << QStringLiteral("No such code");
        QTest::newRow("500 empty") << "operation" << 500 << QByteArray() << ostrel << 500 << unavailable;
        QTest::newRow("502 html") << "empty" << 502 << QByteArray("<html>Bad gateway</html>") << ostrel << 502
                                  << unavailable;
        QTest::newRow("400 json array")
            << "operation" << 400 << j("[{'message':'x'}]") << ostrel << 400 << unavailable;
        QTest::newRow("409 message not a string")
            << "operation" << 409 << j("{'message':42}") << ostrel << 409 << unavailable;
        QTest::newRow("301 redirect") << "operation" << 301 << QByteArray() << ostrel << 301 << unavailable;
        // Without an HTTP status the code is 0, yet the message in the body is still used.
        QTest::newRow("not an HTTP response")
            << "operation" << -1 << j("{'message':'m'}") << ostrel << 0 << QStringLiteral("m");
        // An error from the transport is passed through with its own domain, code and text, and
        // the fixed text does not replace it. 1 is QNetworkReply::ConnectionRefusedError.
        QTest::newRow("transport failure")
            << "operation" << -2 << QByteArray() << QStringLiteral("QNetworkReply") << 1
            << QStringLiteral("Connection refused");
        // A successful status is not enough for a type that has to be read from the body;
        // emptyResultIgnoresTheBody covers the type that needs none. The empty last column skips
        // the description check.
        QTest::newRow("204 empty, operation result")
            << "operation" << 204 << QByteArray() << OstrelError::fileDomain
            << int(OstrelError::decodingFailed) << QString();
        QTest::newRow("200 manifest without items")
            << "manifest" << 200 << j("{'revision':'r'}") << OstrelError::fileDomain
            << int(OstrelError::decodingFailed) << QString();
        // The body is the string "true" with its quotes, which is valid JSON but not a boolean, so
        // it must not be converted.
        QTest::newRow("200 bool as text") << "bool" << 200 << j("'true'") << OstrelError::fileDomain
                                          << int(OstrelError::decodingFailed) << QString();
    }

    void failures() {
        QFETCH(QString, kind);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        SyncFixture f;
        Inbox& inbox = f.registered();
        const auto config = CloudConfiguration::fromJson(f.storage->get(HistoryStore::connectionFile));
        // Set after registration, so the create request has already succeeded and the intercept
        // affects the tested call alone. -2 yields a transport error, -1 an answer without a
        // status, and any other number that HTTP status.
        f.service.intercept = [&](const FakeCall&) -> std::optional<FakeAnswer> {
            if (status == -2)
                return FakeAnswer::offline();
            return FakeAnswer{status == -1 ? std::nullopt : std::optional<int>(status), body, std::nullopt};
        };
        const OstrelError* e = nullptr;
        std::optional<OstrelError> kept;
        // The four calls return different result types, so a generic lambda takes them all. It
        // copies the error out, because the result that holds it is gone once the lambda returns.
        auto keep = [&](auto result) {
            if (auto err = failure(result))
                kept = *err;
        };
        if (kind == u"operation")
            keep(outcome(inbox.rpc<OstrelOperationResult>(QStringLiteral("join"), {}, config)));
        else if (kind == u"empty")
            keep(outcome(inbox.rpc<EmptyResult>(QStringLiteral("ostrel_ack"), {}, config)));
        else if (kind == u"manifest")
            keep(outcome(inbox.rpc<OstrelManifest>(QStringLiteral("ostrel_manifest"), {}, config)));
        else
            keep(outcome(inbox.rpc<BoolResult>(QStringLiteral("ostrel_set_sync_enabled"), {}, config)));
        e = kept ? &*kept : nullptr;
        // Has to come before the comparisons, which dereference e: QVERIFY2 leaves the test
        // function when it fails.
        QVERIFY2(e, "the call did not fail");
        QFETCH(QString, domain);
        QFETCH(int, code);
        QFETCH(QString, description);
        QCOMPARE(e->domain, domain);
        QCOMPARE(e->code, code);
        if (!description.isEmpty())
            QCOMPARE(e->description, description);
    }

    void emptyResultIgnoresTheBody() {
        SyncFixture f;
        Inbox& inbox = f.registered();
        const auto config = CloudConfiguration::fromJson(f.storage->get(HistoryStore::connectionFile));
        f.service.intercept = [](const FakeCall&) -> std::optional<FakeAnswer> {
            return FakeAnswer::json(204, QByteArray());
        };
        QVERIFY(!failure(outcome(inbox.rpc<EmptyResult>(QStringLiteral("ostrel_ack"), {}, config))));
        f.service.intercept = [](const FakeCall&) -> std::optional<FakeAnswer> {
            return FakeAnswer::json(200, QByteArray("not json"));
        };
        QVERIFY(!failure(outcome(inbox.rpc<EmptyResult>(QStringLiteral("ostrel_put"), {}, config))));
    }

    // The whole request body may be 48,000,000 bytes; one more is refused before anything is sent.
    void requestBodyBoundary() {
        SyncFixture f;
        Inbox& inbox = f.registered();
        const auto config = CloudConfiguration::fromJson(f.storage->get(HistoryStore::connectionFile));
        f.service.intercept = [](const FakeCall&) -> std::optional<FakeAnswer> {
            return FakeAnswer::json(200, {});
        };
        OstrelItem item = makeItem(QString(), 1);
        QVERIFY(!failure(outcome(inbox.rpc<EmptyResult>(ostrelPut, putBody(item), config))));
        // With empty text the body is only the envelope and the item's other fields. The same item
        // is used throughout and each 'a' adds exactly one byte, so 48,000,000 - base of them fill
        // the body to the limit. If base were 500, the text would have 47,999,500 characters.
        const qsizetype base = f.service.calls.last().request.body.size();

        item.text = QString(48'000'000 - base, u'a');
        QVERIFY(!failure(outcome(inbox.rpc<EmptyResult>(ostrelPut, putBody(item), config))));
        QCOMPARE(f.service.calls.last().request.body.size(), 48'000'000);
        const qsizetype sent = f.service.calls.size();

        item.text += u'a';
        const auto over = outcome(inbox.rpc<EmptyResult>(ostrelPut, putBody(item), config));
        QVERIFY(failure(over));
        QCOMPARE(failure(over)->domain, OstrelError::serviceDomain);
        QCOMPARE(failure(over)->code, 48);
        QCOMPARE(
            failure(over)->description,
            QStringLiteral("This item’s encoded transfer exceeds 48 MB. It remains saved on this device."));
        QCOMPARE(f.service.calls.size(), sent);
    }

    // Each "/" counts twice on the wire: 25,000,000 of them pass the item limit, not the transfer limit.
    void solidusText() {
        SyncFixture f;
        Inbox& inbox = f.make();
        // The raw text is 25,000,000 bytes, under the 32,000,000 that itemLimit allows, but
        // written as \/ it becomes 50,000,000, over the 48,000,000 of a transfer. save() refuses
        // it at once, so no entry is left that could never be uploaded.
        QVERIFY(!inbox.save(QString(25'000'000, u'/'), std::nullopt, std::nullopt));
        QCOMPARE(
            inbox.errorText(),
            QStringLiteral("This item’s encoded transfer exceeds 48 MB. Reduce its size and try again."));
        QVERIFY(inbox.entries().isEmpty());

        Inbox& registered = f.registered();
        const auto config = CloudConfiguration::fromJson(f.storage->get(HistoryStore::connectionFile));
        // Calls rpc() directly with an item that save() has just refused, because the transfer
        // limit is enforced there as well. The wordings differ: save() asks for a smaller item,
        // while rpc() says that the item remains on this device.
        const auto put = outcome(
            registered.rpc<EmptyResult>(ostrelPut, putBody(makeItem(QString(25'000'000, u'/'), 1)), config));
        QVERIFY(failure(put));
        QCOMPARE(failure(put)->code, 48);
        QCOMPARE(f.service.count(ostrelPut), 0);
    }

    // The numbers are byte counts for text, rich text and image; 0 means the part is absent. The
    // limit applies to their sum: 1,000,000 + 1,000,000 + 30,000,000 is exactly 32,000,000 and
    // accepted, and one more byte of rich text is refused.
    void itemLimit_data() {
        QTest::addColumn<int>("text");
        QTest::addColumn<int>("rich");
        QTest::addColumn<int>("image");
        QTest::addColumn<bool>("saved");
        QTest::newRow("32,000,000 bytes of text") << 32'000'000 << 0 << 0 << true;
        QTest::newRow("one byte more") << 32'000'001 << 0 << 0 << false;
        QTest::newRow("text, rich text and image add up to the limit")
            << 1'000'000 << 1'000'000 << 30'000'000 << true;
        QTest::newRow("and one byte over") << 1'000'000 << 1'000'001 << 30'000'000 << false;
    }

    void itemLimit() {
        QFETCH(int, text);
        QFETCH(int, rich);
        QFETCH(int, image);
        QFETCH(bool, saved);
        SyncFixture f;
        Inbox& inbox = f.make();
        std::optional<QByteArray> richText = rich ? std::optional(QByteArray(rich, 'r')) : std::nullopt;
        std::optional<QByteArray> png = image ? std::optional(QByteArray(image, 'i')) : std::nullopt;
        QCOMPARE(inbox.save(QString(text, u'a'), richText, png), saved);
        if (saved) {
            QCOMPARE(inbox.entries().size(), 1);
            QVERIFY(!inbox.error());
        } else {
            QCOMPARE(inbox.errorText(),
                     QStringLiteral("This item exceeds 32 MB including formatting and images. "
                                    "Reduce its size and try again."));
            QVERIFY(inbox.entries().isEmpty());
        }
        QCoro::waitFor(inbox.whenIdle());
    }

    // ---- registration ----

    void freshRegistration() {
        SyncFixture f(QStringLiteral("Desk"));
        Inbox& inbox = f.make();
        const auto result = outcome(inbox.ensureService());
        QVERIFY(!failure(result));
        const CloudConfiguration config = std::get<CloudConfiguration>(result);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(config.token).hasMatch());
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(f.storage->path(HistoryStore::connectionFile)).constData(), &st),
                 0);
        // The file holds the token, so only its owner may read or write it. The mask 0777 removes
        // the file type from st_mode and leaves the permission bits.
        QCOMPARE(st.st_mode & 0777, 0600u);
        QCOMPARE(config.url, QUrl(QStringLiteral("https://line.example.test")));

        QCOMPARE(f.service.actions(), QStringList{QStringLiteral("create")});
        const FakeCall& call = f.service.calls.first();
        QCOMPARE(call.request.url.toString(),
                 QStringLiteral("https://line.example.test/rest/v1/rpc/ostrel_public_create"));
        QCOMPARE(call.request.timeoutSeconds, 60);
        QCOMPARE(call.request.body, "{\"p_token\":\"" + config.token.toLatin1() + "\",\"p_name\":\"Desk\"}");
        QVERIFY(f.storage->has(HistoryStore::registrationFile));

        // Registered: no more requests.
        QVERIFY(!failure(outcome(inbox.ensureService())));
        QCOMPARE(f.service.calls.size(), 1);
        // Two installations never share a token.
        SyncFixture other;
        QVERIFY(std::get<CloudConfiguration>(outcome(other.make().ensureService())).token != config.token);
    }

    // The identity is written before the request goes out, so it is on disk even though the
    // request failed. The second attempt has to send that same token: if the first one had reached
    // the service and only the answer was lost, a new token would register the device twice.
    void registrationRetryKeepsTheToken() {
        SyncFixture f;
        Inbox& inbox = f.make();
        f.service.intercept = [](const FakeCall&) -> std::optional<FakeAnswer> {
            return FakeAnswer::offline();
        };
        QVERIFY(failure(outcome(inbox.ensureService())));
        const auto stored = CloudConfiguration::fromJson(f.storage->get(HistoryStore::connectionFile));
        f.service.intercept = nullptr;
        const auto again = outcome(inbox.ensureService());
        QVERIFY(!failure(again));
        QCOMPARE(std::get<CloudConfiguration>(again).token, stored.token);
        QCOMPARE(f.service.calls.last().token, stored.token);
    }

    void registrationFailures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<int>("code");
        QTest::newRow("401") << 401 << j("{'message':'no'}") << OstrelError::serviceDomain << 401;
        QTest::newRow("500") << 500 << QByteArray() << OstrelError::serviceDomain << 500;
        QTest::newRow("not HTTP") << -1 << QByteArray() << OstrelError::serviceDomain << 0;
        QTest::newRow("200 without name") << 200 << j("{'id':'0F0E0D0C-0B0A-4908-8706-050403020100'}")
                                          << OstrelError::fileDomain << int(OstrelError::decodingFailed);
    }

    void registrationFailures() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        SyncFixture f;
        Inbox& inbox = f.make();
        f.service.intercept = [&](const FakeCall&) -> std::optional<FakeAnswer> {
            return FakeAnswer{status < 0 ? std::nullopt : std::optional<int>(status), body, std::nullopt};
        };
        const auto result = outcome(inbox.ensureService());
        QVERIFY(failure(result));
        QFETCH(QString, domain);
        QFETCH(int, code);
        QCOMPARE(failure(result)->domain, domain);
        QCOMPARE(failure(result)->code, code);
        // Service errors during registration all get this one text, even in the 401 row, whose
        // body carries a message of its own.
        if (domain == OstrelError::serviceDomain)
            QCOMPARE(failure(result)->description,
                     QStringLiteral("Could not start Ostrel. Check your connection and try again."));
        // The absent registration file makes the next attempt register again, and the kept
        // connection file lets it reuse the token, as registrationRetryKeepsTheToken requires.
        QVERIFY(!f.storage->has(HistoryStore::registrationFile));
        QVERIFY(f.storage->has(HistoryStore::connectionFile));
    }

    // Each row damages one of the two identity files while the other stays as registration wrote
    // it. The doubled backslashes put \/ into the JSON, a valid escape, so the first row is wrong
    // only in its missing token.
    void brokenIdentityFiles_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("connection without token")
            << HistoryStore::connectionFile
            << j("{'url':'https:\\/\\/line.example.test','publishableKey':'k'}");
        QTest::newRow("connection not JSON") << HistoryStore::connectionFile << QByteArray("url=https://x");
        QTest::newRow("registration without id") << HistoryStore::registrationFile << j("{'name':'Mac'}");
    }

    // Nothing is repaired: every operation fails until the identity is started afresh.
    void brokenIdentityFiles() {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        SyncFixture f;
        {
            Inbox& first = f.registered();
            Q_UNUSED(first);
        }
        f.storage->put(file, content);
        Inbox& inbox = f.make();
        const qsizetype before = f.service.calls.size();
        QVERIFY(failure(outcome(inbox.ensureService())));
        QCoro::waitFor(inbox.refreshDevices());
        QVERIFY(inbox.error());
        QCoro::waitFor(inbox.syncNow());
        QCOMPARE(inbox.status(), QStringLiteral("Offline · Saved items will retry"));
        QCOMPARE(f.service.calls.size(), before);
        QCOMPARE(f.storage->get(file), content);

        inbox.startFreshLocalDevice();
        QCoro::waitFor(inbox.syncNow());
        QCOMPARE(inbox.status(), QStringLiteral("Connected · Synced just now"));
    }

    // An identity that could never work (no service URL set) is not stored at all.
    void noServiceUrlStoresNothing() {
        SyncFixture f;
        // The failure has to come before the identity is written. Otherwise a stored configuration
        // without an address would remain in place even after the setting is filled in.
        f.storage->settings.serviceURL.clear();
        Inbox& inbox = f.make();
        const auto result = outcome(inbox.ensureService());
        QVERIFY(failure(result));
        QCOMPARE(failure(result)->domain, OstrelError::setupDomain);
        QVERIFY(failure(result)->description.contains(u"OSTREL_SERVICE_URL"));
        QVERIFY(!f.storage->has(HistoryStore::connectionFile));
        QVERIFY(f.service.calls.isEmpty());
    }

    void configurationChecks_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("tokenLength");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("https, no path") << "https://line.example.test" << 64 << true;
        QTest::newRow("https, path /, port") << "https://line.example.test:8443/" << 64 << true;
        QTest::newRow("longer token") << "https://line.example.test" << 96 << true;
        QTest::newRow("http") << "http://line.example.test" << 64 << false;
        QTest::newRow("no scheme") << "//line.example.test" << 64 << false;
        QTest::newRow("query") << "https://line.example.test/?a=1" << 64 << false;
        // QUrl distinguishes an empty query from none, and the mere "?" is enough for a refusal.
        QTest::newRow("empty query") << "https://line.example.test/?" << 64 << false;
        QTest::newRow("fragment") << "https://line.example.test/#x" << 64 << false;
        QTest::newRow("path") << "https://line.example.test/api" << 64 << false;
        QTest::newRow("user") << "https://me@line.example.test" << 64 << false;
        QTest::newRow("user and password") << "https://me:pw@line.example.test" << 64 << false;
        QTest::newRow("the domain itself") << "https://example.test" << 64 << false;
        // Here example.test occurs inside the host but not at its end; in the next row it is at
        // the end but without a dot before it. Both have to fail, so the comparison must look at
        // the end of the host and include the dot.
        QTest::newRow("another domain") << "https://line.example.test.evil.org" << 64 << false;
        QTest::newRow("suffix without dot") << "https://lineexample.test" << 64 << false;
        QTest::newRow("63-character token") << "https://line.example.test" << 63 << false;
    }

    // A bad stored configuration fails the pass with 259 and never reaches the network.
    void configurationChecks() {
        QFETCH(QString, url);
        QFETCH(int, tokenLength);
        QFETCH(bool, accepted);
        SyncFixture f;
        { f.registered(); }
        auto config = CloudConfiguration::fromJson(f.storage->get(HistoryStore::connectionFile));
        const QString realToken = config.token;
        config.url = QUrl(url);
        // Twice the 64-character token gives 128 characters to cut from: left(96) is a longer
        // token, left(64) the registered one, and left(63) is one character too short.
        config.token = QString(realToken + realToken).left(tokenLength);
        if (tokenLength > 64) // the fake knows the registered token only
            f.service.devices.insert(config.token, f.service.devices.value(realToken));
        f.storage->put(HistoryStore::connectionFile, config.toJson());
        // The settings name the stored service: this is about the stored configuration alone.
        f.storage->settings.serviceURL = url;
        Inbox& inbox = f.make();
        const qsizetype before = f.service.calls.size();
        QCoro::waitFor(inbox.syncNow());
        if (accepted) {
            QCOMPARE(inbox.status(), QStringLiteral("Connected · Synced just now"));
            QVERIFY(f.service.calls.size() > before);
        } else {
            QCOMPARE(inbox.status(), QStringLiteral("Offline · Saved items will retry"));
            QCOMPARE(inbox.errorText(), OstrelError::file(OstrelError::fileReadCorrupt).description);
            QCOMPARE(f.service.calls.size(), before);
            // Device operations are held to the same rule: the token never goes to an unchecked host.
            QCoro::waitFor(inbox.createPairCode());
            QCOMPARE(f.service.calls.size(), before);
        }
    }
};

QTEST_GUILESS_MAIN(TestRpc)
#include "tst_rpc.moc"
