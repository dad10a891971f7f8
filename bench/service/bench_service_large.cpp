// Large items under the API role's statement timeout (anon: 3 s by default on the hosted platform, which
// scripts/service gives the local cluster; the migrations raise it to 10 s): the largest item the apps
// send (32,000,000 bytes of image, about 43 MB of JSON) and 32,000,000 bytes of text, put and fetched;
// and four 8,000,000-byte puts on one line at once, each waiting for the line's lock. Statement times
// are measured on the database under the role's own settings, exactly as the gateway runs the call;
// round trips through the gateway are printed beside them. The ratios compare against the default 3 s.
#include "serviceclient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QThread>
#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr double limitSeconds = 3.0; // the platform's default, which the ratios compare against
constexpr qint64 largestContent = 32'000'000;
constexpr qint64 lockedContent = 8'000'000;
constexpr int lockedPuts = 4;

QByteArray randomBytes(qint64 n) {
    QByteArray out(n, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(out.data()), int(n / 4));
    return out;
}

QString newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QByteArray putBody(const QString& token, const QString& id, const QByteArray& textJson,
                   const QByteArray& image) {
    QByteArray b = "{\"p_token\":\"" + token.toUtf8() +
                   "\",\"p_action\":\"ostrel_put\",\"p_data\":{\"p_item\":{\"id\":\"" + id.toUtf8() +
                   "\",\"text\":\"" + textJson +
                   "\",\"created\":787654321.5,\"device\":\"Mac\",\"uploaded\":false,\"receivedBy\":[]";
    if (!image.isEmpty())
        b += ",\"image\":\"" + image + '"';
    return b + "},\"generation\":0}}";
}

QByteArray fetchBody(const QString& token, const QString& id) {
    return "{\"p_token\":\"" + token.toUtf8() +
           "\",\"p_action\":\"ostrel_fetch_item\",\"p_data\":{\"p_id\":\"" + id.toUtf8() + "\"}}";
}

struct Outcome {
    double seconds = 0;
    QString error; // SQLSTATE and message, or the HTTP status and body
};

// One call as the gateway makes it, in its own transaction as anon with anon's stored settings (or
// without them, to store an item whatever the time it takes).
Outcome statement(AdminDatabase& db, const QByteArray& call, const QByteArray& body,
                  bool roleSettings = true) {
    Outcome o;
    db.exec("begin");
    if (roleSettings)
        db.exec("select pg_catalog.set_config(pg_catalog.split_part(s, '=', 1), "
                "pg_catalog.substr(s, pg_catalog.strpos(s, '=') + 1), true)"
                " from pg_catalog.pg_db_role_setting d join pg_catalog.pg_roles r on r.oid = d.setrole,"
                " pg_catalog.unnest(d.setconfig) s where r.rolname = 'anon' and d.setdatabase in (0,"
                " (select oid from pg_catalog.pg_database where datname = pg_catalog.current_database()))"
                " order by d.setdatabase");
    db.exec("set local role anon");
    QElapsedTimer t;
    t.start();
    db.value(call, {body});
    if (db.lastError.isEmpty())
        db.exec("commit"); // the commit (its WAL flush) belongs to the call
    o.seconds = t.nsecsElapsed() / 1e9;
    o.error = db.lastError;
    if (!o.error.isEmpty())
        db.exec("rollback");
    return o;
}

// The gateway's statements: the REST layer's call, with the status a function may set read after it.
const QByteArray putCall = "SELECT _c.*, pg_catalog.current_setting('response.status', true) FROM ("
                           "SELECT coalesce(pg_catalog.json_agg(_r) -> 0, 'null')::pg_catalog.text FROM "
                           "public.ostrel_public($1::pg_catalog.json) AS _r OFFSET 0) AS _c";
const QByteArray fetchCall =
    "SELECT _c.*, pg_catalog.current_setting('response.status', true) FROM ("
    "SELECT coalesce(pg_catalog.json_agg(_r), '[]')::pg_catalog.text, pg_catalog.count(*) "
    "FROM public.ostrel_public_items($1::pg_catalog.json) AS _r OFFSET 0) AS _c";

