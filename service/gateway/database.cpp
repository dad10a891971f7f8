#include "database.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <libpq-fe.h>
#include <memory>
#include <vector>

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

// The request as the REST layer shows it to the database, for this transaction; and the session's
// outbox of realtime messages emptied.
const char* const requestSql = "SELECT pg_catalog.set_config('request.headers', $1, true),"
                               " pg_catalog.set_config('request.method', $2, true),"
                               " pg_catalog.set_config('request.path', $3, true),"
                               " pg_catalog.set_config('request.jwt.claims', $4, true),"
                               " pg_catalog.set_config('ostrel.realtime_outbox', '', false)";

// The realtime messages the call's transaction sent, notified after its commit. The local
// realtime.send() collects them in the session's ostrel.realtime_outbox (which the setup empties and a
// rollback takes back), one a line, so that the changing transaction notifies nothing: a NOTIFY holds
// a lock of the whole database through the commit's flush. This transaction has nothing of the line's
// to keep, so it does not wait for its commit to reach the disk (the lock is let go at once); without
// a message it notifies nothing and writes nothing.
const char* const outboxSql = R"SQL(
SELECT pg_catalog.set_config('synchronous_commit', 'off', true), pg_catalog.pg_notify('ostrel_realtime', m)
  FROM (SELECT pg_catalog.current_setting('ostrel.realtime_outbox', true) AS v OFFSET 0) AS s,
       pg_catalog.regexp_split_to_table(s.v, E'\n') AS m
 WHERE m <> ''
)SQL";

// The statements every call runs with the same text, prepared once for each connection: their
// parsing and planning (the catalog queries' above all) was most of the database's work for a small
// call.
struct Prepared {
    const char* name;
    const char* sql;
};
const Prepared preparedStatements[] = {
    {"ostrel_role_settings", roleSettingsSql},
    {"ostrel_request", requestSql},
    {"ostrel_lookup", lookupSql},
    {"ostrel_outbox", outboxSql},
};

PGconn* connection(const DatabaseSettings& settings) {
    // A connection is taken again only as a call leaves it: open, out of pipeline mode, outside a
    // transaction. Anything else (a call cut short) gets a fresh one rather than stale results.
    if (threadConnection && PQstatus(threadConnection.get()) == CONNECTION_OK &&
        PQpipelineStatus(threadConnection.get()) == PQ_PIPELINE_OFF &&
        PQtransactionStatus(threadConnection.get()) == PQTRANS_IDLE)
        return threadConnection.get();
    threadConnection.reset(PQconnectdb(settings.conninfo.constData()));
    if (PQstatus(threadConnection.get()) != CONNECTION_OK) {
        qWarning("ostrel-service: cannot connect to the database: %s",
                 PQerrorMessage(threadConnection.get()));
        threadConnection.reset();
        return nullptr;
    }
    for (const Prepared& p : preparedStatements) {
        const Result r(PQprepare(threadConnection.get(), p.name, p.sql, 0, nullptr));
        if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
            qWarning("ostrel-service: cannot prepare %s: %s", p.name, PQerrorMessage(threadConnection.get()));
            threadConnection.reset();
            return nullptr;
        }
    }
    return threadConnection.get();
}

// One statement of a pipeline: its text and its text parameters (untyped: the statement's casts type
// them).
struct Statement {
    QByteArray sql;
    QList<QByteArray> params;
    const char* prepared = nullptr; // the name it was prepared under, if it was
};

// Sends the statements in one pipeline, so that they cost one round trip, and collects their results
// in order. A statement after a failed one is not run (its result is PGRES_PIPELINE_ABORTED). Empty
// when the statements could not be sent or their results not read (the connection failed).
std::vector<Result> runPipeline(PGconn* c, const QList<Statement>& statements) {
    std::vector<Result> results;
    if (!PQenterPipelineMode(c))
        return results;
    bool sent = true;
    for (const Statement& st : statements) {
        std::vector<const char*> values;
        for (const QByteArray& p : st.params)
            values.push_back(p.constData());
        sent = st.prepared ? PQsendQueryPrepared(c, st.prepared, int(values.size()), values.data(), nullptr,
                                                 nullptr, 0)
                           : PQsendQueryParams(c, st.sql.constData(), int(values.size()), nullptr,
                                               values.data(), nullptr, nullptr, 0);
        if (!sent)
            break;
    }
    if (!sent || !PQpipelineSync(c)) {
        // Nothing sensible can be read back: leave the connection to be replaced.
        PQexitPipelineMode(c);
        return results;
    }
    for (qsizetype i = 0; i < statements.size(); ++i) {
        Result r(PQgetResult(c));
        if (!r) {
            results.clear();
            break;
        }
        while (PGresult* more = PQgetResult(c)) // the end of this statement's results is a null
            PQclear(more);
        results.push_back(std::move(r));
    }
    // The synchronisation point, then out of pipeline mode.
    while (PGresult* r = PQgetResult(c)) {
        const bool sync = PQresultStatus(r) == PGRES_PIPELINE_SYNC;
        PQclear(r);
        if (sync)
            break;
    }
    PQexitPipelineMode(c);
    return results;
}

