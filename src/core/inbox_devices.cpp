// Inbox and the line's devices: registration and labels, the list, pairing codes, joining, renaming,
// disconnecting, clearing and resetting.

#include "core/files.h"
#include "core/inbox.h"
#include "core/inboxrequests.h"
#include "core/task.h"

#include <cerrno>
#include <sys/random.h>

using namespace InboxRequests;

namespace {
const QString actionDevices = QStringLiteral("devices");
const QString actionInvite = QStringLiteral("invite");
const QString actionJoin = QStringLiteral("join");
const QString actionRename = QStringLiteral("rename");
const QString actionDelete = QStringLiteral("delete");
const QString actionDisconnect = QStringLiteral("disconnect");
const QString actionClear = QStringLiteral("clear");
const QString actionReset = QStringLiteral("reset");

QString newToken() {
    unsigned char bytes[32];
    size_t filled = 0;
    while (filled < sizeof bytes) {
        const ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw OstrelError::file(OstrelError::fileWriteUnknown);
        }
        filled += size_t(n);
    }
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toHex());
}

struct DeviceList {
    QList<OstrelDevice> devices;
    static DeviceList fromJson(QByteArrayView json) { return {OstrelDevice::listFromJson(json)}; }
};
} // namespace

// ---------------------------------------------------------------------------------------------
// Registration

namespace {
// The service a URL names: scheme, host and port (a trailing slash or case changes nothing).
QString serviceOf(const QUrl& url) {
    return url.scheme().toLower() + QStringLiteral("://") + url.host().toLower() + u':' +
           QString::number(url.port(443));
}

// This device's identity belongs to the service it registered with (connection.json). Settings that
// now name another service are not followed silently: the device would go on talking to the old one.
void checkSameService(const CloudConfiguration& stored, const OstrelSettings& settings) {
    const QString wanted = settings.serviceURL.trimmed();
    if (wanted.isEmpty())
        return;
    const QUrl url(wanted, QUrl::StrictMode);
    if (serviceOf(url) == serviceOf(stored.url))
        return;
    throw OstrelError(
        OstrelError::setupDomain, OstrelError::setupOtherService,
        QStringLiteral("This device is registered with %1 (connection.json), but the serviceURL setting now "
                       "names %2. To stay, set serviceURL back. To move to the new service, delete "
                       "connection.json, device-registration.json and history-generation.json in %3: the "
                       "history stays here, this device registers with the new service and pairs again.")
            .arg(stored.url.toString(), url.toString(), settings.storageFolder()));
}
} // namespace

// Registration needs both settings; name the ones that are missing rather than a bad URL.
void Inbox::checkServiceSettings() const {
    const OstrelSettings& s = m_settings;
    const bool noURL = s.serviceURL.trimmed().isEmpty();
    const bool noKey = s.publishableKey.trimmed().isEmpty();
    if (noURL && noKey)
        throw OstrelError(
            OstrelError::setupDomain, OstrelError::setupMissing,
            QStringLiteral("Ostrel is not set up for a service yet: give its URL and publishable "
                           "key with `ostrel setup URL KEY`, as serviceURL and publishableKey in %1, "
                           "or as OSTREL_SERVICE_URL and OSTREL_PUBLISHABLE_KEY in the environment.")
                .arg(s.settingsFile));
    if (noURL || noKey)
        throw OstrelError(
            OstrelError::setupDomain, OstrelError::setupMissing,
            QStringLiteral("The %1 setting is missing: give it in %2, or as %3 in the environment.")
                .arg(noURL ? QStringLiteral("serviceURL") : QStringLiteral("publishableKey"), s.settingsFile,
                     noURL ? QStringLiteral("OSTREL_SERVICE_URL")
                           : QStringLiteral("OSTREL_PUBLISHABLE_KEY")));
}

std::optional<CloudConfiguration> Inbox::storedService(const OstrelSettings& settings) {
    std::optional<CloudConfiguration> config = HistoryStore(settings.storageFolder()).readConnection();
    if (!config)
        return std::nullopt;
    checkSameService(*config, settings);
    // The publishable key is the service's, not this device's: a rotated key given in the settings
    // is used, or every request would go on failing with the old one.
    if (const QString key = settings.publishableKey.trimmed(); !key.isEmpty())
        config->publishableKey = key;
    return config;
}

CloudConfiguration Inbox::newIdentity() const {
    checkServiceSettings();
    CloudConfiguration config;
    config.url = QUrl(serviceURL(), QUrl::StrictMode);
    config.publishableKey = m_settings.publishableKey;
    config.token = newToken();
    // An identity is never rewritten once stored: refuse to store one that could never work
    // (no or a wrong service URL) instead of keeping it forever.
    try {
        ServiceClient::checkConfiguration(config, m_settings.serviceDomain);
    } catch (const OstrelError&) {
        throw OstrelError::file(OstrelError::fileReadCorrupt,
                                QStringLiteral("The service URL setting must be an https address under %1.")
                                    .arg(m_settings.serviceDomain));
    }
    return config;
}

