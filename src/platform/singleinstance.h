#pragma once

#include "platform/localline.h"

#include <QLocalSocket>
#include <QObject>
#include <QPointer>
#include <functional>
#include <qcoro/qcorotask.h>

class QLocalServer;

// The running instance's end of the local line. Each connection carries one request and gets one
// reply; requests are handled on the main thread by the handler given.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<QCoro::Task<LocalLine::Reply>(LocalLine::Request)>;

    explicit SingleInstance(Handler handler, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Starts listening on the line of the storage folder `folder`. False when another instance
    // already listens there (or it cannot be opened); `error` then says why.
    bool listen(const QString& folder, QString* error = nullptr);

private:
    void accept();
    QCoro::Task<void> serve(QPointer<QLocalSocket> socket, QByteArray body);

    Handler m_handler;
    QLocalServer* m_server;
};
