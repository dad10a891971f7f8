#include "core/models/devicesmodel.h"

#include "core/inbox.h"

DevicesModel::DevicesModel(Inbox& inbox, QObject* parent) : IdListModel(parent), m_inbox(inbox) {
    connect(&inbox, &Inbox::devicesChanged, this, &DevicesModel::sync);
    // The signal only reports later changes, so the first fill has to happen here.
    sync();
}

void DevicesModel::sync() {
    follow(m_inbox.devices());
}

QVariant DevicesModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const OstrelDevice& d = device(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return d.current ? d.name + QStringLiteral(" (this device)") : d.name;
    case IdRole:
        return d.id;
    case NameRole:
        return d.name;
    case CurrentRole:
        return d.current;
    default:
        return {};
    }
}

QHash<int, QByteArray> DevicesModel::roleNames() const {
    return {{Qt::DisplayRole, "display"}, {IdRole, "id"}, {NameRole, "name"}, {CurrentRole, "current"}};
}

QList<int> DevicesModel::changedRoles(const OstrelDevice& before, const OstrelDevice& after) const {
    QList<int> roles;
    if (before.name != after.name)
        roles << NameRole;
    if (before.current != after.current)
        roles << CurrentRole;
    if (!roles.isEmpty())
        roles << Qt::DisplayRole;
    return roles;
}

#include "moc_devicesmodel.cpp" // in this object: a program takes only the classes it uses
