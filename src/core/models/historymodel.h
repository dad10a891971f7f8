#pragma once

#include "core/item.h"
#include "core/models/idlistmodel.h"

#include <QHash>
#include <QSortFilterProxyModel>
#include <functional>

class Inbox;

// The history as a list model, newest first like Inbox::entries(); follows entriesChanged by id.
class HistoryModel : public IdListModel<OstrelItem> {
    Q_OBJECT
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        TextRole,
        RichTextRole, // flat RTFD bytes, or invalid
        ImageRole,    // image bytes, or invalid
        CreatedRole,  // QDateTime
        DeviceRole,
        UploadedRole,
        ReceivedByRole,
        BadgeRole, // the delivery badge's text
        OwnRole,   // made on this computer
    };

    explicit HistoryModel(Inbox& inbox, QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;
    const OstrelItem& item(int row) const { return rows().at(row); }

protected:
    QList<int> changedRoles(const OstrelItem& before, const OstrelItem& after) const override;

private:
    void sync();
    Inbox& m_inbox;
};

// The history's filter menu: "ALL" keeps every item, "IMAGES" items with image data, and any other
// value items whose text is not empty. A search narrows what the menu keeps to the items whose text,
// formatted text or device name holds the query, case and accents aside (OstrelSearch).
class HistoryFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    // What a search reads of an item besides its text and device: the views hand in the plain text
    // of formatted text, which core cannot read.
    using ExtraText = std::function<QString(const OstrelItem&)>;

    explicit HistoryFilterModel(HistoryModel& source, QObject* parent = nullptr);
    void setFilter(const QString& filter);
    const QString& filter() const { return m_filter; }
    const OstrelItem& item(int row) const;

    void setExtraText(ExtraText extra);
    // The query as typed, and folded as matches compare it; empty: no search.
    void setSearch(const QString& query);
    const QString& search() const { return m_search; }
    const QString& foldedSearch() const { return m_foldedSearch; }
    // Folds what every item is searched by now, so that the first keystroke finds it ready.
    void prepareSearch();

Q_SIGNALS:
    void filterChanged();
    void searchChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    const QString& searchable(const OstrelItem& item) const;
    void forget(int first, int last);

    HistoryModel& m_source;
    QString m_filter = QStringLiteral("ALL");
    QString m_search;
    QString m_foldedSearch;
    ExtraText m_extra;
    // Each item's folded text, formatted text and device, by id: a keystroke compares, it does not fold.
    mutable QHash<QUuid, QString> m_searchable;
};
