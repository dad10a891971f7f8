/*
 * Builds the message card as one column of fixed width: header, editor, image line or hint,
 * failure text, monitor controls. The state comes from outside through setImage(), setFailure()
 * and setMonitorState(), which show, hide or resize rows; the constructor calls the same setters
 * to reach its empty state. A change in the rows leads to a layout request, which event() passes
 * on so that the parent asks for the new height. A wish to remove the image goes out as a signal,
 * and the buttons and small symbols paint themselves.
 */
#include "ui/composer/composercard.h"

#include "ui/richeditor.h"
#include "ui/style/style.h"
#include "ui/style/symbols.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QVBoxLayout>

namespace {
QColor secondary() {
    return QColor::fromRgbF(1, 1, 1, 0.55f);
}

QFont pixelFont(int px, QFont::Weight weight = QFont::Normal) {
    QFont f;
    // Sizes are in pixels, not points, so the text keeps its proportion to the card's fixed
    // measures whatever the screen's font resolution.
    f.setPixelSize(px);
    f.setWeight(weight);
    return f;
}

QLabel* label(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, colour);
    l->setPalette(p);
    return l;
}

// A one-line label that narrows its face (condensed, then a pixel smaller) rather than lose the end
// of its text where the card is narrow: the keys it names are read to the last word.
class FittingLabel : public QLabel {
public:
    FittingLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent)
        : QLabel(text, parent), m_base(font) {
        setFont(font);
        QPalette p = palette();
        p.setColor(QPalette::WindowText, colour);
        setPalette(p);
        // Its width is the card's to give; the text adapts to it.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }

    // QLabel::setText, then the face fitted to the new text.
    void setFittedText(const QString& text) {
        setText(text);
        // New text does not change the label's width, so no resize event would do the fitting.
        fit();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        fit();
    }

private:
    // The largest of a few faces in which the text fits the label's width.
    void fit() {
        // Tries the width steps 100, 87 and 75 percent at the base size, then the same three one
        // pixel smaller: from 10 pixels that makes six faces, the last 9 pixels condensed. If none
        // fits, that last one stays and the text is cut.
        QFont chosen = m_base;
        for (int px : {m_base.pixelSize(), m_base.pixelSize() - 1}) {
            for (int stretch : {QFont::Unstretched, QFont::SemiCondensed, QFont::Condensed}) {
                QFont f = m_base;
                f.setPixelSize(px);
                f.setStretch(stretch);
                chosen = f;
                if (QFontMetrics(f).horizontalAdvance(text()) <= contentsRect().width())
                    goto found;
            }
        }
    found:
        // A font change asks for a new layout, which can resize the label and bring it back here,
        // so an unchanged face is not set again.
        if (chosen != font())
            setFont(chosen);
    }

    // The face asked for at the start. Fitting starts from it and not from the current font, so
    // the text widens again when there is more room.
    QFont m_base;
};

// A decorative symbol in a row (hidden from assistive technology: it carries no meaning).
class SymbolView : public QWidget {
public:
    SymbolView(QString symbol, qreal size, QWidget* parent)
        : QWidget(parent), m_symbol(std::move(symbol)), m_size(size) {
        // Two pixels more than the symbol, rounded up: size 12 gives a square of 14.
        setFixedSize(int(std::ceil(size)) + 2, int(std::ceil(size)) + 2);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        OstrelSymbol::paint(p, m_symbol, rect(), m_size, secondary(), 0.1);
    }

private:
    QString m_symbol;
    qreal m_size;
};
} // namespace

ChevronButton::ChevronButton(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("monitorChevron"));
    setCursor(Qt::PointingHandCursor);
    // Reached with the Tab key, but a click does not take the focus from the editor.
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(sizeHint());
    // Fills in the names and help text, which have no value until the first call.
    setOpen(false);
}

// The texts name what a click will do, not the present state: an open chevron says "Hide". They
// change together with the arrow, so assistive technology hears what is drawn.
void ChevronButton::setOpen(bool open) {
    m_open = open;
    setAccessibleName(open ? QStringLiteral("Hide monitor controls")
                           : QStringLiteral("Show monitor controls"));
    const QString help =
        open ? QStringLiteral("Hide brightness and volume") : QStringLiteral("Show brightness and volume");
    setToolTip(help);
    setAccessibleDescription(help);
    update();
}

void ChevronButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The largest circle that fits, centred, even if the button is not square.
    const qreal d = std::min(width(), height());
    const QRectF circle(QPointF(width() / 2.0 - d / 2, height() / 2.0 - d / 2), QSizeF(d, d));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgbF(1, 1, 1, isDown() ? 0.14f : 0.07f));
    p.drawEllipse(circle);
    if (hasFocus()) {
        p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.6f), 1));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    OstrelSymbol::paint(p, m_open ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"), rect(), 9,
                        secondary(), 0.14);
}

RemoveImageButton::RemoveImageButton(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("removeImage"));
    setAccessibleName(QStringLiteral("Remove image"));
    setToolTip(QStringLiteral("Remove image"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(sizeHint());
}

void RemoveImageButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The pen for the focus ring is one pixel wide and half of it falls outside the path; the
    // inset keeps it within the widget.
    const QRectF circle = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(hasFocus() ? QPen(QColor::fromRgbF(1, 1, 1, 0.6f), 1) : Qt::NoPen);
    p.setBrush(QColor::fromRgbF(1, 1, 1, isDown() ? 0.24f : 0.12f));
    p.drawEllipse(circle);
    const QPointF c = circle.center();
    // Each arm goes a fifth of the circle's width from the centre along both axes, so the cross
    // spans two fifths.
    const qreal arm = circle.width() * 0.2;
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.8f), 1.4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(c + QPointF(-arm, -arm), c + QPointF(arm, arm));
    p.drawLine(c + QPointF(-arm, arm), c + QPointF(arm, -arm));
}

