// The local stack's realtime service: websockets upgraded from the gateway's HTTPS connections speak
// the platform's Phoenix channel subset (join, leave, heartbeat, broadcast), and one database
// connection LISTENs on ostrel_realtime, where the local realtime.send() notifies, and fans each
// message out to the sockets joined to its topic. The database connection comes back by itself after
// the database restarts.
#pragma once

#include "realtimeprotocol.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>

class QSslSocket;
class QSocketNotifier;
struct pg_conn;

namespace ostrel::gateway {

struct RealtimeSettings {
    QByteArray conninfo;         // the database, for LISTEN
    int silenceMs = 60000;       // a socket that sends nothing for this long is closed
    qint64 maxMessage = 1 << 20; // largest client message
    int maxChannels = 100;       // channels one socket may join
    qint64 maxBacklog = 4 << 20; // unsent bytes before a socket that does not read is dropped
    int reconnectMs = 1000;      // pause before the LISTEN connection is tried again
};

class RealtimeHub;

// One upgraded websocket.
class RealtimeSession : public QObject {
    Q_OBJECT
public:
    // Takes the socket over; `leftover` are bytes already read after the upgrade request.
    RealtimeSession(QSslSocket* socket, QByteArray leftover, RealtimeHub* hub);

    // Sends a text message unless the socket is closing.
    void sendText(const QByteArray& text);
    bool receivesOwnBroadcasts(const QString& channel) const;

private:
    struct Join {
        QJsonValue joinRef;
        bool self = false;
        bool ack = false;
    };

    void readMore();
    void handleMessage(const QByteArray& text);
    void handleJoin(const PhoenixMessage& m);
    void handleBroadcast(const PhoenixMessage& m);
    void close(quint16 code, const QByteArray& reason);
    void finish();

    QSslSocket* m_socket;
    RealtimeHub* m_hub;
    FrameDecoder m_decoder;
    QByteArray m_buffer;
    QHash<QString, Join> m_joined; // by channel topic ("realtime:…")
    QTimer m_silence;
    bool m_closing = false;
    bool m_finished = false;
};

class RealtimeHub : public QObject {
    Q_OBJECT
public:
    explicit RealtimeHub(RealtimeSettings settings, QObject* parent = nullptr);
    ~RealtimeHub() override;

    // Opens the LISTEN connection (and keeps it open).
    void start();
    void adopt(QSslSocket* socket, QByteArray leftover);
    const RealtimeSettings& settings() const { return m_settings; }

    void subscribe(const QString& channel, RealtimeSession* session);
    void unsubscribe(const QString& channel, RealtimeSession* session);
    void forget(RealtimeSession* session);
    // Sends a broadcast to every session joined to the channel; `from` only when it asked for its own.
    void broadcast(const QString& channel, const QJsonObject& payload, RealtimeSession* from);

private:
    void connectDatabase();
    void readNotifications();
    void lostDatabase();

    RealtimeSettings m_settings;
    pg_conn* m_conn = nullptr;
    QSocketNotifier* m_notifier = nullptr;
    QTimer m_retry;
    bool m_warned = false;
    QHash<QString, QSet<RealtimeSession*>> m_channels;
    QSet<RealtimeSession*> m_sessions;
};

} // namespace ostrel::gateway
