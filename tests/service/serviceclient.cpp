/*
 * Gives the tests blocking access to the service over HTTPS and to its database through libpq.
 * Service calls are built as JSON, sent through post or request, and waited for in a local event
 * loop, so they read as plain sequential code. Database statements all pass through one function
 * that leaves its outcome in lastError, which the next statement overwrites.
 */
#include "serviceclient.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QTimer>
#include <libpq-fe.h>

// Reads all four variables before deciding, so one message names everything that is missing. A
// variable set to an empty value counts as missing, and problem must point to a string.
std::optional<ServiceEnvironment> ServiceEnvironment::fromEnvironment(QString* problem) {
    ServiceEnvironment env;
    QStringList missing;
    const auto read = [&](const char* name) {
        const QByteArray v = qgetenv(name);
        if (v.isEmpty())
            missing << QString::fromLatin1(name);
        return v;
    };
    env.url = QUrl(QString::fromUtf8(read("OSTREL_SERVICE_URL")));
    env.publishableKey = read("OSTREL_PUBLISHABLE_KEY");
    env.caFile = QString::fromUtf8(read("OSTREL_CA_FILE"));
    env.databaseUrl = read("OSTREL_DATABASE_URL");
    if (!missing.isEmpty()) {
        *problem = QStringLiteral("%1 not set: start the local service first "
                                  "(scripts/service start && eval \"$(scripts/service env)\")")
                       .arg(missing.join(u", "));
        return std::nullopt;
    }
    return env;
}

// A body of true becomes [true] and yields true. An empty body becomes an empty array and yields
// Undefined, as does text that isn't valid JSON, so object() and array() then come out empty.
QJsonValue Reply::json() const {
    // Wrapped so that bare values (true, null, numbers) parse as well.
    const QJsonDocument d = QJsonDocument::fromJson("[" + body + "]");
    if (!d.isArray() || d.array().size() != 1)
        return QJsonValue(QJsonValue::Undefined);
    return d.array().at(0);
}

ServiceClient::ServiceClient(const ServiceEnvironment& env)
    : m_env(env), m_tls(QSslConfiguration::defaultConfiguration()), m_nam(new QNetworkAccessManager) {
    QFile ca(env.caFile);
    // The local CA is added to the default ones rather than replacing them. If the file can't be
    // opened, the defaults alone apply.
    if (ca.open(QIODevice::ReadOnly))
        m_tls.addCaCertificates(QSslCertificate::fromData(ca.readAll(), QSsl::Pem));
}

ServiceClient::~ServiceClient() = default;

namespace {
// Waits for the reply and collects status, body and any network error.
Reply finished(QNetworkReply* reply) {
    // The local loop lets the network code run until the reply is finished, so this also works in
    // a thread that has no event loop of its own running.
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    Reply out;
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.body = reply->readAll();
    // Qt reports an error for HTTP statuses such as 404 as well. Those already have a status and
    // body, so the text is kept only when no HTTP answer came and the status is 0.
    if (reply->error() != QNetworkReply::NoError && out.status == 0)
        out.networkError = reply->errorString();
    reply->deleteLater();
    return out;
}
} // namespace

// Unlike post, this takes any method and path, and it always sends the key and the JSON content
// type.
Reply ServiceClient::request(const QByteArray& method, const QString& path, const QByteArray& body) {
    QUrl url = m_env.url;
    url.setPath(path);
    QNetworkRequest req(url);
    req.setSslConfiguration(m_tls);
    req.setRawHeader("apikey", m_env.publishableKey);
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // Three minutes without any transfer aborts the request. An aborted reply still emits
    // finished, so the waiting loop ends.
    req.setTransferTimeout(180000);
    return finished(m_nam->sendCustomRequest(req, method, body));
}

Reply ServiceClient::post(const QString& function, const QByteArray& body, std::optional<QByteArray> apikey,
                          const QByteArray& contentType) {
    QUrl url = m_env.url;
    url.setPath(QStringLiteral("/rest/v1/rpc/") + function);
    QNetworkRequest req(url);
    req.setSslConfiguration(m_tls);
    if (apikey)
        req.setRawHeader("apikey", *apikey);
    // An empty content type means none is set here.
    if (!contentType.isEmpty())
        req.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    req.setTransferTimeout(180000);
    return finished(m_nam->post(req, body));
}

