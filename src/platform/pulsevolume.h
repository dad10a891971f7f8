#pragma once

#include "platform/pulseclient.h"
#include "platform/systemvolume.h"

#include <QHash>
#include <memory>

class Guardian;

// The volume path on the PulseAudio API (PulseAudio itself, or PipeWire through pipewire-pulse).
// While it runs, a null sink "Ostrel Volume" is the default output, the streams that played on the
// real output are moved onto it, and the server's loopback plays its monitor on the real output with
// a linear stream volume equal to the gain. The loopback is pinned to the real output, so it can
// never feed back into "Ostrel Volume".
class PulseSystemVolume : public SystemVolume {
    Q_OBJECT

public:
    // The sink's name on the server (names have no blanks there) and its description.
    static QString sinkName();
    static QString sinkDescription();
    // How far behind the loopback plays; lower values make the server wake up more often.
    static constexpr int loopbackLatencyMs() { return 20; }

    explicit PulseSystemVolume(QObject* parent = nullptr);
    ~PulseSystemVolume() override;

    void start() override;
    void stop() override;
    bool isRunning() const override { return m_running; }

    // The output the path plays on while it runs (a sink name); empty while idle.
    QString realOutput() const { return m_realName; }
    // Told whenever the path comes and goes; outlives this object's use of it.
    void setGuardian(Guardian* guardian) { m_guardian = guardian; }

protected:
    void gainChanged() override;

private:
    void removeStale();
    void removeStaleOnce();
    void waitUntilSinkGone();
    void teardown(bool restoreDefault);
    void handleEvent(pa_subscription_event_type_t type, uint32_t index);
    void rebuildOn(const QString& output);
    bool addLoopback();
    void capture(const PulseClient::SinkInput& input);

    std::unique_ptr<PulseClient> m_client;
    Guardian* m_guardian = nullptr;
    bool m_running = false;
    bool m_staleChecked = false;
    uint32_t m_sinkModule = PA_INVALID_INDEX;
    uint32_t m_sinkIndex = PA_INVALID_INDEX;
    uint32_t m_loopbackModule = PA_INVALID_INDEX;
    uint32_t m_loopbackInput = PA_INVALID_INDEX;
    uint8_t m_loopbackChannels = 0;
    uint32_t m_realIndex = PA_INVALID_INDEX;
    QString m_realName;
    QString m_previousDefault;
    QHash<uint32_t, QString> m_moved; // stream → the sink it played on before we moved it
};
