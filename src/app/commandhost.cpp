#include "app/commandhost.h"

#include "app/automation.h"
#include "app/ostreldelegate.h"
#include "cli/runner.h"
#include "core/error.h"
#include "core/inbox.h"
#include "platform/widgetcenter.h"

#include <QBuffer>
#include <QLoggingCategory>
#include <QTextStream>

Q_LOGGING_CATEGORY(lcHost, "ostrel.app.commands")

QCoro::Task<LocalLine::Reply> CommandHost::handle(LocalLine::Request request) {
    if (request.kind == LocalLine::Request::Open) {
        m_delegate.handleRelaunch(request.arguments);
        co_return LocalLine::Reply{};
    }
    if (request.arguments.value(0) == u"panel" && request.arguments.size() == 1) {
        m_delegate.toggle();
        co_return LocalLine::Reply{};
    }
    if (Automation::handles(request.arguments))
        co_return Automation::answer(request.arguments);
    // The command reads and writes the folder itself: not before this model's history is in and
    // what it queued at the load's end (the items saved meanwhile) is in inbox.json, so that the
    // command reads what the model holds and no write of the model's lands over the command's.
    if (m_inbox) {
        co_await m_inbox->loaded();
        try {
            co_await m_inbox->historyDurable();
        } catch (const OstrelError& e) {
            // The model's error line shows it; the command works on the file as it is.
            qCWarning(lcHost).noquote() << "history not written before a command:" << e.description;
        }
    }
    qCInfo(lcHost) << "running a command handed over:" << request.arguments.value(0);
    QByteArray out, err;
    QBuffer outBuffer(&out), errBuffer(&err);
    outBuffer.open(QIODevice::WriteOnly);
    errBuffer.open(QIODevice::WriteOnly);
    QTextStream outStream(&outBuffer), errStream(&errBuffer);
    CliIo io{outStream, errStream, m_settings, request.content ? &*request.content : nullptr, true};
    const int exitCode = co_await CliRunner::run(request.arguments, io, false);
    outStream.flush();
    errStream.flush();
    // The command worked on its own Inbox over the same folder: show what it changed.
    if (m_inbox)
        m_inbox->reload();
    if (const CliCommand* command = CliRunner::find(request.arguments.value(0));
        m_widgets && command && command->writes)
        m_widgets->reloadAllTimelines();
    co_return LocalLine::Reply{exitCode, out, err};
}
