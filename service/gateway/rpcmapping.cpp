/*
 * Maps a REST function call onto SQL, and its failures onto HTTP replies, working only on the
 * values passed in. The path gives the function name and the body gives the argument names; these
 * select one of the candidates read from catalog JSON, and the choice becomes a statement whose
 * single parameter, if it has one, is the body itself. The keys and the first-of-array flag found
 * in the body must be the ones handed on to the later steps, since the statement is built from
 * them. The remaining code decides on status codes, headers and error bodies.
 */
#include "rpcmapping.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>

namespace ostrel::gateway {

namespace {

const QString rpcPrefix = QStringLiteral("/rest/v1/rpc/");

// Lets an error body keep a key that has no text, with null as its value.
QJsonValue textOrNull(const QString& s) {
    return s.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(s);
}

} // namespace

// "/rest/v1/rpc/add" gives "add", while "/rest/v1/rpc/add/" and the bare prefix give nullopt.
std::optional<QString> rpcFunctionName(const QString& path) {
    if (!path.startsWith(rpcPrefix))
        return std::nullopt;
    const QString name = path.mid(rpcPrefix.size());
    // One path segment. A NUL would cut the name short on its way to the catalog lookup.
    if (name.isEmpty() || name.contains(u'/') || name.contains(QChar(0)))
        return std::nullopt;
    return name;
}

namespace {

// The body with every number outside strings written as 0: for reading its keys when a number is
// beyond a double (1e400), which the database reads exactly and the body passes on unchanged.
QByteArray numbersAsZero(const QByteArray& body) {
    QByteArray out;
    out.reserve(body.size());
    bool inString = false;
    for (qsizetype i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (inString) {
            out += c;
            // The character after a backslash is copied along with it, so an escaped quote does
            // not end the string and digits inside strings stay as they are.
            if (c == '\\' && i + 1 < body.size())
                out += body[++i];
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
            out += c;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            // Swallows the rest of the number, so 1e400 or -12.5 leaves a single 0.
            while (i + 1 < body.size() && QByteArrayView("0123456789+-.eE").contains(body[i + 1]))
                ++i;
            out += '0';
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

// Finds which argument names a body supplies, without converting any values. {"b":1,"a":2} gives a
// and b; [{"a":1},{"a":2}] gives a with firstOfArray set; an array whose objects differ in their
// keys is an error. When error is set, it holds the finished reply.
BodyKeys bodyKeys(const QByteArray& body) {
    BodyKeys out;
    if (body.isEmpty())
        return out; // a call without a body is a call without arguments
    const auto invalid = [&](const QString& message) {
        out.error = HttpReply{400, errorObject(QStringLiteral("PGRST102"), message)};
        return out;
    };
    // Wrapped in an array, so that a scalar body parses too. libpq hands the body over with its length,
    // but the database refuses NUL in text anyway: say so here.
    QJsonParseError error{};
    QJsonDocument doc =
        body.contains('\0') ? QJsonDocument() : QJsonDocument::fromJson('[' + body + ']', &error);
    // Only an out-of-range number earns a second parse, and that document serves for reading keys
    // alone. After a NUL, error still says NoError, so the empty document falls through to the
    // reply below.
    if (error.error == QJsonParseError::IllegalNumber)
        doc = QJsonDocument::fromJson('[' + numbersAsZero(body) + ']');
    // The size test catches what the wrapping brackets would otherwise hide: a body of 1,2 would
    // parse as two elements and a body of spaces as none.
    if (!doc.isArray() || doc.array().size() != 1)
        return invalid(QStringLiteral("Empty or invalid json"));
    const QJsonValue value = doc.array().at(0);
    if (value.isObject()) {
        out.keys = value.toObject().keys();
        return out;
    }
    if (!value.isArray() || value.toArray().isEmpty())
        return out; // [] and scalars name no argument
    const QJsonArray array = value.toArray();
    if (!array.at(0).isObject())
        return invalid(QStringLiteral("All object keys must match"));
    const QStringList keys = array.at(0).toObject().keys(); // sorted, so comparable as lists
    for (const QJsonValue& element : array) {
        if (!element.isObject() || element.toObject().keys() != keys)
            return invalid(QStringLiteral("All object keys must match"));
    }
    out.keys = keys;
    out.firstOfArray = true;
    return out;
}

// True for exactly one argument, without a name, of type json or jsonb. Such a function gets the
// body as it stands instead of values picked out by key.
bool RpcFunction::takesWholeBody() const {
    return arguments.size() == 1 && arguments.first().name.isEmpty() &&
           (arguments.first().type == u"json" || arguments.first().type == u"jsonb");
}

// Returns the first candidate whose required arguments are all given and that knows all the given
// keys. For arguments (a, b) with one default, the key list a matches, b alone fails for lack of
// a, and a, c fails because c is unknown. With no keys, a function without arguments or with
// defaults for all of them matches.
std::optional<RpcFunction> matchFunction(const QList<RpcFunction>& candidates, const QStringList& keys) {
    const QSet<QString> given(keys.cbegin(), keys.cend());
    for (const RpcFunction& f : candidates) {
        QSet<QString> names;
        bool ok = true;
        // Defaults belong to the trailing arguments in PostgreSQL, so the leading ones are those
        // that must be given. functionFromCatalog() keeps the default count between 0 and the
        // argument count, so this is not negative for its results.
        const qsizetype required = f.arguments.size() - f.defaults;
        for (qsizetype i = 0; i < f.arguments.size(); ++i) {
            const QString& n = f.arguments[i].name;
            if (n.isEmpty()) {
                ok = false; // unnamed arguments cannot be called by name
                break;
            }
            names.insert(n);
            if (i < required && !given.contains(n))
                ok = false;
        }
        if (!ok)
            continue;
        if (std::all_of(given.cbegin(), given.cend(), [&](const QString& k) { return names.contains(k); }))
            return f;
    }
    // No match by names: a function with one unnamed json argument takes any object body, when it is
    // the only such function.
    std::optional<RpcFunction> whole;
    for (const RpcFunction& f : candidates) {
        if (!f.takesWholeBody())
            continue;
        // A second such function makes the choice ambiguous, so neither is taken.
        if (whole)
            return std::nullopt;
        whole = f;
    }
    return whole;
}

// Unparsable JSON yields an empty object and so nullopt, the same as a missing name. Other absent
// fields read as zero, false or an empty list.
std::optional<RpcFunction> functionFromCatalog(const QString& schema, const QByteArray& json) {
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    if (o.isEmpty() || !o.value(u"name").isString())
        return std::nullopt;
    RpcFunction f;
    f.schema = schema;
    f.name = o.value(u"name").toString();
    f.defaults = o.value(u"defaults").toInt();
    f.returnsVoid = o.value(u"void").toBool();
    f.returnsSet = o.value(u"set").toBool();
    for (const QJsonValue& a : o.value(u"args").toArray()) {
        const QJsonObject ao = a.toObject();
        f.arguments.append({ao.value(u"name").toString(), ao.value(u"type").toString()});
    }
    // matchFunction() subtracts this count from the number of arguments, so a count outside that
    // range is refused here.
    if (f.defaults < 0 || f.defaults > f.arguments.size())
        return std::nullopt;
    return f;
}

// The keys are sorted so that the text does not depend on the order they came in. For schema api,
// name add and keys b, a the message names api.add(a, b).
HttpReply functionNotFound(const QString& schema, const QString& name, const QStringList& keys) {
    QStringList sorted = keys;
    sorted.sort();
    const QString list = sorted.join(u", ");
    const QString function = schema + u'.' + name;
    const QString message =
        keys.isEmpty()
            ? QStringLiteral("Could not find the function %1 without parameters in the schema cache")
                  .arg(function)
            : QStringLiteral("Could not find the function %1(%2) in the schema cache").arg(function, list);
    const QString searched = keys.isEmpty() ? QStringLiteral(" without parameters")
                                            : (keys.size() == 1 ? QStringLiteral(" with parameter ")
                                                                : QStringLiteral(" with parameters ")) +
                                                  list;
    return {404,
            errorObject(QStringLiteral("PGRST202"), message,
                        QStringLiteral("Searched for the function %1%2 or with a single unnamed json/jsonb "
                                       "parameter, but no matches were found in the schema cache.")
                            .arg(function, searched))};
}

// Doubling the quotes keeps the whole name inside one quoted identifier: a"b becomes "a""b".
// Quoting also preserves upper case, which PostgreSQL would otherwise fold.
QByteArray quoteIdentifier(const QString& name) {
    QByteArray q = name.toUtf8();
    q.replace('\0', QByteArray());
    q.replace('"', "\"\"");
    return '"' + q + '"';
}

// Tells whether the statement from callStatement() contains $1, provided the function was matched
// with these same keys. The two must agree, because PostgreSQL refuses a parameter count that
// differs from the statement's.
bool callTakesBody(const RpcFunction& function, const QStringList& keys) {
    return function.takesWholeBody() || !keys.isEmpty();
}

// For api.add(a integer, b integer) with both keys given, the source reads json_to_record(...) AS
// _b("a" integer, "b" integer), LATERAL "api"."add"("a" := _b."a", "b" := _b."b") AS _r. The
// database thus converts each value to its declared type, and values never enter the SQL text.
QByteArray callStatement(const RpcFunction& function, const QStringList& keys, bool firstOfArray) {
    // Arguments in declaration order, only those the body names (the rest take their defaults).
    QByteArray namedArgs;
    QByteArray columns;
    if (function.takesWholeBody()) {
        // The type text comes from format_type() and is one of two names.
        namedArgs = "$1::pg_catalog." + function.arguments.first().type.toUtf8();
    } else {
        const QSet<QString> given(keys.cbegin(), keys.cend());
        for (const RpcArgument& a : function.arguments) {
            if (!given.contains(a.name))
                continue;
            const QByteArray id = quoteIdentifier(a.name);
            if (!namedArgs.isEmpty()) {
                namedArgs += ", ";
                columns += ", ";
            }
            // The same quoted name serves as the parameter name, the record column and the JSON
            // key that json_to_record() looks up, so the three have to stay identical.
            namedArgs += id + " := _b." + id;
            // The type text comes from format_type(), which quotes whatever needs quoting.
            columns += id + ' ' + a.type.toUtf8();
        }
    }
    const QByteArray call =
        quoteIdentifier(function.schema) + '.' + quoteIdentifier(function.name) + '(' + namedArgs + ')';
    // For an array body only the first object supplies the arguments.
    const QByteArray body = firstOfArray ? "($1::pg_catalog.json) -> 0" : "$1::pg_catalog.json";
    const QByteArray from = columns.isEmpty()
                                ? QByteArray()
                                : " FROM pg_catalog.json_to_record(" + body + ") AS _b(" + columns + ')';
    if (function.returnsVoid)
        return "SELECT " + call + from;
    // mid(6) drops the leading " FROM ", which the statements below write themselves. LATERAL lets
    // the call refer to the columns of _b standing before it.
    const QByteArray source = columns.isEmpty() ? QByteArray(call + " AS _r")
                                                : QByteArray(from.mid(6) + ", LATERAL " + call + " AS _r");
    // As the REST layer does: a set is the aggregate itself (and its rows are counted for Content-Range);
    // a single result is its first element, read back by the json parser (which is what refuses a
    // U+0000 escape in a reply).
    if (function.returnsSet)
        return "SELECT coalesce(pg_catalog.json_agg(_r), '[]')::pg_catalog.text, pg_catalog.count(*) FROM " +
               source;
    // The aggregate of no rows is SQL NULL, so coalesce supplies the JSON text null here and an
    // empty array for a set above.
    return "SELECT coalesce(pg_catalog.json_agg(_r) -> 0, 'null')::pg_catalog.text FROM " + source;
}

// Exact codes are tested before the two-letter class they belong to, so the order matters: 53400
// gives 500 although other codes in class 53 give 503, and P0001 gives 400 although the rest of P0
// gives 500. Codes that match nothing, such as 23502, end as 400.
int statusForSqlState(const QByteArray& s, const QByteArray& message) {
    if (s.size() != 5)
        return 500;
    // The last three characters are the status itself: PT404 gives 404, while PT099 and PTabc give
    // 500.
    if (s.startsWith("PT")) {
        bool ok = false;
        const int status = s.mid(2).toInt(&ok);
        return ok && status >= 100 && status <= 599 ? status : 500;
    }
    const QByteArray c = s.left(2);
    if (c == "08")
        return 503;
    if (c == "0L" || c == "0P" || c == "28")
        return 403;
    if (s == "23503" || s == "23505")
        return 409;
    if (s == "25006")
        return 405;
    if (s == "21000") // an update or delete refused for lacking a WHERE clause is the client's fault
        return message.endsWith("requires a WHERE clause") ? 400 : 500;
    if (s == "22023") // a role that does not exist came from the client's token
        return message.startsWith("role") && message.endsWith("does not exist") ? 401 : 400;
    if (s == "53400")
        return 500;
    if (c == "53")
        return 503;
    if (s == "57P01") // the server is shutting down: worth retrying
        return 503;
    // An undefined function normally means 404; the xmlagg case is answered as 406, a form of
    // reply that cannot be produced.
    if (s == "42883")
        return message.startsWith("function xmlagg(") ? 406 : 404;
    if (s == "42P01")
        return 404;
    if (s == "42P17")
        return 500;
    if (s == "42501")
        return 401; // insufficient privilege for the anonymous role
    if (s == "P0001")
        return 400;
    if (c == "09" || c == "25" || c == "2D" || c == "38" || c == "39" || c == "3B" || c == "40" ||
        c == "54" || c == "55" || c == "57" || c == "58" || c == "F0" || c == "HV" || c == "P0" || c == "XX")
        return 500;
    return 400;
}

QByteArray contentRange(qint64 rows, bool withTotal) {
    const QByteArray total = withTotal ? QByteArray::number(rows) : QByteArray("*");
    if (rows <= 0)
        return "*/" + total;
    return "0-" + QByteArray::number(rows - 1) + '/' + total;
}

// The three ways of counting are treated alike. "return=minimal, Count=Exact" is true, as spaces
// and case are ignored.
bool wantsCount(const QByteArray& prefer) {
    for (const QByteArray& p : prefer.split(',')) {
        const QByteArray t = p.trimmed().toLower();
        if (t == "count=exact" || t == "count=planned" || t == "count=estimated")
            return true;
    }
    return false;
}

bool sameSecret(const QByteArray& a, const QByteArray& b) {
    // No early exit, so the time taken says nothing about where a guess went wrong.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    // An empty b matches nothing, not even an empty a.
    return diff == 0 && !b.isEmpty();
}

// Returns nullopt when the header gives no reason to refuse: it is absent, uses another scheme, or
// carries the apikey as its bearer token. Any other bearer token is refused with 401, and its
// shape only selects the message.
std::optional<HttpReply> authorizationError(const QByteArray& authorization, const QByteArray& apikey) {
    const QByteArray value = authorization.trimmed();
    if (value.isEmpty())
        return std::nullopt;
    const qsizetype space = value.indexOf(' ');
    const QByteArray scheme = (space < 0 ? value : value.left(space)).toLower();
    if (scheme != "bearer")
        return std::nullopt;
    const QByteArray token = space < 0 ? QByteArray() : value.mid(space + 1).trimmed();
    if (sameSecret(token, apikey))
        return std::nullopt;
    QString message;
    if (token.isEmpty())
        message = QStringLiteral("Empty JWT is sent in Authorization header");
    else if (const qsizetype parts = token.count('.') + 1; parts != 3)
        message = QStringLiteral("Expected 3 parts in JWT; got %1").arg(parts);
    else
        message = QStringLiteral("JWT cryptographic operation failed");
    HttpReply r{401, errorObject(QStringLiteral("PGRST301"), message)};
    // The message goes between quotes unescaped, which works because it is fixed text plus at most
    // a number, never the token.
    r.headers.emplace_back("WWW-Authenticate",
                           "Bearer error=\"invalid_token\", error_description=\"" + message.toUtf8() + '"');
    return r;
}

// An absent profile stands for the exposed schema. The comparison is exact, so a difference in
// case alone already gives 406.
std::optional<HttpReply> profileError(const QByteArray& profile, const QString& exposedSchema) {
    if (profile.isEmpty() || profile == exposedSchema.toUtf8())
        return std::nullopt;
    return HttpReply{
        406, errorObject(QStringLiteral("PGRST106"),
                         QStringLiteral("Invalid schema: %1").arg(QString::fromUtf8(profile)), {},
                         QStringLiteral("Only the following schemas are exposed: %1").arg(exposedSchema))};
}

// All four keys are written, with null for an empty code, details or hint; message stays a string
// even when empty.
QByteArray errorObject(const QString& code, const QString& message, const QString& details,
                       const QString& hint) {
    QJsonObject o;
    o.insert(u"code", textOrNull(code));
    o.insert(u"details", textOrNull(details));
    o.insert(u"hint", textOrNull(hint));
    o.insert(u"message", message);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

HttpReply gatewayError(int status, const QString& message) {
    QJsonObject o;
    o.insert(u"message", message);
    return {status, QJsonDocument(o).toJson(QJsonDocument::Compact)};
}

// Accepts a whole number from 100 to 599, with spaces around it allowed. An empty or non-numeric
// setting gives nullopt, not a default status.
std::optional<int> responseStatus(const QByteArray& setting) {
    bool ok = false;
    const int status = setting.trimmed().toInt(&ok);
    if (!ok || status < 100 || status > 599)
        return std::nullopt;
    return status;
}

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 300:
        return "Multiple Choices";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 413:
        return "Payload Too Large";
    case 408:
        return "Request Timeout";
    case 415:
        return "Unsupported Media Type";
    case 431:
        return "Request Header Fields Too Large";
    case 501:
        return "Not Implemented";
    case 505:
        return "HTTP Version Not Supported";
    case 422:
        return "Unprocessable Entity";
    case 423:
        return "Locked";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    // Statuses can also come from SQL, through a PT code or responseStatus(), so unlisted ones get
    // a phrase by range: 418 gives "Client Error" and 504 gives "Server Error".
    default:
        return status < 400 ? "OK" : status < 500 ? "Client Error" : "Server Error";
    }
}

} // namespace ostrel::gateway
