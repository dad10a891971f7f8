// `ostrel list --grep/--since/--device/--limit` and `ostrel search`: what a person remembers of an item
// finds it, whatever its case and accents, and bad option values are refused clearly.

#include "clirunner.h"
#include "core/historystore.h"
#include "core/json.h"
#include "core/search.h"
#include "richtext/richtext.h"
#include "testsupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTextDocument>

namespace {
// Creation times count in seconds.
constexpr double hour = 3600;

// The history every case searches, newest first; each item's first line names it.
QList<OstrelItem> history() {
    // Ages are taken from the present so that the --since rows hold on any day: half an hour, 1, 5
    // and 50 hours. Only the last item has a fixed date, in March 2024.
    const double now = OstrelDate::now();
    OstrelItem rich = makeItem(u"rich"_qs, now - 1 * hour, u"Phone"_qs);
    QTextDocument doc;
    // The bold ends between "Zürich" and "office", so a search for both words has to read across
    // the change of format.
    doc.setHtml(u"<h1>Résumé</h1><p>for the <b>Zürich</b> office</p>"_qs);
    rich.richText = RichText::toRtfd(doc); // its words only in the formatted text
    return {
        makeItem(u"Café au lait"_qs, now - 0.5 * hour, u"Desk"_qs),
        rich,
        makeItem(u"ÉTÉ plans\nsecond line"_qs, now - 5 * hour, u"Desk"_qs),
        makeItem(u"plain note"_qs, now - 50 * hour, u"Ana’s Laptop"_qs),
        makeItem(u"ﬁnal ﬁle"_qs,
                 OstrelDate::fromDateTime(QDateTime(QDate(2024, 3, 1), QTime(12, 0), Qt::UTC)),
                 u"Séverine"_qs),
    };
}

// The first-line field of each line printed.
QStringList firstLines(const QByteArray& out) {
    // A line with too few fields gives an empty string through value(4), so a broken listing fails
    // the comparison instead of the index.
    QStringList shown;
    for (const QByteArray& line : out.split('\n'))
        if (!line.isEmpty())
            shown << QString::fromUtf8(line.split('\t').value(4));
    return shown;
}
} // namespace

