#pragma once

#include "platform/localline.h"

#include <QLocalSocket>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>
#include <qcoro/qcorotask.h>

class QLocalServer;

// The running instance's end of the local line. Each connection carries one request and gets one
// reply; requests are handled on the main thread by the handler given. Only this user's processes
// are let in; a request must be whole within `requestDeadline`, no longer than LocalLine::MaxRequest,
// and at most `maxPending` connections may be sending theirs at a time.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds requestDeadline{10000};
    static constexpr int maxPending = 8;

    using Handler = std::function<QCoro::Task<LocalLine::Reply>(LocalLine::Request)>;

    explicit SingleInstance(Handler handler, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Starts listening on the line of the storage folder `folder`. False when another instance
    // already listens there, another user holds the name, or it cannot be opened; `error` says why.
    bool listen(const QString& folder, QString* error = nullptr);

private:
    void accept();
    void drop(QLocalSocket* socket, const char* why);
    QCoro::Task<void> serve(QPointer<QLocalSocket> socket, QByteArray body);

    Handler m_handler;
    QLocalServer* m_server;
    int m_pending = 0; // connections whose request is not whole yet
};