ComposerCard::ComposerCard(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("composerCard"));
    setAttribute(Qt::WA_TranslucentBackground);
    // Only the height varies, which lets the failure text be measured without waiting for a
    // layout.
    setFixedWidth(Width);
    m_rows = new QVBoxLayout(this);
    m_rows->setContentsMargins(Padding, Padding, Padding, Padding);
    m_rows->setSpacing(RowSpacing);

    // Header.
    auto* header = new QHBoxLayout;
    header->setSpacing(7);
    header->addWidget(new SymbolView(QStringLiteral("arrow.up.and.down.text.horizontal"), 12, this));
    header->addWidget(label(QStringLiteral("Quick send"), pixelFont(12, QFont::DemiBold), Qt::white, this));
    header->addStretch(1);
    header->addWidget(label(QStringLiteral("Ostrel"), pixelFont(10), secondary(), this));
    m_chevron = new ChevronButton(this);
    header->addWidget(m_chevron);
    m_rows->addLayout(header);

    // Editor with its placeholder over it; clicks go through the placeholder to the editor.
    auto* editorBox = new QWidget(this);
    editorBox->setFixedSize(Width - 2 * Padding, EditorHeight);
    m_editor = new RichEditor(editorBox);
    m_editor->setObjectName(QStringLiteral("composerEditor"));
    m_editor->setGeometry(editorBox->rect());
    QFont editorFont = pixelFont(OstrelStyle::messagePixels);
    m_editor->setFont(editorFont);
    m_editor->document()->setDefaultFont(editorFont);
    m_editor->document()->setDocumentMargin(2);
    m_editor->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // A slim overlay-like bar: the light default one would be the brightest thing on the card.
    m_editor->verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 6px; margin: 2px 0 2px 0; }"
        "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 64); border-radius: 3px;"
        " min-height: 18px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
    m_editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Created after the editor, its sibling, and therefore stacked above it.
    m_placeholder = label(QStringLiteral("Paste here…"), pixelFont(17), secondary(), editorBox);
    m_placeholder->setObjectName(QStringLiteral("composerPlaceholder"));
    m_placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_placeholder->move(5, 7 - 5); // the label's own top bearing is about 5 points
    // No layout sizes this label, so it has to take the size of its text itself.
    m_placeholder->adjustSize();
    connect(m_editor, &QTextEdit::textChanged, this, &ComposerCard::updatePlaceholder);
    m_rows->addWidget(editorBox);

    // Attachment line, or the hint.
    m_attachment = new QWidget(this);
    m_attachment->setObjectName(QStringLiteral("attachmentRow"));
    auto* attachmentLayout = new QHBoxLayout(m_attachment);
    attachmentLayout->setContentsMargins(0, 0, 0, 0);
    attachmentLayout->setSpacing(8);
    m_thumbnail = new QLabel(m_attachment);
    m_thumbnail->setFixedSize(28, 20);
    m_thumbnail->setAlignment(Qt::AlignCenter);
    attachmentLayout->addWidget(m_thumbnail);
    attachmentLayout->addWidget(
        label(QStringLiteral("Image attached"), pixelFont(10), Qt::white, m_attachment));
    attachmentLayout->addStretch(1);
    m_removeImage = new RemoveImageButton(m_attachment);
    attachmentLayout->addWidget(m_removeImage);
    // The click is only passed on. The row stays until setImage() is called without a picture.
    connect(m_removeImage, &QAbstractButton::clicked, this, &ComposerCard::removeImageRequested);
    m_rows->addWidget(m_attachment);
    m_hint = new FittingLabel(QStringLiteral("Ctrl+V paste · Enter send · Shift+Enter line break"),
                              pixelFont(10), secondary(), this);
    m_hint->setObjectName(QStringLiteral("composerHint"));
    m_rows->addWidget(m_hint);

    // Failure line: its whole text (a refusal says what to do about it), scrolling when long.
    m_failureArea = new QScrollArea(this);
    m_failureArea->setObjectName(QStringLiteral("composerFailureArea"));
    m_failureArea->setFrameShape(QFrame::NoFrame);
    // Gives the label the width of the viewport, so long text wraps and only vertical scrolling is
    // needed.
    m_failureArea->setWidgetResizable(true);
    m_failureArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_failureArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_failureArea->setAttribute(Qt::WA_TranslucentBackground);
    m_failureArea->viewport()->setAutoFillBackground(false);
    // Copies the editor's scroll bar style, so the editor's must be set before this.
    m_failureArea->verticalScrollBar()->setStyleSheet(m_editor->verticalScrollBar()->styleSheet());
    m_failure = label(QString(), pixelFont(10), QColor(255, 69, 58), m_failureArea);
    m_failure->setObjectName(QStringLiteral("composerFailure"));
    m_failure->setWordWrap(true);
    m_failure->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Lets the message be selected and copied.
    m_failure->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_failure->setAutoFillBackground(false);
    m_failureArea->setWidget(m_failure);
    m_rows->addWidget(m_failureArea);

    // Monitor controls.
    m_monitorSlot = new QWidget(this);
    m_monitorSlot->setObjectName(QStringLiteral("monitorSlot"));
    auto* slotLayout = new QVBoxLayout(m_monitorSlot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    m_rows->addWidget(m_monitorSlot);
    // Animates the cap on the slot's height and not the height itself; the column then gives the
    // slot as much as the cap allows and moves the card's end along.
    m_monitorAnimation = new QPropertyAnimation(m_monitorSlot, "maximumHeight", this);
    m_monitorAnimation->setDuration(180);
    m_monitorAnimation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_monitorAnimation, &QPropertyAnimation::finished, this, [this] {
        // A closed slot is hidden as well, because a visible row of height 0 would still cost the
        // column its spacing. After opening, the cap is lifted so that the controls may grow
        // later.
        if (m_monitorSlot->maximumHeight() == 0)
            m_monitorSlot->hide();
        else
            m_monitorSlot->setMaximumHeight(QWIDGETSIZE_MAX);
    });

    setImage(std::nullopt);
    setFailure(std::nullopt);
    setMonitorState(false, false, false);
    updatePlaceholder();
}

void ComposerCard::setHint(const QString& text) {
    // The cast holds because the constructor creates m_hint as a FittingLabel; it must stay one.
    static_cast<FittingLabel*>(m_hint)->setFittedText(text);
}

void ComposerCard::updatePlaceholder() {
    m_placeholder->setVisible(m_editor->document()->isEmpty());
}

