// Requests to the hosted service: the configuration check, the envelope, status and message.

#include "core/serviceclient.h"

#include "core/error.h"
#include "core/jsonread.h"
#include "core/limits.h"
#include "core/log.h"

namespace {
QUrl procedureUrl(QUrl base, QLatin1StringView procedure) {
    QString path = base.path();
    if (!path.endsWith(u'/'))
        path += u'/';
    base.setPath(path + QStringLiteral("rest/v1/rpc/") + procedure);
    return base;
}

QList<std::pair<QByteArray, QByteArray>> serviceHeaders(const CloudConfiguration& config) {
    return {{"apikey", config.publishableKey.toUtf8()}, {"Content-Type", "application/json"}};
}

// The description of a failed reply: the service's own `message` when the body is an object
// carrying one as a string.
QString replyMessage(const QByteArray& body) {
    try {
        simdjson::dom::parser parser;
        const auto o = OstrelJsonRead::asObject(OstrelJsonRead::parse(parser, body), "reply");
        std::string_view message;
        simdjson::dom::element e;
        if (!o.at_key("message").get(e) && !e.get_string().get(message))
            return QString::fromUtf8(message.data(), qsizetype(message.size()));
    } catch (const OstrelError& e) {
        // Not an object with a message: the general line below.
        qCDebug(lcSync).noquote() << "reply without a message:" << e.description;
    }
    return QStringLiteral("Ostrel service is unavailable. Your local items are safe.");
}

// A 401 from the service's gateway about the publishable key, not about this device's token.
std::optional<OstrelError> keyRefusal(int status, const QByteArray& body) {
    if (status != 401)
        return std::nullopt;
    const QString message = replyMessage(body);
    if (!message.contains(QStringLiteral("API key"), Qt::CaseInsensitive))
        return std::nullopt;
    return OstrelError(OstrelError::configurationDomain, status,
                       message + QStringLiteral(" — the service refused the publishable key; check the "
                                                "publishableKey setting (OSTREL_PUBLISHABLE_KEY)."));
}

JsonObject envelope(const QString& token, const QString& action, JsonObject data) {
    JsonObject o;
    o.append({QStringLiteral("p_token"), JsonValue(token)});
    o.append({QStringLiteral("p_action"), JsonValue(action)});
    o.append({QStringLiteral("p_data"), JsonValue(std::move(data))});
    return o;
}
} // namespace

ServiceClient::ServiceClient(Transport transport, QString serviceDomain, QObject* owner)
    : m_transport(std::move(transport)), m_domain(std::move(serviceDomain)), m_owner(owner) {}

void ServiceClient::checkConfiguration(const CloudConfiguration& config, const QString& domain) {
    const QUrl& url = config.url;
    const QString host = url.host();
    const bool ok = url.scheme() == u"https" && !host.isEmpty() && !domain.isEmpty() &&
                    host.endsWith(u'.' + domain) && url.userName().isEmpty() && url.password().isEmpty() &&
                    !url.hasQuery() && !url.hasFragment() && (url.path().isEmpty() || url.path() == u"/") &&
                    config.token.size() >= 64;
    if (!ok)
        throw OstrelError::file(OstrelError::fileReadCorrupt);
}

// Awaits the transport; a reply that arrives after the owner is gone ends the coroutine chain.
QCoro::Task<HttpReply> ServiceClient::send(HttpRequest request) {
    const QPointer<QObject> owner = m_owner;
    const Transport transport = m_transport; // `this` may be gone when the reply arrives
    std::optional<HttpReply> reply;
    try {
        reply = co_await transport(std::move(request));
    } catch (const OstrelError&) {
        if (!owner)
            throw ServiceClientGone{};
        throw;
    }
    if (!owner)
        throw ServiceClientGone{};
    co_return std::move(*reply);
}

QCoro::Task<QByteArray> ServiceClient::callRaw(QString action, JsonObject body, CloudConfiguration config,
                                               bool emptyResult) {
    checkConfiguration(config, m_domain);

    HttpRequest request;
    // An item comes through the set-returning function: the REST layer hands a set on as it is, while
    // it reads a single result back through the database's json parser, which cannot carry U+0000
    // and costs a second pass over a large item.
    request.url =
        procedureUrl(config.url, action == u"ostrel_fetch_item" ? QLatin1StringView("ostrel_public_items")
                                                                : QLatin1StringView("ostrel_public"));
    request.timeoutSeconds = 180;
    request.headers = serviceHeaders(config);
    // The token comes from the configuration only, never from a caller's body.
    body.removeIf([](const JsonMember& m) { return m.first == u"p_token"; });
    request.body = JsonValue(envelope(config.token, action, std::move(body))).toJson();
    if (request.body.size() > OstrelLimits::requestBytes)
        throw OstrelError(
            OstrelError::serviceDomain, 48,
            QStringLiteral("This item’s encoded transfer exceeds 48 MB. It remains saved on this "
                           "device."));

    HttpReply reply = co_await send(std::move(request));
    const int status = reply.status.value_or(0);
    if (reply.status && status >= 200 && status <= 299)
        co_return emptyResult ? QByteArray() : std::move(reply.body);
    if (auto refusal = keyRefusal(status, reply.body))
        throw *refusal;
    throw OstrelError(OstrelError::serviceDomain, status, replyMessage(reply.body));
}

QCoro::Task<OstrelRegistration> ServiceClient::registerDevice(CloudConfiguration config, QString name) {
    checkConfiguration(config, m_domain);
    HttpRequest request;
    request.url = procedureUrl(config.url, QLatin1StringView("ostrel_public_create"));
    request.timeoutSeconds = 60;
    request.headers = serviceHeaders(config);
    JsonObject body;
    body.append({QStringLiteral("p_token"), JsonValue(config.token)});
    body.append({QStringLiteral("p_name"), JsonValue(name)});
    request.body = JsonValue(std::move(body)).toJson();
    const HttpReply reply = co_await send(std::move(request));
    const int status = reply.status.value_or(0);
    if (!reply.status || status < 200 || status > 299) {
        if (auto refusal = keyRefusal(status, reply.body))
            throw *refusal;
        // The service limits new devices per network: "check your connection" would send the user
        // the wrong way, so its own words say when to try again.
        if (status == 429)
            throw OstrelError(OstrelError::serviceDomain, status, replyMessage(reply.body));
        throw OstrelError(OstrelError::serviceDomain, status,
                          QStringLiteral("Could not start Ostrel. Check your connection and try again."));
    }
    co_return OstrelRegistration::fromJson(reply.body);
}
