/*
 * Holds the small self-painted widgets and font helpers the inbox pages are put together from:
 * buttons, rows, brand plates, rules and coloured grounds. Setters store a value and call
 * update(), and paintEvent draws from the stored values with the OstrelStyle colours. Where a
 * widget has both sizeHint() and paintEvent(), the two repeat the same measurements and must be
 * changed together, or content is clipped or off centre. The buttons end their painting with the
 * shared focus ring, so that it lies on top.
 */
#include "ui/inbox/parts.h"

#include "ui/inbox/symbols.h"
#include "ui/style/style.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPainter>

namespace InboxFonts {
QFont system(int px, QFont::Weight weight) {
    QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // A pixel size replaces the point size of the system font, so text keeps step with the pixel
    // measurements of the widgets here.
    f.setPixelSize(px);
    f.setWeight(weight);
    return f;
}
QFont mono(int px, QFont::Weight weight) {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(px);
    f.setWeight(weight);
    return f;
}
QFont display(int px) {
    QFont f = OstrelStyle::displayFont(px);
    f.setPixelSize(px);
    return f;
}
} // namespace InboxFonts

QLabel* wrappedLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    l->setWordWrap(true);
    QPalette p = l->palette();
    // QLabel draws its text in the palette's WindowText colour, so this colours the text without a
    // style sheet.
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    return l;
}

namespace {
void paintFocusRing(QPainter& p, const QWidget& w) {
    if (!w.hasFocus())
        return;
    p.save();
    p.setPen(QPen(OstrelStyle::ivory(), 2));
    p.setBrush(Qt::NoBrush);
    // The pen is 2 wide and centred on its path; moving the path in by 1 keeps the full stroke
    // inside the widget.
    p.drawRect(QRectF(w.rect()).adjusted(1, 1, -1, -1));
    p.restore();
}
} // namespace

SymbolButton::SymbolButton(const QString& symbol, const QString& label, const QFont& font,
                           const QColor& color, QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol), m_color(color) {
    setText(label);
    setFont(font);
    // With an empty label the accessible name is empty too, so a button that shows just a symbol
    // needs a name from its creator.
    setAccessibleName(label);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

void SymbolButton::setGround(const QColor& ground) {
    m_ground = ground;
    update();
}
void SymbolButton::setLeading(bool leading) {
    m_leading = leading;
    update();
}
void SymbolButton::setSymbol(const QString& symbol) {
    m_symbol = symbol;
    update();
}

// Symbol, gap and text side by side, plus padding. With padding 10, no symbol size set, a font
// height of 15 and a text 50 wide, this gives 15 + 6 + 50 + 20 + 8 = 99 by 23. The gap of 6 counts
// when both symbol and text are present.
QSize SymbolButton::sizeHint() const {
    const QFontMetrics fm(font());
    const int symbol = m_symbol.isEmpty() ? 0 : (m_symbolSize ? m_symbolSize : fm.height());
    const int gap = (symbol && !text().isEmpty()) ? 6 : 0;
    const int w = symbol + gap + (text().isEmpty() ? 0 : fm.horizontalAdvance(text())) + 2 * m_padding + 8;
    return {w, std::max(symbol, fm.height()) + 8};
}

void SymbolButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A fully transparent ground is skipped, leaving the parent's background visible.
    if (m_ground.alpha())
        p.fillRect(rect(), m_ground);
    QColor color = m_color;
    if (!isEnabled())
        color.setAlphaF(0.35f);
    else if (isDown())
        color = color.lighter(130);
    p.setFont(font());
    const QFontMetrics fm(font());
    const int symbol = m_symbol.isEmpty() ? 0 : (m_symbolSize ? m_symbolSize : fm.height());
    const int gap = (symbol && !text().isEmpty()) ? 6 : 0;
    const int contentWidth = symbol + gap + (text().isEmpty() ? 0 : fm.horizontalAdvance(text()));
    // At the hinted width both cases agree: with padding 10 a content of 71 in 99 starts at 14
    // either way. In a wider button a leading one stays at the left, as the sidebar entries do.
    const int x0 = m_leading ? m_padding + 4 : (width() - contentWidth) / 2;
    if (symbol)
        InboxSymbols::paint(p, QRectF(x0, (height() - symbol) / 2.0, symbol, symbol), m_symbol, color);
    if (!text().isEmpty()) {
        p.setPen(color);
        p.drawText(QRect(x0 + symbol + gap, 0, width() - x0 - symbol - gap, height()),
                   Qt::AlignLeft | Qt::AlignVCenter, text());
    }
    paintFocusRing(p, *this);
}

