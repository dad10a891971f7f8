/*
 * Turns the asynchronous PulseAudio API into blocking calls. libpulse runs its callbacks on the
 * thread of m_loop; a calling thread takes the loop's lock, sends a request and sleeps until a
 * callback, the deadline or a change of the connection wakes it. ensureConnected() must succeed
 * first, since it loads the library, starts the loop and creates the context; without a context
 * the queries return nothing and the commands do nothing. Each waiting method keeps its result in
 * a local Wait, or a struct derived from it, which the callback fills under the same lock.
 */
#include "platform/pulseclient.h"

#include "platform/pulselibrary.h"

#include <QLoggingCategory>
#include <sys/time.h>

Q_LOGGING_CATEGORY(lcPulse, "ostrel.volume.pulse")

namespace {

// In microseconds: 3 * 1,000,000, so three seconds for one request or one connection attempt.
constexpr pa_usec_t callTimeout = 3 * PA_USEC_PER_SEC;

// What one waiting call shares with the callbacks on the loop's thread.
struct Wait {
    pa_threaded_mainloop* loop = nullptr;
    bool done = false;
    bool ok = false;
    bool timedOut = false;
};

// Runs on the loop's thread, where the lock is already held. The flags are set before the signal,
// so the woken thread finds them complete.
void finish(Wait* w, bool ok) {
    w->done = true;
    w->ok = ok;
    pulse().pa_threaded_mainloop_signal(w->loop, 0);
}

void successCallback(pa_context*, int ok, void* data) {
    finish(static_cast<Wait*>(data), ok);
}

QString text(const char* s) {
    return s ? QString::fromUtf8(s) : QString();
}

// A timer on the loop that wakes the waiting thread at the deadline.
class Deadline {
public:
    explicit Deadline(pa_threaded_mainloop* loop, bool* expired) : m_loop(loop), m_expired(expired) {
        m_api = pulse().pa_threaded_mainloop_get_api(loop);
        timeval at{};
        pulse().pa_timeval_add(pulse().pa_gettimeofday(&at), callTimeout);
        m_event = m_api->time_new(m_api, &at, &Deadline::fire, this);
    }
    ~Deadline() { m_api->time_free(m_event); }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

private:
    static void fire(pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
        auto* self = static_cast<Deadline*>(data);
        *self->m_expired = true;
        pulse().pa_threaded_mainloop_signal(self->m_loop, 0);
    }
    pa_threaded_mainloop* m_loop;
    bool* m_expired;
    pa_mainloop_api* m_api = nullptr;
    pa_time_event* m_event = nullptr;
};

// Runs one request: `start` is called with the lock held and returns the operation (null when the
// request could not be sent); its callback finishes `w`. Waits for that, the deadline or the end
// of the connection.
template <typename Start> bool call(pa_threaded_mainloop* loop, pa_context* context, Wait& w, Start start) {
    if (!context)
        return false;
    w.loop = loop;
    // Held from before the request is sent until the wait begins, so the callback cannot run in
    // between and its signal cannot be missed.
    pulse().pa_threaded_mainloop_lock(loop);
    pa_operation* op = start();
    if (!op) {
        qCWarning(lcPulse) << "request refused:" << pulse().pa_strerror(pulse().pa_context_errno(context));
        pulse().pa_threaded_mainloop_unlock(loop);
        return false;
    }
    {
        Deadline deadline(loop, &w.timedOut);
        // The wait gives up the lock while sleeping and takes it again before it returns. Any
        // signal on this loop wakes it, including those of the state callback, so the conditions
        // are tested anew after each wake-up.
        while (!w.done && !w.timedOut && pulse().pa_operation_get_state(op) == PA_OPERATION_RUNNING &&
               PA_CONTEXT_IS_GOOD(pulse().pa_context_get_state(context)))
            pulse().pa_threaded_mainloop_wait(loop);
    }
    // `w` dies when the caller returns, so a late callback would write into a dead stack frame;
    // cancelling makes sure that it no longer comes. The server may still carry out the request.
    if (!w.done) {
        pulse().pa_operation_cancel(op);
        qCWarning(lcPulse) << (w.timedOut ? "the sound server did not answer in time"
                                          : "the connection to the sound server ended");
    }
    pulse().pa_operation_unref(op);
    pulse().pa_threaded_mainloop_unlock(loop);
    return w.done && w.ok;
}

template <typename T> struct ListWait : Wait { QList<T> items; };

// List callbacks are called once per entry, then once with eol set (negative on failure).
template <typename T, typename Info, typename Convert>
void listEntry(void* data, const Info* info, int eol, Convert convert) {
    auto* w = static_cast<ListWait<T>*>(data);
    if (eol != 0) {
        finish(w, eol > 0);
        return;
    }
    if (info)
        w->items.append(convert(info));
}

PulseClient::SinkInput sinkInputOf(const pa_sink_input_info* i) {
    return {i->index, i->sink, i->owner_module, i->channel_map.channels};
}

} // namespace

