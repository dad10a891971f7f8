#include "core/task.h"

#include "core/error.h"
#include "core/serviceclient.h"

#include <exception>

namespace {
// A coroutine of its own, so that the awaited task's exceptions land here.
QCoro::Task<> runLogged(QCoro::Task<> task, LogCategory category) {
    try {
        co_await std::move(task);
    } catch (const ServiceClientGone&) {
        qCDebug(category) << "background task ended: its owner is gone";
    } catch (const OstrelError& e) {
        qCWarning(category).noquote() << "background task failed:" << e.domain << e.code << e.description;
    } catch (const std::exception& e) {
        qCWarning(category).noquote() << "background task failed:" << e.what();
    } catch (...) {
        qCWarning(category) << "background task failed with an unknown exception";
    }
}
} // namespace

void startTask(QCoro::Task<> task, LogCategory category) {
    // A QCoro task starts eagerly and keeps running when its handle is dropped.
    [[maybe_unused]] auto running = runLogged(std::move(task), category);
}
