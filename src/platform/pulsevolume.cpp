#include "platform/pulsevolume.h"

#include "platform/guardian.h"
#include "platform/systemlog.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QThread>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcVolume, "ostrel.volume")

namespace {

// Names we write into a module argument must not be able to add arguments of their own.
bool isPlainName(const QString& name) {
    static const QRegularExpression plain(u"^[A-Za-z0-9._:-]+$"_s);
    return plain.match(name).hasMatch();
}

std::optional<PulseClient::Sink> sinkNamed(const QList<PulseClient::Sink>& sinks, const QString& name) {
    for (const auto& s : sinks)
        if (s.name == name)
            return s;
    return std::nullopt;
}

} // namespace

QString PulseSystemVolume::sinkName() {
    return u"ostrel_volume"_s;
}
QString PulseSystemVolume::sinkDescription() {
    return u"Ostrel Volume"_s;
}

PulseSystemVolume::PulseSystemVolume(QObject* parent) : SystemVolume(parent) {
    // Server events arrive on the client's thread; they are handled on ours.
    m_client = std::make_unique<PulseClient>([this](pa_subscription_event_type_t type, uint32_t index) {
        QMetaObject::invokeMethod(
            this, [this, type, index] { handleEvent(type, index); }, Qt::QueuedConnection);
    });
}

PulseSystemVolume::~PulseSystemVolume() {
    teardown(true);
    m_client.reset();
}

void PulseSystemVolume::gainChanged() {
    if (m_running)
        m_client->setSinkInputGain(m_loopbackInput, m_loopbackChannels, gain());
}

// A sink of ours left by a process that ended without stopping (a crash, a kill) would keep the
// system's sound lowered or silent: it goes first, and the default it replaced comes back.
void PulseSystemVolume::removeStale() {
    const auto modules = m_client->modules();
    const auto sinks = m_client->sinks();
    if (!modules || !sinks)
        return;
    const auto stale = sinkNamed(*sinks, sinkName());
    for (const auto& m : *modules) {
        const bool ourLoopback =
            m.name == "module-loopback"_L1 && m.argument.contains(u"source="_s + sinkName() + u".monitor"_s);
        if (ourLoopback && m.index != m_loopbackModule)
            m_client->unloadModule(m.index);
    }
    if (!stale || stale->ownerModule == m_sinkModule)
        return;
    const bool ourSink = std::any_of(modules->begin(), modules->end(), [&](const auto& m) {
        return m.index == stale->ownerModule && m.name == "module-null-sink"_L1;
    });
    if (!ourSink)
        return; // someone else's sink under our name: start() will report that it cannot add its own
    qCInfo(lcVolume) << "removing a volume sink left over from an earlier run";
    const auto defaultSink = m_client->defaultSink();
    m_client->unloadModule(stale->ownerModule);
    waitUntilSinkGone();
    if (defaultSink && *defaultSink == sinkName() && !stale->previousDefault.isEmpty() &&
        sinkNamed(*sinks, stale->previousDefault))
        m_client->setDefaultSink(stale->previousDefault);
}

// Once per process, before the first start or stop: a launch at level 100 must not leave a crashed
// run's path in place either.
void PulseSystemVolume::removeStaleOnce() {
    if (m_staleChecked || !m_client->ensureConnected())
        return;
    m_staleChecked = true;
    removeStale();
}

