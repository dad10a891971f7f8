/*
 * Runs one instance per storage folder, or passes this launch on to the instance already there.
 * start() first offers its arguments over the local line; if they are not answered, it takes the
 * folder's lock, makes the inbox, and builds the delegate, the command host and the listener, each
 * on the one before. The destructor takes those three down in reverse.
 */
#include "app/runtime.h"

#include "core/error.h"
#include "core/inbox.h"
#include "platform/clipboard.h"
#include "platform/widgetcenter.h"

#include <QDir>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcRuntime, "ostrel.app.runtime")

void connectToDesktop(Inbox& inbox, PlatformClipboard& clipboard, WidgetCenter& widgets) {
    QObject::connect(&inbox, &Inbox::copyRequested, &clipboard, &PlatformClipboard::write);
    QObject::connect(&inbox, &Inbox::historyWritten, &widgets, &WidgetCenter::reloadAllTimelines);
}

OstrelRuntime::OstrelRuntime(OstrelSettings settings, const Platform& platform)
    : m_settings(std::move(settings)), m_platform(platform) {}

OstrelRuntime::~OstrelRuntime() {
    // The line closes first, so that no command arrives while the rest goes.
    m_instance.reset();
    // The host was given *m_delegate, so it goes before the delegate.
    m_host.reset();
    m_delegate.reset();
}

OstrelRuntime::Outcome OstrelRuntime::start(const QStringList& arguments,
                                            const std::function<Inbox*()>& makeInbox,
                                            const OstrelDelegate::HotKeyFactory& hotKeys, QString* error) {
    const LocalLine::Request relaunch{LocalLine::Request::Open, arguments, QDir::currentPath(), std::nullopt};
    const QString folder = m_settings.storageFolder();
    const LocalLine::Answer answer = LocalLine::send(folder, relaunch);
    if (answer.status == LocalLine::Answer::Answered)
        return Outcome::HandedOver;
    // Another user's server is never handed anything; whether an instance of ours runs, the lock
    // says next (and says so).
    if (answer.status != LocalLine::Answer::NoInstance)
        qCWarning(lcRuntime).noquote() << "the local line did not take this launch:" << answer.error;
    try {
        // Locked before makeInbox() runs: a launch that cannot get the lock returns Failed without
        // having made an inbox.
        m_lock.emplace(folder);
    } catch (const OstrelError& e) {
        if (error)
            *error = e.description;
        return Outcome::Failed;
    }
    Inbox* inbox = makeInbox();
    m_delegate = std::make_unique<OstrelDelegate>(inbox, m_platform);
    // Must be set before applicationDidFinishLaunching(), which registers the hot key; with an
    // empty factory the delegate falls back to HotKey::create().
    if (hotKeys)
        m_delegate->setHotKeyFactory(hotKeys);
    m_delegate->setVerifyUIFolder(m_settings.verifyUIDir);
    m_host = std::make_unique<CommandHost>(*m_delegate, inbox, m_settings);
    m_host->setWidgets(m_widgets);
    // The handler keeps a bare pointer to the host, valid only because the destructor resets
    // m_instance before m_host.
    m_instance = std::make_unique<SingleInstance>(
        [host = m_host.get()](LocalLine::Request request) { return host->handle(std::move(request)); });
    QString listenError;
    // Not fatal: the launch goes on without a line.
    if (!m_instance->listen(folder, &listenError))
        qCWarning(lcRuntime)
            << "the local line cannot be opened; second launches and commands will not reach "
               "this instance:"
            << listenError;
    m_delegate->applicationDidFinishLaunching(arguments); // opens the arguments' URLs too
    return Outcome::Running;
}
