/*
 * Times an audio path by playing evenly spaced clicks into a sink, recording a source, and
 * comparing sample positions in the two. The read callback appends to the recording on
 * PulseAudio's own thread, so the calling thread takes the loop's lock to set up the streams and
 * to poll progress. The analysis runs only after the loop has been stopped and freed, and then
 * reads the samples without a lock.
 */
#include "clickprobe.h"

#include <QByteArray>
#include <QDebug>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <pulse/pulseaudio.h>

namespace {

constexpr uint32_t rate = 48000;
constexpr int periodFrames = rate;       // a click every second: no delay below that is ambiguous
constexpr int earlyFrames = rate / 20;   // 50 ms
constexpr int clickFrames = rate / 1000; // 1 ms long

struct Probe {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* play = nullptr;
    pa_stream* record = nullptr;
    // Serves as the time axis: 48 samples are one millisecond since recording began, so a skipped
    // sample would shift all later clicks.
    QList<float> recorded;
};

void signalLoop(void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

// The caller must hold the loop's lock. The wait gives it up while sleeping and retakes it before
// returning, and the state is checked again each time because other callbacks signal the same
// loop.
bool waitReady(Probe& p, pa_stream* s) {
    for (;;) {
        const pa_stream_state_t st = pa_stream_get_state(s);
        if (st == PA_STREAM_READY)
            return true;
        if (!PA_STREAM_IS_GOOD(st))
            return false;
        pa_threaded_mainloop_wait(p.loop);
    }
}

// A null operation means the request was not issued, so there is nothing to wait for or release.
void waitOperation(Probe& p, pa_operation* op) {
    if (!op)
        return;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
        pa_threaded_mainloop_wait(p.loop);
    pa_operation_unref(op);
}

} // namespace

double clickDelayMs(const QString& playSink, const QString& recordSource, int clicks) {
    Probe p;
    p.loop = pa_threaded_mainloop_new();
    pa_threaded_mainloop_start(p.loop);
    // The loop's thread is already running, so the context and streams may only be touched under
    // this lock.
    pa_threaded_mainloop_lock(p.loop);
    p.context = pa_context_new(pa_threaded_mainloop_get_api(p.loop), "click-probe");
    pa_context_set_state_callback(
        p.context, [](pa_context*, void* l) { signalLoop(l); }, p.loop);
    pa_context_connect(p.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
    while (pa_context_get_state(p.context) != PA_CONTEXT_READY) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(p.context))) {
            pa_threaded_mainloop_unlock(p.loop);
            return std::nan("");
        }
        pa_threaded_mainloop_wait(p.loop);
    }

    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, 1};
    p.play = pa_stream_new(p.context, "clicks", &spec, nullptr);
    p.record = pa_stream_new(p.context, "listener", &spec, nullptr);
    pa_stream_set_state_callback(
        p.play, [](pa_stream*, void* l) { signalLoop(l); }, p.loop);
    pa_stream_set_state_callback(
        p.record, [](pa_stream*, void* l) { signalLoop(l); }, p.loop);
    pa_stream_set_read_callback(
        p.record,
        [](pa_stream* s, size_t, void* data) {
            auto* probe = static_cast<Probe*>(data);
            const void* bytes = nullptr;
            size_t n = 0;
            while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &bytes, &n) == 0) {
                const auto* f = static_cast<const float*>(bytes);
                for (size_t i = 0; i < n / sizeof(float); ++i)
                    probe->recorded.append(bytes ? f[i] : 0.0f); // a hole counts as silence
                // Dropping moves on to the next fragment, and a hole has to be dropped too.
                pa_stream_drop(s);
            }
        },
        &p);

    pa_buffer_attr recordAttr{};
    recordAttr.maxlength = static_cast<uint32_t>(-1);
    // At 48000 mono floats per second, 5 ms is 240 frames or 960 bytes; the 20 ms playback target
    // below is 3840 bytes. The fields set to -1 are left to the server.
    recordAttr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(5000, &spec));
    pa_buffer_attr playAttr{};
    playAttr.maxlength = static_cast<uint32_t>(-1);
    playAttr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(20000, &spec));
    playAttr.prebuf = static_cast<uint32_t>(-1);
    playAttr.minreq = static_cast<uint32_t>(-1);
    const QByteArray sink = playSink.toUtf8();
    const QByteArray source = recordSource.toUtf8();
    // Both streams start corked so that no time passes on either before the clicks are queued, and
    // neither may be moved to another device during the measurement.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                      PA_STREAM_DONT_MOVE);
    pa_stream_connect_record(p.record, source.constData(), &recordAttr, flags);
    pa_stream_connect_playback(p.play, sink.constData(), &playAttr, flags, nullptr, nullptr);
    if (!waitReady(p, p.record) || !waitReady(p, p.play)) {
        pa_threaded_mainloop_unlock(p.loop);
        return std::nan("");
    }

    // The whole train goes into the playback buffer before both streams start together.
    const int total = periodFrames * (clicks + 1);
    // Six clicks give 7 s, or 336000 frames, with clicks at 48000, 96000 and so on up to 288000.
    // The silent first second keeps the early search window of the first click inside the
    // recording.
    QList<float> signal(total, 0.0f);
    QList<int> written;
    for (int k = 1; k <= clicks; ++k) {
        written.append(k * periodFrames);
        for (int i = 0; i < clickFrames; ++i)
            signal[k * periodFrames + i] = 0.8f;
    }
    pa_stream_write(p.play, signal.constData(), size_t(signal.size()) * sizeof(float), nullptr, 0,
                    PA_SEEK_RELATIVE);
    const auto corked = [](pa_stream*, int, void* l) { signalLoop(l); };
    // Both requests go out before either is waited for; waiting in between would add a round trip
    // to the offset between the streams.
    pa_operation* a = pa_stream_cork(p.record, 0, corked, p.loop);
    pa_operation* b = pa_stream_cork(p.play, 0, corked, p.loop);
    waitOperation(p, a);
    waitOperation(p, b);
    pa_threaded_mainloop_unlock(p.loop);

    QElapsedTimer t;
    t.start();
    // One second beyond the train, 384000 samples for six clicks, leaves room for the last click
    // to arrive late. The 20 s limit ends the wait if the recording stalls.
    const qint64 wanted = total + periodFrames;
    for (;;) {
        pa_threaded_mainloop_lock(p.loop);
        const qsizetype have = p.recorded.size();
        pa_threaded_mainloop_unlock(p.loop);
        if (have >= wanted || t.elapsed() > 20000)
            break;
        QThread::msleep(20);
    }
    pa_threaded_mainloop_lock(p.loop);
    pa_stream_disconnect(p.play);
    pa_stream_disconnect(p.record);
    pa_stream_unref(p.play);
    pa_stream_unref(p.record);
    pa_context_disconnect(p.context);
    pa_context_unref(p.context);
    // Stopping joins the loop's thread, which may need the lock to finish, so the lock is released
    // first.
    pa_threaded_mainloop_unlock(p.loop);
    pa_threaded_mainloop_stop(p.loop);
    pa_threaded_mainloop_free(p.loop);

    // Each click's first loud sample from 50 ms before the position it was written at: the recording
    // may start a fragment after the playback, so a direct path can come out "early".
    float peak = 0;
    // The threshold follows the loudest sample, so a path that lowers the volume is still
    // measured: a peak of 0.2 makes anything above 0.1 count as a click.
    for (float v : p.recorded)
        peak = std::max(peak, std::abs(v));
    if (peak < 0.01f)
        return std::nan("");
    QList<double> delays;
    for (int pos : written) {
        // Each window is one period long, so neighbours never overlap. For the click at 48000 it
        // covers 45600 up to 93600, and a loud sample at 49440 gives 1440 frames, or 30 ms.
        for (qsizetype i = pos - earlyFrames;
             i < std::min<qsizetype>(p.recorded.size(), pos + periodFrames - earlyFrames); ++i)
            if (std::abs(p.recorded[i]) > peak * 0.5f) {
                delays.append(double(i - pos) * 1000.0 / rate);
                break;
            }
    }
    // With six clicks, at least three must be found.
    if (delays.size() < clicks / 2)
        return std::nan("");
    std::sort(delays.begin(), delays.end());
    return delays.at(delays.size() / 2);
}
