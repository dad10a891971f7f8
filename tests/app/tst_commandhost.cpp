// Commands handed over the local line while the application's history still loads on its thread:
// they run, and are answered, once it is in, and what they and a Quick Send made meanwhile save
// both end up in inbox.json with the loaded items.

#include "app/commandhost.h"
#include "app/ostreldelegate.h"
#include "core/historystore.h"
#include "core/inbox.h"
#include "fakeplatform.h"
#include "offlinetransport.h"
#include "testsupport.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;

namespace {
QStringList texts(const QList<OstrelItem>& items) {
    QStringList out;
    for (const OstrelItem& item : items)
        out << item.text;
    return out;
}
} // namespace

class TestCommandHost : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aCommandDuringTheLoadIsAnsweredAfterIt() {
        TempStorage storage;
        qputenv("XDG_CONFIG_HOME", storage.container().toUtf8() + "/config");
        QList<OstrelItem> stored;
        for (int i = 0; i < 30; ++i) {
            OstrelItem item = makeItem(u"stored %1"_s.arg(i), 1000.0 - i);
            item.image = QByteArray(50'000, 'p');
            stored << item;
        }
        storage.put(HistoryStore::historyFile, OstrelItems::toJson(stored));

        Inbox inbox(storage.settings, false, offlineTransport(), Inbox::HistoryLoad::inBackground);
        FakeMonitors monitors;
        FakeClipboard clipboard;
        OstrelDelegate delegate(&inbox, monitors.platform(clipboard));
        CommandHost host(delegate, &inbox, storage.settings);

        QVERIFY(inbox.save(u"quick send while loading"_s, std::nullopt, std::nullopt));
        QCoro::Task<LocalLine::Reply> answer =
            host.handle({LocalLine::Request::Command,
                         {u"send"_s},
                         u"/"_s,
                         LocalLine::Content{u"from a terminal"_s, std::nullopt, std::nullopt}});
        QVERIFY(inbox.loading());
        std::optional<bool> answeredAtLoad;
        connect(&inbox, &Inbox::loadingChanged, this, [&] { answeredAtLoad = answer.isReady(); });

        const LocalLine::Reply reply = QCoro::waitFor(answer);
        QCOMPARE(answeredAtLoad, std::optional<bool>(false));
        // Saved here; its upload fails (no service is set up), which the exit status reports.
        QVERIFY2(reply.err.contains("not set up"), reply.err.constData());
        QVERIFY2(!QUuid::fromString(QString::fromLatin1(reply.out.trimmed())).isNull(),
                 reply.out.constData());

        // Both items and the loaded ones, in the model and in the file.
        QStringList expected{u"from a terminal"_s, u"quick send while loading"_s};
        expected += texts(stored);
        QStringList shown = texts(inbox.entries());
        QCOMPARE(QSet<QString>(shown.begin(), shown.end()), QSet<QString>(expected.begin(), expected.end()));
        QCOMPARE(shown.size(), expected.size());
        inbox.waitForWrites();
        QStringList written = texts(HistoryStore::readHistory(storage.folder()));
        QCOMPARE(QSet<QString>(written.begin(), written.end()),
                 QSet<QString>(expected.begin(), expected.end()));
        QCOMPARE(written.size(), expected.size());
        QVERIFY(HistoryStore(storage.folder()).pendingFiles().isEmpty());
    }
};

QTEST_MAIN(TestCommandHost)
#include "tst_commandhost.moc"
