#include "widget/provider.h"

#include "core/error.h"
#include "core/files.h"
#include "core/item.h"

namespace {
const QString historyFile = QStringLiteral("inbox.json");

// The history as stored; empty when there is none yet. Throws OstrelError when it cannot be read or
// decoded. Maps the file read-only: the application replaces it by rename, never in place.
QList<OstrelItem> readHistory() {
    if (!OstrelFiles::exists(historyFile))
        return {};
    const MappedFile file(historyFile);
    return OstrelItems::fromPaddedJson(file.data(), file.size(), file.capacity());
}
} // namespace

OstrelSnapshot Provider::placeholder() const {
    return OstrelSnapshot{QDateTime::currentDateTimeUtc(), placeholderText, 0};
}

OstrelSnapshot Provider::snapshot(QString* problem) const {
    if (problem)
        problem->clear();
    QList<OstrelItem> items;
    try {
        items = readHistory();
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
