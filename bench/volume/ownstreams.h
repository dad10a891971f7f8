#pragma once

#include <QString>

// The other way to build the volume path, measured beside the server's loopback: our own record
// stream on a sink's monitor and playback stream on the output, the record callback writing each
// fragment times the gain. Runs on its own threaded main loop until destroyed.
class OwnStreams {
public:
    OwnStreams(const QString& monitor, const QString& output, float gain, int latencyMs);
    ~OwnStreams();
    OwnStreams(const OwnStreams&) = delete;
    OwnStreams& operator=(const OwnStreams&) = delete;
    bool running() const { return m_running; }

    struct State; // shared with the stream callbacks

private:
    State* m_state = nullptr;
    bool m_running = false;
};
