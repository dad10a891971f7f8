#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

// The level (0–100) of one monitor control, kept in QSettings("Ostrel", "Ostrel") under its key (100
// when absent or not a finite number). Every slider of the control shows this one object, so that
// the panel's and the inbox window's sliders never disagree; a change from any of them is stored,
// applied once and shown by all.
class MonitorLevel : public QObject {
    Q_OBJECT

public:
    using Apply = std::function<void(double level)>;

    MonitorLevel(QString key, Apply apply, QObject* parent = nullptr);

    const QString& key() const { return m_key; }
    // The stored level, read the first time it is asked for; from then on the level this object
    // holds.
    double level() const;
    // Clamps `level` to 0…100 (100 when not finite), stores it, applies it and tells every view.
    void setLevel(double level);

    // The stored level of `key` within 0…100 (100 when absent or not a finite number).
    static double stored(const QString& key);

Q_SIGNALS:
    void levelChanged(double level);

private:
    QString m_key;
    Apply m_apply;
    mutable std::optional<double> m_level;
};
