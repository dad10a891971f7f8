/*
 * Draws history items as cards and answers clicks on them. layout() is the shared core: size
 * hints, painting and hit tests derive their rectangles from it, so what is drawn and what is
 * clicked agree. It relies on measure(), which takes picture sizes from image headers and text
 * heights from documents that content() builds and caches by item id. Folding decides which text a
 * document holds, so a fold change drops both caches for that item before the view is told.
 * Decoded thumbnails sit in a separate cache, and items that leave the inbox are purged from all
 * three.
 */
#include "ui/inbox/historydelegate.h"

#include "core/badge.h"
#include "core/inbox.h"
#include "core/models/historymodel.h"
#include "core/timetext.h"
#include "richtext/richtext.h"
#include "ui/inbox/parts.h"
#include "ui/inbox/symbols.h"
#include "ui/style/style.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QImageReader>
#include <QLocale>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>

Q_LOGGING_CATEGORY(lcHistory, "ostrel.ui")

namespace {
// Pixels. layout() turns these into rectangles, but paint() also uses Bar and CopySide directly,
// so changing how layout() applies either one means changing the painting too.
constexpr int Bar = 2;
constexpr int InsetX = 15;
constexpr int InsetY = 12;
constexpr int Spacing = 12;
constexpr int CopySide = 36;

// Must use the same font size as the origin line in paint(); the letter spacing added there widens
// the text but leaves its height alone.
int originHeight() {
    return QFontMetrics(InboxFonts::mono(10)).height();
}

// LineDistanceHeight adds the extra pixels between lines instead of fixing a line height, so runs
// with larger letters still get the room they need.
void setLineSpacing(QTextDocument& doc, qreal extra) {
    QTextCursor c(&doc);
    c.select(QTextCursor::Document);
    QTextBlockFormat f;
    f.setLineHeight(extra, QTextBlockFormat::LineDistanceHeight);
    c.mergeBlockFormat(f);
}

int foldHeight() {
    return QFontMetrics(InboxFonts::system(13)).height() + 4;
}

QString foldLabel(bool unfolded) {
    return unfolded ? HistoryDelegate::tr("Show less") : HistoryDelegate::tr("Show more");
}

// Links read as links whatever the text said of them: the accent colour, underlined.
void styleLinks(QTextDocument& doc) {
    QTextCursor cursor(&doc);
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (!f.isValid() || !f.charFormat().isAnchor() || f.charFormat().isImageFormat())
                continue;
            QTextCharFormat link;
            link.setForeground(OstrelStyle::red());
            link.setFontUnderline(true);
            link.setUnderlineColor(OstrelStyle::red());
            cursor.setPosition(f.position());
            cursor.setPosition(f.position() + f.length(), QTextCursor::KeepAnchor);
            // Merged, not set: the run keeps its other properties, including the address that
            // linkAt() later reads back through anchorAt().
            cursor.mergeCharFormat(link);
        }
}

QFont messageFont() {
    return InboxFonts::system(OstrelStyle::messagePixels);
}

QFont badgeFont() {
    QFont f = InboxFonts::mono(9);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.7);
    return f;
}
} // namespace

// Null for an invalid index or a model of another kind, which callers treat as nothing to draw or
// do. The pointer is borrowed from the model, so don't keep it across model changes.
const OstrelItem* historyItem(const QModelIndex& index) {
    if (!index.isValid())
        return nullptr;
    // A filtered index counts filtered rows, so its row has to be looked up in the filter itself
    // and not in the full history.
    if (const auto* filter = qobject_cast<const HistoryFilterModel*>(index.model()))
        return &filter->item(index.row());
    if (const auto* model = qobject_cast<const HistoryModel*>(index.model()))
        return &model->item(index.row());
    return nullptr;
}

QString historySearch(const QModelIndex& index) {
    const auto* filter = qobject_cast<const HistoryFilterModel*>(index.model());
    return filter ? filter->foldedSearch() : QString();
}

