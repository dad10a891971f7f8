// The line end to end: the real `ostrel` binary for two and three devices (separate storage folders,
// different labels) against the real local service (Postgres and the HTTPS gateway over TLS with the
// local CA). The service runs in a state folder of this test's own, so that stopping and starting it
// disturbs no other test.

#include "core/files.h"
#include "core/historystore.h"
#include "core/settings.h"
#include "localservice.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {
// What one finished command left behind. A process that crashed gives rc -1, a value none of the
// tests expects, so a crash fails the exit code checks.
struct Run {
    int rc = -1;
    QString out;
    QString err;
    // Blank lines are dropped, so the newline at the end adds no entry: "a\nb\n" counts as 2
    // lines.
    QStringList lines() const { return out.split(u'\n', Qt::SkipEmptyParts); }
};

// A 1 × 1 PNG.
const QByteArray tinyPng = QByteArray::fromBase64(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==");

// Set in initTestCase() and deleted in cleanupTestCase(). Device::run() reads it without a null
// check, so a Device can run commands only between those two.
LocalService* service = nullptr;

// One installation of the program. The object keeps no history or identity of its own: each call
// starts a new process, so whatever a test reads back has gone through the files in the temporary
// folders. QTemporaryDir makes a Device impossible to copy, which is why the tests pass references
// and pointers.
class Device {
public:
    explicit Device(QString label) : label(std::move(label)) {}

    Run run(const QStringList& args, const QByteArray& input = {}) const {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The shared service settings go in before the device's own values: insert() replaces an
        // existing name, so the folders and the label below win over anything inherited or set for
        // the service.
        for (auto it = service->settings.cbegin(); it != service->settings.cend(); ++it)
            env.insert(it.key(), it.value());
        env.insert(QStringLiteral("OSTREL_GROUP_CONTAINER"), dir.path());
        env.insert(QStringLiteral("OSTREL_DEVICE_LABEL"), label);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(OSTREL_CLI), args);
        p.write(input);
        // Closing the channel gives the child an end of file once the input is written. Without
        // it, a command that reads standard input, such as "send -", would wait for more.
        p.closeWriteChannel();
        // Blocks for up to two minutes. Since each command is waited for here, commands of two
        // devices do not overlap, and the order of calls in a test is the order in which the
        // service sees them.
        p.waitForFinished(120000);
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }

    // Returns the id that the command prints. A failure only warns, because a non-zero code does
    // not mean that nothing was saved: offlineThenBack() gets an id along with code 1.
    QString send(const QString& text) const {
        const Run r = run({QStringLiteral("send"), text});
        if (r.rc != 0)
            qWarning("send failed: %s", qPrintable(r.err));
        return r.out.trimmed();
    }
    // The command also brings the device up to date, and the tests use it for that: after
    // a.status(), A's history holds what B sent. value(0) gives an empty string when nothing was
    // printed.
    QString status() const { return run({QStringLiteral("status")}).lines().value(0); }
    QString pairCode() const { return run({QStringLiteral("pair-code")}).out.trimmed(); }

    // Output that is not a JSON array, an empty output included, reads as an empty history.
    QJsonArray history() const {
        return QJsonDocument::fromJson(run({QStringLiteral("export")}).out.toUtf8()).array();
    }
    // Compares the id exactly, upper and lower case included. An id that is not found gives an
    // empty object, whose fields then read as false, an empty string or an empty array.
    QJsonObject item(const QString& id) const {
        for (const QJsonValue& v : history())
            if (v.toObject().value(QStringLiteral("id")).toString() == id)
                return v.toObject();
        return {};
    }
    // Duplicates stay in the list, so that offlineThenBack() can count how often an id occurs.
    QStringList ids() const {
        QStringList out;
        for (const QJsonValue& v : history())
            out << v.toObject().value(QStringLiteral("id")).toString();
        return out;
    }
    // Must name the same folder that the binary uses inside its container, since
    // busyFolderIsRefused() locks this path to keep the binary out.
    QString folder() const { return dir.path() + QStringLiteral("/Ostrel Public"); }

    const QString label;

private:
    QTemporaryDir dir;
    QTemporaryDir runtime;
};

// The first output line after a successful pass. Commands print it with a newline, so checks of
// the whole output add one, while status() has already cut it off.
const QString synced = QStringLiteral("Connected · Synced just now");

// B (and C...) join A's line with a fresh code.
void pair(const Device& a, const Device& other) {
    // A failed check in this helper returns from the helper only: the failure is recorded, but the
    // calling test goes on. The join includes a pass, so the joined device holds the line's
    // history without another sync.
    const QString code = a.pairCode();
    QVERIFY(!code.isEmpty());
    const Run joined = other.run({QStringLiteral("join"), code, QStringLiteral("--yes")});
    QCOMPARE(joined.rc, 0);
    QCOMPARE(joined.lines().value(0), synced);
}
} // namespace

