#include "cli/readhistory.h"

#include "cli/address.h"
#include "core/files.h"
#include "core/historystore.h"

#include <algorithm>

namespace {
// One snapshot; none when a pending file vanished under us (a writer merged it meanwhile).
std::optional<QList<OstrelItem>> snapshot(const QString& folder) {
    const HistoryStore store(folder);
    QList<OstrelItem> items = HistoryStore::readHistory(folder);
    for (const QString& name : store.pendingFiles()) {
        OstrelItem item;
        try {
            item = store.readPending(name);
        } catch (const OstrelError&) {
            if (!OstrelFiles::exists(folder, name))
                return std::nullopt;
            throw;
        }
        const bool present =
            std::any_of(items.cbegin(), items.cend(), [&](const OstrelItem& e) { return e.id == item.id; });
        if (!present)
            items.prepend(std::move(item));
    }
    store.applyReceipts(items);
    std::stable_sort(items.begin(), items.end(),
                     [](const OstrelItem& a, const OstrelItem& b) { return a.created > b.created; });
    return items;
}
} // namespace

namespace CliHistory {

QList<OstrelItem> read(const QString& folder) {
    // A writer that merges pending files between our two reads makes us read again; three tries
    // outlast any writer short of one merging without pause.
    for (int attempt = 0; attempt < 2; ++attempt)
        if (auto items = snapshot(folder))
            return std::move(*items);
    auto last = snapshot(folder);
    if (!last)
        throw OstrelError::file(OstrelError::fileReadUnknown,
                                QStringLiteral("The history kept changing while it was read; try again."));
    return std::move(*last);
}

std::optional<QList<OstrelItem>> readFor(const CliIo& io) {
    try {
        return read(io.settings.storageFolder());
    } catch (const OstrelError& e) {
        io.err << "ostrel: " << e.description << '\n';
        return std::nullopt;
    }
}

std::optional<OstrelItem> readItemFor(const CliIo& io, const QString& idText) {
    const auto items = readFor(io);
    if (!items)
        return std::nullopt;
    QString error;
    const OstrelItem* item = CliAddress::item(*items, idText, &error);
    if (!item) {
        io.err << "ostrel: " << error << '\n';
        return std::nullopt;
    }
    return *item;
}

} // namespace CliHistory
