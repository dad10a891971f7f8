// Device labels end to end with the real `ostrel` binary against the real local service: installs
// without a label setting (on one computer, so with the same host name) pair and get unique labels;
// a rename keeps an installation's own items and queue; a folder registered as "Mac" keeps its label.

#include "core/devicelabels.h"
#include "localservice.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
LocalService* service = nullptr;

QStringList sorted(QStringList names) {
    names.sort();
    return names;
}

struct Run {
    int rc = -1;
    QString out;
    QString err;
};

// One installation; `label` empty: no label setting at all.
class Install {
public:
    Run run(const QStringList& args, const QString& label = {}) const {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(u"OSTREL_DEVICE_LABEL"_s);
        for (auto it = service->settings.cbegin(); it != service->settings.cend(); ++it)
            env.insert(it.key(), it.value());
        env.insert(u"OSTREL_GROUP_CONTAINER"_s, dir.path());
        if (!label.isEmpty())
            env.insert(u"OSTREL_DEVICE_LABEL"_s, label);
        env.insert(u"XDG_CONFIG_HOME"_s, dir.path() + u"/config"_s);
        env.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(OSTREL_CLI), args);
        p.closeWriteChannel();
        p.waitForFinished(120000);
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }
    QString send(const QString& text, const QString& label = {}) const {
        const Run r = run({u"send"_s, text}, label);
        if (r.rc != 0)
            qWarning("send failed: %s", qPrintable(r.err));
        return r.out.trimmed();
    }
    QJsonObject item(const QString& id) const {
        const Run r = run({u"export"_s});
        for (const QJsonValue& v : QJsonDocument::fromJson(r.out.toUtf8()).array())
            if (v.toObject().value(u"id"_s).toString() == id)
                return v.toObject();
        return {};
    }
    // The names `ostrel devices` lists, this device's marked with a star.
    QStringList devices() const {
        QStringList names;
        for (const QString& line : run({u"devices"_s}).out.split(u'\n', Qt::SkipEmptyParts)) {
            const QStringList f = line.split(u'\t');
            names << f.value(1) + (f.value(2) == u"current" ? u"*"_s : QString());
        }
        names.sort();
        return names;
    }
    void pairWith(const Install& inviter) const {
        const QString code = inviter.run({u"pair-code"_s}).out.trimmed();
        QVERIFY(!code.isEmpty());
        const Run joined = run({u"join"_s, code, u"--yes"_s});
        QVERIFY2(joined.rc == 0, qPrintable(joined.err));
    }

private:
    QTemporaryDir dir;
    QTemporaryDir runtime;
};
} // namespace

