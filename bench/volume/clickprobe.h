#pragma once

#include <QList>
#include <QString>

// Plays a train of clicks into one sink and records another sink's monitor, both streams started
// in the same server round; returns how many milliseconds after it was written each click came
// out (the median over the train), or NaN when the clicks were not found. A direct path can come out
// slightly "early" (negative): the recording starts a fragment after the playback.
double clickDelayMs(const QString& playSink, const QString& recordSource, int clicks = 6);
