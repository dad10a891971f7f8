#pragma once

#include <QWidget>
#include <functional>

class MonitorLevel;
class QLabel;
class QSlider;
class SoftBrightness;
class SystemVolume;

// One monitor control: a symbol at each end, a continuous slider over 0…100 and the level's integer
// part. It shows a MonitorLevel (kept in QSettings("Ostrel", "Ostrel") under its key, 100 when
// absent): every change — dragging, the keyboard, setLevel() — goes to that level, which stores and
// applies it, and every slider of the same level follows at once.
class ControlSlider : public QWidget {
    Q_OBJECT

public:
    using Apply = std::function<void(double level)>;

    // Shows `level`, which outlives it.
    ControlSlider(const QString& low, const QString& high, MonitorLevel& level, QWidget* parent = nullptr);
    // With a level of its own under `key`, applied by `apply`.
    ControlSlider(const QString& low, const QString& high, const QString& key, Apply apply,
                  QWidget* parent = nullptr);

    QString low() const { return m_low; }
    QString high() const { return m_high; }
    QString key() const;
    double level() const { return m_level; }
    QSlider* slider() const { return m_slider; }
    QString text() const;

    // Sets the level (clamped to 0…100): stored, applied and shown by every slider of it.
    void setLevel(double level);

    // The stored level of `key` within 0…100 (100 when absent or not a finite number), and its text:
    // the integer part, truncated toward zero.
    static double storedLevel(const QString& key);
    static QString levelText(double level);

Q_SIGNALS:
    void levelChanged(double level);

private:
    void sliderMoved(int position);
    void levelChangedElsewhere(double level);
    void display(double level);

    QString m_low;
    QString m_high;
    MonitorLevel& m_source;
    double m_level = 100;
    QSlider* m_slider = nullptr;
    QLabel* m_text = nullptr;
};

// The two monitor controls of the composer, one above the other: software brightness of the
// external displays ("softBrightness") and the software output volume ("systemVolume").
class BrightnessSlider : public QWidget {
    Q_OBJECT

public:
    // The sliders act on `brightness` and `volume`, which outlive them.
    BrightnessSlider(SoftBrightness& brightness, SystemVolume& volume, QWidget* parent = nullptr);

    ControlSlider* brightness() const { return m_brightness; }
    ControlSlider* volume() const { return m_volume; }

private:
    ControlSlider* m_brightness;
    ControlSlider* m_volume;
};