// The tests share one running service but no devices: each creates its own in empty folders and
// connects them only through pair(). Counts of devices and items therefore do not depend on which
// tests ran before.
class TestEndToEnd : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        // Assigned before start(), so that cleanupTestCase() has an object to stop and delete even
        // when the start fails.
        service = new LocalService;
        QVERIFY2(service->start(), "the local service did not start");
    }

    void cleanupTestCase() {
        if (service)
            service->stop();
        delete service;
        service = nullptr;
    }

    void sendReceiveAndAcknowledge() {
        Device a(QStringLiteral("Alpha"));
        Device b(QStringLiteral("Beta"));
        const QString id = a.send(QStringLiteral("hello / world ✓"));
        // 36 characters are 32 hexadecimal digits and 4 hyphens, in upper case.
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9A-F-]{36}$")).match(id).hasMatch(), qPrintable(id));
        pair(a, b);

        const QJsonObject onB = b.item(id);
        QCOMPARE(onB.value(QStringLiteral("text")).toString(), QStringLiteral("hello / world ✓"));
        QCOMPARE(onB.value(QStringLiteral("device")).toString(), QStringLiteral("Alpha"));

        // B received the item while joining, but A learns of that only in a pass of its own.
        // Without this sync, receivedBy would not yet name Beta.
        const Run sync = a.run({QStringLiteral("sync")});
        QCOMPARE(sync.rc, 0);
        QCOMPARE(sync.out, synced + u'\n');
        const QJsonObject onA = a.item(id);
        QCOMPARE(onA.value(QStringLiteral("uploaded")).toBool(), true);
        QCOMPARE(onA.value(QStringLiteral("receivedBy")).toArray(), QJsonArray{QStringLiteral("Beta")});

        // The other way, with text from standard input and an image.
        const Run piped = b.run({QStringLiteral("send"), QStringLiteral("-")}, "line one\nline two\n");
        QCOMPARE(piped.rc, 0);
        const QString fromStdin = piped.out.trimmed();
        // Standard output carries the id alone and the status goes to standard error, so the id
        // can be taken from the output directly.
        QVERIFY(piped.err.contains(synced));
        const QString png = b.folder() + QStringLiteral("/../tiny.png");
        QFile f(png);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(tinyPng);
        f.close();
        const Run pictured = b.run({QStringLiteral("send"), QStringLiteral("--image"), png});
        QCOMPARE(pictured.rc, 0);
        const QString picture = pictured.out.trimmed();

        QCOMPARE(a.status(), synced);
        QCOMPARE(a.item(fromStdin).value(QStringLiteral("text")).toString(),
                 QStringLiteral("line one\nline two\n"));
        const QJsonObject image = a.item(picture);
        // Only the PNG signature is compared, not every byte of the file that was sent.
        QVERIFY(QByteArray::fromBase64(image.value(QStringLiteral("image")).toString().toLatin1())
                    .startsWith("\x89PNG"));
        QCOMPARE(image.value(QStringLiteral("device")).toString(), QStringLiteral("Beta"));
        QCOMPARE(b.status(), synced);
        QCOMPARE(b.item(fromStdin).value(QStringLiteral("receivedBy")).toArray(),
                 QJsonArray{QStringLiteral("Alpha")});

        // Not an image: refused with a clear line, nothing saved.
        const Run bad = b.run({QStringLiteral("send"), QStringLiteral("--image"),
                               b.folder() + u'/' + HistoryStore::historyFile});
        QCOMPARE(bad.rc, 1);
        QVERIFY(bad.err.contains(QStringLiteral("is not an image")));
        // The three are the greeting from A, the piped text and the picture; the refused file
        // added nothing.
        QCOMPARE(b.history().size(), 3);
    }

    void threeDevicesDeleteAndDisconnect() {
        Device a(QStringLiteral("Alpha"));
        Device b(QStringLiteral("Beta"));
        Device c(QStringLiteral("Gamma"));
        pair(a, b);
        pair(a, c);
        const Run devices = a.run({QStringLiteral("devices")});
        QCOMPARE(devices.rc, 0);
        QCOMPARE(devices.lines().size(), 3);
        QString gammaId;
        int current = 0;
        for (const QString& line : devices.lines()) {
            const QStringList fields = line.split(u'\t');
            // A line holds the id and the name, separated by a tab, and a third field "current"
            // for the device that asked.
            QVERIFY(fields.size() == 2 || (fields.size() == 3 && fields[2] == u"current"));
            current += fields.size() == 3 ? 1 : 0;
            if (fields[1] == u"Gamma")
                gammaId = fields[0];
            if (fields.size() == 3)
                QCOMPARE(fields[1], QStringLiteral("Alpha"));
        }
        QCOMPARE(current, 1);

        const QString id = c.send(QStringLiteral("from Gamma"));
        QCOMPARE(a.status(), synced);
        QCOMPARE(b.status(), synced);
        QVERIFY(a.ids().contains(id));
        QVERIFY(b.ids().contains(id));
        // A and B have to run their passes first: C's pass then collects both acknowledgements,
        // which makes 2 receivers.
        QCOMPARE(c.status(), synced);
        QCOMPARE(c.item(id).value(QStringLiteral("receivedBy")).toArray().size(), 2);

        // Deleted on A: gone everywhere after the next pass.
        const Run deleted = a.run({QStringLiteral("delete"), id.toLower()});
        // The id was given in lower case although the program prints upper case, so this also
        // checks that case does not matter.
        QCOMPARE(deleted.rc, 0);
        QVERIFY(!a.ids().contains(id));
        QCOMPARE(b.status(), synced);
        QCOMPARE(c.status(), synced);
        QVERIFY(!b.ids().contains(id));
        QVERIFY(!c.ids().contains(id));

        // A device is named by its name too; an unknown one is refused with the line's devices.
        const Run unknown = a.run({QStringLiteral("disconnect"), QStringLiteral("Delta")});
        QCOMPARE(unknown.rc, 1);
        QVERIFY2(unknown.err.contains(gammaId) && unknown.err.contains(QStringLiteral("Beta")),
                 qPrintable(unknown.err));
        QCOMPARE(a.run({QStringLiteral("devices")}).lines().size(), 3);

        // A disconnects C: C must pair again (a status that is no success), and can.
        QCOMPARE(a.run({QStringLiteral("disconnect"), QStringLiteral("Gamma")}).rc, 0);
        QCOMPARE(a.run({QStringLiteral("devices")}).lines().size(), 2);
        const Run cStatus = c.run({QStringLiteral("status")});
        // The exit codes seen in these tests are 0 for success, 1 for an error, 3 for a busy
        // folder and 4 for a device that must pair again.
        QCOMPARE(cStatus.rc, 4);
        QCOMPARE(cStatus.out, QStringLiteral("Device disconnected · pair again\n"));
        pair(a, c);
        QCOMPARE(c.run({QStringLiteral("devices")}).lines().size(), 3);

        // A bad code is refused with the service's message and leaves C's history alone.
        const qsizetype before = c.history().size();
        const Run wrong =
            c.run({QStringLiteral("join"), QStringLiteral("NOPE-NOPE"), QStringLiteral("--yes")});
        QCOMPARE(wrong.rc, 1);
        QCOMPARE(wrong.lines().size(), 2);
        QCOMPARE(c.history().size(), before);
    }

    void pauseAndResume() {
        Device a(QStringLiteral("Alpha"));
        Device b(QStringLiteral("Beta"));
        pair(a, b);
        const Run paused = a.run({QStringLiteral("pause")});
        QCOMPARE(paused.rc, 0);
        QCOMPARE(paused.out, QStringLiteral("Ostrel server off · all devices paused\n"));
        QCOMPARE(a.run({QStringLiteral("pause")}).out,
                 QStringLiteral("Ostrel server off · all devices paused\n"));

        const Run sent = b.run({QStringLiteral("send"), QStringLiteral("while paused")});
        // A pause is not an error, so sending ends with 0, whereas the same command with the
        // service stopped ends with 1.
        QCOMPARE(sent.rc, 0);
        const QString id = sent.out.trimmed();
        QVERIFY(sent.err.contains(QStringLiteral("Ostrel server off · all devices paused")));
        QCOMPARE(b.status(), QStringLiteral("Ostrel server off · all devices paused"));
        QCOMPARE(b.item(id).value(QStringLiteral("uploaded")).toBool(), false);
        QCOMPARE(a.status(), QStringLiteral("Ostrel server off · all devices paused"));
        QVERIFY(!a.ids().contains(id));
        // Asks the database itself, so the check does not rest on what either device reports.
        QCOMPARE(service->count(
                     QStringLiteral("select count(*) from ostrel_private.items where id = '%1'").arg(id)),
                 0);

        // B ends the pause that A began: the switch belongs to the line, not to the device that
        // set it. The command also runs a pass, which uploads the waiting item.
        const Run resumed = b.run({QStringLiteral("resume")});
        QCOMPARE(resumed.rc, 0);
        QCOMPARE(resumed.out, synced + u'\n');
        QCOMPARE(b.item(id).value(QStringLiteral("uploaded")).toBool(), true);
        QCOMPARE(a.status(), synced);
        QVERIFY(a.ids().contains(id));
    }

    void clearAndReset() {
        Device a(QStringLiteral("Alpha"));
        Device b(QStringLiteral("Beta"));
        Device c(QStringLiteral("Gamma"));
        pair(a, b);
        pair(a, c);
        a.send(QStringLiteral("one"));
        b.send(QStringLiteral("two"));
        for (const Device* d : {&a, &b, &c})
            QCOMPARE(d->status(), synced);
        QCOMPARE(c.history().size(), 2);

        const Run cleared = b.run({QStringLiteral("clear"), QStringLiteral("--yes")});
        QCOMPARE(cleared.rc, 0);
        QCOMPARE(cleared.out, synced + u'\n');
        for (const Device* d : {&a, &b, &c}) {
            // The status comes first because a device drops its copies only in the pass that
            // learns of the clearing.
            QCOMPARE(d->status(), synced);
            QCOMPARE(d->history().size(), 0);
        }

        const QString kept = c.send(QStringLiteral("before the reset"));
        // A receives the item before the reset, so that the empty history checked below is the
        // work of the reset.
        QCOMPARE(a.status(), synced);
        const Run reset = a.run({QStringLiteral("reset"), QStringLiteral("--yes")});
        QCOMPARE(reset.rc, 0);
        QCOMPARE(reset.out, synced + u'\n');
        QCOMPARE(a.history().size(), 0);
        QCOMPARE(a.run({QStringLiteral("devices")}).lines().size(), 1);
        for (const Device* d : {&b, &c}) {
            const Run s = d->run({QStringLiteral("status")});
            QCOMPARE(s.out, QStringLiteral("Device disconnected · pair again\n"));
            QCOMPARE(s.rc, 4);
        }
        pair(a, b);
        pair(a, c);
        QCOMPARE(a.run({QStringLiteral("devices")}).lines().size(), 3);
        QVERIFY(!c.ids().contains(kept)); // joining adopted A's (empty) line
    }

    // The service stops: items wait locally; it comes back: each one is uploaded exactly once.
    void offlineThenBack() {
        Device a(QStringLiteral("Alpha"));
        Device b(QStringLiteral("Beta"));
        pair(a, b);
        // Stopped only after pairing, which needs the service.
        QCOMPARE(service->script(QStringLiteral("stop")), 0);

        QStringList queued;
        for (int i = 0; i < 3; ++i) {
            const Run sent = a.run({QStringLiteral("send"), QStringLiteral("queued %1").arg(i)});
            QCOMPARE(sent.rc, 1); // saved, but the pass left an error
            queued << sent.out.trimmed();
            QVERIFY(sent.err.contains(QStringLiteral("Offline · Saved items will retry")));
        }
        const Run offline = a.run({QStringLiteral("status")});
        QCOMPARE(offline.rc, 1);
        QCOMPARE(offline.lines().value(0), QStringLiteral("Offline · Saved items will retry"));
        QCOMPARE(offline.lines().size(), 2);
        for (const QString& id : queued)
            QCOMPARE(a.item(id).value(QStringLiteral("uploaded")).toBool(), false);

        QCOMPARE(service->script(QStringLiteral("start")), 0);
        // Nobody pairs again after the restart, so the service must have kept the line and its
        // devices while it was stopped.
        const Run back = a.run({QStringLiteral("sync")});
        QCOMPARE(back.out, synced + u'\n');
        QCOMPARE(back.rc, 0);
        for (const QString& id : queued) {
            QCOMPARE(a.item(id).value(QStringLiteral("uploaded")).toBool(), true);
            // Each item went through several failed passes before this one; exactly 1 row shows
            // that the retries stored no second copy.
            QCOMPARE(service->count(
                         QStringLiteral("select count(*) from ostrel_private.items where id = '%1'").arg(id)),
                     1);
        }
        QCOMPARE(a.status(), synced);
        QCOMPARE(b.status(), synced);
        QStringList onB = b.ids();
        for (const QString& id : queued)
            QCOMPARE(onB.count(id), 1);
        // With each of the 3 queued ids found once, a total of 3 rules out any further item.
        QCOMPARE(onB.size(), 3);
    }

    // While another process (the application) holds the storage folder, commands are refused.
    void busyFolderIsRefused() {
        Device a(QStringLiteral("Alpha"));
        // The same device works before and after the lock is held, so the refusal in between comes
        // from the lock alone.
        QCOMPARE(a.status(), synced);
        {
            // The test process holds the lock while the command runs as a process of its own; the
            // end of the block releases it.
            FolderLock held(a.folder());
            const Run r = a.run({QStringLiteral("sync")});
            QCOMPARE(r.rc, 3);
            QVERIFY2(r.err.contains(QStringLiteral("Another Ostrel process is writing")), qPrintable(r.err));
            QVERIFY(r.out.isEmpty());
        }
        QCOMPARE(a.run({QStringLiteral("sync")}).rc, 0);
    }
};

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_e2e.moc"
