/*
 * Carries audio from a source to an output inside this process, scaling each sample by a gain. The
 * constructor connects both streams under the loop's lock and installs the read callback last;
 * from then on the audio moves on the loop's thread alone. The state block is shared with that
 * thread, so the destructor stops the loop before deleting it.
 */
#include "ownstreams.h"

#include <QByteArray>
#include <algorithm>
#include <atomic>
#include <pulse/pulseaudio.h>

struct OwnStreams::State {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* record = nullptr;
    pa_stream* play = nullptr;
    // Relaxed access is enough because no other data is published through this value.
    std::atomic<float> gain{1.0f};
};

namespace {
void wake(void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

// One fragment in, the same fragment times the gain out: no lock, no allocation of ours.
void moveFragment(pa_stream* record, size_t, void* data) {
    auto* s = static_cast<OwnStreams::State*>(data);
    const float gain = s->gain.load(std::memory_order_relaxed);
    const void* in = nullptr;
    size_t n = 0;
    // A size of zero means the buffer is empty and ends the loop, while null data with a size is a
    // hole, which is played as silence.
    while (pa_stream_readable_size(record) > 0 && pa_stream_peek(record, &in, &n) == 0 && n > 0) {
        void* out = nullptr;
        size_t room = n;
        if (pa_stream_begin_write(s->play, &out, &room) == 0 && out) {
            // The lent buffer can be smaller than requested, so the smaller size bounds the copy.
            const size_t count = std::min(n, room) / sizeof(float);
            auto* o = static_cast<float*>(out);
            const auto* i = static_cast<const float*>(in);
            for (size_t k = 0; k < count; ++k)
                o[k] = in ? i[k] * gain : 0.0f;
            pa_stream_write(s->play, out, count * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
        }
        // Runs even when playback lent no buffer, otherwise the next peek would return the same
        // fragment.
        pa_stream_drop(record);
    }
}

// Call with the loop's lock held; the wait releases it so that the state callbacks can run.
bool ready(pa_threaded_mainloop* loop, pa_stream* s) {
    for (;;) {
        const auto st = pa_stream_get_state(s);
        if (st == PA_STREAM_READY)
            return true;
        if (!PA_STREAM_IS_GOOD(st))
            return false;
        pa_threaded_mainloop_wait(loop);
    }
}
} // namespace

// If the context or a stream fails, the object stays not running but can still be destroyed
// normally.
OwnStreams::OwnStreams(const QString& monitor, const QString& output, float gain, int latencyMs)
    : m_state(new State) {
    State& s = *m_state;
    s.gain = gain;
    s.loop = pa_threaded_mainloop_new();
    pa_threaded_mainloop_start(s.loop);
    pa_threaded_mainloop_lock(s.loop);
    s.context = pa_context_new(pa_threaded_mainloop_get_api(s.loop), "own-streams");
    pa_context_set_state_callback(
        s.context, [](pa_context*, void* l) { wake(l); }, s.loop);
    pa_context_connect(s.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
    while (pa_context_get_state(s.context) != PA_CONTEXT_READY &&
           PA_CONTEXT_IS_GOOD(pa_context_get_state(s.context)))
        pa_threaded_mainloop_wait(s.loop);
    if (pa_context_get_state(s.context) == PA_CONTEXT_READY) {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
        // A stereo float frame is 8 bytes, so 20 ms is 960 frames or 7680 bytes.
        const auto bytes = [&](int ms) {
            return static_cast<uint32_t>(pa_usec_to_bytes(pa_usec_t(ms) * 1000, &spec));
        };
        pa_buffer_attr rec{};
        rec.maxlength = static_cast<uint32_t>(-1);
        rec.fragsize = bytes(latencyMs / 2);
        pa_buffer_attr play{};
        play.maxlength = static_cast<uint32_t>(-1);
        play.tlength = bytes(latencyMs);
        // Playback begins once half the latency is queued, which equals one requested record
        // fragment.
        play.prebuf = bytes(latencyMs / 2);
        play.minreq = static_cast<uint32_t>(-1);
        s.record = pa_stream_new(s.context, "volume in", &spec, nullptr);
        s.play = pa_stream_new(s.context, "volume out", &spec, nullptr);
        pa_stream_set_state_callback(
            s.record, [](pa_stream*, void* l) { wake(l); }, s.loop);
        pa_stream_set_state_callback(
            s.play, [](pa_stream*, void* l) { wake(l); }, s.loop);
        const QByteArray in = monitor.toUtf8();
        const QByteArray out = output.toUtf8();
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        pa_stream_connect_playback(s.play, out.constData(), &play, flags, nullptr, nullptr);
        pa_stream_connect_record(s.record, in.constData(), &rec, flags);
        if (ready(s.loop, s.play) && ready(s.loop, s.record)) {
            // Installed only when both streams are ready, because the callback writes to the
            // playback stream straight away.
            pa_stream_set_read_callback(s.record, moveFragment, &s);
            m_running = true;
        }
    }
    pa_threaded_mainloop_unlock(s.loop);
}

OwnStreams::~OwnStreams() {
    State& s = *m_state;
    pa_threaded_mainloop_lock(s.loop);
    // The streams are still null if the context never became ready. Clearing the callback first
    // keeps it from running during the teardown.
    for (pa_stream* st : {s.record, s.play})
        if (st) {
            pa_stream_set_read_callback(st, nullptr, nullptr);
            pa_stream_disconnect(st);
            pa_stream_unref(st);
        }
    pa_context_disconnect(s.context);
    pa_context_unref(s.context);
    // Stopping waits for the loop's thread, so it must not be called with the lock held.
    pa_threaded_mainloop_unlock(s.loop);
    pa_threaded_mainloop_stop(s.loop);
    pa_threaded_mainloop_free(s.loop);
    delete m_state;
}
