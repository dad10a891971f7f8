#pragma once

#include "core/models/idlistmodel.h"
#include "core/records.h"

class Inbox;

// The devices of the line, in the service's order; follows devicesChanged by device id.
class DevicesModel : public IdListModel<OstrelDevice> {
    Q_OBJECT
public:
    enum Role { IdRole = Qt::UserRole + 1, NameRole, CurrentRole };

    explicit DevicesModel(Inbox& inbox, QObject* parent = nullptr);

    // Display: the name, with " (this device)" for the current one.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;
    const OstrelDevice& device(int row) const { return rows().at(row); }

protected:
    QList<int> changedRoles(const OstrelDevice& before, const OstrelDevice& after) const override;

private:
    void sync();
    Inbox& m_inbox;
};
