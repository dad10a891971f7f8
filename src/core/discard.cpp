/*
 * Counts what a history holds and how much of it exists only here, then words the loss as one
 * sentence. The counts from count() choose the branch in sentence(), and only "join" is told apart
 * from the other actions.
 */
#include "core/discard.h"

#include <QLocale>

namespace {
QString items(qsizetype n) {
    return n == 1 ? QStringLiteral("1 item") : QStringLiteral("%1 items").arg(QLocale::c().toString(n));
}
} // namespace

namespace OstrelDiscard {

Count count(const QList<OstrelItem>& history, const DeviceLabels& here) {
    Count c;
    c.items = history.size();
    // An item from another device never counts as unsent, whatever its flag says.
    for (const OstrelItem& item : history)
        if (!item.uploaded && here.isOwn(item))
            ++c.unsent;
    return c;
}

QString sentence(const QString& action, Count c) {
    if (c.items == 0)
        return QStringLiteral("The history here is empty: nothing is lost.");
    if (c.unsent == 0)
        return QStringLiteral("It discards the %1 here; every one of them is on the line.")
            .arg(items(c.items));
    if (action == u"join") {
        // With 5 items, 2 of them unsent, the sentence keeps "the 2 items" and discards "the other
        // 3 items".
        const qsizetype others = c.items - c.unsent;
        const QString kept =
            QStringLiteral("It keeps the %1 not yet on the line and sends %2 to the line it joins")
                .arg(items(c.unsent), c.unsent == 1 ? QStringLiteral("it") : QStringLiteral("them"));
        if (others == 0)
            return kept + QStringLiteral("; nothing else is here.");
        return kept + QStringLiteral("; it discards the other %1 here, every one of them on the line.")
                          .arg(items(others));
    }
    // Reached with at least one unsent item and an action other than "join".
    return QStringLiteral("It discards the %1 here; %2 not yet on the line and lost for good.")
        .arg(items(c.items), c.unsent == 1
                                 ? QStringLiteral("1 of them is")
                                 : QStringLiteral("%1 of them are").arg(QLocale::c().toString(c.unsent)));
}

} // namespace OstrelDiscard