QCoro::Task<CloudConfiguration> Inbox::ensureService() {
    CloudConfiguration config;
    if (auto stored = storedService(m_settings)) {
        config = std::move(*stored);
    } else {
        config = newIdentity();
        m_store.writeConnection(config);
    }

    if (m_store.readRegistration())
        co_return config;

    const QString name = deviceLabel();
    const OstrelRegistration registration = co_await m_client.registerDevice(config, name);
    m_store.writeRegistration(registration);
    loadLabels();
    co_return config;
}

QCoro::Task<void> Inbox::refreshDevices() {
    // Requests overlap (the sheet appearing, the button, a join's own refresh) and their replies
    // may come back in any order: a list asked for earlier, perhaps before this device joined
    // another line, never replaces a later one.
    const int asked = ++m_devicesAsked;
    try {
        const CloudConfiguration config = co_await ensureService();
        JsonObject body;
        DeviceList list = co_await rpc<DeviceList>(actionDevices, std::move(body), config);
        if (asked == m_devicesAsked)
            setDevices(std::move(list.devices));
    } catch (const OstrelError& e) {
        // Refused as no device of any line (not the publishable key): it is on none, and lists
        // nobody.
        if (asked == m_devicesAsked && e.domain != OstrelError::configurationDomain && e.code == 401)
            forgetDevices();
        setError(e);
    }
}

QCoro::Task<void> Inbox::createPairCode() {
    try {
        const CloudConfiguration config = co_await ensureService();
        JsonObject body;
        // The line's devices now: one that is not among them later has used the code.
        JsonObject listBody;
        DeviceList list = co_await rpc<DeviceList>(actionDevices, std::move(listBody), config);
        const OstrelInvite invite = co_await rpc<OstrelInvite>(actionInvite, std::move(body), config);
        m_devicesAtInvite.clear();
        for (const OstrelDevice& device : list.devices)
            m_devicesAtInvite.insert(device.id);
        ++m_devicesAsked; // a list asked for before this one is older than it
        setDevices(std::move(list.devices));
        setPairingCode(invite.code);
        m_pairingCodeExpiry.start();
    } catch (const OstrelError& e) {
        setError(e);
    }
}

QCoro::Task<void> Inbox::joinDevice(QString code) {
    co_await loaded(); // changes the history: once it is in
    acknowledgeNotice();
    ++m_syncChoiceVersion;
    try {
        CloudConfiguration config;
        std::optional<OstrelRegistration> fresh;
        if (m_needsPairing) {
            // The line refused this device's token, so it joins with a new one. The new identity is
            // stored, and the old one and the history given up, only once the join went through: a
            // refused code leaves this device exactly as it was.
            config = newIdentity();
            fresh = co_await m_client.registerDevice(config, deviceLabel());
        } else {
            config = co_await ensureService();
        }
        // The label goes along: the line refuses a second device with the same one, unless it may
        // make it unique (a label the user did not set: this computer's name gets a suffix).
        JsonObject body = body2("code", JsonValue(code.trimmed()), "name", JsonValue(deviceLabel()));
        if (!DeviceLabels::setExplicitly(m_settings))
            body.append({QStringLiteral("unique"), JsonValue(true)});
        const OstrelNameReply joined = co_await rpc<OstrelNameReply>(actionJoin, std::move(body), config);
        std::optional<OstrelRegistration> registration = m_store.readRegistration();
        if (fresh) {
            ++m_syncChoiceVersion; // a pass begun with the old identity answers for no line of ours
            // The unsent items kept for the joined line may carry the old identity's former labels.
            if (registration)
                fresh->former = registration->former;
            registration = fresh;
            forgetDevices();
            setRealtimeTopic(QString());
            m_store.forgetIdentity();
            m_store.writeConnection(config);
            setSyncControlPending(false);
            setSyncEnabled(true);
            persistSyncPreference();
        }
        // The unsent items are chosen with the labels this device had so far.
        QList<OstrelItem> unsent = ownUnsentItems();
        if (registration) {
            // A label made unique on the joined line becomes this device's. The one it had does not
            // become a former label: on the joined line it is another device's, whose items and
            // acknowledgements would pass for this device's. Nor do labels this device left before:
            // nothing on the joined line carries them (a device pairing again with a new identity
            // keeps them, since it may come back to the line its earlier items are on).
            if (joined.name)
                registration->name = *joined.name;
            if (!fresh)
                registration->former.clear();
            m_store.writeRegistration(*registration);
        }
        loadLabels();
        adoptJoinedLine(std::move(unsent));
    } catch (const OstrelError& e) {
        setError(e);
        co_return;
    }
    setNeedsPairing(false);
    co_await syncNow();
    co_await refreshDevices();
}

QList<OstrelItem> Inbox::ownUnsentItems() const {
    QList<OstrelItem> unsent;
    for (const OstrelItem& item : std::as_const(m_entries))
        if (!item.uploaded && isOwn(item))
            unsent << item;
    return unsent;
}

