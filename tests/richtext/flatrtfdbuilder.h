// A flat RTFD builder independent of the one under test: records, folders and the file's head,
// written field by field.

#pragma once

#include <QByteArray>
#include <QList>
#include <QtEndian>
#include <utility>

inline QByteArray u32(quint32 v) {
    QByteArray b(4, 0);
    qToLittleEndian(v, b.data());
    return b;
}
inline QByteArray bytesRecord(const QByteArray& data) {
    return u32(1) + u32(quint32(data.size())) + data;
}
inline QByteArray folderBody(const QList<std::pair<QByteArray, QByteArray>>& entries) {
    QByteArray out = u32(quint32(entries.size()));
    for (const auto& e : entries)
        out += u32(quint32(e.first.size())) + e.first;
    for (const auto& e : entries)
        out += u32(quint32(e.second.size()));
    for (const auto& e : entries)
        out += e.second;
    return out;
}
inline QByteArray folderRecord(const QList<std::pair<QByteArray, QByteArray>>& entries) {
    return u32(3) + folderBody(entries);
}
inline QByteArray flat(const QByteArray& record) {
    return "rtfd" + u32(0) + record;
}