PulseClient::PulseClient(EventHandler onEvent) : m_onEvent(std::move(onEvent)) {}

PulseClient::~PulseClient() {
    // The context goes before its loop, and the loop is stopped without the lock held: stopping
    // waits for the thread, which may need that lock to end.
    disconnect();
    if (m_loop) {
        pulse().pa_threaded_mainloop_stop(m_loop);
        pulse().pa_threaded_mainloop_free(m_loop);
    }
}

void PulseClient::disconnect() {
    if (!m_context)
        return;
    pulse().pa_threaded_mainloop_lock(m_loop);
    // The callbacks are removed first, so that disconnecting does not report its own state change
    // and no event reaches a client that is going away.
    pulse().pa_context_set_state_callback(m_context, nullptr, nullptr);
    pulse().pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
    pulse().pa_context_disconnect(m_context);
    pulse().pa_context_unref(m_context);
    m_context = nullptr;
    pulse().pa_threaded_mainloop_unlock(m_loop);
}

bool PulseClient::isConnected() {
    if (!m_context)
        return false;
    pulse().pa_threaded_mainloop_lock(m_loop);
    const bool ready = pulse().pa_context_get_state(m_context) == PA_CONTEXT_READY;
    pulse().pa_threaded_mainloop_unlock(m_loop);
    return ready;
}

// Cheap when the connection is up. Otherwise the old context is dropped, because a context that
// failed or ended cannot be connected again, while the loop is kept and reused. It may wait twice,
// once for the connection and once for the subscription, each with its own deadline.
bool PulseClient::ensureConnected() {
    if (!PulseLibrary::load())
        return false;
    if (isConnected())
        return true;
    disconnect();
    if (!m_loop) {
        m_loop = pulse().pa_threaded_mainloop_new();
        if (!m_loop || pulse().pa_threaded_mainloop_start(m_loop) < 0) {
            qCWarning(lcPulse) << "cannot start the sound server's event loop";
            if (m_loop)
                pulse().pa_threaded_mainloop_free(m_loop);
            m_loop = nullptr;
            return false;
        }
    }
    pulse().pa_threaded_mainloop_lock(m_loop);
    pa_proplist* props = pulse().pa_proplist_new();
    pulse().pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Ostrel");
    pulse().pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "ostrel");
    m_context =
        pulse().pa_context_new_with_proplist(pulse().pa_threaded_mainloop_get_api(m_loop), "Ostrel", props);
    pulse().pa_proplist_free(props);
    // Only wakes the loop below, which reads the state itself. It is set before connecting so that
    // no change goes unnoticed.
    pulse().pa_context_set_state_callback(
        m_context,
        [](pa_context*, void* loop) {
            pulse().pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
        },
        m_loop);
    bool ready = false;
    if (pulse().pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        bool expired = false;
        Deadline deadline(m_loop, &expired);
        // The state is read before each wait: it may already be final, and then no further signal
        // would come. READY is tested before the deadline, so a connection that is ready just as
        // the time runs out still counts.
        for (;;) {
            const pa_context_state_t state = pulse().pa_context_get_state(m_context);
            if (state == PA_CONTEXT_READY) {
                ready = true;
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(state) || expired)
                break;
            pulse().pa_threaded_mainloop_wait(m_loop);
        }
    }
    if (!ready)
        qCWarning(lcPulse) << "cannot connect to the sound server:"
                           << pulse().pa_strerror(pulse().pa_context_errno(m_context));
    else
        pulse().pa_context_set_subscribe_callback(
            m_context,
            [](pa_context*, pa_subscription_event_type_t type, uint32_t index, void* self) {
                // Runs on the loop's thread. A handler that made one of the waiting calls would
                // block the very thread that has to deliver the answer.
                static_cast<PulseClient*>(self)->m_onEvent(type, index);
            },
            this);
    pulse().pa_threaded_mainloop_unlock(m_loop);
    // disconnect() takes the lock itself, so it is called after the unlock; it also clears
    // m_context, and the next attempt starts afresh.
    if (!ready) {
        disconnect();
        return false;
    }
    const auto mask =
        static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SINK_INPUT |
                                            PA_SUBSCRIPTION_MASK_MODULE | PA_SUBSCRIPTION_MASK_SERVER);
    Wait w;
    return call(m_loop, m_context, w,
                [&] { return pulse().pa_context_subscribe(m_context, mask, successCallback, &w); });
}

std::optional<QString> PulseClient::defaultSink() {
    struct : Wait {
        QString name;
    } w;
    using W = decltype(w);
    const bool ok = call(m_loop, m_context, w, [&] {
        return pulse().pa_context_get_server_info(
            m_context,
            [](pa_context*, const pa_server_info* info, void* d) {
                auto* self = static_cast<W*>(d);
                if (info)
                    self->name = text(info->default_sink_name);
                finish(self, info != nullptr);
            },
            &w);
    });
    if (!ok)
        return std::nullopt;
    return w.name;
}

