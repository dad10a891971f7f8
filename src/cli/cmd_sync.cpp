// The line's commands: each one constructs the Inbox over the default transport, calls one
// operation, waits for it (and for any sync pass it started) and prints what the operation left.
//
// Output for scripts: commands that run a sync pass print `status` on the first line of standard
// output and `error`, when there is one, on the second. `send`, `devices` and `pair-code` print their
// data alone on standard output and the status and error on standard error. Every command exits 1
// when the operation left an error, 2 on a usage error, 4 when this device needs pairing again or
// the service refused the publishable key.

#include "cli/address.h"
#include "cli/commands.h"
#include "cli/interrupt.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "core/files.h"
#include "core/historystore.h"
#include "core/inbox.h"
#include "richtext/richtext.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstdio>

namespace {
using CliReport::printState;
using CliReport::reportOnStderr;

// Waits for the pass an operation started on its own, or runs one.
QCoro::Task<void> onePass(Inbox& inbox) {
    if (inbox.syncing())
        co_await inbox.whenIdle();
    else
        co_await inbox.syncNow();
}

} // namespace

QCoro::Task<int> cmdSend(QStringList args, CliIo io) {
    if (args.value(0) == u"--clipboard") {
        auto content = cmdSendContent(std::move(args), io);
        co_return co_await content;
    }
    CliSendSource source;
    if (io.content) {
        source.content = *io.content; // read by the `ostrel` process
    } else if (io.handedOver) {
        // Files and standard input are the caller's to read, with the caller's permissions.
        io.err << "ostrel: the running Ostrel reads no files for another process: send the content with it\n";
        co_return CliExit::failed;
    } else {
        source = cliReadSend(args, io);
    }
    if (!source.content)
        co_return source.exitCode;
    auto send = sendItem(std::move(source.content->text), std::move(source.content->richText),
                         std::move(source.content->image), io);
    co_return co_await send;
}

QCoro::Task<int> sendItem(QString text, std::optional<QByteArray> richText, std::optional<QByteArray> image,
                          CliIo io) {
    const qint64 bytes =
        text.toUtf8().size() + (richText ? richText->size() : 0) + (image ? image->size() : 0);
    Inbox inbox(io.settings, false);
    const std::optional<QUuid> saved = inbox.saveItem(text, std::move(richText), std::move(image));
    if (!saved) {
        if (!inbox.error()) {
            io.err << "ostrel: nothing to send: the text is blank and there is no image\n";
            co_return 1;
        }
        co_return reportOnStderr(inbox, io, false);
    }
    CliProgress progress(io);
    // Saved already: an interrupted upload is only a later one.
    const CliInterrupt interrupt([&] {
        progress.clear();
        io.err << "ostrel: interrupted: the item is saved on this device and will upload on the next pass\n";
        io.err.flush();
        QCoreApplication::exit(CliExit::failed);
    });
    io.out << OstrelJson::uuidString(*saved) << '\n';
    io.out.flush();
    QObject::connect(&inbox, &Inbox::uploading, &inbox, [&](const QUuid& uploading) {
        if (uploading == *saved)
            progress.show(QStringLiteral("uploading ") + CliProgress::size(bytes) + u'…');
    });
    co_await onePass(inbox);
    progress.clear();
    co_return reportOnStderr(inbox, io, true);
}

namespace {
// A line of progress while a pass receives items (a join, a first pass, a long time offline).
void showReceiving(Inbox& inbox, CliProgress& progress) {
    QObject::connect(&inbox, &Inbox::receiving, &inbox, [&progress](qsizetype received, qsizetype expected) {
        progress.show(QStringLiteral("received ") + CliProgress::count(received) + QStringLiteral(" of ") +
                      CliProgress::count(expected));
    });
}
} // namespace

QCoro::Task<int> cmdSync(QStringList args, CliIo io) {
    if (!args.isEmpty())
        co_return usageError(io, "sync");
    Inbox inbox(io.settings, false);
    CliProgress progress(io);
    showReceiving(inbox, progress);
    co_await inbox.syncNow();
    progress.clear();
    co_return printState(inbox, io);
}

QCoro::Task<int> cmdStatus(QStringList args, CliIo io) {
    if (!args.isEmpty())
        co_return usageError(io, "status");
    // A fresh process knows nothing about the line until it has asked: the same one pass as sync.
    auto pass = cmdSync({}, io); // a named task: GCC 12 mishandles temporaries in co_await
    co_return co_await pass;
}

bool cliDevicesNeedsLock(const OstrelSettings& settings) {
    const QString folder = settings.storageFolder();
    return !OstrelFiles::exists(folder, HistoryStore::connectionFile) ||
           !OstrelFiles::exists(folder, HistoryStore::registrationFile);
}

namespace {
struct DeviceList {
    QList<OstrelDevice> devices;
    static DeviceList fromJson(QByteArrayView json) { return {OstrelDevice::listFromJson(json)}; }
};

void printDevices(const QList<OstrelDevice>& devices, CliIo io) {
    for (const OstrelDevice& d : devices) {
        io.out << OstrelJson::uuidString(d.id) << '\t' << cliEscaped(d.name);
        if (d.current)
            io.out << "\tcurrent";
        io.out << '\n';
    }
}
} // namespace

