#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QSet>
#include <QUuid>

// A list model over records keyed by `id` that follows a source list by diffing: rows that left
// are removed, rows that came are inserted, rows that moved are moved and rows whose fields changed
// get dataChanged with only the roles that changed. Views keep their scroll position and selection,
// and a long list is never rebuilt because one record arrived.
template <typename Record> class IdListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(m_rows.size());
    }
    const QList<Record>& rows() const { return m_rows; }

protected:
    // The roles whose values differ between two versions of one record.
    virtual QList<int> changedRoles(const Record& before, const Record& after) const = 0;

    void follow(const QList<Record>& next) {
        QSet<QUuid> nextIds;
        nextIds.reserve(next.size());
        for (const Record& r : next)
            nextIds.insert(r.id);
        removeMissing(nextIds);

        QSet<QUuid> kept;
        kept.reserve(m_rows.size());
        for (const Record& r : m_rows)
            kept.insert(r.id);
        reorderKept(next, kept);
        insertAndUpdate(next, kept);
    }

private:
    void removeMissing(const QSet<QUuid>& nextIds) {
        for (qsizetype last = m_rows.size() - 1; last >= 0;) {
            if (nextIds.contains(m_rows[last].id)) {
                --last;
                continue;
            }
            qsizetype first = last;
            while (first > 0 && !nextIds.contains(m_rows[first - 1].id))
                --first;
            beginRemoveRows({}, int(first), int(last));
            m_rows.remove(first, last - first + 1);
            endRemoveRows();
            last = first - 1;
        }
    }

    // The history is kept sorted, so kept rows almost never change order; when they do (a stable
    // re-sort after a load), each one moves on its own.
    void reorderKept(const QList<Record>& next, const QSet<QUuid>& kept) {
        qsizetype target = 0;
        for (const Record& r : next) {
            if (!kept.contains(r.id))
                continue;
            if (m_rows[target].id != r.id) {
                qsizetype from = target + 1;
                while (m_rows[from].id != r.id)
                    ++from;
                beginMoveRows({}, int(from), int(from), {}, int(target));
                m_rows.move(from, target);
                endMoveRows();
            }
            ++target;
        }
    }

    void insertAndUpdate(const QList<Record>& next, const QSet<QUuid>& kept) {
        for (qsizetype i = 0; i < next.size();) {
            if (kept.contains(next[i].id)) {
                if (!(m_rows[i] == next[i])) {
                    const QList<int> roles = changedRoles(m_rows[i], next[i]);
                    m_rows[i] = next[i];
                    const QModelIndex at = index(int(i));
                    Q_EMIT dataChanged(at, at, roles);
                }
                ++i;
                continue;
            }
            qsizetype end = i + 1;
            while (end < next.size() && !kept.contains(next[end].id))
                ++end;
            beginInsertRows({}, int(i), int(end - 1));
            m_rows.insert(i, end - i, Record{});
            for (qsizetype k = i; k < end; ++k)
                m_rows[k] = next[k];
            endInsertRows();
            i = end;
        }
    }

    QList<Record> m_rows;
};