void PulseSystemVolume::start() {
    if (m_running && !m_client->isConnected()) {
        // The sound server went away (a restart) and took the path with it: build it again.
        qCInfo(lcVolume) << "the sound server was restarted; building the volume path again";
        teardown(false);
    }
    if (m_running)
        return;
    if (!m_client->ensureConnected())
        return;
    removeStaleOnce();

    const auto defaultSink = m_client->defaultSink();
    const auto sinks = m_client->sinks();
    if (!defaultSink || !sinks)
        return;
    std::optional<PulseClient::Sink> real = sinkNamed(*sinks, *defaultSink);
    if (!real || real->name == sinkName()) {
        real.reset();
        for (const auto& s : *sinks)
            if (s.name != sinkName()) {
                real = s;
                break;
            }
    }
    if (!real)
        return; // no output to play on
    m_realIndex = real->index;
    m_realName = real->name;
    m_previousDefault = real->name;

    QString properties = u"device.description=\""_s + sinkDescription() + u"\""_s;
    if (isPlainName(m_realName))
        properties += u" ostrel.previous_default="_s + m_realName;
    const auto sinkModule = m_client->loadModule(
        u"module-null-sink"_s, u"sink_name="_s + sinkName() + u" sink_properties='"_s + properties + u"'"_s);
    const auto ourSinks = sinkModule ? m_client->sinks() : std::nullopt;
    const auto ours = ourSinks ? sinkNamed(*ourSinks, sinkName()) : std::nullopt;
    if (!ours || ours->ownerModule != *sinkModule) {
        if (sinkModule)
            m_client->unloadModule(*sinkModule);
        systemLog(u"Ostrel: tap failed"_s);
        return;
    }
    m_sinkModule = *sinkModule;
    m_sinkIndex = ours->index;
    if (m_guardian)
        m_guardian->volumePath(true);

    if (!addLoopback()) {
        systemLog(u"Ostrel: aggregate failed"_s);
        teardown(false);
        return;
    }

    // Streams that follow the default move with it; streams pinned to the real output are moved.
    bool ok = m_client->setDefaultSink(sinkName());
    const auto inputs = ok ? m_client->sinkInputs() : std::nullopt;
    ok = ok && inputs;
    if (ok)
        for (const auto& i : *inputs)
            capture(i);
    if (!ok) {
        systemLog(u"Ostrel: audio start failed"_s);
        teardown(true);
        return;
    }
    m_running = true;
    qCInfo(lcVolume) << "volume path on" << m_realName << "gain" << gain();
    Q_EMIT runningChanged(true);
}

// Plays the sink's monitor on the real output at the gain. By index: a sink's name comes from
// outside and must not reach the argument list.
bool PulseSystemVolume::addLoopback() {
    const auto loopback = m_client->loadModule(
        u"module-loopback"_s, u"source="_s + sinkName() + u".monitor sink="_s + QString::number(m_realIndex) +
                                  u" latency_msec="_s + QString::number(loopbackLatencyMs()) +
                                  u" source_dont_move=true sink_dont_move=true remix=false"_s +
                                  u" sink_input_properties='media.name=\"Ostrel Volume\"'"_s);
    if (!loopback)
        return false;
    m_loopbackModule = *loopback;
    std::optional<PulseClient::SinkInput> input;
    if (const auto inputs = m_client->sinkInputs())
        for (const auto& i : *inputs)
            if (i.ownerModule == *loopback)
                input = i;
    if (!input)
        return false;
    m_loopbackInput = input->index;
    m_loopbackChannels = input->channels;
    m_client->setSinkInputGain(m_loopbackInput, m_loopbackChannels, gain());
    return true;
}

void PulseSystemVolume::capture(const PulseClient::SinkInput& input) {
    if (input.sink != m_realIndex || input.ownerModule == m_loopbackModule || input.index == m_loopbackInput)
        return;
    if (m_client->moveSinkInput(input.index, m_sinkIndex))
        m_moved.insert(input.index, m_realName);
}

void PulseSystemVolume::stop() {
    const bool wasRunning = m_running;
    removeStaleOnce();
    teardown(true);
    if (wasRunning)
        Q_EMIT runningChanged(false);
}

