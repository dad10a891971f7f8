#pragma once

#include <QDBusConnection>
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// The desktop's notification service (org.freedesktop.Notifications) on a D-Bus connection. Sending
// never blocks and never fails loudly: where no service answers, notices are dropped with one log
// line and `available()` turns false until one is delivered again.
class DesktopNotifications : public QObject {
    Q_OBJECT

public:
    struct Notice {
        QString summary;
        QString body;
        QImage thumbnail;    // none: no image-data hint
        QStringList actions; // key, label, key, label, …
        uint replaces = 0;   // the id of a notice this one takes the place of
    };

    // `bus`: a bus of the caller's (tests hand in their own), listened to from now on.
    explicit DesktopNotifications(QDBusConnection bus, QObject* parent = nullptr);
    // The bus `open` returns (the session bus in the application), opened at the first notice: a
    // launch does not wait for the bus, nor for its start on demand where none runs yet.
    using BusOpener = std::function<QDBusConnection()>;
    explicit DesktopNotifications(BusOpener open, QObject* parent = nullptr);

    // Sends `notice`; `shown(cookie, id)` follows once the service has given it an id.
    void show(quint64 cookie, const Notice& notice);
    // Withdraws a notice that is still up.
    void close(uint id);
    bool available() const { return m_available; }

    // The image-data hint's form: the picture scaled to fit 128 pixels, as 8-bit RGBA rows.
    static QImage thumbnailOf(const QImage& picture);

    static inline const QString service = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString path = QStringLiteral("/org/freedesktop/Notifications");

Q_SIGNALS:
    void shown(quint64 cookie, uint id);
    void actionInvoked(uint id, const QString& action);
    void closed(uint id);

private Q_SLOTS:
    // Slots by name: QtDBus connects bus signals only through a slot's signature.
    void onActionInvoked(uint id, const QString& action);
    void onClosed(uint id, uint reason);

private:
    void listen();
    // The bus once opened; nullptr while it is not connected.
    QDBusConnection* bus();

    BusOpener m_open;
    std::optional<QDBusConnection> m_bus;
    bool m_available = true;
};
