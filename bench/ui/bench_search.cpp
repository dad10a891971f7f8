// A search over a long history against a frame, in one run:
//   ratio search-10000-keystroke-vs-frame: 16 ms ÷ the median time from a keystroke in the search
//   field to the filtered list painted, 10,000 items (goal ≥ 1)
// The keystrokes type and take back several queries: many matches, one, none, a device name. The
// time to fold the history when the field opens is printed beside it. Runs on the offscreen
// platform unless QT_QPA_PLATFORM says otherwise: the painting is the same raster painting.

#include "core/activities.h"
#include "core/inbox.h"
#include "fakeplatform.h"
#include "measure.h"
#include "richtext/richtext.h"
#include "testsupport.h"
#include "ui/inbox/historysearch.h"
#include "ui/inbox/historyview.h"
#include "ui/inbox/inboxview.h"
#include "uibench.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QTest>
#include <QTextDocument>
#include <algorithm>
#include <cstdio>

namespace {
// Mostly short texts, one in seven with a second paragraph, one in twenty formatted, half from
// another device.
QList<OstrelItem> history(int count) {
    QTextDocument doc;
    doc.setHtml(QStringLiteral("<h2>Agenda</h2><p>Notes from the <b>Zürich</b> office, <i>draft</i></p>"));
    const QByteArray rich = RichText::toRtfd(doc);
    QList<OstrelItem> items;
    for (int i = 0; i < count; ++i) {
        QString text =
            QStringLiteral("Message %1: the meeting moved to three, see https://example.com/agenda/%1")
                .arg(i);
        if (i % 7 == 0)
            text += QStringLiteral("\nA second paragraph that wraps over more than one line of the card, so "
                                   "that the list has rows of different heights to lay out. Café crème.");
        OstrelItem item =
            makeItem(text, 100000.0 - i, i % 2 ? QStringLiteral("Mac") : QStringLiteral("Phone"));
        if (i % 20 == 5)
            item.richText = rich;
        items << item;
    }
    return items;
}
} // namespace

int main(int argc, char** argv) {
    const UiBench bench;
    QApplication app(argc, argv);
    UiBench::prepare(app);

    TempStorage storage;
    storage.put(QStringLiteral("inbox.json"), OstrelItems::toJson(history(10000)));
    Inbox inbox(storage.settings, false, Transport{});
    OstrelActivities activities(storage.folder());
    FakeClipboard clipboard;
    FakeMonitors monitors;
    InboxView view(inbox, monitors.platform(clipboard), activities);
    view.resize(1120, 780);
    view.show();
    view.setPage(QStringLiteral("QUICK SEND"));
    HistoryView* history = view.pageHistory();
    QListView* list = history->list();
    QCoreApplication::processEvents();
    if (list->model()->rowCount() != 10000) {
        std::printf("history not loaded: %d rows\n", list->model()->rowCount());
        return 1;
    }

    QElapsedTimer t;
    t.start();
    history->openSearch();
    const double openMs = double(t.nsecsElapsed()) / 1e6;
    QLineEdit* field = history->searchField();

    // Each keystroke: the key into the field, the filter and the list's layout as the event loop runs
    // them, then the list's paint.
    std::vector<double> keystrokes;
    int shownAtEnd = -1;
    const auto press = [&](Qt::Key key, QChar ch) {
        t.start();
        QTest::keyClick(field, key, Qt::NoModifier);
        if (!ch.isNull() && !field->text().endsWith(ch))
            std::printf("keystroke lost\n");
        QCoreApplication::processEvents();
        list->viewport()->repaint();
        keystrokes.push_back(double(t.nsecsElapsed()) / 1e6);
        shownAtEnd = list->model()->rowCount();
    };
    for (int round = 0; round < 3; ++round) {
        for (const QString& query :
             {QStringLiteral("meeting"), QStringLiteral("agenda/1234"), QStringLiteral("zurich"),
              QStringLiteral("phone"), QStringLiteral("xyzzy"), QStringLiteral("cafe creme")}) {
            for (const QChar ch : query)
                press(ch == u' ' ? Qt::Key_Space : Qt::Key(QChar(ch).toUpper().unicode()), ch);
            for (qsizetype i = 0; i < query.size(); ++i)
                press(Qt::Key_Backspace, QChar());
        }
    }
    if (shownAtEnd != 10000)
        std::printf("the cleared search shows %d rows\n", shownAtEnd);
    const double med = bench::median(keystrokes);
    std::printf("search open (folds 10000 items): %.1f ms\n", openMs);
    std::printf(
        "keystroke to painted list, 10000 items: median %.2f ms, slowest %.2f ms over %lld keystrokes\n", med,
        *std::max_element(keystrokes.cbegin(), keystrokes.cend()), qlonglong(keystrokes.size()));
    std::printf("ratio search-10000-keystroke-vs-frame: %.2f\n", 16.0 / med);
    return 0;
}