void Inbox::adoptJoinedLine(QList<OstrelItem> unsent) {
    // The joined line's history replaces this one, except for this device's own items that never
    // reached a line: they stay, and the first pass sends them to the joined line, whose generation
    // it takes without discarding them. No device has seen them yet, so they go under the label
    // this device has on the joined line.
    for (OstrelItem& item : unsent)
        item.device = m_labels.current;
    setEntries(std::move(unsent));
    m_generation = generationUnknown;
    m_syncedRevision.reset();
    persist();
    m_store.writeGeneration(generationUnknown);
}

QCoro::Task<void> Inbox::renameDevice(QString name) {
    acknowledgeNotice();
    name = name.trimmed();
    try {
        if (DeviceLabels::setExplicitly(m_settings))
            throw OstrelError(OstrelError::setupDomain, OstrelError::setupLabelFixed,
                              QStringLiteral("This device's label is set by the deviceLabel setting (in %1 "
                                             "or as OSTREL_DEVICE_LABEL): change it there, or remove it to "
                                             "rename here.")
                                  .arg(m_settings.settingsFile));
        if (name.isEmpty() || name.size() > 100)
            throw OstrelError(OstrelError::serviceDomain, 400,
                              QStringLiteral("A device label has 1 to 100 characters."));
        const CloudConfiguration config = co_await ensureService();
        JsonObject body = body1("name", JsonValue(name));
        const OstrelNameReply renamed = co_await rpc<OstrelNameReply>(actionRename, std::move(body), config);
        std::optional<OstrelRegistration> registration = m_store.readRegistration();
        if (!registration)
            throw OstrelError::file(OstrelError::fileReadUnknown);
        const QString now = renamed.name.value_or(name);
        if (registration->name != now) {
            // Taking back a former label makes it current again: it leaves the list of former ones.
            registration->former.removeIf([&](const OstrelRegistration::Former& f) { return f.name == now; });
            registration->former << OstrelRegistration::Former{registration->name, OstrelDate::now()};
            registration->name = now;
            m_store.writeRegistration(*registration);
        }
        loadLabels();
    } catch (const OstrelError& e) {
        setError(e);
        co_return;
    }
    setError(std::nullopt);
    co_await refreshDevices();
}

QCoro::Task<void> Inbox::deleteMessage(QUuid id) {
    co_await loaded(); // changes the history: once it is in
    acknowledgeNotice();
    ++m_syncChoiceVersion;
    try {
        const CloudConfiguration config = co_await ensureService();
        JsonObject body = body1("id", JsonValue(OstrelJson::uuidString(id)));
        co_await rpc<OstrelOperationResult>(actionDelete, std::move(body), config);
        QList<OstrelItem> kept;
        for (const OstrelItem& item : m_entries)
            if (item.id != id)
                kept << item;
        setEntries(std::move(kept));
        persist();
        m_syncedRevision.reset();
        co_await historyDurable();
    } catch (const OstrelError& e) {
        setError(e);
    }
}

QCoro::Task<void> Inbox::disconnect(OstrelDevice device) {
    co_await loaded(); // changes the history: once it is in
    acknowledgeNotice();
    ++m_syncChoiceVersion;
    try {
        const CloudConfiguration config = co_await ensureService();
        JsonObject body = body1("id", JsonValue(OstrelJson::uuidString(device.id)));
        co_await rpc<OstrelOperationResult>(actionDisconnect, std::move(body), config);
        if (device.current) {
            startFreshLocalDevice();
            co_await historyDurable();
        }
    } catch (const OstrelError& e) {
        setError(e);
        co_return;
    }
    co_await refreshDevices();
}

QCoro::Task<void> Inbox::clearSharedHistory() {
    co_await loaded(); // changes the history: once it is in
    acknowledgeNotice();
    ++m_syncChoiceVersion;
    try {
        const CloudConfiguration config = co_await ensureService();
        JsonObject body;
        co_await rpc<OstrelOperationResult>(actionClear, std::move(body), config);
    } catch (const OstrelError& e) {
        setError(e);
        co_return;
    }
    co_await syncNow();
}

QCoro::Task<void> Inbox::resetEverything() {
    co_await loaded(); // changes the history: once it is in
    acknowledgeNotice();
    ++m_syncChoiceVersion;
    try {
        const CloudConfiguration config = co_await ensureService();
        JsonObject body;
        co_await rpc<OstrelOperationResult>(actionReset, std::move(body), config);
        startFreshLocalDevice();
        co_await historyDurable();
    } catch (const OstrelError& e) {
        setError(e);
        co_return;
    }
    co_await syncNow();
    co_await refreshDevices();
}

void Inbox::startFreshLocalDevice() {
    // A pass or a list asked for with the identity forgotten here answers for a line this device
    // has left: its results are dropped (a 401 there would say this new device must pair again).
    ++m_syncChoiceVersion;
    forgetDevices();
    setRealtimeTopic(QString()); // the old line's; the next manifest names the new one
    m_store.forgetIdentity();
    setEntries({});
    m_generation = 0;
    m_syncedRevision.reset();
    setSyncControlPending(false);
    setSyncEnabled(true);
    persistSyncPreference();
    persist();
    setNeedsPairing(false);
    loadLabels(); // the new device's label is this computer's name again (or the setting)
}
