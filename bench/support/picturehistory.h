#pragma once
// The big history the core benchmarks work on: 200 pictures of about 1 MB (a 270 MB inbox.json),
// newest first, with bytes that do not compress.
#include "core/item.h"

#include <QList>
#include <QRandomGenerator>
#include <QUuid>

namespace bench {

inline QList<OstrelItem> pictureHistory(int count = 200, qsizetype pictureBytes = 1'000'000) {
    QList<OstrelItem> items;
    auto* rng = QRandomGenerator::global();
    for (int i = 0; i < count; ++i) {
        OstrelItem item;
        item.id = QUuid::createUuid();
        item.text = QStringLiteral("Picture %1").arg(i);
        item.created = 784111777.123 + (count - i) * 1.5;
        item.device = QStringLiteral("Mac");
        QByteArray bytes(pictureBytes, Qt::Uninitialized);
        rng->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
        item.image = bytes;
        items << item;
    }
    return items;
}

} // namespace bench
