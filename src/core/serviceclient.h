#pragma once

#include "core/json.h"
#include "core/records.h"
#include "core/transport.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>
#include <type_traits>

// Thrown into a request's coroutine when the object that owns the client was destroyed while the
// request was out: nothing after the await may touch it. Only the owner's outermost loop catches it.
struct ServiceClientGone {};

// The way to the hosted service: the configuration check, the request envelope and the two
// procedures. Holds no state of the line; the caller hands in the configuration.
class ServiceClient {
public:
    // `owner` outlives every use of this client; a reply arriving after it is gone ends in
    // ServiceClientGone.
    // Requests go only to hosts under `serviceDomain` (the serviceDomain setting).
    ServiceClient(Transport transport, QString serviceDomain, QObject* owner);

    // Throws OstrelError (file domain, 259) unless the URL is https on a host under `domain`,
    // without credentials, query, fragment or path, and the token is long enough. The token goes
    // only to a host that passed this check, whoever calls.
    static void checkConfiguration(const CloudConfiguration& config, const QString& domain);

    // One management or sync action through "ostrel_public" ("ostrel_public_items" for a fetch), its
    // reply decoded as Reply. Throws
    // OstrelError: the service's status and message, 48 for an oversized request, 259 for a bad
    // configuration, or the transport's own failure.
    template <typename Reply>
    QCoro::Task<Reply> call(const QString& action, JsonObject body, const CloudConfiguration& config) {
        QByteArray replyBody =
            co_await callRaw(action, std::move(body), config, std::is_same_v<Reply, EmptyResult>);
        co_return Reply::fromJson(replyBody);
    }

    // Registers this installation under `name` through "ostrel_public_create".
    QCoro::Task<OstrelRegistration> registerDevice(CloudConfiguration config, QString name);

private:
    QCoro::Task<QByteArray> callRaw(QString action, JsonObject body, CloudConfiguration config,
                                    bool emptyResult);
    QCoro::Task<HttpReply> send(HttpRequest request);

    const Transport m_transport;
    const QString m_domain;
    const QPointer<QObject> m_owner;
};
