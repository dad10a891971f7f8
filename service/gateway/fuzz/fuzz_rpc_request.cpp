// Feeds outside bytes through everything the gateway decodes before the database: the HTTP request
// stream, the request path, the JSON body and its keys, the choice of function by argument names and
// the statement built from it. Input: the path, a newline, then the body; the whole input is also read
// as a request stream.
#include "httpparser.h"
#include "rpcmapping.h"

#include <QJsonDocument>
#include <QSet>
#include <cstdint>
#include <cstdlib>

using namespace ostrel::gateway;

namespace {

const QList<RpcFunction>& catalog() {
    static const QList<RpcFunction> functions = {
        {QStringLiteral("public"),
         QStringLiteral("ostrel_public"),
         {{QStringLiteral("p_token"), QStringLiteral("text")},
          {QStringLiteral("p_action"), QStringLiteral("text")},
          {QStringLiteral("p_data"), QStringLiteral("jsonb")}},
         0,
         false,
         false},
        {QStringLiteral("public"),
         QStringLiteral("ostrel_public_create"),
         {{QStringLiteral("p_token"), QStringLiteral("text")},
          {QStringLiteral("p_name"), QStringLiteral("text")}},
         0,
         false,
         false},
        {QStringLiteral("public"),
         QStringLiteral("with_defaults"),
         {{QStringLiteral("a"), QStringLiteral("boolean")},
          {QStringLiteral("b \"x\""), QStringLiteral("integer")}},
         1,
         false,
         true},
    };
    return functions;
}

void check(bool ok) {
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype newline = input.indexOf('\n');
    const QString path = QString::fromUtf8(newline < 0 ? input : input.left(newline));
    const QByteArray body = newline < 0 ? QByteArray() : input.mid(newline + 1);

    // The whole input as a stream of requests, fed in two pieces split where its first byte says.
    {
        RequestParser parser(1024);
        const qsizetype cut = input.isEmpty() ? 0 : uchar(input[0]) % (input.size() + 1);
        QByteArray stream = input.left(cut);
        QByteArray rest = input.mid(cut);
        for (int round = 0; round < 2; ++round) {
            for (;;) {
                const qsizetype before = stream.size();
                const RequestParser::Status s = parser.feed(stream);
                check(stream.size() <= before);
                if (s == RequestParser::Status::Failed) {
                    check(parser.error().status >= 400 && parser.error().status <= 599);
                    round = 2;
                    break;
                }
                if (s == RequestParser::Status::NeedMore) {
                    check(stream.isEmpty() || parser.inProgress());
                    break;
                }
                const HttpRequest r = parser.takeRequest();
                check(!r.method.isEmpty() && !r.target.isEmpty() && r.body.size() <= 1024);
                const QByteArray reply = serializeReply({200, r.body}, r.method == "HEAD", !r.keepAlive());
                check(reply.startsWith("HTTP/1.1 200 OK\r\n"));
            }
            stream += rest;
            rest.clear();
        }
    }

    const std::optional<QString> name = rpcFunctionName(path);
    const BodyKeys keys = bodyKeys(body);
    if (keys.error) {
        check(keys.error->status == 400);
        check(QJsonDocument::fromJson(keys.error->body).isObject());
        return 0;
    }
    const std::optional<RpcFunction> f = matchFunction(catalog(), keys.keys);
    if (!f) {
        const HttpReply r = functionNotFound(QStringLiteral("public"), name.value_or(path), keys.keys);
        check(r.status == 404 && QJsonDocument::fromJson(r.body).isObject());
        return 0;
    }
    // Every key the statement names must be one of the function's own arguments.
    QSet<QString> names;
    for (const RpcArgument& a : f->arguments)
        names.insert(a.name);
    for (const QString& k : keys.keys)
        check(names.contains(k));
    const QByteArray sql = callStatement(*f, keys.keys);
    check(!sql.isEmpty());
    // The statement depends only on which arguments were given, never on the body's values.
    QStringList sorted = keys.keys;
    sorted.sort();
    check(sql == callStatement(*f, sorted));
    const int status = statusForSqlState(body.left(5));
    check(status >= 100 && status <= 599);
    if (auto s = responseStatus(body.left(8)))
        check(*s >= 100 && *s <= 599);
    return 0;
}