// An empty list is a valid answer and differs from nullopt, which means that the request failed.
std::optional<QList<PulseClient::Sink>> PulseClient::sinks() {
    ListWait<Sink> w;
    const bool ok = call(m_loop, m_context, w, [&] {
        return pulse().pa_context_get_sink_info_list(
            m_context,
            [](pa_context*, const pa_sink_info* i, int eol, void* d) {
                listEntry<Sink>(d, i, eol, [](const pa_sink_info* s) {
                    return Sink{s->index, text(s->name), s->owner_module,
                                text(pulse().pa_proplist_gets(s->proplist, "ostrel.previous_default"))};
                });
            },
            &w);
    });
    if (!ok)
        return std::nullopt;
    return w.items;
}

std::optional<QList<PulseClient::SinkInput>> PulseClient::sinkInputs() {
    ListWait<SinkInput> w;
    const bool ok = call(m_loop, m_context, w, [&] {
        return pulse().pa_context_get_sink_input_info_list(
            m_context,
            [](pa_context*, const pa_sink_input_info* i, int eol, void* d) {
                listEntry<SinkInput>(d, i, eol, sinkInputOf);
            },
            &w);
    });
    if (!ok)
        return std::nullopt;
    return w.items;
}

// The server answers with the list protocol even for one index: one entry, then the end mark. An
// index that no longer exists ends with a negative eol and gives nullopt, so a stream that
// vanished meanwhile needs no special case.
std::optional<PulseClient::SinkInput> PulseClient::sinkInput(uint32_t index) {
    ListWait<SinkInput> w;
    const bool ok = call(m_loop, m_context, w, [&] {
        return pulse().pa_context_get_sink_input_info(
            m_context, index,
            [](pa_context*, const pa_sink_input_info* i, int eol, void* d) {
                listEntry<SinkInput>(d, i, eol, sinkInputOf);
            },
            &w);
    });
    if (!ok || w.items.isEmpty())
        return std::nullopt;
    return w.items.first();
}

std::optional<QList<PulseClient::Module>> PulseClient::modules() {
    ListWait<Module> w;
    const bool ok = call(m_loop, m_context, w, [&] {
        return pulse().pa_context_get_module_info_list(
            m_context,
            [](pa_context*, const pa_module_info* i, int eol, void* d) {
                listEntry<Module>(d, i, eol, [](const pa_module_info* m) {
                    return Module{m->index, text(m->name), text(m->argument)};
                });
            },
            &w);
    });
    if (!ok)
        return std::nullopt;
    return w.items;
}

std::optional<uint32_t> PulseClient::loadModule(const QString& name, const QString& argument) {
    struct : Wait {
        uint32_t index = PA_INVALID_INDEX;
    } w;
    using W = decltype(w);
    const QByteArray n = name.toUtf8();
    const QByteArray a = argument.toUtf8();
    const bool ok = call(m_loop, m_context, w, [&] {
        return pulse().pa_context_load_module(
            m_context, n.constData(), a.constData(),
            [](pa_context*, uint32_t index, void* d) {
                auto* self = static_cast<W*>(d);
                self->index = index;
                // This callback has no success flag; an invalid index is how the server's refusal
                // shows.
                finish(self, index != PA_INVALID_INDEX);
            },
            &w);
    });
    if (!ok) {
        qCWarning(lcPulse) << "cannot load" << name << argument;
        return std::nullopt;
    }
    return w.index;
}

bool PulseClient::unloadModule(uint32_t index) {
    Wait w;
    return call(m_loop, m_context, w,
                [&] { return pulse().pa_context_unload_module(m_context, index, successCallback, &w); });
}

bool PulseClient::setDefaultSink(const QString& name) {
    Wait w;
    const QByteArray n = name.toUtf8();
    return call(m_loop, m_context, w, [&] {
        return pulse().pa_context_set_default_sink(m_context, n.constData(), successCallback, &w);
    });
}

bool PulseClient::moveSinkInput(uint32_t input, uint32_t sink) {
    Wait w;
    return call(m_loop, m_context, w, [&] {
        return pulse().pa_context_move_sink_input_by_index(m_context, input, sink, successCallback, &w);
    });
}

void PulseClient::setSinkInputGain(uint32_t input, uint8_t channels, float gain) {
    // A volume needs at least one channel, and a default-constructed SinkInput has 0.
    if (!m_context || channels == 0)
        return;
    pa_cvolume volume;
    // The conversion is cubic, not proportional: a gain of 1.0 gives PA_VOLUME_NORM, and 0.5 gives
    // about 79 % of it.
    pulse().pa_cvolume_set(&volume, channels, pulse().pa_sw_volume_from_linear(gain));
    pulse().pa_threaded_mainloop_lock(m_loop);
    // Without a callback nothing here has to outlive the call. Dropping the reference does not
    // cancel the operation, and a failure goes unreported.
    if (pa_operation* op =
            pulse().pa_context_set_sink_input_volume(m_context, input, &volume, nullptr, nullptr))
        pulse().pa_operation_unref(op);
    pulse().pa_threaded_mainloop_unlock(m_loop);
}
