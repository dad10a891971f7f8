// How the gateway turns an HTTP call into a function call, and database errors into HTTP replies, the
// way the hosted API's REST layer does for "POST /rest/v1/rpc/<function>". Nothing here touches the
// network or the database, so every decoder of outside bytes can be tested and fuzzed on its own.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace ostrel::gateway {

struct HttpReply {
    int status = 200;
    QByteArray body; // empty with status 204: no body at all
};

struct RpcArgument {
    QString name;
    QString type; // as the catalog formats it, e.g. "jsonb"
};

// One candidate function as the catalog describes it.
struct RpcFunction {
    QString schema;
    QString name;
    QList<RpcArgument> arguments; // input arguments in declaration order
    int defaults = 0;             // how many trailing arguments have defaults
    bool returnsVoid = false;
    bool returnsSet = false;

    // One unnamed json or jsonb argument: the REST layer hands it the whole body, unparsed.
    bool takesWholeBody() const;
};

// The function name of "/rest/v1/rpc/<name>", or nothing for any other path.
std::optional<QString> rpcFunctionName(const QString& path);

// The top-level keys of a JSON object body. Anything that is not one JSON object gives the error reply.
struct BodyKeys {
    QStringList keys;
    std::optional<HttpReply> error;
};
BodyKeys bodyKeys(const QByteArray& body);

// The function whose argument names are exactly the body's keys (arguments with defaults may be left
// out); failing that, the one function that takes the whole body; or nothing.
std::optional<RpcFunction> matchFunction(const QList<RpcFunction>& candidates, const QStringList& keys);

// Reads the catalog rows the gateway's lookup query returns (one JSON object per function).
std::optional<RpcFunction> functionFromCatalog(const QString& schema, const QByteArray& json);

// The reply when no function matches: 404 with the REST layer's PGRST202 error.
HttpReply functionNotFound(const QString& schema, const QString& name, const QStringList& keys);

// The statement that calls the function with the body, which travels as the only parameter ($1, json)
// and is spread over the named arguments by json_to_record, or given whole to a function that takes
// it so. Every name in the text comes from the catalog and is quoted; nothing of the request is pasted
// into SQL. The single result column is the reply body as text (absent for void functions), built as
// the REST layer builds it: json_agg over the result, and "->0" for a function that is not a set.
QByteArray callStatement(const RpcFunction& function, const QStringList& keys);
bool callTakesBody(const RpcFunction& function, const QStringList& keys);

QByteArray quoteIdentifier(const QString& name);

// HTTP status for a database error, as the REST layer maps SQLSTATEs ("PTxyz" is status xyz).
int statusForSqlState(const QByteArray& sqlState);

// The REST layer's error object: {"code","details","hint","message"}, null where empty.
QByteArray errorObject(const QString& code, const QString& message, const QString& details = {},
                       const QString& hint = {});

// A plain {"message": ...} as the API gateway itself answers (key checks, size, routes).
HttpReply gatewayError(int status, const QString& message);

// A response.status setting, when it holds a usable HTTP status.
std::optional<int> responseStatus(const QByteArray& setting);

// What the gateway needs from a request's head before its body arrives: the declared body length and
// whether the client waits for "100 Continue". `complete` is false until the blank line has been seen.
struct RequestHead {
    bool complete = false;
    qint64 contentLength = -1; // -1: none declared (or chunked)
    bool expectContinue = false;
    bool malformed = false; // a Content-Length that is no number
};
RequestHead inspectHead(const QByteArray& bytes);

QByteArray reasonPhrase(int status);

} // namespace ostrel::gateway
