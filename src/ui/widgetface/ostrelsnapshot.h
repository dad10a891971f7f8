#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

// One entry of the widget's timeline: what the face shows from `date` on.
struct OstrelSnapshot {
    QDateTime date;
    QString text;     // the latest item's text, or a fixed line
    qint64 count = 0; // number of items in the history

    bool operator==(const OstrelSnapshot&) const = default;
};