Outcome roundTrip(ServiceClient& client, const QString& function, const QByteArray& body) {
    QElapsedTimer t;
    t.start();
    const Reply r = client.post(function, body, client.key());
    Outcome o;
    o.seconds = t.nsecsElapsed() / 1e9;
    if (r.status != 200)
        o.error = QString::number(r.status) + u' ' + QString::fromUtf8(r.body.left(200)) + r.networkError;
    return o;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void print(const char* what, const Outcome& o) {
    std::printf("%-52s %6.2f s%s%s\n", what, o.seconds,
                o.error.isEmpty() ? "" : "  FAILED: ", qPrintable(o.error));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString problem;
    const auto env = ServiceEnvironment::fromEnvironment(&problem);
    if (!env) {
        std::fprintf(stderr, "bench_service_large: %s\n", qPrintable(problem));
        return 1;
    }
    AdminDatabase db(env->databaseUrl);
    if (!db.isOpen()) {
        std::fprintf(stderr, "bench_service_large: %s\n", qPrintable(db.error()));
        return 1;
    }
    std::printf("anon's settings: %s\n",
                qPrintable(db.value("select string_agg(s, ' ') from pg_db_role_setting d join pg_roles r on "
                                    "r.oid = d.setrole, unnest(setconfig) s where r.rolname = 'anon'")));
    ServiceClient client(*env);
    const QString token = ServiceClient::newToken();
    if (client.create(token, QStringLiteral("Mac")).status != 200) {
        std::fprintf(stderr, "bench_service_large: registration failed\n");
        return 1;
    }
    bool failed = false;

    // The largest item: an image of 32,000,000 bytes. Three statements and three round trips, alternating.
    const QByteArray image = randomBytes(largestContent).toBase64();
    std::vector<double> largest;
    QString lastId;
    for (int i = 0; i < 3; ++i) {
        lastId = newId();
        const Outcome s = statement(db, putCall, putBody(token, lastId, "x", image));
        print("put 32,000,000-byte image, statement", s);
        const Outcome r =
            roundTrip(client, QStringLiteral("ostrel_public"), putBody(token, newId(), "x", image));
        print("put 32,000,000-byte image, through the gateway", r);
        failed |= !s.error.isEmpty() || !r.error.isEmpty();
        largest.push_back(
            std::max(s.seconds, s.error.isEmpty() ? 0.0 : limitSeconds)); // cancelled: at least the limit
    }
    // A stored copy to fetch, even when every put above was cancelled.
    lastId = newId();
    const Outcome stored = statement(db, putCall, putBody(token, lastId, "x", image), false);
    print("put it once more without the time limit, statement", stored);
    const Outcome fetched = statement(db, fetchCall, fetchBody(token, lastId));
    print("fetch it (ostrel_public_items), statement", fetched);
    print("fetch it, through the gateway",
          roundTrip(client, QStringLiteral("ostrel_public_items"), fetchBody(token, lastId)));
    failed |= !fetched.error.isEmpty();

    // 32,000,000 bytes of text.
    const QByteArray text =
        QByteArray("lorem ipsum dolor sit amet ").repeated(largestContent / 27 + 1).left(largestContent);
    const Outcome textPut = statement(db, putCall, putBody(token, newId(), text, {}));
    print("put 32,000,000 bytes of text, statement", textPut);
    failed |= !textPut.error.isEmpty();

    const QByteArray eight = randomBytes(lockedContent).toBase64();
    const Outcome alone = statement(db, putCall, putBody(token, newId(), "x", eight));
    print("put 8,000,000-byte image alone, statement", alone);
    failed |= !alone.error.isEmpty();

    // Four 8,000,000-byte puts on one line at once, through the gateway: all but the first wait for the
    // line's lock inside their statement.
    std::vector<Outcome> locked(lockedPuts);
    std::vector<QThread*> threads;
    for (int i = 0; i < lockedPuts; ++i)
        threads.push_back(QThread::create([&, i] {
            ServiceClient own(*env);
            locked[size_t(i)] =
                roundTrip(own, QStringLiteral("ostrel_public"), putBody(token, newId(), "x", eight));
        }));
    for (QThread* t : threads)
        t->start();
    double slowest = 0;
    for (size_t i = 0; i < threads.size(); ++i) {
        threads[i]->wait();
        delete threads[i];
        print("put 8,000,000-byte image, one of four at once", locked[i]);
        failed |= !locked[i].error.isEmpty();
        slowest = std::max(slowest, locked[i].seconds);
    }

    std::printf("ratio put-32mb-vs-3s: %.2f\n", limitSeconds / median(largest));
    std::printf("ratio put-8mb-x4-locked-vs-3s: %.2f\n", limitSeconds / slowest);
    // The benchmark's line and its few hundred megabytes go, so that runs do not pile up in the database.
    if (client.call(token, QStringLiteral("reset")).status != 200)
        std::fprintf(stderr, "bench_service_large: the benchmark's line could not be reset\n");
    return failed ? 2 : 0;
}
