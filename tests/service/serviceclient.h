// Talks to the running local service the way the apps do: HTTPS with the local CA, the apikey header,
// JSON bodies. Also opens the administration connection for looking into the database.
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

struct pg_conn;

struct ServiceEnvironment {
    QUrl url;
    QByteArray publishableKey;
    QString caFile;
    QByteArray databaseUrl;

    // Reads OSTREL_SERVICE_URL, OSTREL_PUBLISHABLE_KEY, OSTREL_CA_FILE and OSTREL_DATABASE_URL; on failure
    // `problem` says which is missing and how to get it.
    static std::optional<ServiceEnvironment> fromEnvironment(QString* problem);
};

struct Reply {
    int status = 0;
    QByteArray body;
    QString networkError;

    QJsonValue json() const;
    QJsonObject object() const { return json().toObject(); }
    QJsonArray array() const { return json().toArray(); }
    QString message() const { return object().value(u"message").toString(); }
};

class ServiceClient {
public:
    explicit ServiceClient(const ServiceEnvironment& env);
    ~ServiceClient();

    // A raw POST to /rest/v1/rpc/<function>. apikey nullopt sends no apikey header.
    Reply post(const QString& function, const QByteArray& body, std::optional<QByteArray> apikey = {},
               const QByteArray& contentType = "application/json");
    Reply request(const QByteArray& method, const QString& path, const QByteArray& body);

    Reply create(const QString& token, const QString& name);
    Reply call(const QString& token, const QString& action, const QJsonObject& data = {});

    // A registered device: its token and the id the service gave it.
    struct Device {
        QString token;
        QString id;
    };
    // Registers a new device; a refusal ends the program, since nothing after it could run.
    Device registerDevice(const QString& name = QStringLiteral("Mac"));

    const QByteArray& key() const { return m_env.publishableKey; }

    static QString newToken(); // 64 lower-case hex characters from the system's secure source
    // A well-formed pairing code nobody made: fresh each time, since the service also limits failures
    // per code.
    static QString wrongCode();

private:
    ServiceEnvironment m_env;
    QSslConfiguration m_tls;
    std::unique_ptr<QNetworkAccessManager> m_nam;
};

// The administration connection (OSTREL_DATABASE_URL).
class AdminDatabase {
public:
    explicit AdminDatabase(const QByteArray& url);
    ~AdminDatabase();
    bool isOpen() const;
    QString error() const;
    // First column of the first row as text (empty for no row); errors go to lastError.
    QString value(const QByteArray& sql, const QList<QByteArray>& params = {});
    bool exec(const QByteArray& sql, const QList<QByteArray>& params = {});
    QString lastError;

private:
    pg_conn* m_conn = nullptr;
};
