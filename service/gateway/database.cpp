#include "database.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <libpq-fe.h>
#include <memory>

namespace ostrel::gateway {

namespace {

struct ConnectionCloser {
    void operator()(PGconn* c) const { PQfinish(c); }
};
struct ResultClearer {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultClearer>;

thread_local std::unique_ptr<PGconn, ConnectionCloser> threadConnection;

PGconn* connection(const DatabaseSettings& settings) {
    if (threadConnection && PQstatus(threadConnection.get()) == CONNECTION_OK)
        return threadConnection.get();
    threadConnection.reset(PQconnectdb(settings.conninfo.constData()));
    if (PQstatus(threadConnection.get()) != CONNECTION_OK) {
        qWarning("ostrel-service: cannot connect to the database: %s",
                 PQerrorMessage(threadConnection.get()));
        threadConnection.reset();
        return nullptr;
    }
    return threadConnection.get();
}

QString field(const PGresult* r, int code) {
    return QString::fromUtf8(PQresultErrorField(r, code));
}

HttpReply errorReply(const PGresult* r, PGconn* c) {
    if (!r || !PQresultErrorField(r, PG_DIAG_SQLSTATE)) {
        const QString text = QString::fromUtf8(PQerrorMessage(c)).trimmed();
        if (PQstatus(c) == CONNECTION_BAD) {
            // The session ended under the call (the server shut it down or went away).
            return {503,
                    errorObject(QStringLiteral("PGRST001"),
                                QStringLiteral("Database client error. Retrying the connection."), text)};
        }
        return {503, errorObject(QStringLiteral("PGRST000"), QStringLiteral("Could not reach the database."),
                                 text)};
    }
    const QByteArray state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    HttpReply reply{statusForSqlState(state, QByteArray(PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY))),
                    errorObject(QString::fromLatin1(state), field(r, PG_DIAG_MESSAGE_PRIMARY),
                                field(r, PG_DIAG_MESSAGE_DETAIL), field(r, PG_DIAG_MESSAGE_HINT))};
    reply.headers.emplace_back("Proxy-Status", "PostgREST; error=" + state);
    if (reply.status == 401)
        reply.headers.emplace_back("WWW-Authenticate", "Bearer");
    return reply;
}

bool ok(const PGresult* r) {
    const ExecStatusType s = PQresultStatus(r);
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}

void rollback(PGconn* c) {
    if (PQtransactionStatus(c) != PQTRANS_IDLE)
        Result(PQexec(c, "ROLLBACK"));
}

// Input arguments of every function of that name in the schema, as JSON, one row per function.
const char* const lookupSql = R"SQL(
SELECT pg_catalog.json_build_object(
    'name', p.proname,
    'defaults', p.pronargdefaults,
    'void', p.prorettype = 'pg_catalog.void'::pg_catalog.regtype,
    'set', p.proretset,
    'args', (SELECT coalesce(pg_catalog.json_agg(pg_catalog.json_build_object(
                     'name', a.name, 'type', pg_catalog.format_type(a.type, NULL)) ORDER BY a.ord), '[]')
               FROM ROWS FROM (pg_catalog.unnest(coalesce(p.proallargtypes, p.proargtypes::pg_catalog.oid[])),
                               pg_catalog.unnest(p.proargnames),
                               pg_catalog.unnest(coalesce(p.proargmodes,
                                   pg_catalog.array_fill('i'::"char", ARRAY[p.pronargs::integer]))))
                    WITH ORDINALITY AS a(type, name, mode, ord)
              WHERE a.mode IN ('i', 'b', 'v')))::pg_catalog.text
  FROM pg_catalog.pg_proc p
  JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace
 WHERE n.nspname = $1 AND p.proname = $2 AND p.prokind = 'f'
 ORDER BY p.oid
)SQL";

// The settings stored for the role (ALTER ROLE ... SET), for this database or all, applied to this
// transaction only: SET ROLE alone does not apply them, and the hosted REST layer does it per request.
// Above all this is statement_timeout (3 s for anon on the hosted platform).
const char* const roleSettingsSql = R"SQL(
SELECT pg_catalog.set_config(pg_catalog.split_part(s.setting, '=', 1),
                             pg_catalog.substr(s.setting, pg_catalog.strpos(s.setting, '=') + 1), true)
  FROM pg_catalog.pg_db_role_setting d
  JOIN pg_catalog.pg_roles r ON r.oid = d.setrole,
       pg_catalog.unnest(d.setconfig) AS s(setting)
 WHERE r.rolname = $1
   AND d.setdatabase IN (0, (SELECT b.oid FROM pg_catalog.pg_database b
                              WHERE b.datname = pg_catalog.current_database()))
 ORDER BY d.setdatabase
)SQL";

} // namespace

