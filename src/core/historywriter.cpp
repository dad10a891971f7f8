#include "core/historywriter.h"

#include "core/log.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <malloc.h>

namespace {
constexpr std::chrono::milliseconds trimDelay{1000};
} // namespace

HistoryWriter::HistoryWriter(QObject* parent) : QObject(parent), m_thread([this] { run(); }) {}

HistoryWriter::~HistoryWriter() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

quint64 HistoryWriter::queue(const QString& replaces, Work work, Done done) {
    const quint64 ticket = ++m_queued;
    m_done.emplace_back(ticket, std::move(done));
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(Job{ticket, replaces, std::move(work)});
    }
    m_wake.notify_one();
    return ticket;
}

void HistoryWriter::run() {
    for (;;) {
        Job job;
        bool skip = false;
        {
            std::unique_lock lock(m_mutex);
            const auto woken = [this] { return m_stopping || !m_jobs.empty(); };
            // A while after the last write, hand the pages freed meanwhile back to the system,
            // which glibc keeps otherwise: the history written may have been the last holder of
            // big items (deleted, received, sent, a reset), and so may what the pass around it held.
            if (m_trimWanted && !m_wake.wait_for(lock, trimDelay, woken)) {
                m_trimWanted = false;
                lock.unlock();
                ::malloc_trim(0);
                continue;
            }
            m_wake.wait(lock, [&] { return woken() || m_trimWanted; });
            if (m_jobs.empty() && !m_stopping)
                continue; // a trim was asked for: waited for above
            if (m_jobs.empty())
                return; // stopping, and everything queued ran
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
            // The write right behind this one replaces the same file with newer content: writing
            // this one too would only cost time.
            skip = !job.replaces.isEmpty() && !m_jobs.empty() && m_jobs.front().replaces == job.replaces;
        }
        std::optional<OstrelError> error;
        if (!skip) {
            try {
                job.work();
            } catch (const OstrelError& e) {
                error = e;
            }
        }
        job.work = nullptr; // releases what it held (the history's bytes) here, not on the other thread
        // The outcome is posted before the ticket counts as finished: a blocking wait that sees it
        // finished then finds its outcome among the posted events.
        QMetaObject::invokeMethod(
            this, [this, ticket = job.ticket, error = std::move(error)] { deliver(ticket, error); },
            Qt::QueuedConnection);
        {
            std::lock_guard lock(m_mutex);
            m_finished = job.ticket;
            m_trimWanted = true;
        }
        m_finishedChanged.notify_all();
    }
}

void HistoryWriter::trimSoon() {
    {
        std::lock_guard lock(m_mutex);
        m_trimWanted = true;
    }
    m_wake.notify_one();
}

void HistoryWriter::deliver(quint64 ticket, std::optional<OstrelError> error) {
    if (ticket <= m_delivered)
        return; // delivered already by a blocking wait
    while (!m_done.empty() && m_done.front().first < ticket) {
        // Cannot happen (outcomes arrive in order), but a gap must not strand a caller.
        qCWarning(lcStore) << "write outcome" << m_done.front().first << "missing";
        m_done.pop_front();
    }
    Done done;
    if (!m_done.empty() && m_done.front().first == ticket) {
        done = std::move(m_done.front().second);
        m_done.pop_front();
    }
    m_delivered = ticket;
    if (done)
        done(error);
    // Resumed directly, not through a queued signal: a coroutine resumes once, for this delivery.
    std::vector<std::coroutine_handle<>> ready;
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        if (it->first <= m_delivered) {
            ready.push_back(it->second);
            it = m_waiting.erase(it);
        } else {
            ++it;
        }
    }
    QPointer<HistoryWriter> self(this);
    for (const std::coroutine_handle<>& handle : ready)
        handle.resume();
    if (self)
        Q_EMIT progressed(m_delivered);
}

void HistoryWriter::waitFor(quint64 ticket) {
    {
        std::unique_lock lock(m_mutex);
        m_finishedChanged.wait(lock, [&] { return m_finished >= ticket; });
    }
    // The outcomes are queued events of this object: hand them over now, in order.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}
