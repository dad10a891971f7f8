// Searching the history: where a query is found in a text (accents, case, ligatures, marks kept with
// their letters), and which items the history's filter model keeps for it, over plain text,
// formatted text and device names, with the filter menu still applied, checked by
// QAbstractItemModelTester while the query changes and the history grows.

#include "core/error.h"
#include "core/historystore.h"
#include "core/inbox.h"
#include "core/models/historymodel.h"
#include "core/search.h"
#include "offlinetransport.h"
#include "richtext/richtext.h"
#include "testsupport.h"
#include "ui/inbox/historysearch.h"

#include <QAbstractItemModelTester>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>

using Match = OstrelSearch::Match;
Q_DECLARE_METATYPE(QList<Match>)

namespace {
QByteArray rtfd(const QString& html) {
    QTextDocument doc;
    doc.setHtml(html);
    return RichText::toRtfd(doc);
}

// A history of its own, the model over it and the filter the views show, as the inbox view makes them.
struct SearchFixture {
    explicit SearchFixture(const QList<OstrelItem>& items) {
        storage.put(HistoryStore::historyFile, OstrelItems::toJson(items)); // newest first
        inbox = std::make_unique<Inbox>(storage.settings, false, offlineTransport());
        model = std::make_unique<HistoryModel>(*inbox);
        filtered = std::make_unique<HistoryFilterModel>(*model);
        filtered->setExtraText(&HistorySearch::formattedText);
        tester = std::make_unique<QAbstractItemModelTester>(
            filtered.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    }
    QStringList shown() const {
        QStringList out;
        for (int row = 0; row < filtered->rowCount(); ++row)
            out << filtered->item(row).text;
        return out;
    }
    TempStorage storage;
    std::unique_ptr<Inbox> inbox;
    std::unique_ptr<HistoryModel> model;
    std::unique_ptr<HistoryFilterModel> filtered;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

// Newest first; each item's text names it.
QList<OstrelItem> history() {
    OstrelItem rich = makeItem(u"formatted"_qs, 50, u"Phone"_qs);
    // Its words only in the formatted text, as when the plain text was written apart from it.
    rich.richText = rtfd(u"<h1>Résumé</h1><p>for the <b>Zürich</b> office</p>"_qs);
    OstrelItem picture = makeItem(u"Café photo"_qs, 40, u"Studio"_qs);
    picture.image = QByteArray("\x89PNG", 4);
    OstrelItem imageOnly = makeItem(QString(), 35, u"Studio"_qs);
    imageOnly.image = QByteArray("\x89PNG", 4);
    return {makeItem(u"Café au lait"_qs, 60, u"Desk"_qs),
            rich,
            picture,
            imageOnly,
            makeItem(u"ÉTÉ plans\nsecond line"_qs, 30, u"Séverine’s Laptop"_qs),
            makeItem(u"ﬁnal ﬁle"_qs, 20, u"Desk"_qs),
            makeItem(u"Straße"_qs, 10, u"Desk"_qs)};
}
} // namespace

class TestHistorySearch : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Positions are the original text's, so a highlight covers what the person sees.
    void matches_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QList<Match>>("found");
        QTest::newRow("case") << u"Hello hello HELLO"_qs << u"hello"_qs
                              << QList<Match>{{0, 5}, {6, 5}, {12, 5}};
        QTest::newRow("accent in the text") << u"un café"_qs << u"CAFE"_qs << QList<Match>{{3, 4}};
        QTest::newRow("accent in the query") << u"un cafe"_qs << u"café"_qs << QList<Match>{{3, 4}};
        // "e" and its combining acute are one letter on screen: the mark goes with it.
        QTest::newRow("decomposed mark kept") << u"cafe\u0301!"_qs << u"cafe"_qs << QList<Match>{{0, 5}};
        QTest::newRow("ligature") << u"a ﬁle"_qs << u"file"_qs << QList<Match>{{2, 3}};
        QTest::newRow("half a ligature") << u"ﬁ"_qs << u"i"_qs << QList<Match>{{0, 1}};
        QTest::newRow("sharp s") << u"Straße"_qs << u"STRASSE"_qs << QList<Match>{{0, 6}};
        QTest::newRow("surrogate pair") << u"go 😀 ok"_qs << u"ok"_qs << QList<Match>{{6, 2}};
        QTest::newRow("no match") << u"café"_qs << u"cafa"_qs << QList<Match>{};
        QTest::newRow("empty query") << u"café"_qs << QString() << QList<Match>{};
        QTest::newRow("not overlapping") << u"aaaa"_qs << u"aa"_qs << QList<Match>{{0, 2}, {2, 2}};
    }
    void matches() {
        QFETCH(QString, text);
        QFETCH(QString, query);
        QFETCH(QList<Match>, found);
        const QList<Match> got = OstrelSearch::matches(text, OstrelSearch::folded(query));
        QCOMPARE(got, found);
        // What `matches` finds, the filter finds too.
        QCOMPARE(OstrelSearch::contains(text, OstrelSearch::folded(query)),
                 !found.isEmpty() || query.isEmpty());
    }