// The two cache limits use different units: documents are inserted at the default cost of 1, so
// 200 is a count, while images are inserted at their byte size, so that limit is 64 MiB.
HistoryDelegate::HistoryDelegate(Inbox& inbox, QObject* parent)
    : QStyledItemDelegate(parent), m_inbox(inbox), m_content(200), m_images(64 * 1024 * 1024) {
    connect(&inbox, &Inbox::entriesChanged, this, [this] {
        if (m_images.isEmpty() && m_content.isEmpty() && m_measures.isEmpty())
            return;
        QSet<QUuid> present;
        present.reserve(m_inbox.entries().size());
        for (const OstrelItem& item : m_inbox.entries())
            present.insert(item.id);
        forgetAllBut(present);
    });
}

// A text is long by characters or by lines. Lines start at 1 and grow with each newline, so the
// newline numbered FoldLines is the one that tips it over, even when nothing follows it.
bool HistoryDelegate::isLong(const OstrelItem& item) {
    if (item.text.size() > FoldChars)
        return true;
    int lines = 1;
    for (const QChar ch : item.text)
        if (ch == u'\n' && ++lines > FoldLines)
            return true;
    return false;
}

namespace {
// The first lines of a long text, as a folded card shows them.
QString foldedText(const QString& text) {
    // Starts at the character limit and moves back only if the line limit comes first. The cut
    // falls on the newline that would open line FoldLines + 1, so exactly FoldLines lines remain
    // before the ellipsis.
    qsizetype end = std::min(text.size(), HistoryDelegate::FoldChars);
    int lines = 1;
    for (qsizetype i = 0; i < end; ++i)
        if (text[i] == u'\n' && ++lines > HistoryDelegate::FoldLines) {
            end = i;
            break;
        }
    return text.left(end) + u'…';
}
} // namespace

void HistoryDelegate::toggleFold(const QModelIndex& index) {
    const OstrelItem* item = historyItem(index);
    if (!item)
        return;
    // remove() returns true when the card was unfolded, which makes this one call both the test
    // and the refolding.
    if (!m_unfolded.remove(item->id))
        m_unfolded.insert(item->id);
    // Dropped before the signal, because a view reacting to it asks for sizeHint() again and must
    // get the new height.
    m_content.remove(item->id);
    m_measures.remove(item->id);
    Q_EMIT sizeHintChanged(index);
}

// The document for the item's present fold state, built on first use. The cache owns it, and a
// later insert may evict it, so hold the reference only briefly. Its text is null when the item
// has neither usable rich text nor plain text; callers check for that.
HistoryDelegate::Content& HistoryDelegate::content(const OstrelItem& item) const {
    const bool folded = isLong(item) && !unfolded(item.id);
    if (Content* cached = m_content.object(item.id); cached && cached->folded == folded)
        return *cached;
    auto* c = new Content;
    c->folded = folded;
    // A folded card is cut from the plain text, so rich text is converted only for short or
    // unfolded items. If the conversion yields nothing, the plain text below takes over.
    if (item.richText && !folded) {
        QString error;
        if (auto doc = RichText::fromRtfd(*item.richText, &error)) {
            c->text = ostrelDisplayText(*doc);
            if (!c->text)
                qCInfo(lcHistory) << "rich text of" << item.id << "shown as plain text: not copied whole";
        } else {
            qCInfo(lcHistory) << "rich text of" << item.id << "shown as plain text:" << error;
        }
        // At the composer's body size: what was written at a size reads back at that size.
        if (c->text)
            c->text->setDefaultFont(messageFont());
    }
    if (!c->text && !item.text.isEmpty()) {
        c->text = ostrelLinkedText(folded ? foldedText(item.text) : item.text);
        c->text->setDefaultFont(InboxFonts::system(15));
        // The font is set after the document was built: apply it to the runs that carry none.
        QTextCursor all(c->text.get());
        all.select(QTextCursor::Document);
        QTextCharFormat f;
        // FontPropertiesSpecifiedOnly carries over just the properties set on this font, so
        // merging it leaves the other formatting of a run in place.
        f.setFont(InboxFonts::system(15), QTextCharFormat::FontPropertiesSpecifiedOnly);
        all.mergeCharFormat(f);
        setLineSpacing(*c->text, 4);
    }
    if (c->text) {
        c->text->setDocumentMargin(0);
        styleLinks(*c->text);
    }
    m_content.insert(item.id, c);
    return *m_content.object(item.id);
}