HttpReply unreachable() {
    return {503, errorObject(QStringLiteral("PGRST000"), QStringLiteral("Could not reach the database."))};
}

} // namespace

HttpReply callFunction(const DatabaseSettings& settings, const QString& name, const QStringList& keys,
                       const QByteArray& body, const CallOptions& options) {
    PGconn* c = connection(settings);
    if (!c)
        return unreachable();

    // The transaction's setup and the function's signature in one round trip: the role's stored
    // settings (read as the login role: the catalog of role settings is no business of the API role),
    // the role, the request as the REST layer shows it to the database, the function's arguments.
    const QByteArray claims = QJsonDocument(QJsonObject{{u"role"_qs, QString::fromUtf8(settings.role)}})
                                  .toJson(QJsonDocument::Compact);
    const QList<Statement> setup{
        {"BEGIN", {}},
        {roleSettingsSql, {settings.role}, "ostrel_role_settings"},
        {"SET LOCAL ROLE " + quoteIdentifier(QString::fromUtf8(settings.role)), {}},
        {requestSql, {options.requestHeaders, options.method, options.path, claims}, "ostrel_request"},
        {lookupSql, {settings.schema.toUtf8(), name.toUtf8()}, "ostrel_lookup"},
    };
    std::vector<Result> results = runPipeline(c, setup);
    if (PQstatus(c) != CONNECTION_OK) {
        // The server closed this idle connection (restart, administrator): nothing was committed, so
        // one fresh connection may take the call.
        threadConnection.reset();
        c = connection(settings);
        if (!c)
            return unreachable();
        results = runPipeline(c, setup);
    }
    if (results.size() != size_t(setup.size())) {
        HttpReply e = errorReply(nullptr, c);
        rollback(c);
        return e;
    }
    for (const Result& r : results) {
        if (!ok(r.get())) {
            HttpReply e = errorReply(r.get(), c);
            rollback(c);
            return e;
        }
    }
    const PGresult* lookup = results.back().get();
    QList<RpcFunction> candidates;
    for (int i = 0; i < PQntuples(lookup); ++i) {
        if (auto f = functionFromCatalog(settings.schema, QByteArray(PQgetvalue(lookup, i, 0))))
            candidates.append(*f);
    }
    const std::optional<RpcFunction> function = matchFunction(candidates, keys);
    if (!function) {
        rollback(c);
        return functionNotFound(settings.schema, name, keys);
    }

    // The call with the status a function may choose for itself (a refusal that must not roll back
    // what it recorded) read in the same statement, after it (the fence keeps the call a subquery that
    // runs first; a WITH query would store a large reply in a temporary file), as the REST layer reads
    // it; and the commit sent with it: the line's lock a call takes is held for no further round trip.
    const QByteArray call = callStatement(*function, keys, options.firstOfArray);
    const QList<Statement> run{
        {"SELECT _c.*, pg_catalog.current_setting('response.status', true) FROM (" + call +
             " OFFSET 0) AS _c",
         callTakesBody(*function, keys) ? QList<QByteArray>{body} : QList<QByteArray>{}},
        {"COMMIT", {}},
        {outboxSql, {}, "ostrel_outbox"},
    };
    results = runPipeline(c, run);
    if (results.size() != size_t(run.size())) {
        HttpReply e = errorReply(nullptr, c);
        rollback(c);
        return e;
    }
    const PGresult* r = results.at(0).get();
    if (!ok(r)) {
        HttpReply e = errorReply(r, c);
        rollback(c);
        return e;
    }
    if (!ok(results.at(1).get())) {
        HttpReply e = errorReply(results.at(1).get(), c);
        rollback(c);
        return e;
    }
    if (!ok(results.at(2).get())) {
        // The call is committed: its answer stands, as a message that cannot go out never fails the
        // change that sent it.
        qWarning("ostrel-service: realtime messages of a call not sent: %s",
                 PQresultErrorMessage(results.at(2).get()));
    }
    HttpReply reply;
    const int statusColumn = PQnfields(r) - 1;
    qint64 rows = 1;
    if (function->returnsSet && PQntuples(r) == 1 && statusColumn == 2)
        rows = QByteArray(PQgetvalue(r, 0, 1)).toLongLong();
    reply.headers.emplace_back("Content-Range", contentRange(rows, options.countTotal));
    if (function->returnsVoid) {
        reply.status = 204;
    } else if (PQntuples(r) == 0 || PQgetisnull(r, 0, 0)) {
        reply.body = "null";
    } else {
        reply.body = QByteArray(PQgetvalue(r, 0, 0), PQgetlength(r, 0, 0));
    }
    if (PQntuples(r) == 1 && !PQgetisnull(r, 0, statusColumn)) {
        if (auto s = responseStatus(QByteArray(PQgetvalue(r, 0, statusColumn))))
            reply.status = *s;
    }
    if (reply.status == 204)
        reply.body.clear();
    return reply;
}

} // namespace ostrel::gateway
