#include "core/models/historymodel.h"

#include "core/badge.h"
#include "core/inbox.h"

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
        return deliveryBadgeText(it);
    case OwnRole:
        return m_inbox.isOwn(it);
    case Qt::AccessibleTextRole:
        // What a screen reader says for a card: origin, time, text and how far it travelled.
        return QString(it.device.toUpper() + u", " +
                       QLocale().toString(OstrelDate::toDateTime(it.created).toLocalTime().time(),
                                          QLocale::ShortFormat) +
                       u", " +
                       (it.text.isEmpty() ? (it.image ? QStringLiteral("image") : QString()) : it.text) +
                       u", " + deliveryBadgeText(it));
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
    if (deliveryBadge(before) != deliveryBadge(after))
        roles << BadgeRole;
    return roles;
}

HistoryFilterModel::HistoryFilterModel(HistoryModel& source, QObject* parent)
    : QSortFilterProxyModel(parent), m_source(source) {
    setSourceModel(&source);
}

void HistoryFilterModel::setFilter(const QString& filter) {
    if (filter == m_filter)
        return;
    m_filter = filter;
    invalidateFilter();
    Q_EMIT filterChanged();
}

const OstrelItem& HistoryFilterModel::item(int row) const {
    return m_source.item(mapToSource(index(row, 0)).row());
}

bool HistoryFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
    const OstrelItem& it = m_source.item(sourceRow);
    if (m_filter == u"ALL")
        return true;
    if (m_filter == u"IMAGES")
        return it.image.has_value();
    return !it.text.isEmpty();
}

#include "moc_historymodel.cpp" // in this object: a program takes only the classes it uses
