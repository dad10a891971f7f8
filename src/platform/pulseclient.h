#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <pulse/pulseaudio.h>

// A connection to the sound server on a threaded main loop, with blocking calls for the main thread.
// Every call waits for the server's answer at most a few seconds, so a hung server cannot freeze the
// application; a call that fails or times out returns nothing (or false).
class PulseClient {
public:
    struct Sink {
        uint32_t index = PA_INVALID_INDEX;
        QString name;
        uint32_t ownerModule = PA_INVALID_INDEX;
        QString previousDefault; // our own property on the path's sink; empty elsewhere
    };
    struct SinkInput {
        uint32_t index = PA_INVALID_INDEX;
        uint32_t sink = PA_INVALID_INDEX;
        uint32_t ownerModule = PA_INVALID_INDEX;
        uint8_t channels = 0;
    };
    struct Module {
        uint32_t index = PA_INVALID_INDEX;
        QString name;
        QString argument;
    };

    // Called on the client's own thread for every change the server reports; it must only hand the
    // event on (it runs with the loop's lock held).
    using EventHandler = std::function<void(pa_subscription_event_type_t type, uint32_t index)>;

    explicit PulseClient(EventHandler onEvent);
    ~PulseClient();
    PulseClient(const PulseClient&) = delete;
    PulseClient& operator=(const PulseClient&) = delete;

    // Connects (again, after the server went away) and subscribes to sink, sink-input, module and
    // server changes. The server is the one libpulse finds (PULSE_SERVER, the user's runtime folder).
    bool ensureConnected();
    bool isConnected();

    std::optional<QString> defaultSink();
    std::optional<QList<Sink>> sinks();
    std::optional<QList<SinkInput>> sinkInputs();
    std::optional<SinkInput> sinkInput(uint32_t index);
    std::optional<QList<Module>> modules();
    std::optional<uint32_t> loadModule(const QString& name, const QString& argument);
    bool unloadModule(uint32_t index);
    bool setDefaultSink(const QString& name);
    bool moveSinkInput(uint32_t input, uint32_t sink);
    // Sets a stream's volume to a linear factor on all of its channels; does not wait.
    void setSinkInputGain(uint32_t input, uint8_t channels, float gain);

    // The loop's lock, for callers that need several calls to appear as one.
    pa_threaded_mainloop* loop() const { return m_loop; }

private:
    void disconnect();

    EventHandler m_onEvent;
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
};
