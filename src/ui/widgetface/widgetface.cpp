/*
 * Lays the tile's face out from both ends: the header plate is stacked down from the top edge of
 * `rect`, the footer is measured up from its bottom edge, and the latest text gets the height left
 * between them. The snapshot overload and preview() both end in the main paint(), so they share
 * one layout. Nothing is kept between calls. ConsoleBackdrop::paint() is not called from here, so
 * whoever wants that ground has to draw it before the face.
 */
#include "ui/widgetface/widgetface.h"

#include "ui/style/style.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <algorithm>

namespace OstrelWidgetFace {
namespace {

// Sizes are in points, one point to one logical pixel, as the face is laid out on its home desktop.
constexpr qreal columnSpacing = 7;
constexpr qreal headerSpacing = 3;
constexpr qreal topBar = 4;
constexpr qreal bottomBar = 3;
constexpr qreal glyphSize = 20;
constexpr qreal glyphPadding = 5;
constexpr qreal wordmarkSize = 28;
constexpr qreal wordmarkTracking = 6;
constexpr qreal wordmarkLeading = 6;
constexpr qreal textSize = 11;
constexpr qreal textMinimumScale = 0.8;
constexpr int textMaxLines = 2;
constexpr qreal footerPadding = 5;
constexpr qreal footerSpacing = 5;
constexpr qreal countSize = 18;
constexpr qreal openSize = 9;
constexpr qreal openTracking = 1;
constexpr qreal arrowSize = 11;

QFont displayFont(qreal px) {
    QFont font = OstrelStyle::displayFont(px);
    // QFont takes whole pixel sizes only. Setting one here also overrides whatever size the
    // style's font came with.
    font.setPixelSize(qRound(px));
    return font;
}

// Display texts sit in a box one em high with their capitals centred in it, whatever line gap the
// installed condensed face carries: the layout must not grow with the fallback face's metrics.
qreal displayBaseline(const QFontMetricsF& metrics, qreal boxTop, qreal px) {
    // With `px` 28 and a capital height of 20 the baseline lies 24 below the box top, which leaves
    // 4 points free above the capitals and 4 below.
    return boxTop + (px + metrics.capHeight()) / 2;
}

QFont systemFont(qreal px, QFont::Weight weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // QFont refuses a pixel size of zero or less, hence the floor of 1.
    font.setPixelSize(qMax(1, qRound(px)));
    font.setWeight(weight);
    return font;
}

QFont monospaceFont(qreal px) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(qRound(px));
    font.setWeight(QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, openTracking);
    return font;
}

// Draws `text` in the system font's 11-point medium face, lines centred, at most two lines. Text that
// does not fit shrinks down to 80 % first; what still does not fit is cut with an ellipsis.
void paintLatestText(QPainter& painter, const QRectF& area, const QString& text) {
    QString shown = text;
    // QTextLayout lays out one paragraph and breaks it at U+2028, not at a newline character, so
    // the breaks are converted before any layout.
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    shown.replace(QLatin1Char('\r'), QChar::LineSeparator);
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);

    // Fills the caller's layout at `px` and returns its total height. The caller owns the layout
    // because it still needs it for counting and drawing the lines.
    auto layoutAt = [&](QTextLayout& layout, qreal px) {
        layout.setText(shown);
        layout.setFont(systemFont(px, QFont::Medium));
        layout.setTextOption(option);
        layout.beginLayout();
        qreal y = 0;
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            // A line holds no text and has no height until its width is set, so this comes before
            // the position and the height are used.
            line.setLineWidth(area.width());
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        layout.endLayout();
        return y;
    };

    // Steps of 5 % from full size down to the smallest allowed.
    for (qreal scale = 1.0; scale >= textMinimumScale - 1e-9; scale -= 0.05) {
        QTextLayout layout;
        // systemFont() rounds to whole pixels, so the five steps 11, 10.45, 9.9, 9.35 and 8.8 are
        // laid out at 11, 10, 10, 9 and 9. The 1e-9 in the loop's bound keeps the last step when
        // repeated subtraction lands just under 0.8.
        const qreal height = layoutAt(layout, textSize * scale);
        // Both limits must hold; the half point absorbs rounding in the line heights.
        if (layout.lineCount() <= textMaxLines && height <= area.height() + 0.5) {
            layout.draw(&painter, area.topLeft());
            return;
        }
    }

