// A device run as a child of the crash tests, killed with SIGKILL wherever its parent chooses.
//
//   crash_syncer pass       one sync pass over the real transport; exits 0 once it ends without an error
//   crash_syncer save <n> [<characters>]
//                           saves n items (8,000 characters of text each unless told), printing
//                           "saved <id>" after each
//
// OSTREL_TEST_KILL="<action>:<n>:<send|reply>[:<microseconds>]" kills the process at the n-th request of
// that action (as it leaves, or as its reply arrives), at once or that many microseconds later from a
// thread of its own, wherever the main thread then is (inside a history write, typically). Only this
// test program reads it.
//
// Standard output gets one line per event, flushed at once so that a kill loses none of them:
// "send <action> <n>", "reply <action> <n>", "written <items in memory>", "saved <id>" (once the item is
// durable), "done".

#include "core/error.h"
#include "core/files.h"
#include "core/inbox.h"
#include "core/settings.h"

#include <QCoreApplication>
#include <QHash>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <unistd.h>

namespace {

struct KillPoint {
    QByteArray action;
    int ordinal = 0;
    bool onReply = false;
    std::optional<int> delayMicroseconds;

    static std::optional<KillPoint> fromEnvironment() {
        const QByteArray spec = qgetenv("OSTREL_TEST_KILL");
        if (spec.isEmpty())
            return std::nullopt;
        const QList<QByteArray> parts = spec.split(':');
        KillPoint p;
        bool ok = parts.size() == 3 || parts.size() == 4;
        if (ok) {
            p.action = parts[0];
            p.ordinal = parts[1].toInt(&ok);
            p.onReply = parts[2] == "reply";
            ok = ok && (p.onReply || parts[2] == "send");
        }
        if (ok && parts.size() == 4)
            p.delayMicroseconds = parts[3].toInt(&ok);
        if (!ok) {
            std::fprintf(stderr,
                         "crash_syncer: OSTREL_TEST_KILL=%s is not <action>:<n>:<send|reply>[:<us>]\n",
                         spec.constData());
            std::exit(2);
        }
        return p;
    }
};

void event(const QByteArray& line) {
    const QByteArray out = line + '\n';
    // One write per line, unbuffered: what was printed before a kill is all there.
    if (::write(STDOUT_FILENO, out.constData(), size_t(out.size())) != out.size())
        std::exit(2);
}

void die(std::optional<int> delayMicroseconds) {
    if (!delayMicroseconds) {
        ::raise(SIGKILL);
        return;
    }
    std::thread([us = *delayMicroseconds] {
        ::usleep(useconds_t(us));
        ::raise(SIGKILL);
    }).detach();
}

QByteArray actionOf(const QByteArray& body) {
    static const QByteArray key = "\"p_action\":\"";
    const qsizetype at = body.indexOf(key);
    if (at < 0)
        return "register";
    const qsizetype from = at + key.size();
    return body.mid(from, body.indexOf('"', from) - from);
}

struct Counts {
    QHash<QByteArray, int> sent;
};

QCoro::Task<HttpReply> watched(Transport inner, std::optional<KillPoint> kill, std::shared_ptr<Counts> counts,
                               HttpRequest request) {
    const QByteArray action = actionOf(request.body);
    const int n = ++counts->sent[action];
    const QByteArray number = QByteArray::number(n);
    event("send " + action + ' ' + number);
    if (kill && !kill->onReply && kill->action == action && kill->ordinal == n)
        die(kill->delayMicroseconds);
    HttpReply reply = co_await inner(std::move(request));
    event("reply " + action + ' ' + number);
    if (kill && kill->onReply && kill->action == action && kill->ordinal == n)
        die(kill->delayMicroseconds);
    co_return reply;
}

Transport watchedTransport(const QString& caFile, std::optional<KillPoint> kill) {
    Transport inner = defaultTransport(caFile);
    auto counts = std::make_shared<Counts>();
    return [inner, kill, counts](HttpRequest request) {
        return watched(inner, kill, counts, std::move(request));
    };
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const OstrelSettings settings = OstrelSettings::fromEnvironment();
    const QStringList args = app.arguments();
    const std::optional<KillPoint> kill = KillPoint::fromEnvironment();
    try {
        FolderLock lock(
            settings.storageFolder()); // one writer, as the application and the command line hold it
        Inbox inbox(settings, false, watchedTransport(settings.caFile, kill));
        QObject::connect(&inbox, &Inbox::historyWritten, &inbox,
                         [&inbox] { event("written " + QByteArray::number(inbox.entries().size())); });
        // A save is a promise once the item is durable, which the writer thread reports.
        QObject::connect(&inbox, &Inbox::itemStored, &inbox,
                         [](const QUuid& id) { event("saved " + OstrelJson::uuidBytes(id)); });
        if (inbox.hasError()) {
            std::fprintf(stderr, "crash_syncer: %s\n", qPrintable(inbox.errorText()));
            return 3;
        }
        if (args.value(1) == u"save") {
            const QString filler(args.size() > 3 ? args.value(3).toInt() : 8000, u'x');
            const int count = args.value(2).toInt();
            for (int i = 0; i < count; ++i) {
                const auto id =
                    inbox.saveItem(QStringLiteral("saved %1 ").arg(i) + filler, std::nullopt, std::nullopt);
                if (!id) {
                    std::fprintf(stderr, "crash_syncer: save failed: %s\n", qPrintable(inbox.errorText()));
                    return 3;
                }
            }
            inbox.waitForWrites();
        } else if (args.value(1) == u"pass") {
            QCoro::waitFor(inbox.syncNow());
            inbox.waitForWrites();
            if (inbox.hasError()) {
                std::fprintf(stderr, "crash_syncer: %s (%s)\n", qPrintable(inbox.errorText()),
                             qPrintable(inbox.status()));
                return 3;
            }
        } else {
            std::fprintf(stderr, "usage: crash_syncer pass | save <n>\n");
            return 2;
        }
        event("done");
        return 0;
    } catch (const OstrelError& e) {
        std::fprintf(stderr, "crash_syncer: %s\n", qPrintable(e.description));
        return 3;
    }
}
