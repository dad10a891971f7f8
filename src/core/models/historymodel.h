#pragma once

#include "core/item.h"
#include "core/models/idlistmodel.h"

#include <QSortFilterProxyModel>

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
// value items whose text is not empty.
class HistoryFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit HistoryFilterModel(HistoryModel& source, QObject* parent = nullptr);
    void setFilter(const QString& filter);
    const QString& filter() const { return m_filter; }
    const OstrelItem& item(int row) const;

Q_SIGNALS:
    void filterChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    HistoryModel& m_source;
    QString m_filter = QStringLiteral("ALL");
};