    // Still too long at the smallest size: keep the lines that fit and end the last one with "…".
    const qreal px = textSize * textMinimumScale;
    QTextLayout layout;
    layoutAt(layout, px);
    int keep = 0;
    qreal used = 0;
    while (keep < qMin(textMaxLines, layout.lineCount())) {
        const qreal h = layout.lineAt(keep).height();
        // The first line is kept whatever its height, so `keep` ends at 1 or more and `keep - 1`
        // below is a valid index. With 12-point lines in a 20-point area the second would need 24
        // and is left out.
        if (keep > 0 && used + h > area.height() + 0.5)
            break;
        used += h;
        ++keep;
    }
    // The last kept line is left out here, because it is drawn again below in its shortened form.
    for (int i = 0; i + 1 < keep; ++i)
        layout.lineAt(i).draw(&painter, area.topLeft());
    const QTextLine last = layout.lineAt(keep - 1);
    // Takes everything from the last kept line's start to the end of the text, not just that line,
    // so that elidedText() sees the overflow and adds the ellipsis.
    QString rest = shown.mid(last.textStart());
    rest.replace(QChar::LineSeparator, QLatin1Char(' '));
    const QFont font = systemFont(px, QFont::Medium);
    const QString elided = QFontMetricsF(font).elidedText(rest, Qt::ElideRight, area.width());
    painter.save();
    painter.setFont(font);
    painter.drawText(QRectF(area.left(), area.top() + last.y(), area.width(), last.height()),
                     Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, elided);
    painter.restore();
}

// The "up and to the right" arrow, drawn bold in a square of `size` points.
void paintArrow(QPainter& painter, const QRectF& box, const QColor& colour) {
    // For the 11-point box the inset is 1.54 and the stroke 1.87 wide, so the round ends, which
    // reach 0.94 past the path, stay inside the box.
    const qreal inset = box.width() * 0.14;
    const QRectF r = box.adjusted(inset, inset, -inset, -inset);
    QPainterPath path;
    path.moveTo(r.bottomLeft());
    path.lineTo(r.topRight());
    path.moveTo(r.left() + r.width() * 0.28, r.top());
    path.lineTo(r.topRight());
    path.lineTo(r.right(), r.top() + r.height() * 0.72);
    QPen pen(colour, box.width() * 0.17, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.strokePath(path, pen);
    painter.restore();
}

// Scales the alpha the colour already has instead of replacing it; `c` is a copy, so the caller's
// colour is untouched.
QColor withOpacity(QColor c, qreal opacity) {
    c.setAlphaF(float(c.alphaF() * opacity));
    return c;
}

} // namespace

QColor primary() {
    return QColor(Qt::white);
}

QString formatCount(qint64 count) {
    return QString::asprintf("%02lld", static_cast<long long>(count));
}