QCoro::Task<int> cmdDevices(QStringList args, CliIo io) {
    if (!args.isEmpty())
        co_return usageError(io, "devices");
    if (!cliDevicesNeedsLock(io.settings)) {
        // Registered: one request, nothing written, no lock (a pass may run meanwhile).
        QObject owner;
        ServiceClient client(defaultTransport(io.settings.caFile), io.settings.serviceDomain, &owner);
        try {
            const std::optional<CloudConfiguration> config = Inbox::storedService(io.settings);
            if (!config)
                throw OstrelError::file(OstrelError::fileReadUnknown, HistoryStore::connectionFile);
            auto request = client.call<DeviceList>(QStringLiteral("devices"), JsonObject{}, *config);
            const DeviceList list = co_await request;
            printDevices(list.devices, io);
        } catch (const OstrelError& e) {
            co_return CliReport::reportError(e, io);
        }
        co_return CliExit::done;
    }
    Inbox inbox(io.settings, false);
    co_await inbox.refreshDevices();
    if (!inbox.error())
        printDevices(inbox.devices(), io);
    co_return reportOnStderr(inbox, io, false);
}

QCoro::Task<int> cmdPairCode(QStringList args, CliIo io) {
    if (!args.isEmpty())
        co_return usageError(io, "pair-code");
    Inbox inbox(io.settings, false);
    co_await inbox.createPairCode();
    if (!inbox.error())
        io.out << inbox.pairingCode() << '\n';
    co_return reportOnStderr(inbox, io, false);
}

QCoro::Task<int> cmdJoin(QStringList args, CliIo io) {
    if (args.size() != 1)
        co_return usageError(io, "join");
    Inbox inbox(io.settings, false);
    // A pass first: it finds out whether this device was disconnected (needsPairing), in which case
    // joining starts with a fresh identity, as the application knows from its running loop.
    co_await inbox.syncNow();
    CliProgress progress(io);
    showReceiving(inbox, progress);
    co_await inbox.joinDevice(args[0]);
    co_await inbox.whenIdle();
    progress.clear();
    co_return printState(inbox, io);
}

QCoro::Task<int> cmdRename(QStringList args, CliIo io) {
    if (args.size() != 1)
        co_return usageError(io, "rename");
    Inbox inbox(io.settings, false);
    co_await inbox.renameDevice(args[0]);
    if (!inbox.error())
        io.out << inbox.deviceLabel() << '\n';
    co_return reportOnStderr(inbox, io, false);
}

QCoro::Task<int> cmdDelete(QStringList args, CliIo io) {
    if (args.size() != 1 || !CliAddress::couldNameItem(args[0]))
        co_return usageError(io, "delete");
    Inbox inbox(io.settings, false);
    QString error;
    const OstrelItem* item = CliAddress::item(inbox.entries(), args[0], &error);
    if (!item) {
        io.err << "ostrel: " << error << '\n';
        co_return CliExit::failed;
    }
    const QUuid id = item->id;
    co_await inbox.deleteMessage(id);
    co_return reportOnStderr(inbox, io, false);
}

QCoro::Task<int> cmdDisconnect(QStringList args, CliIo io) {
    if (args.size() != 1)
        co_return usageError(io, "disconnect");
    Inbox inbox(io.settings, false);
    // The list says whether the device is this one, which decides whether we start afresh.
    co_await inbox.refreshDevices();
    if (inbox.error())
        co_return reportOnStderr(inbox, io, false);
    QString error;
    const OstrelDevice* device = CliAddress::device(inbox.devices(), args[0], &error);
    if (!device) {
        io.err << "ostrel: " << error << '\n';
        co_return CliExit::failed;
    }
    const OstrelDevice chosen = *device; // the list is replaced while disconnecting
    co_await inbox.disconnect(chosen);
    co_await inbox.whenIdle();
    co_return reportOnStderr(inbox, io, false);
}

namespace {
QCoro::Task<int> setSwitch(bool on, CliIo io) {
    Inbox inbox(io.settings, false);
    // Learn the line's switch first: it may have been changed on another device.
    co_await inbox.syncNow();
    if (inbox.syncEnabled() != on) {
        inbox.toggleSync(); // starts the pass that tells the service
        co_await inbox.whenIdle();
    }
    co_return printState(inbox, io);
}
} // namespace

QCoro::Task<int> cmdPause(QStringList args, CliIo io) {
    if (!args.isEmpty())
        co_return usageError(io, "pause");
    co_return co_await setSwitch(false, io);
}

QCoro::Task<int> cmdResume(QStringList args, CliIo io) {
    if (!args.isEmpty())
        co_return usageError(io, "resume");
    co_return co_await setSwitch(true, io);
}

QCoro::Task<int> cmdClear(QStringList args, CliIo io) {
    if (!args.isEmpty())
        co_return usageError(io, "clear");
    Inbox inbox(io.settings, false);
    co_await inbox.clearSharedHistory();
    co_await inbox.whenIdle();
    co_return printState(inbox, io);
}

QCoro::Task<int> cmdReset(QStringList args, CliIo io) {
    if (!args.isEmpty())
        co_return usageError(io, "reset");
    Inbox inbox(io.settings, false);
    co_await inbox.resetEverything();
    co_await inbox.whenIdle();
    co_return printState(inbox, io);
}
