/*
 * Shows a level from 0 to 100 as a slider between two symbols with a number beside it, kept in
 * step with a MonitorLevel. Input goes round in a loop: a moved slider calls setLevel(), which
 * only hands the value to the level, and the level's signal brings it back to
 * levelChangedElsewhere(), which updates the display and emits the widget's own signal. display()
 * ends the loop by moving the thumb with the slider's signals blocked. BrightnessSlider stacks two
 * such controls.
 */
#include "ui/controlslider.h"

#include "platform/monitorlevel.h"
#include "platform/softbrightness.h"
#include "platform/systemvolume.h"
#include "ui/style/style.h"
#include "ui/style/symbols.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Positions per level unit: the slider is continuous for the eye and the hand.
constexpr int steps = 100;

// A system symbol in the secondary colour, 14 wide, at the size of 10-point text.
class SymbolView : public QWidget {
public:
    SymbolView(const QString& symbol, QWidget* parent) : QWidget(parent), m_symbol(symbol) {
        setFixedWidth(14);
        setMinimumHeight(14);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        OstrelSymbol::paint(p, m_symbol, QRectF(rect()), 12, OstrelStyle::muted());
    }

private:
    QString m_symbol;
};

} // namespace

// m_source is a reference and has to be bound during initialisation, so the level is created in
// the delegating call; only in the body can the finished widget become its parent.
ControlSlider::ControlSlider(const QString& low, const QString& high, const QString& key, Apply apply,
                             QWidget* parent)
    : ControlSlider(low, high, *new MonitorLevel(key, std::move(apply)), parent) {
    m_source.setParent(this); // its own level goes with it
}

ControlSlider::ControlSlider(const QString& low, const QString& high, MonitorLevel& level, QWidget* parent)
    : QWidget(parent), m_low(low), m_high(high), m_source(level) {
    const QString& key = level.key();
    setObjectName(key);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->setAlignment(Qt::AlignVCenter);

    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setObjectName(QStringLiteral("levelSlider"));
    // The slider counts in integers, 0 to 10000, so a level of 42.5 sits at 4250. An arrow key
    // moves one whole level, a page step ten.
    m_slider->setRange(0, 100 * steps);
    m_slider->setSingleStep(steps);
    m_slider->setPageStep(10 * steps);
    m_slider->setAccessibleName(key == "systemVolume"_L1 ? u"Volume"_s : u"Brightness"_s);

    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("levelText"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(10);
    m_text->setFont(mono);
    m_text->setFixedWidth(22);
    m_text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QPalette palette = m_text->palette();
    palette.setColor(QPalette::WindowText, OstrelStyle::muted());
    m_text->setPalette(palette);

    row->addWidget(new SymbolView(low, this));
    row->addWidget(m_slider, 1);
    row->addWidget(new SymbolView(high, this));
    row->addWidget(m_text);

    display(m_source.level());
    connect(m_slider, &QSlider::valueChanged, this, &ControlSlider::sliderMoved);
    // Another slider of the same level moved: follow it, so that no stale thumb is left to drag.
    connect(&m_source, &MonitorLevel::levelChanged, this, &ControlSlider::levelChangedElsewhere);
}

QString ControlSlider::key() const {
    return m_source.key();
}

double ControlSlider::storedLevel(const QString& key) {
    return MonitorLevel::stored(key);
}

QString ControlSlider::levelText(double level) {
    // This test has to come first: clamp() lets a NaN through, and converting it to int is
    // undefined. Below, the fraction is cut, not rounded, so 99.9 reads 99.
    if (!std::isfinite(level))
        return u"100"_s;
    return QString::number(static_cast<int>(std::trunc(std::clamp(level, 0.0, 100.0))));
}

QString ControlSlider::text() const {
    return m_text->text();
}

void ControlSlider::display(double level) {
    m_level = level;
    // Unblocked, setValue() would run sliderMoved() and send the rounded position back: a level of
    // 33.333 sits at 3333 and would be stored as 33.33.
    const QSignalBlocker quiet(m_slider);
    m_slider->setValue(static_cast<int>(std::lround(level * steps)));
    m_text->setText(levelText(level));
}

void ControlSlider::setLevel(double level) {
    m_source.setLevel(level); // comes back through levelChanged to every slider, this one too
}

void ControlSlider::levelChangedElsewhere(double level) {
    display(level);
    Q_EMIT levelChanged(level);
}

void ControlSlider::sliderMoved(int position) {
    // Divided as double: position 4250 gives 42.5, where integers would give 42.
    setLevel(double(position) / steps);
}

BrightnessSlider::BrightnessSlider(SoftBrightness& brightness, SystemVolume& volume, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_brightness = new ControlSlider(u"sun.min"_s, u"sun.max"_s, brightness.level(), this);
    m_volume = new ControlSlider(u"speaker.fill"_s, u"speaker.wave.3.fill"_s, volume.level(), this);
    column->addWidget(m_brightness);
    column->addWidget(m_volume);
}

#include "moc_controlslider.cpp" // in this object: a program takes only the classes it uses
