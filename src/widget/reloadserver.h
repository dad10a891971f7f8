#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

class QSocketNotifier;

// Listens for the application's reload requests ("reload\n" on a local socket) and turns a burst of
// them into few reloadRequested(): every write of the history asks, and a sync pass can write many
// times in a row. The first request of a burst is answered at once (the application has merged its
// own burst already) and opens a window of `coalesceMs`; requests arriving within it fold into one
// reload at its end, which opens the next window, so the last write is never missed and a steady
// stream reloads at most once a window.
class ReloadServer : public QObject {
    Q_OBJECT

public:
    static constexpr int coalesceMs = 50;
    // Only this user's processes are let in, at most `maxOpen` at a time, each for `deadlineMs`.
    static constexpr int maxOpen = 8;
    static constexpr int deadlineMs = 5000;

    enum class Listen {
        Listening,
        Taken,       // another widget of this user shows this storage folder
        Unavailable, // another user holds the name, or listening failed: errorString() says why
    };
    explicit ReloadServer(QObject* parent = nullptr);
    ~ReloadServer() override;
    // Listens on the private socket at `path` (platform/privatesocket.h).
    Listen listen(const QString& path);
    QString errorString() const { return m_error; }

Q_SIGNALS:
    void reloadRequested();

private:
    // One connection: a plain descriptor, so that the widget does not load Qt Network for its socket.
    struct Client;
    void accept();
    void readFrom(Client* client);
    void drop(Client* client);

    int m_listening = -1;
    QSocketNotifier* m_notifier = nullptr;
    QTimer m_coalesce;
    bool m_pending = false; // asked again within the window
    QString m_error;
    int m_open = 0;
};