void PulseSystemVolume::teardown(bool restoreDefault) {
    m_running = false;
    if (m_sinkModule == PA_INVALID_INDEX && m_loopbackModule == PA_INVALID_INDEX)
        return;
    if (m_client->isConnected()) {
        const auto sinks = m_client->sinks();
        // The previous default first, so that the streams that follow the default go back on their own.
        if (restoreDefault && sinks) {
            const auto current = m_client->defaultSink();
            if (current && *current == sinkName() && sinkNamed(*sinks, m_previousDefault))
                m_client->setDefaultSink(m_previousDefault);
        }
        if (const auto inputs = m_client->sinkInputs(); inputs && sinks) {
            for (const auto& i : *inputs) {
                if (i.sink != m_sinkIndex || !m_moved.contains(i.index))
                    continue;
                const auto back = sinkNamed(*sinks, m_moved.value(i.index));
                const auto fallback = sinkNamed(*sinks, m_previousDefault);
                if (back || fallback)
                    m_client->moveSinkInput(i.index, back ? back->index : fallback->index);
            }
        }
        if (m_loopbackModule != PA_INVALID_INDEX)
            m_client->unloadModule(m_loopbackModule);
        if (m_sinkModule != PA_INVALID_INDEX && m_client->unloadModule(m_sinkModule))
            waitUntilSinkGone();
    }
    m_moved.clear();
    if (m_guardian)
        m_guardian->volumePath(false);
    m_sinkModule = m_loopbackModule = m_sinkIndex = m_loopbackInput = m_realIndex = PA_INVALID_INDEX;
    m_loopbackChannels = 0;
    m_realName.clear();
}

// The server removes a module after it has answered; a new path needs the name free again.
void PulseSystemVolume::waitUntilSinkGone() {
    for (int i = 0; i < 100; ++i) {
        const auto sinks = m_client->sinks();
        if (!sinks || !sinkNamed(*sinks, sinkName()))
            return;
        QThread::msleep(10);
    }
    qCWarning(lcVolume) << "the volume sink is still there after it was removed";
}

// Another output became the real one: the sink and the streams on it stay, only the loopback moves.
void PulseSystemVolume::rebuildOn(const QString& output) {
    qCInfo(lcVolume) << "the output changed to" << output << "- rebuilding the volume path";
    const auto sinks = m_client->sinks();
    const auto target = sinks ? sinkNamed(*sinks, output) : std::nullopt;
    if (!target || target->name == sinkName()) {
        stop();
        return;
    }
    if (m_loopbackModule != PA_INVALID_INDEX)
        m_client->unloadModule(m_loopbackModule);
    m_loopbackModule = m_loopbackInput = PA_INVALID_INDEX;
    m_realIndex = target->index;
    m_realName = m_previousDefault = target->name;
    if (!addLoopback()) {
        systemLog(u"Ostrel: aggregate failed"_s);
        stop();
        return;
    }
    for (auto it = m_moved.begin(); it != m_moved.end(); ++it)
        it.value() = m_realName;
    const auto inputs = m_client->setDefaultSink(sinkName()) ? m_client->sinkInputs() : std::nullopt;
    if (!inputs) {
        systemLog(u"Ostrel: audio start failed"_s);
        stop();
        return;
    }
    for (const auto& i : *inputs)
        capture(i);
}

void PulseSystemVolume::handleEvent(pa_subscription_event_type_t type, uint32_t index) {
    if (!m_running)
        return;
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
        // Someone chose another output while we run: that is now the real one.
        const auto current = m_client->defaultSink();
        if (current && !current->isEmpty() && *current != sinkName())
            rebuildOn(*current);
    } else if (facility == PA_SUBSCRIPTION_EVENT_SINK && kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
        if (index == m_realIndex) {
            // The loopback went with its output; play on whatever the server offers now.
            const auto sinks = m_client->sinks();
            QString next;
            if (sinks)
                for (const auto& s : *sinks)
                    if (s.name != sinkName()) {
                        next = s.name;
                        break;
                    }
            m_previousDefault = next;
            if (next.isEmpty())
                stop();
            else
                rebuildOn(next);
        } else if (index == m_sinkIndex) {
            stop(); // our sink was removed from outside
        }
    } else if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT && kind == PA_SUBSCRIPTION_EVENT_NEW) {
        // A stream that asked for the real output by name would pass us by.
        if (const auto input = m_client->sinkInput(index))
            capture(*input);
    } else if (facility == PA_SUBSCRIPTION_EVENT_MODULE && kind == PA_SUBSCRIPTION_EVENT_REMOVE &&
               (index == m_loopbackModule || index == m_sinkModule)) {
        if (index == m_loopbackModule)
            m_loopbackModule = PA_INVALID_INDEX;
        else
            m_sinkModule = PA_INVALID_INDEX;
        stop();
    }
}

#include "moc_pulsevolume.cpp" // in this object: a program takes only the classes it uses