// Painting, measuring and hit tests share this one document, so character positions mean the same
// in each. The width is set only when it differs, since setting it lays the text out again.
QTextDocument* HistoryDelegate::textAt(const OstrelItem& item, int width) const {
    QTextDocument* doc = content(item).text.get();
    if (doc && !qFuzzyCompare(doc->textWidth(), qreal(width)))
        doc->setTextWidth(width);
    return doc;
}

const HistoryDelegate::Measure& HistoryDelegate::measure(const OstrelItem& item, int textWidth) const {
    // A new entry starts with a negative width, which marks it as never measured. Later calls with
    // the same width and fold state return at once.
    Measure& m = m_measures[item.id];
    const bool folded = isLong(item) && !unfolded(item.id);
    if (m.width == textWidth && m.folded == folded)
        return m;
    m.folded = folded;
    // The picture's size doesn't depend on the row, so it is read only on the first measurement;
    // resizing the view remeasures just the text.
    if (m.width < 0 && item.image) {
        // The header tells the size; the pixels are decoded only when the card is painted. A
        // picture still in the history file is read only as far as its header, unless that is
        // not enough (a JPEG with a long preamble).
        const auto sizeOf = [](const QByteArray& bytes) {
            QBuffer buffer;
            buffer.setData(bytes);
            QImageReader reader(&buffer);
            const QSize size = reader.size();
            return size.isValid() && reader.canRead() ? size : QSize();
        };
        m.imageSize = sizeOf(item.image.prefix(imageHeaderBytes));
        if (!m.imageSize.isValid() && item.image.size() > imageHeaderBytes)
            m.imageSize = sizeOf(*item.image);
    }
    m.width = textWidth;
    QTextDocument* doc = textAt(item, textWidth);
    // Rounded up so the last line isn't clipped: 37.2 becomes 38. The value -1 means no text,
    // which layout() tells apart from a height of 0.
    m.textHeight = doc ? int(std::ceil(doc->size().height())) : -1;
    return m;
}

QImage HistoryDelegate::image(const OstrelItem& item) const {
    if (QImage* cached = m_images.object(item.id))
        return *cached;
    // Decoded straight at the largest size a card draws (a thumbnail), never at the size it was
    // sent: a 20 MB photograph costs its thumbnail's few hundred kilobytes, in the cache and while
    // it is decoded.
    QBuffer buffer;
    buffer.setData(*item.image);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    // The box is as wide as the picture, so only the height limits it. With a limit of 400, a 4000
    // x 3000 picture is decoded at 533 x 400.
    if (size.isValid() && size.height() > ImageMaxHeight * 2)
        reader.setScaledSize(size.scaled(QSize(size.width(), ImageMaxHeight * 2), Qt::KeepAspectRatio));
    QImage decoded = reader.read();
    if (!decoded.isNull() && decoded.height() > ImageMaxHeight * 2) // a reader that cannot scale
        decoded = decoded.scaledToHeight(ImageMaxHeight * 2, Qt::SmoothTransformation);
    auto* kept = new QImage(decoded);
    // An image that failed to decode has 0 bytes; it is stored at cost 1, so the failed decoding
    // isn't repeated at each repaint while the entry stays cached.
    m_images.insert(item.id, kept, std::max<qsizetype>(1, kept->sizeInBytes()));
    // Returns the local image and not the cached one: QCache deletes an object at once if its cost
    // exceeds the whole limit, so the pointer may already be dangling. The copy shares its pixels.
    return decoded;
}

// keys() returns a separate list, so removing inside those loops is fine. The measures are walked
// directly and must continue from the iterator that erase() returns.
void HistoryDelegate::forgetAllBut(const QSet<QUuid>& present) {
    // Cards of items that left the history (deleted, cleared, reset) keep nothing in memory.
    for (const QUuid& id : m_images.keys())
        if (!present.contains(id))
            m_images.remove(id);
    for (const QUuid& id : m_content.keys())
        if (!present.contains(id))
            m_content.remove(id);
    for (auto it = m_measures.begin(); it != m_measures.end();)
        it = present.contains(it.key()) ? std::next(it) : m_measures.erase(it);
}