void paint(QPainter& painter, const QRectF& rect, const QString& text, qint64 count, bool tinted,
           const QColor& primaryColour) {
    const bool fullColour = !tinted;
    const QColor foreground = fullColour ? OstrelStyle::ivory() : primaryColour;
    const QColor accent = fullColour ? OstrelStyle::red() : primaryColour;
    const QColor darkMark = fullColour ? OstrelStyle::ink() : primaryColour;

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Intersecting keeps a clip the caller has already set; replacing it could paint outside the
    // caller's area.
    painter.setClipRect(rect, Qt::IntersectClip);

    // Header plate: red bar, glyph, wordmark, red bar.
    const QFont wordmarkFont = [] {
        QFont f = displayFont(wordmarkSize);
        // The spacing has to be set before the metrics are built from this font, or the measured
        // width would lack it.
        f.setLetterSpacing(QFont::AbsoluteSpacing, wordmarkTracking);
        return f;
    }();
    const QFontMetricsF wordmarkMetrics(wordmarkFont);
    const QString wordmark = QStringLiteral("OSTREL");
    const qreal glyphTop = rect.top() + topBar + headerSpacing + glyphPadding;
    const qreal wordmarkTop = glyphTop + glyphSize + headerSpacing;
    const qreal bottomBarTop = wordmarkTop + wordmarkSize + headerSpacing;
    // The offsets from the top add up to 12 for the glyph, 35 for the wordmark, 66 for the lower
    // bar and 69 for the end of the header.
    const qreal headerBottom = bottomBarTop + bottomBar;

    if (fullColour)
        painter.fillRect(QRectF(rect.left(), rect.top(), rect.width(), headerBottom - rect.top()),
                         OstrelStyle::ivory());
    painter.fillRect(QRectF(rect.left(), rect.top(), rect.width(), topBar), accent);
    OstrelGlyph::paint(painter, QRectF(rect.center().x() - glyphSize / 2, glyphTop, glyphSize, glyphSize),
                       darkMark, accent);
    // The tracking follows every letter, the last one too; the leading pad balances it.
    const qreal wordmarkWidth = wordmarkLeading + wordmarkMetrics.horizontalAdvance(wordmark);
    painter.setFont(wordmarkFont);
    painter.setPen(darkMark);
    // If the advances add up to 90 with tracking, the width is 96: drawing starts 42 left of the
    // centre and the last letter's visible end falls 42 right of it.
    painter.drawText(QPointF(rect.center().x() - wordmarkWidth / 2 + wordmarkLeading,
                             displayBaseline(wordmarkMetrics, wordmarkTop, wordmarkSize)),
                     wordmark);
    painter.fillRect(QRectF(rect.left(), bottomBarTop, rect.width(), bottomBar), accent);

    // Footer: count, "OPEN" and the arrow, under a hairline.
    const QFont countFont = displayFont(countSize);
    const QFont openFont = monospaceFont(openSize);
    const QFontMetricsF countMetrics(countFont);
    const QFontMetricsF openMetrics(openFont);
    const qreal rowHeight = std::max({countSize, openMetrics.height(), arrowSize});
    // With an 18-point row the hairline sits 23 points above the bottom. On preview()'s 138-point
    // face that leaves 138 - 69 - 23 - 2 * 7 = 32 points for the text.
    const qreal footerTop = rect.bottom() - rowHeight - footerPadding;
    const qreal rowMiddle = footerTop + footerPadding + rowHeight / 2;

    painter.fillRect(QRectF(rect.left(), footerTop, rect.width(), 1), OstrelStyle::line());
    painter.setPen(foreground);
    painter.setFont(countFont);
    painter.drawText(
        QPointF(rect.left(), displayBaseline(countMetrics, rowMiddle - countSize / 2, countSize)),
        formatCount(count));
    const QRectF arrowBox(rect.right() - arrowSize, rowMiddle - arrowSize / 2, arrowSize, arrowSize);
    paintArrow(painter, arrowBox, accent);
    const QString open = QStringLiteral("OPEN");
    const qreal openWidth = openMetrics.horizontalAdvance(open);
    painter.setFont(openFont);
    painter.setPen(foreground);
    // "OPEN" is centred by its full line height, unlike the display texts, so the baseline is the
    // line's top plus the ascent.
    painter.drawText(QPointF(arrowBox.left() - footerSpacing - openWidth,
                             rowMiddle - openMetrics.height() / 2 + openMetrics.ascent()),
                     open);

    // The latest text fills what lies between, from the top.
    const QRectF textArea(rect.left(), headerBottom + columnSpacing, rect.width(),
                          qMax<qreal>(0, footerTop - columnSpacing - (headerBottom + columnSpacing)));
    // paintLatestText() sets no pen of its own, so both of its ways of drawing take this one.
    painter.setPen(fullColour ? withOpacity(OstrelStyle::ivory(), 0.8) : primaryColour);
    paintLatestText(painter, textArea, text);

    painter.restore();
}

void paint(QPainter& painter, const QRectF& rect, const OstrelSnapshot& entry, bool tinted) {
    paint(painter, rect, entry.text, entry.count, tinted);
}

QImage preview(const OstrelSnapshot& entry, qreal devicePixelRatio) {
    // Rounds up so that a fractional ratio still covers the tile: 170 * 1.25 = 212.5 gives 213
    // pixels.
    const int side = qCeil(TileSize * devicePixelRatio);
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // Set before the painter opens, so that the painter works in points and the face needs no
    // scaling of its own.
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(OstrelStyle::ink());
    QPainter painter(&image);
    paint(painter, QRectF(Padding, Padding, TileSize - 2 * Padding, TileSize - 2 * Padding), entry, false);
    painter.end();
    return image;
}
} // namespace OstrelWidgetFace

namespace ConsoleBackdrop {
void paint(QPainter& painter, const QRectF& rect) {
    painter.save();
    painter.fillRect(rect, OstrelStyle::ink());
    QLinearGradient shade(rect.topLeft(), rect.bottomRight());
    shade.setColorAt(0, QColor::fromRgbF(1, 1, 1, 0.035f));
    shade.setColorAt(0.5, QColor::fromRgbF(0, 0, 0, 0));
    shade.setColorAt(1, QColor::fromRgbF(0, 0, 0, 0.3f));
    painter.fillRect(rect, shade);
    const QColor rule = QColor::fromRgbF(1, 1, 1, 0.035f);
    painter.fillRect(QRectF(rect.left() + 10, rect.top(), 1, rect.height()), rule);
    // The extra 1 is the rule's own width: on a 170-point tile the rules cover 10 to 11 and 159 to
    // 160, each 10 points from its side.
    painter.fillRect(QRectF(rect.right() - 10 - 1, rect.top(), 1, rect.height()), rule);
    painter.restore();
}
} // namespace ConsoleBackdrop
