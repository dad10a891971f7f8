// A small client of the realtime websocket for tests: Qt's own websocket over TLS with the local CA,
// speaking the Phoenix channel messages as the platform's JavaScript client writes them.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QUrl>
#include <QWebSocket>
#include <functional>
#include <optional>

class RealtimeTestClient {
public:
    // url: the service's https URL; the socket goes to wss://…/realtime/v1/websocket?apikey=…&vsn=1.0.0.
    RealtimeTestClient(const QUrl& service, const QByteArray& apikey, const QString& caFile);

    // Opens the socket; false when it did not open within the time (closeCode() then says why).
    bool open(int timeoutMs = 10000);
    bool isOpen() const;
    // Sends one message object as text; returns its ref.
    QString push(const QString& topic, const QString& event, const QJsonObject& payload,
                 const QString& joinRef = {});
    // Joins realtime:<topic> as supabase-js does; true when the reply is status ok.
    bool join(const QString& topic, int timeoutMs = 10000);
    bool heartbeat(int timeoutMs = 10000);

    // The next message received (already received ones first) that `wanted` accepts, within the time.
    std::optional<QJsonObject> waitFor(const std::function<bool(const QJsonObject&)>& wanted, int timeoutMs);
    // The `changed` broadcast on realtime:<topic> whose revision is `revision` (any when empty).
    std::optional<QJsonObject> waitForChange(const QString& topic, const QString& revision,
                                             int timeoutMs = 10000);
    // Every message received so far and not yet taken by waitFor.
    QList<QJsonObject> received() const { return m_messages; }
    // Whether the server closed the socket within the time.
    bool closedWithin(int timeoutMs);
    QWebSocketProtocol::CloseCode closeCode() const { return m_socket.closeCode(); }
    QWebSocket& socket() { return m_socket; }

private:
    QUrl m_url;
    QByteArray m_apikey;
    QWebSocket m_socket;
    QList<QJsonObject> m_messages;
    int m_ref = 0;
};
