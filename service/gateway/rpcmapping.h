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
    QList<std::pair<QByteArray, QByteArray>> headers = {};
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

// The arguments a body names, read as the REST layer reads a function call's body: an empty body is
// `{}`; an object's keys are the arguments; an array of objects that all have the same keys calls the
// function once with its first element; `[]` and any scalar name no argument. Anything else (broken
// JSON, objects with different keys) gives the error reply.
struct BodyKeys {
    QStringList keys;
    bool firstOfArray = false; // the arguments are those of the body's first element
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
// and is spread over the named arguments by json_to_record (from its first element when the body is
// an array), or given whole to a function that takes it so. Every name in the text comes from the
// catalog and is quoted; nothing of the request is pasted into SQL. The first result column is the
// reply body as text (absent for void functions), built as the REST layer builds it: json_agg over the
// result, and "->0" for a function that is not a set; a set's statement has a second column, the
// number of rows.
QByteArray callStatement(const RpcFunction& function, const QStringList& keys, bool firstOfArray = false);
bool callTakesBody(const RpcFunction& function, const QStringList& keys);

QByteArray quoteIdentifier(const QString& name);

// Compares two secrets in a time that does not depend on where they differ; never equal to an empty one.
bool sameSecret(const QByteArray& given, const QByteArray& expected);

// HTTP status for a database error, as the REST layer maps SQLSTATEs ("PTxyz" is status xyz). A few
// states depend on the error's message.
int statusForSqlState(const QByteArray& sqlState, const QByteArray& message = {});

// The REST layer's Content-Range for a call's result of `rows` rows; with the total when the client
// asked for a count (Prefer: count=exact|planned|estimated).
QByteArray contentRange(qint64 rows, bool withTotal);
bool wantsCount(const QByteArray& prefer);

// What the REST layer answers for an Authorization header it cannot accept, or nothing when it is
// absent, not a bearer token, or the publishable key itself (which the platform's clients send there
// too): those run as the anonymous role. This gateway holds no key to verify signed tokens with.
std::optional<HttpReply> authorizationError(const QByteArray& authorization, const QByteArray& apikey);

// 406 for a Content-Profile (or Accept-Profile) naming a schema that is not exposed.
std::optional<HttpReply> profileError(const QByteArray& profile, const QString& exposedSchema);

// The REST layer's error object: {"code","details","hint","message"}, null where empty.
QByteArray errorObject(const QString& code, const QString& message, const QString& details = {},
                       const QString& hint = {});

// A plain {"message": ...} as the API gateway itself answers (key checks, size, routes).
HttpReply gatewayError(int status, const QString& message);

// A response.status setting, when it holds a usable HTTP status.
std::optional<int> responseStatus(const QByteArray& setting);

QByteArray reasonPhrase(int status);

} // namespace ostrel::gateway