    void filter_data() {
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("no query")
            << u"ALL"_qs << QString()
            << QStringList{u"Café au lait"_qs,           u"formatted"_qs, u"Café photo"_qs, QString(),
                           u"ÉTÉ plans\nsecond line"_qs, u"ﬁnal ﬁle"_qs,  u"Straße"_qs};
        QTest::newRow("accents and case")
            << u"ALL"_qs << u"CAFE"_qs << QStringList{u"Café au lait"_qs, u"Café photo"_qs};
        QTest::newRow("accented query")
            << u"ALL"_qs << u"été"_qs << QStringList{u"ÉTÉ plans\nsecond line"_qs};
        QTest::newRow("second line") << u"ALL"_qs << u"SECOND"_qs
                                     << QStringList{u"ÉTÉ plans\nsecond line"_qs};
        QTest::newRow("formatted text") << u"ALL"_qs << u"zurich"_qs << QStringList{u"formatted"_qs};
        QTest::newRow("formatted heading") << u"ALL"_qs << u"resume"_qs << QStringList{u"formatted"_qs};
        QTest::newRow("device name") << u"ALL"_qs << u"severine"_qs
                                     << QStringList{u"ÉTÉ plans\nsecond line"_qs};
        QTest::newRow("device of an image")
            << u"ALL"_qs << u"studio"_qs << QStringList{u"Café photo"_qs, QString()};
        QTest::newRow("ligature") << u"ALL"_qs << u"file"_qs << QStringList{u"ﬁnal ﬁle"_qs};
        QTest::newRow("sharp s") << u"ALL"_qs << u"strasse"_qs << QStringList{u"Straße"_qs};
        QTest::newRow("no match") << u"ALL"_qs << u"xylophone"_qs << QStringList{};
        // Fields are apart: a query does not run from the text into the device name.
        QTest::newRow("across fields") << u"ALL"_qs << u"photo studio"_qs << QStringList{};
        QTest::newRow("menu: images")
            << u"IMAGES"_qs << u"studio"_qs << QStringList{u"Café photo"_qs, QString()};
        QTest::newRow("menu: text") << u"TEXT"_qs << u"studio"_qs << QStringList{u"Café photo"_qs};
        QTest::newRow("menu: images, text query") << u"IMAGES"_qs << u"lait"_qs << QStringList{};
    }
    void filter() {
        QFETCH(QString, menu);
        QFETCH(QString, query);
        SearchFixture f(history());
        QSignalSpy changed(f.filtered.get(), &HistoryFilterModel::searchChanged);
        f.filtered->setFilter(menu);
        f.filtered->setSearch(query);
        QTEST(f.shown(), "shown");
        QCOMPARE(changed.count(), query.isEmpty() ? 0 : 1);
        QCOMPARE(f.filtered->search(), query);
        // Clearing the query gives back what the menu keeps.
        f.filtered->setSearch(QString());
        SearchFixture unsearched(history());
        unsearched.filtered->setFilter(menu);
        QCOMPARE(f.shown().size(), unsearched.shown().size());
    }

    // Typing a query letter by letter, then taking letters back: each step keeps exactly what it holds.
    void typingNarrowsAndWidens() {
        SearchFixture f(history());
        const QList<std::pair<QString, int>> steps = {
            {u"c"_qs, 4},      {u"ca"_qs, 2},    {u"caf"_qs, 2},  {u"cafe"_qs, 2}, {u"cafe "_qs, 2},
            {u"cafe a"_qs, 1}, {u"cafe "_qs, 2}, {u"cafe"_qs, 2}, {u"c"_qs, 4},    {QString(), 7}};
        for (const auto& [query, rows] : steps) {
            f.filtered->setSearch(query);
            QVERIFY2(f.filtered->rowCount() == rows,
                     qPrintable(u"\"%1\": %2 rows"_qs.arg(query).arg(f.filtered->rowCount())));
        }
    }

    // An item that arrives, changes or goes while a query is set is searched as it is now.
    void followsTheHistoryDuringASearch() {
        SearchFixture f({makeItem(u"first note"_qs, 10)});
        f.filtered->setSearch(u"NOTE"_qs);
        QCOMPARE(f.filtered->rowCount(), 1);
        QVERIFY(f.inbox->saveItem(u"another note"_qs, std::nullopt, std::nullopt));
        QVERIFY(f.inbox->saveItem(u"groceries"_qs, std::nullopt, std::nullopt));
        QTRY_COMPARE(f.model->rowCount(), 3);
        QCOMPARE(f.shown(), (QStringList{u"another note"_qs, u"first note"_qs}));
    }

    // 10,000 items: one query keeps exactly the matching ones, in history order, and a second query
    // over the same items reads the folded texts kept from the first.
    void tenThousandItems() {
        QList<OstrelItem> items;
        for (int i = 0; i < 10000; ++i) {
            OstrelItem item = makeItem(i % 100 == 0 ? u"Réunion n°%1"_qs.arg(i) : u"note %1"_qs.arg(i),
                                       10000 - i, i % 7 == 0 ? u"Phone"_qs : u"Desk"_qs);
            if (i % 1000 == 500)
                item.richText = rtfd(u"<p>le <b>déjà vu</b> %1</p>"_qs.arg(i));
            items << item;
        }
        SearchFixture f(items);
        QCOMPARE(f.model->rowCount(), 10000);
        f.filtered->prepareSearch();
        f.filtered->setSearch(u"REUNION"_qs);
        QCOMPARE(f.filtered->rowCount(), 100);
        for (int row = 0; row < 100; ++row)
            QCOMPARE(f.filtered->item(row).text, u"Réunion n°%1"_qs.arg(row * 100));
        f.filtered->setSearch(u"deja vu"_qs);
        QCOMPARE(f.filtered->rowCount(), 10);
        f.filtered->setSearch(u"phone"_qs);
        QCOMPARE(f.filtered->rowCount(), 1429); // every seventh of 0..9999
        f.filtered->setFilter(u"IMAGES"_qs);
        QCOMPARE(f.filtered->rowCount(), 0);
        f.filtered->setFilter(u"ALL"_qs);
        f.filtered->setSearch(QString());
        QCOMPARE(f.filtered->rowCount(), 10000);
    }
};

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    TestHistorySearch test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_historysearch.moc"