NavigationRow::NavigationRow(const QString& number, const QString& title, QWidget* parent)
    : QAbstractButton(parent), m_number(number) {
    setText(title);
    // The number is painted separately from the button text, so it is joined in here for assistive
    // tools.
    setAccessibleName(number + u' ' + title);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

namespace RowGround {
// Shared background of a row: fill, red bar at the left, then the outline. The outline comes last
// and covers the bar's outermost pixels, so 3 of its 4 pixels stay red.
void paint(QPainter& p, const QRect& r, bool down) {
    p.save();
    p.fillRect(r, down ? OstrelStyle::raised() : OstrelStyle::plate());
    p.fillRect(QRect(r.left(), r.top(), 4, r.height()), OstrelStyle::red());
    p.setPen(OstrelStyle::line());
    p.setBrush(Qt::NoBrush);
    p.drawRect(r.adjusted(0, 0, -1, -1));
    p.restore();
}
} // namespace RowGround

PageButton::PageButton(Kind kind, const QString& text, QWidget* parent)
    : QPushButton(text, parent), m_kind(kind) {
    setAccessibleName(text);
    // In a dialog, push buttons would otherwise take the Enter key when focused; here a button
    // gets that role through an explicit setDefault().
    setAutoDefault(false);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFont(kind == Kind::Primary ? InboxFonts::display(19) : InboxFonts::system(13, QFont::DemiBold));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// A text 80 wide gives 112 by 40 for Primary and 92 by 32 for Plain. A tall font wins over the
// fixed height: at a font height of 36, a Primary button becomes 44 high.
QSize PageButton::sizeHint() const {
    const QFontMetrics fm(font());
    const int padding = m_kind == Kind::Plain ? 6 : 16;
    const int height = m_kind == Kind::Primary ? 40 : 32;
    return {fm.horizontalAdvance(text()) + 2 * padding, std::max(height, fm.height() + 8)};
}

// Draws the whole button without the base class, so the platform style adds nothing, and each
// state needs its own look here.
void PageButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = rect();
    const bool enabled = isEnabled();
    QColor text = m_kind == Kind::Destructive ? OstrelStyle::red() : OstrelStyle::ivory();
    switch (m_kind) {
    case Kind::Primary: {
        QColor ground = isDown() ? OstrelStyle::red().darker(120) : OstrelStyle::red();
        if (!enabled)
            ground = OstrelStyle::raised();
        p.fillRect(r, ground);
        break;
    }
    case Kind::Secondary:
    case Kind::Destructive: {
        p.fillRect(r, isDown() ? OstrelStyle::raised() : OstrelStyle::plate());
        // A disabled Destructive button loses its red outline here and its red text below, so it
        // no longer stands out.
        QColor outline = m_kind == Kind::Destructive ? OstrelStyle::red() : OstrelStyle::line();
        if (!enabled)
            outline = OstrelStyle::line();
        p.setPen(outline);
        p.drawRect(r.adjusted(0, 0, -1, -1));
        break;
    }
    // Plain has no ground or outline; darkening the text is its sign of being pressed.
    case Kind::Plain:
        if (isDown())
            text = text.darker(130);
        break;
    }
    // Applied after the switch so that the disabled colour replaces whatever the kind chose.
    if (!enabled)
        text = OstrelStyle::muted();
    p.setFont(font());
    p.setPen(text);
    // The class name is needed because the local colour called text hides the method.
    p.drawText(r, Qt::AlignCenter, QPushButton::text());
    paintFocusRing(p, *this);
}

void NavigationRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = rect();
    RowGround::paint(p, r, isDown());
    const QRect content = r.adjusted(16, 16, -16, -16);
    const QFont numberFont = InboxFonts::display(27);
    p.setFont(numberFont);
    p.setPen(OstrelStyle::red());
    // Measured with the number's own font, since the title starts 16 after it: a number 20 wide
    // puts the title at 16 + 20 + 16 = 52.
    const int numberWidth = QFontMetrics(numberFont).horizontalAdvance(m_number);
    p.drawText(content, Qt::AlignLeft | Qt::AlignVCenter, m_number);
    p.setFont(InboxFonts::display(23));
    p.setPen(OstrelStyle::ivory());
    p.drawText(content.adjusted(numberWidth + 16, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
    const int chevron = 12;
    InboxSymbols::paint(
        p, QRectF(content.right() - chevron, content.center().y() - chevron / 2.0, chevron, chevron),
        QStringLiteral("chevron.right"), OstrelStyle::ivory());
    paintFocusRing(p, *this);
}

SidebarPageButton::SidebarPageButton(const QString& page, QWidget* parent) : QAbstractButton(parent) {
    setText(page);
    setAccessibleName(page);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(48);
}

void SidebarPageButton::setCurrent(bool current) {
    m_current = current;
    // The highlight is purely visual, so the state is also put into words for assistive tools.
    setAccessibleDescription(current ? QStringLiteral("current page") : QString());
    update();
}

void SidebarPageButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (m_current)
        p.fillRect(rect(), OstrelStyle::raised());
    // For a page that is not current the bar is filled with transparent, which draws nothing; the
    // text keeps its offset of 14 and does not shift when the selection changes.
    p.fillRect(QRect(0, 0, 4, height()), m_current ? OstrelStyle::red() : QColor(Qt::transparent));
    p.setFont(InboxFonts::display(23));
    p.setPen(OstrelStyle::ivory());
    p.drawText(rect().adjusted(14, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
    paintFocusRing(p, *this);
}

BrandPlate::Sizes BrandPlate::large() {
    // The values are matched to the members of Sizes by position, so reordering that struct
    // changes their meaning here and in small().
    return {38, 64, 7, 28, 12, InboxFonts::display(20)};
}
BrandPlate::Sizes BrandPlate::small() {
    return {32, 27, 6, 24, 8, InboxFonts::system(8, QFont::Bold)};
}

BrandPlate::BrandPlate(Sizes sizes, QWidget* parent) : QWidget(parent), m_sizes(std::move(sizes)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("OSTREL, YOUR PRIVATE LINE."));
}

QSize BrandPlate::sizeHint() const {
    const int word = QFontMetrics(InboxFonts::display(m_sizes.wordmark)).height();
    const int tag = QFontMetrics(m_sizes.tagline).height();
    // The height adds up what paintEvent() walks through: bar, inset, symbol, spacing, wordmark,
    // spacing, tagline, inset, bar. The width of 300 is a preference; the sidebar leaves 170 - 16
    // - 17 = 137.
    return {300, 2 * m_sizes.bar + 2 * m_sizes.inset + m_sizes.symbol + word + tag + 2 * m_sizes.spacing};
}

void BrandPlate::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), OstrelStyle::ivory());
    p.fillRect(QRect(0, 0, width(), m_sizes.bar), OstrelStyle::red());
    p.fillRect(QRect(0, height() - m_sizes.bar, width(), m_sizes.bar), OstrelStyle::red());
    // y moves down through the plate; each block adds its own height and the spacing before the
    // next one is drawn.
    int y = m_sizes.bar + m_sizes.inset;
    InboxSymbols::paint(p, QRectF((width() - m_sizes.symbol) / 2.0, y, m_sizes.symbol, m_sizes.symbol),
                        QStringLiteral("diamond.inset.filled"), OstrelStyle::ink());
    y += m_sizes.symbol + m_sizes.spacing;
    const QFont word = InboxFonts::display(m_sizes.wordmark);
    const int wordHeight = QFontMetrics(word).height();
    p.setPen(OstrelStyle::ink());
    p.setFont(word);
    p.drawText(QRect(0, y, width(), wordHeight), Qt::AlignCenter, QStringLiteral("O S T R E L"));
    y += wordHeight + m_sizes.spacing;
    p.setFont(m_sizes.tagline);
    p.drawText(QRect(0, y, width(), QFontMetrics(m_sizes.tagline).height()), Qt::AlignCenter,
               QStringLiteral("YOUR PRIVATE LINE."));
}

