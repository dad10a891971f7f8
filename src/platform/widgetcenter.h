#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>

class QLocalSocket;

// Tells running widgets to rebuild their timelines from the history. The application connects
// Inbox::historyWritten to reloadAllTimelines(); tests use a fake (tests/support/fakeplatform.h).
class WidgetCenter : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The widget host's private local socket (platform/privatesocket.h), one per storage folder, so
    // that two folders (tests, two devices on one desktop) never reach each other's widgets. Empty
    // when no private folder can hold it.
    static QString serverPath(const QString& folder);

    // Returns at once; a widget that is not running simply is not told.
    virtual void reloadAllTimelines() = 0;
};

// Over the widget host's local socket. Requests within one coalescing window become one; the
// socket is never waited on (a missing widget refuses, a stuck one is given up after a while), so
// writing the history never stalls behind a widget.
class LocalWidgetCenter final : public WidgetCenter {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds coalesceWindow{50};
    static constexpr std::chrono::milliseconds giveUpAfter{2000};

    // Reaches the widgets of the storage folder `folder`.
    explicit LocalWidgetCenter(const QString& folder, QObject* parent = nullptr);
    ~LocalWidgetCenter() override;
    void reloadAllTimelines() override;

    // For a process about to exit (the command line): sends a request that is still waiting,
    // blocking at most `limit`. Nothing happens when none is waiting.
    void flush(std::chrono::milliseconds limit);

private:
    void send();
    void finished();

    const QString m_serverPath;
    QTimer m_window;
    QTimer m_giveUp;
    QLocalSocket* m_socket = nullptr; // the request in flight
    bool m_again = false;             // asked again while one was in flight
};
