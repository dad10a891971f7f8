// The default way to the service: one QNetworkAccessManager per transport, the system's trusted
// certificates plus the ones named by the caFile setting.

#include "core/transport.h"

#include "core/error.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <memory>
#include <qcoro/qcoronetworkreply.h>

namespace {
struct ReplyDeleter {
    void operator()(QNetworkReply* r) const { r->deleteLater(); }
};

struct Client {
    QString caFile;
    std::unique_ptr<QNetworkAccessManager> manager;
    std::optional<QSslConfiguration> tls;
    std::optional<OstrelError> tlsProblem;

    void prepare() {
        if (manager)
            return;
        manager = std::make_unique<QNetworkAccessManager>();
        try {
            tls = serviceTlsConfiguration(caFile);
        } catch (const OstrelError& e) {
            tlsProblem = e; // said at each request
        }
    }
};
} // namespace

std::optional<QSslConfiguration> serviceTlsConfiguration(const QString& caFile) {
    if (caFile.isEmpty())
        return std::nullopt;
    const QList<QSslCertificate> extra = QSslCertificate::fromPath(caFile, QSsl::Pem);
    if (extra.isEmpty())
        throw OstrelError::file(OstrelError::fileReadUnknown,
                                QStringLiteral("No certificate could be read from %1 (the OSTREL_CA_FILE "
                                               "setting, caFile in settings.ini).")
                                    .arg(caFile));
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.addCaCertificates(extra);
    return conf;
}

namespace {
// A free coroutine taking everything by value: the transport object may be gone before the reply
// arrives, the client it uses may not.
QCoro::Task<HttpReply> send(std::shared_ptr<Client> client, HttpRequest request) {
    client->prepare();
    if (client->tlsProblem)
        throw *client->tlsProblem;

    QNetworkRequest req(request.url);
    for (const auto& [name, value] : request.headers)
        req.setRawHeader(name, value);
    req.setTransferTimeout(request.timeoutSeconds * 1000);
    // The device token travels in the body: never replay it to a host that was not checked.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (client->tls)
        req.setSslConfiguration(*client->tls);

    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(
        client->manager->sendCustomRequest(req, request.method, request.body));
    co_await reply.get();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid())
        co_return HttpReply{status.toInt(), reply->readAll()};
    if (reply->error() == QNetworkReply::SslHandshakeFailedError)
        throw OstrelError(QStringLiteral("QNetworkReply"), int(reply->error()),
                          reply->errorString() +
                              QStringLiteral(" — the service's certificate is not trusted here. If its CA is "
                                             "your own (as the local service's is), give the CA's PEM file "
                                             "as OSTREL_CA_FILE (caFile in settings.ini)."));
    if (reply->error() != QNetworkReply::NoError)
        throw OstrelError(QStringLiteral("QNetworkReply"), int(reply->error()), reply->errorString());
    co_return HttpReply{std::nullopt, reply->readAll()};
}
} // namespace

Transport defaultTransport(const QString& caFile) {
    auto client = std::make_shared<Client>();
    client->caFile = caFile;
    return [client](HttpRequest request) { return send(client, std::move(request)); };
}
