#include "widget/provider.h"

#include "core/error.h"
#include "core/historystore.h"
#include "core/item.h"

OstrelSnapshot Provider::placeholder() const {
    return OstrelSnapshot{QDateTime::currentDateTimeUtc(), placeholderText, 0};
}

OstrelSnapshot Provider::snapshot(QString* problem) const {
    if (problem)
        problem->clear();
    QList<OstrelItem> items;
    try {
        items = HistoryStore::readHistory(m_folder); // read-only: no lock, no merge, no write
    } catch (const OstrelError& e) {
        // Shown as an empty history; the caller decides whether to log why.
        if (problem)
            *problem = e.description;
        items.clear();
    }
    // The application writes the history newest first; the first element is the latest item.
    QString text = emptyText;
    if (!items.isEmpty())
        text = items.first().text.isEmpty() ? imageText : items.first().text;
    return OstrelSnapshot{QDateTime::currentDateTimeUtc(), text, qint64(items.size())};
}

OstrelTimeline Provider::timeline(QString* problem) const {
    const OstrelSnapshot entry = snapshot(problem);
    return OstrelTimeline{{entry}, entry.date.addSecs(reloadSeconds)};
}