Reply ServiceClient::create(const QString& token, const QString& name) {
    QJsonObject o{{u"p_token"_qs, token}, {u"p_name"_qs, name}};
    return post(QStringLiteral("ostrel_public_create"), QJsonDocument(o).toJson(QJsonDocument::Compact),
                m_env.publishableKey);
}

// All actions go through one service function; the action's name and its data travel inside the
// body.
Reply ServiceClient::call(const QString& token, const QString& action, const QJsonObject& data) {
    QJsonObject o{{u"p_token"_qs, token}, {u"p_action"_qs, action}, {u"p_data"_qs, data}};
    return post(QStringLiteral("ostrel_public"), QJsonDocument(o).toJson(QJsonDocument::Compact),
                m_env.publishableKey);
}

QString ServiceClient::newToken() {
    // Eight 32-bit words are 32 bytes, and two hex digits for each byte make 64 characters.
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
}

QString ServiceClient::wrongCode() {
    // 32 characters, without I, O, 0 and 1. Ten draws give 32^10, or 2^50, possible codes, so
    // hitting a real one is very unlikely.
    const QString alphabet = QStringLiteral("ABCDEFGHJKLMNPQRSTUVWXYZ23456789");
    QString code;
    for (int i = 0; i < 10; ++i)
        code += alphabet.at(int(QRandomGenerator::global()->bounded(alphabet.size())));
    return code;
}

ServiceClient::Device ServiceClient::registerDevice(const QString& name) {
    Device d{newToken(), {}};
    const Reply r = create(d.token, name);
    if (r.status != 200)
        qFatal("registration failed: %d %s", r.status, r.body.constData());
    d.id = r.object().value(u"id").toString();
    return d;
}

// Blocks until the attempt is over. libpq hands back a connection object even after a failed
// attempt, so check isOpen() first; the destructor has to release it in either case.
AdminDatabase::AdminDatabase(const QByteArray& url) : m_conn(PQconnectdb(url.constData())) {}

AdminDatabase::~AdminDatabase() {
    PQfinish(m_conn);
}

bool AdminDatabase::isOpen() const {
    return PQstatus(m_conn) == CONNECTION_OK;
}

QString AdminDatabase::error() const {
    return QString::fromUtf8(PQerrorMessage(m_conn));
}

QString AdminDatabase::value(const QByteArray& sql, const QList<QByteArray>& params) {
    // Holds only pointers into params, which outlive the call. The values go as zero-terminated
    // text with types left to the server, and an empty parameter arrives as an empty string, not
    // as NULL.
    std::vector<const char*> values;
    for (const QByteArray& p : params)
        values.push_back(p.constData());
    PGresult* r = PQexecParams(m_conn, sql.constData(), int(values.size()), nullptr, values.data(), nullptr,
                               nullptr, 0);
    QString out;
    const ExecStatusType s = PQresultStatus(r);
    if (s == PGRES_TUPLES_OK || s == PGRES_COMMAND_OK) {
        lastError.clear();
        // A NULL in the first column also comes out as an empty string, just like no row at all.
        if (PQntuples(r) > 0 && PQnfields(r) > 0)
            out = QString::fromUtf8(PQgetvalue(r, 0, 0));
    } else {
        // The SQLSTATE comes first, so a duplicate key starts with 23505. The space between the
        // parts keeps lastError from being empty after a failure, which exec relies on.
        lastError = QString::fromUtf8(PQresultErrorField(r, PG_DIAG_SQLSTATE)) + u' ' +
                    QString::fromUtf8(PQresultErrorMessage(r)).trimmed();
    }
    // Frees the result's memory; the text was copied into out before this.
    PQclear(r);
    return out;
}

// Succeeds for statements with or without rows, since value clears lastError for both.
bool AdminDatabase::exec(const QByteArray& sql, const QList<QByteArray>& params) {
    value(sql, params);
    return lastError.isEmpty();
}
