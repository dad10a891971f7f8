#pragma once

#include <QLocale>
#include <QString>
#include <QTime>

// The time of day as a card shows it: the locale's short time, always without seconds. Some
// locales' short format carries them ("HH:mm:ss" in the C locale, several others in CLDR).
namespace TimeText {
// `format` (a QLocale/QTime format) without its seconds and fractions, and without the separator
// and unit that belonged to them; literals in quotes are kept as they are.
QString withoutSeconds(const QString& format);
QString shortTime(const QTime& time, const QLocale& locale = QLocale());
} // namespace TimeText
