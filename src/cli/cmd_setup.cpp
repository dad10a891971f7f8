// `ostrel setup URL KEY`: the service this machine's programs use, written into settings.ini.

#include "cli/commands.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QUrl>

namespace {

// Why `url` cannot be the service's address under `domain`, or nothing when it can: the same rule the
// client applies before it sends the key anywhere.
QString urlProblem(const QUrl& url, const QString& domain) {
    if (!url.isValid() || url.scheme() != u"https" || url.host().isEmpty())
        return QStringLiteral(
            "the service URL must be https://HOST (like https://<project-ref>.supabase.co)");
    // A port passes, since nothing here looks at it. A lone trailing slash passes too, and
    // cmdSetup drops it before saving.
    if (!url.userName().isEmpty() || !url.password().isEmpty() || url.hasQuery() || url.hasFragment() ||
        !(url.path().isEmpty() || url.path() == u"/"))
        return QStringLiteral("the service URL is only https://HOST[:PORT], without a path, query or user");
    // The dot in front makes the match start at a label boundary: under example.com, a.example.com
    // passes, while myexample.com and example.com itself are refused.
    if (!url.host().endsWith(u'.' + domain))
        return QStringLiteral("%1 is not under the service domain %2 (give --domain DOMAIN for another one)")
            .arg(url.host(), domain);
    return {};
}

bool plainKey(const QString& key) {
    // Accepts 0x21 to 0x7e, so spaces, line breaks and non-ASCII characters are refused. The empty
    // test is needed because all_of is true for an empty string.
    return !key.isEmpty() && std::all_of(key.cbegin(), key.cend(),
                                         [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7f; });
}

} // namespace

QCoro::Task<int> cmdSetup(QStringList args, CliIo io) {
    QString domain;
    QStringList words;
    for (qsizetype i = 0; i < args.size(); ++i) {
        // `--domain` as the last word has no value, so it falls through to the next branch and is
        // a usage error, as is the form `--domain=DOMAIN`.
        if (args[i] == u"--domain" && i + 1 < args.size())
            domain = args[++i];
        else if (args[i].startsWith(u"--"))
            co_return usageError(io, "setup");
        else
            words << args[i];
    }
    if (words.size() != 2)
        co_return usageError(io, "setup");
    // Strict parsing leaves a malformed URL invalid instead of repairing it, and urlProblem then
    // refuses it.
    const QUrl url(words[0], QUrl::StrictMode);
    const QString key = words[1];
    // An empty `--domain` counts as none given: the check uses the configured domain and the
    // file's serviceDomain is not written.
    const QString checkDomain = domain.isEmpty() ? io.settings.serviceDomain : domain;
    if (const QString problem = urlProblem(url, checkDomain); !problem.isEmpty()) {
        io.err << "ostrel: " << problem << '\n';
        co_return CliExit::usage;
    }
    if (!plainKey(key)) {
        io.err
            << "ostrel: the publishable key is one word of printable characters (the project's API keys)\n";
        co_return CliExit::usage;
    }

    const QString file = io.settings.settingsFile;
    if (!QDir().mkpath(QFileInfo(file).absolutePath())) {
        io.err << "ostrel: cannot create the folder of " << file << '\n';
        co_return CliExit::failed;
    }
    // The other settings in the file stay as they are.
    QSettings settings(file, QSettings::IniFormat);
    QUrl base = url; // https://HOST[:PORT], without the root's slash
    base.setPath(QString());
    settings.setValue(QStringLiteral("serviceURL"), base.toString());
    settings.setValue(QStringLiteral("publishableKey"), key);
    if (!domain.isEmpty())
        settings.setValue(QStringLiteral("serviceDomain"), domain);
    // setValue only changes the values in memory. Syncing here writes them out, so that status()
    // can report a failed write before success is printed.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        io.err << "ostrel: cannot write " << file << '\n';
        co_return CliExit::failed;
    }
    io.out << "ostrel: wrote serviceURL" << (domain.isEmpty() ? "" : ", serviceDomain")
           << " and publishableKey to " << file << '\n';
    io.out << "ostrel: the application and `ostrel` use them from their next start; `ostrel status` checks "
              "the line\n";
    co_return CliExit::done;
}