HttpReply callFunction(const DatabaseSettings& settings, const QString& name, const QStringList& keys,
                       const QByteArray& body, const CallOptions& options) {
    PGconn* c = connection(settings);
    if (!c)
        return {503,
                errorObject(QStringLiteral("PGRST000"), QStringLiteral("Could not reach the database."))};

    const QByteArray begin = "BEGIN";
    Result r(PQexec(c, begin.constData()));
    if (!ok(r.get()) && PQstatus(c) != CONNECTION_OK) {
        // The server closed this idle connection (restart, administrator): nothing ran yet, so one
        // fresh connection may take the call.
        threadConnection.reset();
        c = connection(settings);
        if (!c)
            return {503,
                    errorObject(QStringLiteral("PGRST000"), QStringLiteral("Could not reach the database."))};
        r.reset(PQexec(c, begin.constData()));
    }
    if (!ok(r.get())) {
        HttpReply e = errorReply(r.get(), c);
        rollback(c);
        return e;
    }
    // Read as the login role: the catalog of role settings is no business of the API role.
    const char* roleValues[1] = {settings.role.constData()};
    r.reset(PQexecParams(c, roleSettingsSql, 1, nullptr, roleValues, nullptr, nullptr, 0));
    if (ok(r.get())) {
        const QByteArray setRole = "SET LOCAL ROLE " + quoteIdentifier(QString::fromUtf8(settings.role));
        r.reset(PQexec(c, setRole.constData()));
    }
    if (!ok(r.get())) {
        HttpReply e = errorReply(r.get(), c);
        rollback(c);
        return e;
    }

    // The request as the REST layer shows it to the database, for this transaction only.
    {
        const QByteArray claims = QJsonDocument(QJsonObject{{u"role"_qs, QString::fromUtf8(settings.role)}})
                                      .toJson(QJsonDocument::Compact);
        const char* values[4] = {options.requestHeaders.constData(), options.method.constData(),
                                 options.path.constData(), claims.constData()};
        r.reset(PQexecParams(c,
                             "SELECT pg_catalog.set_config('request.headers', $1, true),"
                             " pg_catalog.set_config('request.method', $2, true),"
                             " pg_catalog.set_config('request.path', $3, true),"
                             " pg_catalog.set_config('request.jwt.claims', $4, true)",
                             4, nullptr, values, nullptr, nullptr, 0));
        if (!ok(r.get())) {
            HttpReply e = errorReply(r.get(), c);
            rollback(c);
            return e;
        }
    }

    const QByteArray schema = settings.schema.toUtf8();
    const QByteArray fn = name.toUtf8();
    const char* lookupValues[2] = {schema.constData(), fn.constData()};
    r.reset(PQexecParams(c, lookupSql, 2, nullptr, lookupValues, nullptr, nullptr, 0));
    if (!ok(r.get())) {
        HttpReply e = errorReply(r.get(), c);
        rollback(c);
        return e;
    }
    QList<RpcFunction> candidates;
    for (int i = 0; i < PQntuples(r.get()); ++i) {
        if (auto f = functionFromCatalog(settings.schema, QByteArray(PQgetvalue(r.get(), i, 0))))
            candidates.append(*f);
    }
    const std::optional<RpcFunction> function = matchFunction(candidates, keys);
    if (!function) {
        rollback(c);
        return functionNotFound(settings.schema, name, keys);
    }

    const QByteArray sql = callStatement(*function, keys, options.firstOfArray);
    if (callTakesBody(*function, keys)) {
        // The body as one untyped text parameter, as the REST layer sends it: the statement's own cast
        // gives it its type, so the server reads it straight into json without an intermediate text
        // value (two fewer copies of a large body). A body holding a NUL byte never gets here.
        const char* values[1] = {body.constData()};
        r.reset(PQexecParams(c, sql.constData(), 1, nullptr, values, nullptr, nullptr, 0));
    } else {
        r.reset(PQexecParams(c, sql.constData(), 0, nullptr, nullptr, nullptr, nullptr, 0));
    }
    if (!ok(r.get())) {
        HttpReply e = errorReply(r.get(), c);
        rollback(c);
        return e;
    }
    HttpReply reply;
    qint64 rows = 1;
    if (function->returnsSet && PQntuples(r.get()) == 1 && PQnfields(r.get()) == 2)
        rows = QByteArray(PQgetvalue(r.get(), 0, 1)).toLongLong();
    reply.headers.emplace_back("Content-Range", contentRange(rows, options.countTotal));
    if (function->returnsVoid) {
        reply.status = 204;
    } else if (PQntuples(r.get()) == 0 || PQgetisnull(r.get(), 0, 0)) {
        reply.body = "null";
    } else {
        reply.body = QByteArray(PQgetvalue(r.get(), 0, 0), PQgetlength(r.get(), 0, 0));
    }
    r.reset();

    // A function may choose its own status (a refusal that must not roll back what it recorded).
    Result status(PQexec(c, "SELECT pg_catalog.current_setting('response.status', true)"));
    if (!ok(status.get())) {
        HttpReply e = errorReply(status.get(), c);
        rollback(c);
        return e;
    }
    if (PQntuples(status.get()) == 1 && !PQgetisnull(status.get(), 0, 0)) {
        if (auto s = responseStatus(QByteArray(PQgetvalue(status.get(), 0, 0))))
            reply.status = *s;
    }
    Result commit(PQexec(c, "COMMIT"));
    if (!ok(commit.get())) {
        HttpReply e = errorReply(commit.get(), c);
        rollback(c);
        return e;
    }
    if (reply.status == 204)
        reply.body.clear();
    return reply;
}

} // namespace ostrel::gateway