class TestLabels : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        service = new LocalService;
        QVERIFY2(service->start(), "the local service did not start");
    }
    void cleanupTestCase() {
        if (service)
            service->stop();
        delete service;
        service = nullptr;
    }

    void defaultInstallsPairWithUniqueNames() {
        const QString host = DeviceLabels::hostLabel();
        Install a, b;
        const QString fromA = a.send(u"from a"_s);
        QVERIFY(!fromA.isEmpty());
        QCOMPARE(a.item(fromA).value(u"device"_s).toString(), host);
        b.pairWith(a);
        QCOMPARE(b.devices(), sorted(QStringList({host, QString(host + u"-2*"_s)})));
        QCOMPARE(a.devices(), sorted(QStringList({QString(host + u"*"_s), QString(host + u"-2"_s)})));
        const QString fromB = b.send(u"from b"_s);
        QCOMPARE(b.item(fromB).value(u"device"_s).toString(), QString(host + u"-2"_s));
        QCOMPARE(a.run({u"sync"_s}).rc, 0);
        QCOMPARE(a.run({u"sync"_s}).rc, 0); // the second pass's manifest has the acknowledgement
        // Each sees the other's item as another device's, and acknowledges it under its own label.
        QCOMPARE(a.item(fromB).value(u"receivedBy"_s).toArray(), QJsonArray({host}));
        QCOMPARE(b.run({u"sync"_s}).rc, 0);
        QCOMPARE(b.item(fromA).value(u"receivedBy"_s).toArray(), QJsonArray({QString(host + u"-2"_s)}));
    }

    void renameKeepsItemsAndQueue() {
        const QString host = DeviceLabels::hostLabel();
        Install a, b;
        b.pairWith(a);
        const QString sent = a.send(u"sent before"_s);
        QCOMPARE(a.run({u"pause"_s}).rc, 0);
        const QString queued = a.send(u"queued before"_s);
        QCOMPARE(a.item(queued).value(u"uploaded"_s).toBool(), false);

        const Run renamed = a.run({u"rename"_s, u"  Studio "_s});
        QVERIFY2(renamed.rc == 0, qPrintable(renamed.err));
        QCOMPARE(renamed.out, u"Studio\n"_s);
        QCOMPARE(b.devices(), sorted(QStringList({QString(host + u"-2*"_s), u"Studio"_s})));
        // A name another device has is refused, and nothing changes.
        const Run taken = a.run({u"rename"_s, QString(host + u"-2"_s)});
        QCOMPARE(taken.rc, 1);
        QVERIFY2(taken.err.contains(QString(host + u"-2"_s)), qPrintable(taken.err));

        QCOMPARE(a.run({u"resume"_s}).rc, 0);
        QCOMPARE(a.run({u"sync"_s}).rc, 0);
        // The queued item went up under the label it was made with; nothing of its own is acknowledged.
        const QJsonObject up = a.item(queued);
        QCOMPARE(up.value(u"uploaded"_s).toBool(), true);
        QCOMPARE(up.value(u"device"_s).toString(), host);
        QCOMPARE(b.run({u"sync"_s}).rc, 0);
        QCOMPARE(a.run({u"sync"_s}).rc, 0);
        for (const QString& id : {sent, queued})
            QCOMPARE(a.item(id).value(u"receivedBy"_s).toArray(), QJsonArray({QString(host + u"-2"_s)}));
        // New items carry the new label; the other device acknowledges them.
        const QString after = a.send(u"after"_s);
        QCOMPARE(a.item(after).value(u"device"_s).toString(), u"Studio"_s);
        // A label fixed by the setting is not renamed here.
        const Run fixed = a.run({u"rename"_s, u"Other"_s}, u"Fixed"_s);
        QCOMPARE(fixed.rc, 1);
        QVERIFY2(fixed.err.contains(u"deviceLabel setting"_s), qPrintable(fixed.err));
    }

    void folderRegisteredAsMacKeepsItsLabel() {
        Install old, other;
        // Registered by an earlier version, whose label was "Mac" unless set.
        const QString before = old.send(u"old item"_s, u"Mac"_s);
        QCOMPARE(old.item(before).value(u"device"_s).toString(), u"Mac"_s);
        // Now run with no label setting: it is still "Mac", and its item still its own.
        const QString now = old.send(u"new item"_s);
        QCOMPARE(old.item(now).value(u"device"_s).toString(), u"Mac"_s);
        other.pairWith(old);
        QCOMPARE(other.devices(),
                 sorted(QStringList({QString(DeviceLabels::hostLabel() + u"*"_s), u"Mac"_s})));
        QCOMPARE(old.run({u"sync"_s}).rc, 0);
        QCOMPARE(old.item(before).value(u"receivedBy"_s).toArray(), QJsonArray({DeviceLabels::hostLabel()}));
        // The other's items are acknowledged as "Mac".
        const QString reply = other.send(u"reply"_s);
        QCOMPARE(old.run({u"sync"_s}).rc, 0);
        QCOMPARE(old.run({u"sync"_s}).rc, 0);
        QCOMPARE(old.item(reply).value(u"receivedBy"_s).toArray(), QJsonArray({u"Mac"_s}));
    }
};

QTEST_GUILESS_MAIN(TestLabels)
#include "tst_labels.moc"
