#include "platform/urlhandler.h"

#include "platform/log.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

namespace UrlHandler {

namespace {

constexpr int xdgTimeoutMs = 10000;

struct Ran {
    bool ok = false;
    QByteArray out;
    QString error;
};

Ran runXdgMime(const QStringList& arguments) {
    Ran ran;
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (program.isEmpty()) {
        ran.error = QStringLiteral("xdg-mime is not installed (package xdg-utils)");
        return ran;
    }
    QProcess process;
    process.start(program, arguments);
    // Also false when the program could not be started, so that case gets this message too.
    if (!process.waitForFinished(xdgTimeoutMs)) {
        process.kill();
        // Waits for the killed child to end, so that the QProcess is not destroyed while it runs.
        process.waitForFinished();
        ran.error = QStringLiteral("xdg-mime %1 did not finish").arg(arguments.join(u' '));
        return ran;
    }
    ran.out = process.readAllStandardOutput();
    ran.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!ran.ok)
        ran.error =
            QStringLiteral("xdg-mime %1 failed: %2")
                .arg(arguments.join(u' '), QString::fromLocal8Bit(process.readAllStandardError()).trimmed());
    return ran;
}

// One argument of an Exec line: quoted when it holds anything but plain characters, with the
// characters the format reserves inside quotes escaped; % is doubled as a field code's escape.
QString execArgument(const QString& argument) {
    QString escaped = argument;
    // Done before the quoting test: % is not among the plain characters, so an argument holding
    // one is quoted as well.
    escaped.replace(u'%', QStringLiteral("%%"));
    static const QString plain = QStringLiteral("/-_.,+=@:");
    const bool needsQuotes = escaped.isEmpty() || std::any_of(escaped.cbegin(), escaped.cend(), [](QChar c) {
                                 return !(c.isLetterOrNumber() && c.unicode() < 128) && !plain.contains(c);
                             });
    if (!needsQuotes)
        return escaped;
    QString quoted = QStringLiteral("\"");
    for (QChar c : std::as_const(escaped)) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    return quoted + u'"';
}

} // namespace

QString registered() {
    const Ran ran = runXdgMime({QStringLiteral("query"), QStringLiteral("default"), QLatin1String(mimeType)});
    const QString entry = QString::fromLocal8Bit(ran.out).trimmed();
    // A failed query reads as no handler, so ensureRegistered() then tries to register.
    if (!ran.ok || entry.isEmpty())
        return {};
    // A default naming an entry that is gone (a removed package, a deleted checkout's) is none.
    const QString file =
        QStandardPaths::locate(QStandardPaths::ApplicationsLocation, entry, QStandardPaths::LocateFile);
    return file.isEmpty() ? QString() : entry;
}

QByteArray entryFor(const QString& program) {
    // A string value escapes backslashes once more on top of the Exec quoting.
    QString exec = execArgument(program);
    // /a$b is "/a\$b" after execArgument() and "/a\\$b" in the file.
    exec.replace(u'\\', QStringLiteral("\\\\"));
    // %u is the field code a launcher replaces with the URL; it is added after the quoting, which
    // would double its percent sign.
    return QByteArrayLiteral("[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=Ostrel\n"
                             "Comment=A private line between your own devices\n"
                             "Exec=") +
           exec.toUtf8() +
           QByteArrayLiteral(" %u\n"
                             "Icon=ostrel\n"
                             "Terminal=false\n"
                             "NoDisplay=true\n"
                             "MimeType=x-scheme-handler/ostrel;\n"
                             "StartupNotify=false\n");
}

// An empty or relative `dataHome` falls back to ~/.local/share. `error` must point to a string:
// each failure writes its reason there.
bool registerForUser(const QString& program, const QString& dataHome, QString* error) {
    const QString base =
        QDir::isAbsolutePath(dataHome) ? dataHome : QDir::homePath() + QStringLiteral("/.local/share");
    const QString folder = base + QStringLiteral("/applications");
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("cannot create %1").arg(folder);
        return false;
    }
    // QSaveFile writes a temporary file that commit() moves into place, so a failed write leaves
    // an earlier entry as it was.
    QSaveFile file(folder + u'/' + QLatin1String(entryName));
    if (!file.open(QIODevice::WriteOnly) || file.write(entryFor(program)) < 0 || !file.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString());
        return false;
    }
    // Comes after the write, since it refers to the entry by file name; if it fails, the written
    // file stays.
    const Ran ran =
        runXdgMime({QStringLiteral("default"), QLatin1String(entryName), QLatin1String(mimeType)});
    if (!ran.ok) {
        *error = ran.error;
        return false;
    }
    return true;
}

bool ensureRegistered(const QString& program, const QString& dataHome) {
    if (!registered().isEmpty())
        return false;
    QString error;
    if (!registerForUser(program, dataHome, &error)) {
        qCWarning(lcPlatform).noquote() << "could not register the ostrel:// handler:" << error;
        return false;
    }
    qCInfo(lcPlatform).noquote() << "registered" << program << "as the handler of ostrel:// for this user";
    return true;
}

} // namespace UrlHandler
