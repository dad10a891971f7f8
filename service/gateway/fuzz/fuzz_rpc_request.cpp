// Feeds outside bytes through everything the gateway decodes before the database: the request path, the
// JSON body and its keys, the choice of function by argument names and the statement built from it.
// Input: the path, a newline, then the body.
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

    const RequestHead head = inspectHead(input);
    check(!head.complete || input.contains("\r\n\r\n"));
    check(head.contentLength >= -1);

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
