#pragma once

#include "core/settings.h"

#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <memory>
#include <optional>

class QWebSocket;

// One device's socket to the service's realtime channel of its line: it joins "realtime:<topic>",
// sends a heartbeat every 25 s, takes a heartbeat left unanswered until the next one (or a socket
// that never opened by then) as a dead socket, and reconnects with exponential backoff and jitter
// (1 s doubling up to 60 s) for as long as it has a topic. A broadcast "changed" on the joined
// channel is emitted as changed(); nothing else of the socket leaves this class. Main thread only.
class RealtimeClient : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString topic READ topic WRITE setTopic)
    Q_PROPERTY(bool subscribed READ subscribed NOTIFY subscribedChanged)

public:
    struct Timing {
        std::chrono::milliseconds heartbeat{25000};
        std::chrono::milliseconds firstRetry{1000};
        std::chrono::milliseconds lastRetry{60000};
    };

    // The socket of the service at `serviceURL` (https://host[:port]): wss://host[:port]/realtime/v1/
    // websocket?apikey=<key>&vsn=1.0.0. Invalid when the URL is not an https URL with a host.
    static QUrl socketUrl(const QString& serviceURL, const QString& publishableKey);
    // The socket the settings name, with their CA file's certificates; none when they name no service
    // or the CA file holds no certificate (the line then goes on with its loop; logged).
    static std::unique_ptr<RealtimeClient> fromSettings(const OstrelSettings& settings,
                                                        QObject* parent = nullptr);

    // `accessToken` goes with the join (the publishable key); `tls` none: the system's defaults.
    RealtimeClient(QUrl url, QString accessToken, std::optional<QSslConfiguration> tls,
                   QObject* parent = nullptr);
    ~RealtimeClient() override;

    // Tests shorten these; applies from the next timer started.
    void setTiming(Timing timing) { m_timing = timing; }
    // The pause before retry number `attempt` (1 for the first): firstRetry doubled per attempt up to
    // lastRetry, of which `jitter` (0 to 1) takes off up to half, so that devices dropped together
    // do not come back together.
    static std::chrono::milliseconds retryDelay(int attempt, const Timing& timing, double jitter);

    // The line's topic ("" while there is none: no socket). Changing it leaves the old channel and
    // joins the new one on the same socket.
    const QString& topic() const { return m_topic; }
    void setTopic(const QString& topic);
    // Whether the channel of the current topic is joined (the server said ok) on an open socket.
    bool subscribed() const { return m_subscribed; }

Q_SIGNALS:
    // The line changed (its revision as the service sent it, may be empty).
    void changed(const QString& revision);
    // Joined, or no longer. A device that was not subscribed may have missed changes meanwhile.
    void subscribedChanged(bool subscribed);

private:
    void open();
    void join();
    void beat();
    void receive(const QString& text);
    void send(const QByteArray& frame);
    // Ends the socket (`why` goes to the log) and, while there is a topic, schedules the next attempt.
    void lose(const QString& why);
    void setSubscribed(bool on);
    QString nextRef() { return QString::number(++m_ref); }

    const QUrl m_url;
    const QString m_accessToken;
    const std::optional<QSslConfiguration> m_tls;
    Timing m_timing;
    QString m_topic;
    QWebSocket* m_socket = nullptr; // the current attempt's, owned
    QTimer m_heartbeat;
    QTimer m_retry;
    int m_attempts = 0; // failed attempts since the last join
    quint64 m_ref = 0;
    QString m_channel;                     // joined or being joined on this socket
    QString m_joinRef;                     // the ref of that join
    std::optional<QString> m_heartbeatRef; // the heartbeat not yet answered
    bool m_subscribed = false;
    bool m_saidBadFrame = false;
};
