#include "core/models/historymodel.h"

#include "core/badge.h"
#include "core/inbox.h"
#include "core/search.h"
#include "core/timetext.h"

#include <QLocale>

HistoryModel::HistoryModel(Inbox& inbox, QObject* parent) : IdListModel(parent), m_inbox(inbox) {
    connect(&inbox, &Inbox::entriesChanged, this, &HistoryModel::sync);
    sync();
}

void HistoryModel::sync() {
    follow(m_inbox.entries());
}

QVariant HistoryModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const OstrelItem& it = item(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case TextRole:
        return it.text;
    case IdRole:
        return it.id;
    case RichTextRole:
        return it.richText ? QVariant(*it.richText) : QVariant();
    case ImageRole:
        return it.image ? QVariant(*it.image) : QVariant();
    case CreatedRole:
        return OstrelDate::toDateTime(it.created);
    case DeviceRole:
        return it.device;
    case UploadedRole:
        return it.uploaded;
    case ReceivedByRole:
        return it.receivedBy;
    case BadgeRole:
        return deliveryBadgeText(it, m_inbox.labels());
    case OwnRole:
        return m_inbox.isOwn(it);
    case Qt::AccessibleTextRole:
        // What a screen reader says for a card: origin, time, text and how far it travelled.
        return QString(it.device.toUpper() + u", " +
                       TimeText::shortTime(OstrelDate::toDateTime(it.created).toLocalTime().time()) + u", " +
                       (it.text.isEmpty() ? (it.image ? QStringLiteral("image") : QString()) : it.text) +
                       u", " + deliveryBadgeText(it, m_inbox.labels()));
    case Qt::AccessibleDescriptionRole:
        return QStringLiteral("Copy with formatting: Control+C or Return. Delete message: Delete.");
    default:
        return {};
    }
}

QHash<int, QByteArray> HistoryModel::roleNames() const {
    return {{Qt::DisplayRole, "display"},
            {IdRole, "id"},
            {TextRole, "text"},
            {RichTextRole, "richText"},
            {ImageRole, "image"},
            {CreatedRole, "created"},
            {DeviceRole, "device"},
            {UploadedRole, "uploaded"},
            {ReceivedByRole, "receivedBy"},
            {BadgeRole, "badge"},
            {OwnRole, "own"}};
}

QList<int> HistoryModel::changedRoles(const OstrelItem& before, const OstrelItem& after) const {
    QList<int> roles;
    if (before.text != after.text)
        roles << Qt::DisplayRole << TextRole;
    if (before.richText != after.richText)
        roles << RichTextRole;
    if (before.image != after.image)
        roles << ImageRole;
    if (before.created != after.created)
        roles << CreatedRole;
    if (before.device != after.device)
        roles << DeviceRole << OwnRole;
    if (before.uploaded != after.uploaded)
        roles << UploadedRole;
    if (before.receivedBy != after.receivedBy)
        roles << ReceivedByRole;
    if (deliveryBadge(before, m_inbox.labels()) != deliveryBadge(after, m_inbox.labels()))
        roles << BadgeRole;
    return roles;
}

HistoryFilterModel::HistoryFilterModel(HistoryModel& source, QObject* parent)
    : QSortFilterProxyModel(parent), m_source(source) {
    // Before the proxy's own connections: a changed item is folded anew before it is filtered again.
    connect(&source, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& first, const QModelIndex& last) { forget(first.row(), last.row()); });
    connect(&source, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex&, int first, int last) { forget(first, last); });
    connect(&source, &QAbstractItemModel::modelReset, this, [this] { m_searchable.clear(); });
    setSourceModel(&source);
}

// The new value must be stored before invalidateFilter(), which makes the proxy ask
// filterAcceptsRow() again. The signal comes last, so its receivers already find the new rows;
// setting the same value again does nothing.
void HistoryFilterModel::setFilter(const QString& filter) {
    if (filter == m_filter)
        return;
    m_filter = filter;
    invalidateFilter();
    Q_EMIT filterChanged();
}

// Takes a row of the filtered list and maps it to the source row, as the two differ once rows are
// hidden. The row must exist, since an invalid index maps to row -1.
const OstrelItem& HistoryFilterModel::item(int row) const {
    return m_source.item(mapToSource(index(row, 0)).row());
}

void HistoryFilterModel::setExtraText(ExtraText extra) {
    m_extra = std::move(extra);
    m_searchable.clear();
    if (!m_foldedSearch.isEmpty())
        invalidateFilter();
}

void HistoryFilterModel::setSearch(const QString& query) {
    if (query == m_search)
        return;
    const QString folded = OstrelSearch::folded(query);
    m_search = query;
    if (folded != m_foldedSearch) {
        m_foldedSearch = folded;
        invalidateFilter();
    }
    Q_EMIT searchChanged();
}

void HistoryFilterModel::prepareSearch() {
    for (int row = 0; row < m_source.rowCount(); ++row)
        searchable(m_source.item(row));
}

const QString& HistoryFilterModel::searchable(const OstrelItem& item) const {
    auto it = m_searchable.constFind(item.id);
    if (it != m_searchable.constEnd())
        return *it;
    // Newlines part the fields: a query typed on one line never spans two of them.
    QString all = item.text;
    if (m_extra)
        if (const QString extra = m_extra(item); !extra.isEmpty() && extra != item.text)
            all += u'\n' + extra;
    all += u'\n' + item.device;
    return *m_searchable.insert(item.id, OstrelSearch::folded(all));
}

void HistoryFilterModel::forget(int first, int last) {
    for (int row = first; row <= last && row < m_source.rowCount(); ++row)
        m_searchable.remove(m_source.item(row).id);
}

bool HistoryFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
    const OstrelItem& it = m_source.item(sourceRow);
    if (m_filter == u"IMAGES" && !it.image)
        return false;
    if (m_filter != u"ALL" && m_filter != u"IMAGES" && it.text.isEmpty())
        return false;
    return m_foldedSearch.isEmpty() || searchable(it).contains(m_foldedSearch);
}

#include "moc_historymodel.cpp" // in this object: a program takes only the classes it uses
