#pragma once

#include <QByteArray>
#include <QList>
#include <QSslConfiguration>
#include <QUrl>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>
#include <utility>

// One HTTP request to the service. The only path to the network for the line.
struct HttpRequest {
    QUrl url;
    QByteArray method = "POST";
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int timeoutSeconds = 60;
};

struct HttpReply {
    std::optional<int> status; // absent when the response is not an HTTP response
    QByteArray body;
};

// Fails (throws OstrelError) on transport failures: no network, time-out, TLS, cancellation.
using Transport = std::function<QCoro::Task<HttpReply>(HttpRequest)>;

// QNetworkAccessManager, with the extra CA certificates in `caFile` (the caFile setting; empty:
// the system's only).
Transport defaultTransport(const QString& caFile);
// The TLS settings of every connection to the service: the system's trusted certificates plus the
// ones in `caFile` (the caFile setting); none when `caFile` is empty (the defaults apply). Throws
// OstrelError when `caFile` holds no certificate.
std::optional<QSslConfiguration> serviceTlsConfiguration(const QString& caFile);
