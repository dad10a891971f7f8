#pragma once

// A small stand-in for the service's realtime socket (plain ws on loopback), speaking the frames the
// contract fixes: joins are answered ok (or refused), heartbeats answered (unless told to stay
// silent), leaves answered; broadcast() sends "changed" to the sockets joined to a topic. It records
// every frame it receives, for tests to check what the client sent.

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>
#include <memory>

class FakeRealtime : public QObject {
public:
    struct Received {
        QWebSocket* socket;
        QJsonObject frame;
    };

    explicit FakeRealtime(quint16 port = 0) { listen(port); }
    // The sockets go before the lists their signals update.
    ~FakeRealtime() override {
        for (QWebSocket* s : std::as_const(m_sockets)) {
            s->disconnect(this);
            delete s;
        }
    }

    bool listen(quint16 port) {
        m_server = std::make_unique<QWebSocketServer>(QStringLiteral("fake realtime"),
                                                      QWebSocketServer::NonSecureMode);
        connect(m_server.get(), &QWebSocketServer::newConnection, this, &FakeRealtime::accept);
        if (!m_server->listen(QHostAddress::LocalHost, port))
            return false;
        m_port = m_server->serverPort();
        return true;
    }
    // Stops listening and closes every socket (the service went away).
    void shutDown() {
        dropAll();
        m_server.reset();
    }
    // The port it listens on (or did, before shutDown()).
    quint16 port() const { return m_port; }
    QUrl url(const QString& key = QStringLiteral("key")) const {
        return QUrl(QStringLiteral("ws://127.0.0.1:%1/realtime/v1/websocket?apikey=%2&vsn=1.0.0")
                        .arg(m_port)
                        .arg(key));
    }

    void broadcast(const QString& topic, const QString& revision,
                   const QString& event = QStringLiteral("changed")) {
        const QString channel = QStringLiteral("realtime:") + topic;
        const QJsonObject frame{
            {QStringLiteral("topic"), channel},
            {QStringLiteral("event"), QStringLiteral("broadcast")},
            {QStringLiteral("payload"),
             QJsonObject{{QStringLiteral("type"), QStringLiteral("broadcast")},
                         {QStringLiteral("event"), event},
                         {QStringLiteral("payload"), QJsonObject{{QStringLiteral("revision"), revision}}}}},
            {QStringLiteral("ref"), QJsonValue::Null}};
        for (const auto& [socket, channels] : m_joined)
            if (channels.contains(channel))
                socket->sendTextMessage(
                    QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
    }
    // A text message as is, to every open socket.
    void sendRaw(const QString& text) {
        for (QWebSocket* s : m_sockets)
            s->sendTextMessage(text);
    }
    void dropAll() {
        const auto sockets = m_sockets;
        for (QWebSocket* s : sockets)
            s->close();
    }

    // Frames received with this event ("phx_join", "heartbeat", "phx_leave").
    QList<QJsonObject> frames(const QString& event) const {
        QList<QJsonObject> out;
        for (const Received& r : received)
            if (r.frame.value(QStringLiteral("event")).toString() == event)
                out << r.frame;
        return out;
    }
    // Channels joined on an open socket now.
    QStringList joinedChannels() const {
        QStringList out;
        for (const auto& [socket, channels] : m_joined)
            out << channels;
        return out;
    }
    int openSockets() const { return int(m_sockets.size()); }

    QList<Received> received;
    QStringList apiKeys; // the apikey of each connection, in order
    int connections = 0; // sockets accepted so far
    bool answerHeartbeats = true;
    bool refuseJoins = false;

private:
    void accept() {
        while (QWebSocket* socket = m_server->nextPendingConnection()) {
            ++connections;
            apiKeys << QUrlQuery(socket->requestUrl()).queryItemValue(QStringLiteral("apikey"));
            socket->setParent(this);
            m_sockets << socket;
            m_joined.push_back({socket, {}});
            connect(socket, &QWebSocket::textMessageReceived, this,
                    [this, socket](const QString& text) { receive(socket, text); });
            connect(socket, &QWebSocket::disconnected, this, [this, socket] {
                m_sockets.removeAll(socket);
                std::erase_if(m_joined, [socket](const auto& j) { return j.first == socket; });
                socket->deleteLater();
            });
        }
    }

    void receive(QWebSocket* socket, const QString& text) {
        const QJsonObject frame = QJsonDocument::fromJson(text.toUtf8()).object();
        received << Received{socket, frame};
        const QString event = frame.value(QStringLiteral("event")).toString();
        const QString topic = frame.value(QStringLiteral("topic")).toString();
        bool ok = true;
        if (event == u"heartbeat") {
            if (!answerHeartbeats)
                return;
        } else if (event == u"phx_join") {
            ok = !refuseJoins;
            if (ok)
                for (auto& [s, channels] : m_joined)
                    if (s == socket)
                        channels << topic;
        } else if (event == u"phx_leave") {
            for (auto& [s, channels] : m_joined)
                if (s == socket)
                    channels.removeAll(topic);
        } else {
            return;
        }
        QJsonObject reply{
            {QStringLiteral("topic"), topic},
            {QStringLiteral("event"), QStringLiteral("phx_reply")},
            {QStringLiteral("payload"),
             QJsonObject{{QStringLiteral("status"), ok ? QStringLiteral("ok") : QStringLiteral("error")},
                         {QStringLiteral("response"), QJsonObject{}}}},
            {QStringLiteral("ref"), frame.value(QStringLiteral("ref"))}};
        if (frame.contains(QStringLiteral("join_ref")))
            reply.insert(QStringLiteral("join_ref"), frame.value(QStringLiteral("join_ref")));
        socket->sendTextMessage(QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact)));
    }

    std::unique_ptr<QWebSocketServer> m_server;
    quint16 m_port = 0;
    QList<QWebSocket*> m_sockets;
    std::vector<std::pair<QWebSocket*, QStringList>> m_joined;
};