// The image line and the hint share one place in the column, and each path shows one and hides the
// other.
void ComposerCard::setImage(const std::optional<QByteArray>& png) {
    if (!png) {
        m_attachment->hide();
        m_hint->show();
        return;
    }
    // A picture that does not decode here (too large for a thumbnail, say) is still attached: the
    // line shows without a thumbnail, so that it can be seen and removed.
    QImage image;
    image.loadFromData(*png);
    if (image.isNull()) {
        m_thumbnail->clear();
    } else {
        const qreal dpr = devicePixelRatioF();
        // Scaled to device pixels and then marked with the ratio, so it stays sharp. At a ratio of
        // 2, a 1000 × 500 picture fits into 56 × 40 as 56 × 28 and appears as 28 × 14.
        QImage thumb = image.scaled(QSize(28, 20) * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        thumb.setDevicePixelRatio(dpr);
        m_thumbnail->setPixmap(QPixmap::fromImage(thumb));
    }
    m_hint->hide();
    m_attachment->show();
}

void ComposerCard::setFailure(const std::optional<QString>& failure) {
    m_failureText = failure.value_or(QString());
    m_failureArea->setVisible(failure.has_value());
    m_failure->setVisible(failure.has_value());
    m_failure->setText(m_failureText);
    m_failure->setToolTip(m_failureText);
    m_failure->setAccessibleName(m_failureText);
    // Must follow setText(), since the height is measured from the label's text.
    fitFailure();
}

void ComposerCard::fitFailure() {
    // As high as the wrapped text, up to FailureLines lines; the rest scrolls.
    const int width = Width - 2 * Padding;
    // Zero means not measured yet. The measuring is done once, as neither the font nor the width
    // changes here.
    if (m_failureCap == 0) {
        // The height the label itself gives FailureLines lines, leading and all.
        QLabel probe;
        probe.setFont(m_failure->font());
        probe.setWordWrap(true);
        // One letter per line with line breaks between: a limit of 3 would measure "x", "x", "x"
        // below each other.
        probe.setText(QStringList(FailureLines, QStringLiteral("x")).join(u'\n'));
        m_failureCap = probe.heightForWidth(width);
    }
    const int cap = m_failureCap;
    int height = m_failure->heightForWidth(width);
    if (height > cap) {
        height = cap;
        // Long text starts at its first line, even if the previous message had been scrolled down.
        m_failureArea->verticalScrollBar()->setValue(0);
    }
    // heightForWidth() can answer -1, which is no valid height.
    m_failureArea->setFixedHeight(std::max(height, 0));
}

// With external set, the controls show whatever open says, and the chevron goes away since there
// is nothing to fold. Otherwise open decides. Calling it again during an animation is fine: the
// new one takes over from the height reached.
void ComposerCard::setMonitorState(bool external, bool open, bool animated) {
    m_chevron->setVisible(!external);
    m_chevron->setOpen(open);
    const bool show = external || open;
    // A running animation would go on writing the same maximum height that is set below.
    m_monitorAnimation->stop();
    // Without controls the slot has no content to unfold, so the end state is set directly.
    if (!animated || !m_monitorControls) {
        m_monitorSlot->setMaximumHeight(show ? QWIDGETSIZE_MAX : 0);
        m_monitorSlot->setVisible(show);
        return;
    }
    const int full = m_monitorSlot->sizeHint().height();
    // If the slot is already partly open, it continues from there: closing at 40 of 90 pixels runs
    // from 40 to 0.
    m_monitorAnimation->setStartValue(m_monitorSlot->isVisible() ? m_monitorSlot->height() : 0);
    m_monitorAnimation->setEndValue(show ? full : 0);
    // The cap is set before show(), or the slot could appear at full height before the first step.
    m_monitorSlot->setMaximumHeight(m_monitorAnimation->startValue().toInt());
    m_monitorSlot->show();
    m_monitorAnimation->start();
}

bool ComposerCard::monitorControlsShown() const {
    // isVisibleTo() answers for the slot within the card, even while the card itself is not on
    // screen. During closing the result stays true until the cap reaches 0.
    return m_monitorSlot->isVisibleTo(this) && m_monitorSlot->maximumHeight() > 0;
}

void ComposerCard::setMonitorControls(QWidget* controls) {
    // The old controls go when control returns to the event loop, so they may still be handling an
    // event now.
    if (m_monitorControls)
        m_monitorControls->deleteLater();
    m_monitorControls = controls;
    // Adding the widget to the layout makes the slot its parent, which then owns it. Null leaves
    // the slot without new controls.
    if (controls)
        m_monitorSlot->layout()->addWidget(controls);
    updateGeometry();
}

bool ComposerCard::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // A row appeared or went away: the face re-centres the card at its new height.
    if (event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return handled;
}

QSize ComposerCard::sizeHint() const {
    // Hidden rows do not count in the layout's hint, so the card is as high as what it shows.
    return QSize(Width, m_rows->sizeHint().height());
}

void ComposerCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    // Half a pixel inwards, so that the one-pixel outline is not cut off at the widget's edge.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    card.addRoundedRect(r, CornerRadius, CornerRadius);
    p.fillPath(card, QColor::fromRgbF(0, 0, 0, 0.18f));
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.12f), 1));
    p.drawPath(card);
}

#include "moc_composercard.cpp" // in this object: a program takes only the classes it uses
