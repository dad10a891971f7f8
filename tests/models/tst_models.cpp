/*
 * Exercises the list models over the inbox history and device list, plus the badge and short-time
 * text rules they sit beside. The model tests share one path: a fixture supplies items or devices,
 * an inbox is built from it, a model is placed on the inbox, and then a pass, save, reload,
 * deletion or refresh changes the inbox underneath. What the model now shows is compared with the
 * inbox or with literal values, and several tests also check which signals it sent on the way. The
 * text rules are table-driven and need no inbox.
 */
#include "core/badge.h"
#include "core/models/devicesmodel.h"
#include "core/models/historymodel.h"
#include "core/timetext.h"
#include "synctest.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

namespace {
// Puts the item on the fake service only, so an inbox learns of it no sooner than its next pass.
QUuid remoteItem(SyncFixture& f, const QString& text, double created, const QString& device = u"Pad"_qs) {
    const QUuid id = QUuid::createUuid();
    f.service.addItem(FakeService::itemJson(id, text, created, device));
    return id;
}

// Every structural signal a model sends, in order, so a test can say exactly what a view saw.
struct ModelLog {
    // Recording starts at construction. Create the log after the setup passes and just before the
    // step under test, or setup signals will be counted too.
    explicit ModelLog(QAbstractItemModel& m)
        : inserted(&m, &QAbstractItemModel::rowsInserted), removed(&m, &QAbstractItemModel::rowsRemoved),
          moved(&m, &QAbstractItemModel::rowsMoved), reset(&m, &QAbstractItemModel::modelReset),
          layout(&m, &QAbstractItemModel::layoutChanged), changed(&m, &QAbstractItemModel::dataChanged) {}
    // Adds up last - first + 1 over the signals, so one insert of rows 0 to 99 and a hundred
    // single inserts both give 100. Tests can then check how many rows arrived without fixing how
    // they were grouped.
    int insertedRows() const {
        int n = 0;
        for (const auto& args : inserted)
            n += args.at(2).toInt() - args.at(1).toInt() + 1;
        return n;
    }
    QSignalSpy inserted, removed, moved, reset, layout, changed;
};

// Reads ids through the model's own role, as a view would, so comparing with entryIds checks
// content and order together.
QList<QUuid> modelIds(const HistoryModel& m) {
    QList<QUuid> out;
    for (int r = 0; r < m.rowCount(); ++r)
        out << m.index(r).data(HistoryModel::IdRole).toUuid();
    return out;
}
QList<QUuid> entryIds(const Inbox& inbox) {
    QList<QUuid> out;
    for (const OstrelItem& i : inbox.entries())
        out << i.id;
    return out;
}
} // namespace

