#include "core/activities.h"

#include "core/error.h"
#include "core/files.h"
#include "core/json.h"
#include "core/jsonread.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <cerrno>
#include <coroutine>
#include <cstdio>
#include <pwd.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcActivities, "ostrel.activities")

void OstrelActivity::writeJson(JsonWriter& w) const {
    w.beginObject();
    w.key("id");
    w.uuid(id);
    w.key("name");
    w.string(name);
    w.key("symbol");
    w.string(symbol);
    w.key("destination");
    w.string(destination);
    w.key("stop");
    w.string(stop);
    w.key("status");
    w.string(status);
    w.key("command");
    w.boolean(command);
    w.endObject();
}

namespace OstrelActivityList {
QByteArray toJson(const QList<OstrelActivity>& items) {
    JsonWriter w;
    w.beginArray();
    for (const OstrelActivity& a : items)
        a.writeJson(w);
    w.endArray();
    return w.take();
}

QList<OstrelActivity> fromJson(QByteArrayView json) {
    using namespace OstrelJsonRead;
    simdjson::dom::parser parser;
    QList<OstrelActivity> items;
    for (Element e : asArray(parse(parser, json), "activities")) {
        const Object o = asObject(e, "activity");
        OstrelActivity a;
        a.id = requiredUuid(o, "id");
        a.name = requiredString(o, "name");
        a.symbol = requiredString(o, "symbol");
        a.destination = requiredString(o, "destination");
        a.stop = requiredString(o, "stop");
        a.status = requiredString(o, "status");
        a.command = requiredBool(o, "command");
        items << std::move(a);
    }
    return items;
}
} // namespace OstrelActivityList

namespace {
// Suspends a task until the process is not running (finished, or failed to start), then resumes
// it from a fresh turn of the event loop: by then QProcess has read the last output and emitted
// `finished`, and no code of the process is on the stack, so the task may delete it.
struct Stopped {
    QProcess* process;
    QMetaObject::Connection connection;

    bool await_ready() const noexcept { return process->state() == QProcess::NotRunning; }
    void await_suspend(std::coroutine_handle<> task) {
        connection = QObject::connect(process, &QProcess::stateChanged, process,
                                      [this, task](QProcess::ProcessState state) {
                                          if (state != QProcess::NotRunning)
                                              return;
                                          QObject::disconnect(connection);
                                          QTimer::singleShot(0, [task] { task.resume(); });
                                      });
    }
    void await_resume() const noexcept {}
};

bool isExecutable(const QString& path) {
    return !path.isEmpty() && ::access(QFile::encodeName(path).constData(), X_OK) == 0 &&
           QFileInfo(path).isFile();
}

// Shells that read `case … esac` and `export` the Bourne way.
bool bourneFamily(const QString& shell) {
    static const QStringList names = {QStringLiteral("sh"),   QStringLiteral("bash"), QStringLiteral("dash"),
                                      QStringLiteral("zsh"),  QStringLiteral("ksh"),  QStringLiteral("mksh"),
                                      QStringLiteral("ash"),  QStringLiteral("yash"), QStringLiteral("posh"),
                                      QStringLiteral("ksh93")};
    return names.contains(QFileInfo(shell).fileName());
}

QString singleQuoted(QString text) {
    text.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + text + u'\'';
}
} // namespace

OstrelActivities::OstrelActivities(QString folder, QObject* parent)
    : QObject(parent), m_folder(std::move(folder)) {
    load();
}

void OstrelActivities::load() {
    if (!OstrelFiles::exists(m_folder, fileName))
        return;
    try {
        m_items = OstrelActivityList::fromJson(OstrelFiles::read(m_folder, fileName));
    } catch (const OstrelError& e) {
        // The list starts empty; the file is kept (set aside) before anything is saved over it.
        m_fileUnreadable = true;
        qCWarning(lcActivities).noquote() << "activities.json could not be loaded:" << e.description;
    }
}

void OstrelActivities::setItems(const QList<OstrelActivity>& items) {
    if (items == m_items)
        return;
    m_items = items;
    Q_EMIT itemsChanged();
}

void OstrelActivities::setFailure(std::optional<QString> failure) {
    if (failure == m_failure)
        return;
    m_failure = std::move(failure);
    Q_EMIT failureChanged();
}

void OstrelActivities::setActive(const QUuid& id, bool on) {
    if (m_active.contains(id) == on)
        return;
    if (on)
        m_active.insert(id);
    else
        m_active.remove(id);
    Q_EMIT activeChanged();
}

void OstrelActivities::setBusy(const QUuid& id, bool on) {
    if (m_busy.contains(id) == on)
        return;
    if (on)
        m_busy.insert(id);
    else
        m_busy.remove(id);
    Q_EMIT busyChanged();
}

void OstrelActivities::save() {
    QString keptAs;
    try {
        if (m_fileUnreadable)
            keptAs = setAsideUnreadableFile();
        OstrelFiles::write(m_folder, OstrelActivityList::toJson(m_items), fileName);
    } catch (const OstrelError& e) {
        qCWarning(lcActivities).noquote() << "saving activities failed:" << e.description;
        setFailure(QStringLiteral("Could not save activities: ") + e.description);
        return;
    }
    // Said once, by the save that took the old file's place.
    if (!keptAs.isEmpty())
        setFailure(QStringLiteral("activities.json could not be read; it was kept as “%1”.").arg(keptAs));
}

