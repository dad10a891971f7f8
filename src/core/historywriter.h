#pragma once

#include "core/error.h"

#include <QObject>
#include <condition_variable>
#include <coroutine>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// The storage folder's writes, off the thread that asks for them: one thread of its own runs them
// one after another in the order they were queued, so that a big history is encoded and made
// durable while the event loop goes on. What a write needs is handed over by value (the items share
// their bytes, nothing is copied); its outcome comes back on the asking thread, in queue order.
class HistoryWriter : public QObject {
    Q_OBJECT
public:
    // Throws OstrelError. Runs on the writer's thread: it must touch nothing but what it holds.
    using Work = std::function<void()>;
    // Runs on this object's thread once its work ran: none on success. A skipped write (below)
    // reports success, since the one after it carries everything it would have written.
    using Done = std::function<void(const std::optional<OstrelError>&)>;

    explicit HistoryWriter(QObject* parent = nullptr);
    // Runs what is still queued (nothing is dropped at a quit) and stops the thread; outcomes not
    // yet delivered are not delivered.
    ~HistoryWriter() override;

    // The ticket of this write: writes finish in ticket order. `replaces` names the file the work
    // writes whole ("" for other work): a write of a file followed at once by another write of the
    // same file is skipped (typing queues a draft per key, a pass a history per change).
    quint64 queue(const QString& replaces, Work work, Done done = {});
    // The last ticket handed out (0 before the first).
    quint64 lastTicket() const { return m_queued; }
    // Every ticket up to this one finished and its outcome was delivered.
    quint64 delivered() const { return m_delivered; }
    bool idle() const { return m_delivered == m_queued; }

    // Resumes the awaiting coroutine once `ticket` (and everything before it) finished and its
    // outcome was delivered; at once when it was. Never resumed when this object goes first.
    struct Reached {
        HistoryWriter* writer;
        quint64 ticket;
        bool await_ready() const noexcept { return writer->m_delivered >= ticket; }
        void await_suspend(std::coroutine_handle<> handle) { writer->m_waiting.emplace_back(ticket, handle); }
        void await_resume() const noexcept {}
    };
    Reached reached(quint64 ticket) { return Reached{this, ticket}; }
    // Big work just ended elsewhere (a pass, an item handed over): the heap is trimmed a moment
    // later on the writer's thread, once no write is queued.
    void trimSoon();
    // Blocks until `ticket` finished, then delivers the outcomes up to it: for a program about to
    // exit and for tests.
    void waitFor(quint64 ticket);

Q_SIGNALS:
    void progressed(quint64 delivered);

private:
    struct Job {
        quint64 ticket;
        QString replaces;
        Work work;
    };
    void run();
    void deliver(quint64 ticket, std::optional<OstrelError> error);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_finishedChanged;
    std::deque<Job> m_jobs;
    quint64 m_finished = 0; // guarded by m_mutex
    bool m_stopping = false;
    bool m_trimWanted = false; // guarded by m_mutex
    // Asking thread only:
    quint64 m_queued = 0;
    quint64 m_delivered = 0;
    std::deque<std::pair<quint64, Done>> m_done;
    std::vector<std::pair<quint64, std::coroutine_handle<>>> m_waiting;
    std::thread m_thread;
};