// QtTest runs each private slot as a test and feeds it the rows of the slot with the same name
// plus _data. The tests that need a fixture build their own, so none depends on what an earlier
// one left behind.
class TestModels : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The badge as this device ("Mac", formerly "Old Mac" until t = 50) shows it, for its own
    // items and for those that reached it from another device.
    void badgeRule_data() {
        // Column names and types must match the QFETCH lines in badgeRule, since they are looked
        // up by name at run time.
        QTest::addColumn<QString>("device");
        QTest::addColumn<bool>("uploaded");
        QTest::addColumn<QStringList>("receivedBy");
        QTest::addColumn<double>("created");
        QTest::addColumn<QString>("badge");
        const QString queued = u"QUEUED ON THIS DEVICE"_qs, saved = u"SAVED TO SERVER"_qs,
                      received = u"RECEIVED BY DEVICE"_qs;
        QTest::newRow("own, not uploaded") << u"Mac"_qs << false << QStringList{} << 1.0 << queued;
        QTest::newRow("own, uploaded") << u"Mac"_qs << true << QStringList{} << 1.0 << saved;
        QTest::newRow("own, acknowledged only by itself")
            << u"Mac"_qs << true << QStringList{u"Mac"_qs} << 1.0 << saved;
        QTest::newRow("own, only itself, not uploaded")
            << u"Mac"_qs << false << QStringList{u"Mac"_qs} << 1.0 << queued;
        QTest::newRow("own, another device")
            << u"Mac"_qs << true << QStringList{u"Mac"_qs, u"Pad"_qs} << 1.0 << received;
        // "mac" differs from "Mac" only in case and still counts as another device, so the badge
        // moves on to received.
        QTest::newRow("labels compare exactly")
            << u"Mac"_qs << true << QStringList{u"mac"_qs} << 1.0 << received;
        // Created at 10, before the rename at 50, so "Old Mac" still means this device. The row
        // below with the same label at 90 falls after the rename and is treated as foreign.
        QTest::newRow("own under the former label, uploaded")
            << u"Old Mac"_qs << true << QStringList{} << 10.0 << saved;
        QTest::newRow("another device's, acknowledged here")
            << u"Pad"_qs << true << QStringList{u"Mac"_qs} << 1.0 << received;
        // The empty list does not matter here: an item from another device counts as received
        // simply by being on this one.
        QTest::newRow("another device's, just fetched, acknowledgement not listed yet")
            << u"Pad"_qs << true << QStringList{} << 1.0 << received;
        QTest::newRow("another device's, only its own label")
            << u"Pad"_qs << true << QStringList{u"Pad"_qs} << 1.0 << received;
        QTest::newRow("the former label's name used after the rename is another device's")
            << u"Old Mac"_qs << true << QStringList{} << 90.0 << received;
    }
    void badgeRule() {
        QFETCH(QString, device);
        QFETCH(bool, uploaded);
        QFETCH(QStringList, receivedBy);
        QFETCH(double, created);
        QFETCH(QString, badge);
        OstrelItem item = makeItem(u"x"_qs, 1, device);
        item.created = created;
        item.uploaded = uploaded;
        item.receivedBy = receivedBy;
        const DeviceLabels here{u"Mac"_qs, {{u"Old Mac"_qs, 50}}};
        QCOMPARE(deliveryBadgeText(item, here), badge);
    }

    // A card's time drops the seconds a format carries, with their separator and unit.
    void timeFormatWithoutSeconds_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("expected");
        QTest::newRow("C locale") << u"HH:mm:ss"_qs << u"HH:mm"_qs;
        QTest::newRow("no seconds") << u"h:mm AP"_qs << u"h:mm AP"_qs;
        QTest::newRow("seconds before the day period") << u"h:mm:ss AP"_qs << u"h:mm AP"_qs;
        QTest::newRow("dots") << u"HH.mm.ss"_qs << u"HH.mm"_qs;
        // The fraction goes together with the seconds, and so does the comma before it.
        QTest::newRow("fractions") << u"HH:mm:ss,zzz"_qs << u"HH:mm"_qs;
        QTest::newRow("time zone kept") << u"HH:mm:ss t"_qs << u"HH:mm t"_qs;
        // The quoted unit after the seconds goes with them, while those after hours and minutes
        // stay.
        QTest::newRow("units in quotes") << u"H 'h' mm 'min' ss 's'"_qs << u"H 'h' mm 'min'"_qs;
        QTest::newRow("unit glued on") << u"H'時'mm'分'ss'秒'"_qs << u"H'時'mm'分'"_qs;
        QTest::newRow("day period first") << u"AP h:mm:ss"_qs << u"AP h:mm"_qs;
        QTest::newRow("s inside a literal stays") << u"'seconds' HH:mm"_qs << u"'seconds' HH:mm"_qs;
        // A doubled quote inside a literal is one quote character, not the end of the literal, so
        // the text after it must not be read as format fields.
        QTest::newRow("quoted quote") << u"HH:mm:ss 'o''clock'"_qs << u"HH:mm 'o''clock'"_qs;
    }
    void timeFormatWithoutSeconds() {
        QFETCH(QString, format);
        QFETCH(QString, expected);
        QCOMPARE(TimeText::withoutSeconds(format), expected);
    }

    // Every locale Qt knows: the seconds (42) never show, the minutes (07) always do.
    void shortTimeHasNoSecondsInAnyLocale() {
        // 42 appears in neither 13, 1 nor 07, so finding it in the output can only mean the
        // seconds were shown.
        const QTime time(13, 7, 42);
        const QList<QLocale> locales =
            QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory);
        // Guards against an empty or tiny locale list, with which the loop would pass without
        // proving anything.
        QVERIFY(locales.size() > 100);
        for (const QLocale& locale : locales) {
            const QString shown = TimeText::shortTime(time, locale);
            // Formatting the number through the same locale gives its native digits, so the search
            // also works where digits are not 0 to 9. The single "m" yields 7 without padding,
            // which matches both "7" and "07".
            const QString seconds = locale.toString(time, u"ss"_qs);
            const QString minutes = locale.toString(time, u"m"_qs);
            QVERIFY2(!shown.contains(seconds), qPrintable(locale.name() + u": "_qs + shown));
            QVERIFY2(shown.contains(minutes), qPrintable(locale.name() + u": "_qs + shown));
        }
        QCOMPARE(TimeText::shortTime(time, QLocale::c()), u"13:07"_qs);
    }

    void receivedBatchInsertsRows() {
        SyncFixture f;
        // Rows run newest first. At 5000 this item is newer than the arrivals, which span 1000 to
        // 1990, so it stays at row 0 while they go in below.
        f.local(u"mine"_qs, 5000);
        Inbox& inbox = f.registered();
        f.pass();
        HistoryModel model(inbox);
        // Checks the model's consistency at every change signal and reports a breach as a test
        // failure. Declared after the model, it is destroyed before it.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.rowCount(), 1);
        const QPersistentModelIndex mine = model.index(0);

        for (int i = 0; i < 100; ++i)
            remoteItem(f, u"arrival %1"_qs.arg(i), 1000 + i * 10);
        ModelLog log(model);
        f.pass();
        QCOMPARE(inbox.entries().size(), 101);
        // A reset or layout change could end with the same rows, but a reset makes views drop
        // their selection and persistent indexes, so the final content alone is not enough to
        // check.
        QCOMPARE(log.reset.size(), 0);
        QCOMPARE(log.layout.size(), 0);
        QCOMPARE(log.removed.size(), 0);
        QCOMPARE(log.moved.size(), 0);
        QCOMPARE(log.insertedRows(), 100);
        QCOMPARE(modelIds(model), entryIds(inbox));
        QVERIFY(mine.isValid()); // the row a view had in hand survives the batch
        QCOMPARE(mine.data(HistoryModel::TextRole).toString(), u"mine"_qs);
    }

    void acknowledgementChangesTheBadgeOfItsRow() {
        SyncFixture f;
        const OstrelItem mine = f.local(u"mine"_qs, 50);
        f.local(u"other of mine"_qs, 40);
        Inbox& inbox = f.registered();
        f.pass(); // uploaded
        HistoryModel model(inbox);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.index(0).data(HistoryModel::BadgeRole).toString(), u"SAVED TO SERVER"_qs);

        // Edits the service's copy directly, as if Pad had acknowledged the item. The inbox still
        // holds the old list until the pass below.
        for (auto& s : f.service.line().items)
            if (s.id == mine.id)
                s.receivedBy << u"Pad"_qs;
        // The items were changed in place, so the revision is raised by hand to mark the line as
        // changed.
        ++f.service.line().revision;
        ModelLog log(model);
        f.pass();
        // Sizes cannot be negative, so a zero sum means that each of these signals is absent.
        QCOMPARE(log.reset.size() + log.inserted.size() + log.removed.size() + log.moved.size(), 0);
        QCOMPARE(log.changed.size(), 1);
        const QModelIndex top = log.changed.at(0).at(0).value<QModelIndex>();
        QCOMPARE(top.row(), 0);
        QCOMPARE(log.changed.at(0).at(1).value<QModelIndex>().row(), 0);
        // Argument 2 is the list of changed roles. Qt lets an empty list stand for all roles, but
        // this check requires the badge role to be named.
        QVERIFY(log.changed.at(0).at(2).value<QList<int>>().contains(HistoryModel::BadgeRole));
        QCOMPARE(model.index(0).data(HistoryModel::BadgeRole).toString(), u"RECEIVED BY DEVICE"_qs);
        QCOMPARE(model.index(1).data(HistoryModel::BadgeRole).toString(), u"SAVED TO SERVER"_qs);
    }

    void deletionRemovesOneRow() {
        SyncFixture f;
        const OstrelItem a = f.local(u"a"_qs, 30);
        const OstrelItem b = f.local(u"b"_qs, 20);
        const OstrelItem c = f.local(u"c"_qs, 10);
        Inbox& inbox = f.registered();
        f.pass();
        HistoryModel model(inbox);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        ModelLog log(model);
        // waitFor runs the event loop until the coroutine finishes, so the model's signals have
        // arrived before the checks.
        QCoro::waitFor(inbox.deleteMessage(b.id));
        QVERIFY(!inbox.error());
        QCOMPARE(log.removed.size(), 1);
        // Newest first puts a, b and c at rows 0, 1 and 2, so removing b gives first and last row
        // both 1.
        QCOMPARE(log.removed.at(0).at(1).toInt(), 1);
        QCOMPARE(log.removed.at(0).at(2).toInt(), 1);
        QCOMPARE(log.reset.size() + log.inserted.size() + log.moved.size(), 0);
        QCOMPARE(modelIds(model), (QList<QUuid>{a.id, c.id}));
    }

    // Local saves, a reload that re-sorts and an emptied history all keep the model equal to the
    // history and its views consistent.
    void followsEveryChangeOfTheHistory() {
        SyncFixture f;
        Inbox& inbox = f.make();
        HistoryModel model(inbox);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY(inbox.save(u"one"_qs, std::nullopt, std::nullopt));
        QVERIFY(inbox.save(u"two"_qs, std::nullopt, std::nullopt));
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(modelIds(model), entryIds(inbox));
        // An older item appearing beside newer ones lands at its sorted place.
        f.local(u"older"_qs, 1);
        inbox.reload();
        QCOMPARE(modelIds(model), entryIds(inbox));
        QCOMPARE(model.index(model.rowCount() - 1).data(HistoryModel::TextRole).toString(), u"older"_qs);
        // Started only now, so the ban on resets covers clearing the history and not the saves or
        // the reload above.
        ModelLog log(model);
        QCoro::waitFor(inbox.clearSharedHistory());
        QCOMPARE(modelIds(model), entryIds(inbox));
        QCOMPARE(log.reset.size(), 0);
    }

    void filterMenu_data() {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("shown");
        // The empty string stands for the item that has an image but no text. The item with both
        // must appear under either filter.
        QTest::newRow("all") << u"ALL"_qs << QStringList{u"text"_qs, u"both"_qs, u""_qs};
        QTest::newRow("text") << u"TEXT"_qs << QStringList{u"text"_qs, u"both"_qs};
        QTest::newRow("images") << u"IMAGES"_qs << QStringList{u"both"_qs, u""_qs};
        QTest::newRow("anything else is text") << u"SOMETHING"_qs << QStringList{u"text"_qs, u"both"_qs};
    }
    void filterMenu() {
        QFETCH(QString, filter);
        QFETCH(QStringList, shown);
        SyncFixture f;
        f.local(u"text"_qs, 30);
        OstrelItem both = makeItem(u"both"_qs, 20, f.storage->settings.deviceLabel);
        both.image = QByteArray("\x89PNG", 4);
        OstrelItem imageOnly = makeItem(QString(), 10, f.storage->settings.deviceLabel);
        imageOnly.image = QByteArray("\x89PNG", 4);
        // Both items are stored before the inbox is made, because this test never calls reload or
        // runs a pass to pick them up later.
        for (const OstrelItem& i : {both, imageOnly})
            f.storage->put(HistoryStore::pendingFile(i.id), i.toJson());
        Inbox& inbox = f.make();
        HistoryModel model(inbox);
        HistoryFilterModel filtered(model);
        filtered.setFilter(filter);
        QStringList texts;
        for (int r = 0; r < filtered.rowCount(); ++r)
            texts << filtered.item(r).text;
        QCOMPARE(texts, shown);
    }

    void devicesFollowTheLine() {
        SyncFixture f;
        Inbox& inbox = f.registered();
        DevicesModel model(inbox);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCoro::waitFor(inbox.refreshDevices());
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.index(0).data().toString(), u"Mac (this device)"_qs);
        QVERIFY(model.index(0).data(DevicesModel::CurrentRole).toBool());

        // A second installation joins the line.
        const QString otherToken = u"other-token"_qs;
        // The new entry takes its line from the device already registered, which is what makes Pad
        // show up in this inbox's list.
        f.service.devices.insert(otherToken,
                                 {QUuid::createUuid(), u"Pad"_qs, f.service.devices.first().line});
        ModelLog log(model);
        QCoro::waitFor(inbox.refreshDevices());
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(log.insertedRows(), 1);
        QCOMPARE(log.reset.size(), 0);
        QCOMPARE(model.index(1).data().toString(), u"Pad"_qs);
    }
};

// Runs with a core application and no GUI, which is enough for models and the event loop. The moc
// file is included below because a Q_OBJECT class defined in a .cpp needs its generated code in
// the same unit.
QTEST_GUILESS_MAIN(TestModels)
#include "tst_models.moc"