// Stacks origin line, picture, text, fold line and status row downwards; absent parts keep an
// empty rectangle and take no space. Own items sit at the right edge of the row, others at the
// left. Only the row's position and width matter, since the height is the result.
HistoryDelegate::Layout HistoryDelegate::layout(const OstrelItem& item, const QRect& row) const {
    Layout l;
    const bool own = m_inbox.isOwn(item);
    const int cardWidth = std::max(120, row.width() - LeanGap);
    const int innerX = (own ? row.right() + 1 - cardWidth : row.left()) + Bar + InsetX;
    // A card 400 wide leaves 400 - 2 - 30 = 368 for content, starting 17 from its left edge and
    // ending 15 from its right.
    const int innerWidth = cardWidth - Bar - 2 * InsetX;
    int y = row.top() + InsetY;
    l.origin = QRect(innerX, y, innerWidth, originHeight());
    y += l.origin.height() + Spacing;
    const Measure& m = measure(item, innerWidth);
    if (!m.imageSize.isEmpty()) {
        // scaled() also enlarges: a picture smaller than the box grows until it meets the inner
        // width or the height limit.
        const QSize s = m.imageSize.scaled(innerWidth, ImageMaxHeight, Qt::KeepAspectRatio);
        l.image = QRect(innerX, y, s.width(), s.height());
        y += s.height() + Spacing;
    }
    if (m.textHeight >= 0) {
        l.text = QRect(innerX, y, innerWidth, m.textHeight);
        y += m.textHeight + Spacing;
    }
    if (isLong(item)) {
        l.fold = QRect(innerX, y, innerWidth, foldHeight());
        y += l.fold.height() + Spacing;
    }
    l.status = QRect(innerX, y, innerWidth, CopySide);
    // The click area reaches 8 past the content's right edge. paint() insets the symbol by 10 on
    // each side, so the 16-pixel symbol ends 2 inside that edge.
    l.copy = QRect(innerX + innerWidth - CopySide + 8, y, CopySide, CopySide);
    y += CopySide + InsetY - 6;
    l.card = QRect(own ? row.right() + 1 - cardWidth : row.left(), row.top(), cardWidth, y - row.top());
    return l;
}

QSize HistoryDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const OstrelItem* item = historyItem(index);
    if (!item)
        return {};
    // A zero-height row is enough here, as layout() works out the height itself. RowSpacing is
    // added below the card, which starts at the top of its row.
    const Layout l = layout(*item, QRect(0, 0, option.rect.width(), 0));
    return {option.rect.width(), l.card.height() + RowSpacing};
}

void HistoryDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const OstrelItem* item = historyItem(index);
    if (!item)
        return;
    const Layout l = layout(*item, option.rect);
    const bool own = m_inbox.isOwn(*item);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QPainterPath plate = CutPlate::path(QRectF(l.card), 7);
    p->setClipPath(plate);
    p->fillRect(l.card, OstrelStyle::plate());
    p->fillRect(QRect(l.card.left(), l.card.top(), Bar, l.card.height()),
                own ? OstrelStyle::line() : OstrelStyle::red());

    // Origin line: symbol, device in capitals, time on the right.
    const QFont originFont = [] {
        QFont f = InboxFonts::mono(10);
        f.setLetterSpacing(QFont::AbsoluteSpacing, 1);
        return f;
    }();
    const int symbol = l.origin.height();
    InboxSymbols::paint(*p, QRectF(l.origin.left(), l.origin.top(), symbol, symbol),
                        own ? QStringLiteral("laptopcomputer") : QStringLiteral("iphone"),
                        OstrelStyle::muted());
    p->setFont(originFont);
    const QString query = historySearch(index);
    const QRect deviceRect = l.origin.adjusted(symbol + 7, 0, 0, 0);
    // Capitalised before the search, because the match positions are used to cut and measure the
    // string that is actually drawn.
    const QString device = item->device.toUpper();
    p->setPen(OstrelStyle::muted());
    p->drawText(deviceRect, Qt::AlignLeft | Qt::AlignVCenter, device);
    const QList<OstrelSearch::Match> deviceMatches = OstrelSearch::matches(device, query);
    const QFontMetrics fm(originFont);
    const QTextCharFormat highlight =
        deviceMatches.isEmpty() ? QTextCharFormat() : HistoryHighlights::format();
    for (const OstrelSearch::Match& m : deviceMatches) {
        // The matched letters again, on the highlight.
        const QRect at(deviceRect.left() + fm.horizontalAdvance(device.left(m.start)), deviceRect.top(),
                       fm.horizontalAdvance(device.mid(m.start, m.length)), deviceRect.height());
        p->fillRect(at.adjusted(-1, 0, 1, 0), highlight.background());
        p->setPen(highlight.foreground().color());
        // The 20 extra pixels give the letters room to draw, so a rectangle as narrow as the match
        // doesn't clip its last letter.
        p->drawText(at.adjusted(0, 0, 20, 0), Qt::AlignLeft | Qt::AlignVCenter,
                    device.mid(m.start, m.length));
    }
    p->setPen(OstrelStyle::muted());
    p->setFont(InboxFonts::mono(10));
    p->drawText(l.origin, Qt::AlignRight | Qt::AlignVCenter,
                TimeText::shortTime(OstrelDate::toDateTime(item->created).toLocalTime().time()));

    if (!l.image.isEmpty())
        p->drawImage(l.image, image(*item));
    if (!l.text.isEmpty()) {
        // Uses the width layout() measured with; another width would wrap the lines differently
        // and no longer fit the rectangle.
        QTextDocument* doc = textAt(*item, l.text.width());
        p->save();
        p->translate(l.text.topLeft());
        QAbstractTextDocumentLayout::PaintContext ctx;
        ctx.palette.setColor(QPalette::Text, OstrelStyle::ivory());
        ctx.palette.setColor(QPalette::Link, OstrelStyle::red());
        ctx.clip = QRectF(0, 0, l.text.width(), l.text.height());
        ctx.selections = m_highlights.inText(item->id, *doc, query);
        if (m_selection.id == item->id && !m_selection.isEmpty()) {
            QAbstractTextDocumentLayout::Selection selected;
            selected.cursor = QTextCursor(doc);
            // characterCount() includes the closing paragraph mark, so "abc" counts 4 and its last
            // valid position is 3. Clamping keeps a selection made on a longer version of the
            // text, such as the unfolded one, within the document.
            selected.cursor.setPosition(std::clamp(m_selection.anchor, 0, doc->characterCount() - 1));
            selected.cursor.setPosition(std::clamp(m_selection.position, 0, doc->characterCount() - 1),
                                        QTextCursor::KeepAnchor);
            selected.format.setBackground(OstrelStyle::ivory());
            selected.format.setForeground(OstrelStyle::ink());
            ctx.selections.append(selected); // over the search's highlights
        }
        doc->documentLayout()->draw(p, ctx);
        p->restore();
    }

    if (!l.fold.isEmpty()) {
        p->setFont(InboxFonts::system(13));
        p->setPen(OstrelStyle::ivory());
        p->drawText(l.fold, Qt::AlignLeft | Qt::AlignVCenter, foldLabel(unfolded(item->id)));
    }

    p->setFont(badgeFont());
    p->setPen(OstrelStyle::muted());
    p->drawText(l.status.adjusted(0, 0, -CopySide, 0), Qt::AlignLeft | Qt::AlignVCenter,
                deliveryBadgeText(*item, m_inbox.labels()));
    InboxSymbols::paint(*p, QRectF(l.copy).adjusted(10, 10, -10, -10), QStringLiteral("doc.on.doc"),
                        (option.state & QStyle::State_MouseOver) ? OstrelStyle::ivory()
                                                                 : OstrelStyle::muted());
    // The focus outline is drawn after the plate's clip is lifted, so its edges aren't cut, and
    // inset by 1 to stay inside the card.
    p->setClipping(false);
    if (option.state & QStyle::State_HasFocus) {
        p->setPen(QPen(OstrelStyle::ivory(), 1.5));
        p->setBrush(Qt::NoBrush);
        p->drawPath(CutPlate::path(QRectF(l.card).adjusted(1, 1, -1, -1), 7));
    }
    p->restore();
}