LetterStrip::LetterStrip(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("OSTREL"));
}

QSize LetterStrip::sizeHint() const {
    const QFontMetrics fm(InboxFonts::display(44));
    // Has to equal the number of letters paintEvent() draws.
    const int letters = 6;
    // With a font height of 50 this is 30 + 30 + 6 * 62 = 432. In painting, the first letter
    // starts at 57 and the last ends at 417, which leaves the same 15 below as above the symbol.
    return {std::max(30, fm.horizontalAdvance(u'W')) + 30, 15 * 2 + 30 + letters * (fm.height() + 12)};
}

void LetterStrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), OstrelStyle::red());
    int y = 15;
    InboxSymbols::paint(p, QRectF((width() - 30) / 2.0, y, 30, 30), QStringLiteral("diamond.inset.filled"),
                        OstrelStyle::ivory());
    y += 30 + 12;
    const QFont font = InboxFonts::display(44);
    const int h = QFontMetrics(font).height();
    p.setFont(font);
    p.setPen(OstrelStyle::ivory());
    for (QChar c : QStringLiteral("OSTREL")) {
        p.drawText(QRect(0, y, width(), h), Qt::AlignCenter, QString(c));
        y += h + 12;
    }
}

Rule::Rule(const QColor& color, int height, QWidget* parent) : QWidget(parent), m_color(color) {
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Rule::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), m_color);
}

Ground::Ground(const QColor& color, QWidget* parent) : QWidget(parent), m_color(color) {}

void Ground::setColor(const QColor& color) {
    m_color = color;
    update();
}

// The edge is drawn inside the widget, over its last pixel column, so a layout on this ground
// should leave that column free.
void Ground::setRightEdge(const QColor& color) {
    m_edge = color;
    update();
}

void Ground::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), m_color);
    // A fully transparent edge colour means no edge line.
    if (m_edge.alpha())
        p.fillRect(QRect(width() - 1, 0, 1, height()), m_edge);
}

#include "moc_parts.cpp" // in this object: a program takes only the classes it uses