class TestCliSearch : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { qputenv("OSTREL_DEVICE_LABEL", "Desk"); }

    void folding_data() {
        // These rows call the search functions directly, without running the program. The text
        // goes in as it is, but the query has to be folded by the caller.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("found");
        QTest::newRow("accent in text") << u"Café"_qs << u"cafe"_qs << true;
        QTest::newRow("accent in query") << u"cafe"_qs << u"CAFÉ"_qs << true;
        // An "e" followed by a combining accent must equal the single character "é", though the
        // two differ in length.
        QTest::newRow("decomposed accent") << u"Cafe\u0301"_qs << u"café"_qs << true;
        // The ligature is one character and has to match the two letters "fi".
        QTest::newRow("ligature") << u"ﬁle"_qs << u"file"_qs << true;
        QTest::newRow("Greek case") << u"ΣΟΦΙΑ"_qs << u"σοφια"_qs << true;
        QTest::newRow("other letter") << u"café"_qs << u"cafa"_qs << false;
        // An empty query counts as found.
        QTest::newRow("empty query") << u"anything"_qs << QString() << true;
    }
    void folding() {
        QFETCH(QString, text);
        QFETCH(QString, query);
        QTEST(OstrelSearch::contains(text, OstrelSearch::folded(query)), "found");
    }

    void filters_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("shown");
        // The first lines in the order of history(). Where a row uses mid(0, 4), it leaves out the
        // last item, the one from 2024.
        const QString all = u"Café au lait|rich|ÉTÉ plans|plain note|ﬁnal ﬁle"_qs;
        QTest::newRow("no filter") << QStringList{u"list"_qs} << all.split(u'|');
        QTest::newRow("accent and case")
            << QStringList{u"list"_qs, u"--grep"_qs, u"CAFE"_qs} << QStringList{u"Café au lait"_qs};
        // The value may follow an equals sign as well as stand as the next argument.
        QTest::newRow("accented query")
            << QStringList{u"list"_qs, u"--grep=été"_qs} << QStringList{u"ÉTÉ plans"_qs};
        // The match is in the second line, but the listing still names the item by its first.
        QTest::newRow("second line") << QStringList{u"search"_qs, u"SECOND"_qs}
                                     << QStringList{u"ÉTÉ plans"_qs};
        QTest::newRow("rich text's text")
            << QStringList{u"search"_qs, u"zurich"_qs} << QStringList{u"rich"_qs};
        // The words make one query, "zurich office".
        QTest::newRow("words joined")
            << QStringList{u"search"_qs, u"zurich"_qs, u"office"_qs} << QStringList{u"rich"_qs};
        // No item's text holds this name, so `search` has to look at the device as well.
        QTest::newRow("device name") << QStringList{u"search"_qs, u"severine"_qs}
                                     << QStringList{u"ﬁnal ﬁle"_qs};
        QTest::newRow("ligature") << QStringList{u"search"_qs, u"final"_qs} << QStringList{u"ﬁnal ﬁle"_qs};
        QTest::newRow("no match") << QStringList{u"search"_qs, u"nowhere"_qs} << QStringList{};
        QTest::newRow("device") << QStringList{u"list"_qs, u"--device"_qs, u"desk"_qs}
                                << QStringList{u"Café au lait"_qs, u"ÉTÉ plans"_qs};
        // Part of a name is not enough for --device, though case does not matter, as the row above
        // shows. Finding nothing is still a success, with code 0.
        QTest::newRow("device is whole name")
            << QStringList{u"list"_qs, u"--device"_qs, u"Des"_qs} << QStringList{};
        // Items half an hour and one hour old are inside the two hours; the next, at five hours,
        // is not.
        QTest::newRow("since hours") << QStringList{u"list"_qs, u"--since"_qs, u"2h"_qs}
                                     << QStringList{u"Café au lait"_qs, u"rich"_qs};
        // Three days are 72 hours, so the item 50 hours old is still in.
        QTest::newRow("since days") << QStringList{u"list"_qs, u"--since=3d"_qs} << all.split(u'|').mid(0, 4);
        // 45 minutes fall between the two newest items, at 30 and 60 minutes.
        QTest::newRow("since minutes")
            << QStringList{u"list"_qs, u"--since"_qs, u"45m"_qs} << QStringList{u"Café au lait"_qs};
        QTest::newRow("since date") << QStringList{u"list"_qs, u"--since"_qs, u"2025-01-01"_qs}
                                    << all.split(u'|').mid(0, 4);
        // One second after the oldest item was made, so that item is left out; the row below asks
        // for its exact second and gets it.
        QTest::newRow("since time with zone")
            << QStringList{u"list"_qs, u"--since"_qs, u"2024-03-01T12:00:01Z"_qs}
            << all.split(u'|').mid(0, 4);
        QTest::newRow("since time, inclusive")
            << QStringList{u"list"_qs, u"--since"_qs, u"2024-03-01T12:00:00Z"_qs} << all.split(u'|');
        QTest::newRow("limit") << QStringList{u"list"_qs, u"--limit"_qs, u"2"_qs}
                               << QStringList{u"Café au lait"_qs, u"rich"_qs};
        // Both of the desk's items contain an "a", and the limit of 1 keeps the newer.
        QTest::newRow("limit counts matches")
            << QStringList{u"search"_qs, u"a"_qs, u"--device"_qs, u"desk"_qs, u"--limit"_qs, u"1"_qs}
            << QStringList{u"Café au lait"_qs};
        QTest::newRow("limit past the end")
            << QStringList{u"list"_qs, u"--limit"_qs, u"99"_qs} << all.split(u'|');
        // Folding turns "Café" into "cafe" and "ÉTÉ" into "ete", so both desk items hold an "e".
        // They are within the week and below the limit of 5.
        QTest::newRow("all together") << QStringList{u"search"_qs,   u"e"_qs,    u"--since"_qs, u"1w"_qs,
                                                     u"--device"_qs, u"DESK"_qs, u"--limit"_qs, u"5"_qs}
                                      << QStringList{u"Café au lait"_qs, u"ÉTÉ plans"_qs};
    }
    void filters() {
        QFETCH(QStringList, args);
        QFETCH(QStringList, shown);
        TempStorage storage;
        // The history is made here and not with the rows, so its ages are fresh when the command
        // runs.
        storage.put(HistoryStore::historyFile, OstrelItems::toJson(history()));
        const CliRun r = ostrel(args);
        QCOMPARE(r.code, 0);
        QVERIFY2(!r.err.contains("ostrel:"), r.err.constData());
        QCOMPARE(firstLines(r.out), shown);

        // --json keeps the same items, in the same order.
        const CliRun j = ostrel(args + QStringList{u"--json"_qs});
        QCOMPARE(j.code, 0);
        QStringList jsonShown;
        // The JSON carries the whole text, so it is cut to its first line to compare with the same
        // expected list.
        for (const QByteArray& line : j.out.split('\n'))
            if (!line.isEmpty())
                jsonShown << QJsonDocument::fromJson(line)
                                 .object()
                                 .value(u"text"_qs)
                                 .toString()
                                 .section(u'\n', 0, 0);
        QCOMPARE(jsonShown, shown);
    }

    void refused_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("since word") << QStringList{u"list"_qs, u"--since"_qs, u"yesterday"_qs}
                                    << QByteArray("--since takes a date or time");
        // The message quotes the value back, so a person sees which word was refused.
        QTest::newRow("since unknown unit")
            << QStringList{u"list"_qs, u"--since"_qs, u"3y"_qs} << QByteArray("not \"3y\"");
        // The equals sign ties "-2h" to the option, so it is judged as a value and not as another
        // option; --limit=-3 below works the same way.
        QTest::newRow("since negative")
            << QStringList{u"search"_qs, u"x"_qs, u"--since=-2h"_qs} << QByteArray("not \"-2h\"");
        // The form is right, but February has no 30th, so the date has to be checked and not just
        // its pattern.
        QTest::newRow("since bad date")
            << QStringList{u"list"_qs, u"--since"_qs, u"2026-02-30"_qs} << QByteArray("--since takes");
        QTest::newRow("limit zero") << QStringList{u"list"_qs, u"--limit"_qs, u"0"_qs}
                                    << QByteArray("--limit takes a whole number");
        QTest::newRow("limit negative")
            << QStringList{u"list"_qs, u"--limit=-3"_qs} << QByteArray("not \"-3\"");
        QTest::newRow("limit word") << QStringList{u"search"_qs, u"x"_qs, u"--limit"_qs, u"ten"_qs}
                                    << QByteArray("not \"ten\"");
        // Here there is no value to quote, so the answer is the command's usage line.
        QTest::newRow("option without value")
            << QStringList{u"list"_qs, u"--grep"_qs} << QByteArray("usage: ostrel list");
        QTest::newRow("unknown option")
            << QStringList{u"list"_qs, u"--color"_qs, u"x"_qs} << QByteArray("usage: ostrel list");
        // The "2" belongs to --limit, which leaves `search` without any text to look for.
        QTest::newRow("search without text")
            << QStringList{u"search"_qs, u"--limit"_qs, u"2"_qs} << QByteArray("usage: ostrel search");
    }
    void refused() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, message);
        TempStorage storage;
        storage.put(HistoryStore::historyFile, OstrelItems::toJson(history()));
        const CliRun r = ostrel(args);
        QCOMPARE(r.code, 2);
        // The stored history would give lines to print, so empty output shows that the options
        // were refused before any listing began.
        QCOMPARE(r.out, QByteArray());
        QVERIFY2(r.err.contains(message), r.err.constData());
    }
};

QTEST_GUILESS_MAIN(TestCliSearch)
#include "tst_cli_search.moc"