QString HistoryDelegate::linkAt(const OstrelItem& item, const QRect& row, QPoint pos) const {
    const Layout l = layout(item, row);
    if (!l.text.contains(pos))
        return {};
    QTextDocument* doc = textAt(item, l.text.width());
    return doc ? doc->documentLayout()->anchorAt(pos - l.text.topLeft()) : QString();
}

// Made for dragging a selection: points outside the text still give a position, and -1 is returned
// only when the card has no text.
int HistoryDelegate::textPositionAt(const OstrelItem& item, const QRect& row, QPoint pos) const {
    const Layout l = layout(item, row);
    if (l.text.isEmpty())
        return -1;
    QTextDocument* doc = textAt(item, l.text.width());
    if (!doc)
        return -1;
    // Clamped to the text area first, so a point left or right of it resolves on the line at its
    // height. The unclamped y then decides whether the start or the end of the text is meant.
    const QPoint inText(std::clamp(pos.x() - l.text.left(), 0, l.text.width()),
                        std::clamp(pos.y() - l.text.top(), 0, std::max(0, l.text.height() - 1)));
    const int at = doc->documentLayout()->hitTest(inText, Qt::FuzzyHit);
    if (pos.y() < l.text.top())
        return 0;
    if (pos.y() >= l.text.bottom())
        return doc->characterCount() - 1;
    return std::max(0, at);
}

QTextDocument* HistoryDelegate::text(const OstrelItem& item, int rowWidth) const {
    const Layout l = layout(item, QRect(0, 0, rowWidth, 0));
    return l.text.isEmpty() ? nullptr : textAt(item, l.text.width());
}

// Empty unless the current selection belongs to this item. The row width is needed only to reach
// the laid-out document; wrapping doesn't change the selected characters.
PasteboardContent HistoryDelegate::selectedContent(const OstrelItem& item, int rowWidth) const {
    if (m_selection.id != item.id || m_selection.isEmpty())
        return {};
    QTextDocument* doc = text(item, rowWidth);
    if (!doc)
        return {};
    QTextCursor c(doc);
    c.setPosition(std::clamp(m_selection.anchor, 0, doc->characterCount() - 1));
    c.setPosition(std::clamp(m_selection.position, 0, doc->characterCount() - 1), QTextCursor::KeepAnchor);
    PasteboardContent out;
    out.text = c.selection().toPlainText();
    if (item.richText) {
        // The selection is copied into a document of its own because the converter takes a whole
        // document. Plain items skip this and offer text only.
        QTextDocument part;
        QTextCursor into(&part);
        into.insertFragment(c.selection());
        out.flatRtfd = RichText::toRtfd(part);
    }
    return out;
}

// Acts on the release of the left button and returns true only when a target was hit. Copy is
// tested first, then the fold line, then links, so the earlier one wins where areas overlap.
bool HistoryDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                  const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event->type() != QEvent::MouseButtonRelease)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const OstrelItem* item = historyItem(index);
    if (!item || mouse->button() != Qt::LeftButton)
        return false;
    const QPoint pos = mouse->position().toPoint();
    if (layout(*item, option.rect).copy.contains(pos)) {
        m_inbox.copy(*item);
        return true;
    }
    const Layout l = layout(*item, option.rect);
    if (!l.fold.isEmpty() && l.fold.contains(pos)) {
        toggleFold(index);
        return true;
    }
    const QString link = linkAt(*item, option.rect, pos);
    if (!link.isEmpty()) {
        // Opening the address is left to whoever is connected to the signal.
        Q_EMIT linkActivated(QUrl(link));
        return true;
    }
    return false;
}

#include "moc_historydelegate.cpp" // in this object: a program takes only the classes it uses
