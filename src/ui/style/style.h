#pragma once

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QRectF>
#include <QWidget>

class QApplication;
class QPainter;

// The visual vocabulary shared by the application and the widget: a dark palette with an ivory and
// a red accent, the product glyph, the plate with two cut corners and the condensed display face.
namespace OstrelStyle {
QColor ink();    // the darkest ground, dark marks on ivory
QColor plate();  // panels and cards on the dark ground
QColor raised(); // the selected entry of a navigation list
QColor ivory();  // light plates, light text on dark grounds
QColor muted();  // secondary text
QColor red();    // the accent
QColor line();   // hairlines and rules: white at 12 %

// The pixel size of a message's body text where it is written (the composer) and where formatted
// text is read back (a history card): sizes the text carries are drawn relative to the same body.
constexpr int messagePixels = 16;

// The condensed bold display face at `pointSize`. The first installed family of the fallback list
// wins ("DINCondensed-Bold" first); the choice is made once per process.
QFont displayFont(qreal pointSize);
QString displayFamily();

// Fusion with the dark palette, for every window of the application and the widget.
void applyDarkTheme(QApplication& app);
} // namespace OstrelStyle

// The product glyph: two chevrons stroked with `ink` and a centre square filled with `accent`,
// filling whatever rectangle it is given (a non-square one stretches it).
namespace OstrelGlyph {
void paint(QPainter& painter, const QRectF& frame, const QColor& ink, const QColor& accent);
}

// A rectangle whose top-right and bottom-left corners are cut at 45 degrees, `cut` along both edges
// of each cut corner. Nothing clamps `cut`: larger cuts overlap.
namespace CutPlate {
QPainterPath path(const QRectF& rect, qreal cut);
}

// The glyph as a widget, for layouts. Decorative: hidden from assistive technology.
class OstrelGlyphView : public QWidget {
    Q_OBJECT

public:
    explicit OstrelGlyphView(QColor ink, QColor accent, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_ink;
    QColor m_accent;
};