// The unreadable file may hold activities a newer version wrote, or a hand edit gone wrong: keep it
// under a new name rather than write the (empty) list over it.
QString OstrelActivities::setAsideUnreadableFile() {
    if (!OstrelFiles::exists(m_folder, fileName)) {
        m_fileUnreadable = false; // removed meanwhile: nothing left to keep
        return {};
    }
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString name = QStringLiteral("activities.unreadable-%1.json").arg(stamp);
    for (int n = 2; OstrelFiles::exists(m_folder, name); ++n)
        name = QStringLiteral("activities.unreadable-%1-%2.json").arg(stamp).arg(n);
    if (std::rename(QFile::encodeName(OstrelFiles::path(m_folder, fileName)).constData(),
                    QFile::encodeName(OstrelFiles::path(m_folder, name)).constData()) != 0)
        throw OstrelError::posix(errno, OstrelFiles::path(m_folder, fileName));
    m_fileUnreadable = false;
    m_setAside = name;
    qCInfo(lcActivities).noquote() << "unreadable activities.json kept as" << name;
    return name;
}

QCoro::Task<void> OstrelActivities::activate(OstrelActivity activity) {
    if (m_busy.contains(activity.id))
        co_return;

    if (!activity.command) {
        const QUrl url(activity.destination, QUrl::StrictMode);
        if (activity.destination.isEmpty() || !url.isValid()) {
            setFailure(QStringLiteral("Check the activity destination."));
            co_return;
        }
        if (!m_urlOpener || !m_urlOpener(url)) {
            qCWarning(lcActivities).noquote() << "the desktop could not open" << url.toString();
            setFailure(QStringLiteral("Could not open ") + activity.name);
        }
        co_return;
    }

    // Dimmed at once; everything below works on the copy taken at the tap.
    const QUuid id = activity.id;
    setBusy(id, true);
    const QPointer<OstrelActivities> self(this);
    if (!activity.status.isEmpty()) {
        const OstrelCommandResult probe = co_await run(activity.status);
        if (!self)
            co_return;
        setActive(id, probe.status == 0);
    }
    const bool stopping = m_active.contains(id) && !activity.stop.isEmpty();
    const OstrelCommandResult result = co_await run(stopping ? activity.stop : activity.destination);
    if (!self)
        co_return;
    if (result.status != 0)
        setFailure(activity.name + QStringLiteral(" failed. ") + result.output);
    else if (stopping)
        setActive(id, false);
    else if (!activity.stop.isEmpty())
        setActive(id, true);
    setBusy(id, false);
    co_await refresh();
}

QCoro::Task<void> OstrelActivities::refresh() {
    const QList<OstrelActivity> snapshot = m_items;
    const QPointer<OstrelActivities> self(this);
    for (const OstrelActivity& activity : snapshot) {
        if (activity.status.isEmpty() || m_busy.contains(activity.id))
            continue;
        const OstrelCommandResult result = co_await run(activity.status);
        if (!self)
            co_return;
        setActive(activity.id, result.status == 0);
    }
}

QString OstrelActivities::shell() {
    const QString zsh = QStringLiteral("/bin/zsh");
    if (isExecutable(zsh))
        return zsh;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_shell) {
        const QString login = QFile::decodeName(pw->pw_shell);
        if (isExecutable(login))
            return login;
    }
    return QStringLiteral("/bin/sh");
}

QProcessEnvironment OstrelActivities::environment(const QProcessEnvironment& inherited) {
    QProcessEnvironment env = inherited;
    // An empty PATH counts as none: a trailing ":" would put the working folder on it.
    const QString path = inherited.value(QStringLiteral("PATH"));
    env.insert(QStringLiteral("PATH"), pathPrefix + (path.isEmpty() ? fallbackPath : path));
    return env;
}

QStringList OstrelActivities::shellArguments(const QString& shell, const QString& command,
                                             const QString& path) {
    if (!bourneFamily(shell) || path.isEmpty())
        return {QStringLiteral("-lc"), command};
    // On the command's own line, so that the shell's messages keep their line numbers.
    const QString quoted = singleQuoted(path);
    const QString guard = QStringLiteral("case \":$PATH:\" in *:%1:*) ;; *) PATH=%1\"${PATH:+:$PATH}\"; "
                                         "export PATH ;; esac; ")
                              .arg(quoted);
    return {QStringLiteral("-lc"), guard + command};
}

QString OstrelActivities::outputText(QByteArrayView output) {
    if (output.size() > outputTail)
        output = output.last(outputTail);
    return QString::fromUtf8(output);
}

QCoro::Task<OstrelCommandResult> OstrelActivities::run(QString command) {
    const QProcessEnvironment env = environment(QProcessEnvironment::systemEnvironment());
    const QString program = shell();
    return runProgram(program, shellArguments(program, command, env.value(QStringLiteral("PATH"))), env);
}

QCoro::Task<OstrelCommandResult> OstrelActivities::runProgram(QString program, QStringList arguments,
                                                              QProcessEnvironment env) {
    // Deleted when the task ends, which is never inside one of its own signals (see Stopped).
    const auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    process->setArguments(arguments);
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setInputChannelMode(QProcess::ForwardedInputChannel);

    // Only the tail is ever shown, so only the tail is kept while the command runs.
    QByteArray tail;
    QProcess* p = process.get();
    QObject::connect(p, &QProcess::readyReadStandardOutput, p, [p, &tail] {
        tail += p->readAllStandardOutput();
        if (tail.size() > 2 * outputTail)
            tail.remove(0, tail.size() - outputTail);
    });

    process->start(QIODevice::ReadOnly);
    co_await Stopped{p, {}};
    if (p->error() == QProcess::FailedToStart) {
        qCWarning(lcActivities).noquote() << "could not start" << program << ':' << p->errorString();
        co_return OstrelCommandResult{-1, p->errorString()};
    }
    tail += p->readAllStandardOutput();
    // A shell killed by a signal has no exit status of its own; it did not succeed.
    const int status = p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
    co_return OstrelCommandResult{status, outputText(tail)};
}

#include "moc_activities.cpp" // in this object: a program takes only the classes it uses
