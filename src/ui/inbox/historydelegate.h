#pragma once

#include "core/inbox.h"
#include "core/item.h"
#include "ui/inbox/historysearch.h"

#include <QCache>
#include <QHash>
#include <QImage>
#include <QSet>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <memory>

class Inbox;

// Paints the history's cards. Only the rows in view are ever painted; what a card shows (its text
// laid out, its image scaled) is built on first use and kept in a bounded cache, so a long history
// costs little more than the part on screen.
class HistoryDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit HistoryDelegate(Inbox& inbox, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The parts of one card in a row of `row` (view coordinates).
    struct Layout {
        QRect card, origin, image, text, fold, status, copy;
    };
    Layout layout(const OstrelItem& item, const QRect& row) const;
    // The link under `pos` in a card's text, if any.
    QString linkAt(const OstrelItem& item, const QRect& row, QPoint pos) const;

    // A selection in the text of one card: positions in the card's document, as QTextCursor
    // counts them. Painted in the card; copied by the view.
    struct TextSelection {
        QUuid id;
        int anchor = 0;
        int position = 0;
        bool isEmpty() const { return id.isNull() || anchor == position; }
    };
    const TextSelection& selection() const { return m_selection; }
    void setSelection(const TextSelection& selection) { m_selection = selection; }
    // The position in the card's text nearest to `pos` (view coordinates); -1 when the card shows
    // no text.
    int textPositionAt(const OstrelItem& item, const QRect& row, QPoint pos) const;
    // The card's text laid out at the width of a row of `rowWidth`: for moving a selection by
    // words and lines. Null when the card shows no text.
    QTextDocument* text(const OstrelItem& item, int rowWidth) const;
    // The selected part, as plain text and, for formatted text, as RTFD; empty when nothing is
    // selected in `item`.
    PasteboardContent selectedContent(const OstrelItem& item, int rowWidth) const;

    static constexpr int RowSpacing = 14; // between cards
    static constexpr int LeanGap = 26;    // the gap on the side a card leans away from
    static constexpr int ImageMaxHeight = 220;
    static constexpr qsizetype imageHeaderBytes = 64 * 1024; // enough for a picture's size
    // A longer text is folded to its first lines until the card is unfolded ("Show more"); a
    // folded card lays out only what it shows.
    static constexpr int FoldLines = 6;
    static constexpr qsizetype FoldChars = 600;
    static bool isLong(const OstrelItem& item);
    bool unfolded(const QUuid& id) const { return m_unfolded.contains(id); }
    // Folds or unfolds the card of `index` and asks the view to lay it out again.
    void toggleFold(const QModelIndex& index);
    // Drops what is kept for items not in `present` (their thumbnails, texts and measures).
    void forgetAllBut(const QSet<QUuid>& present);

Q_SIGNALS:
    // A link in a card's text was clicked.
    void linkActivated(const QUrl& url);

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    struct Content {
        std::unique_ptr<QTextDocument> text; // null: no text
        bool folded = false;                 // holds the first lines only
    };
    // What a card's height depends on, measured once per item and width: a long history is laid
    // out without keeping every card's document and picture in memory.
    struct Measure {
        int width = -1;
        bool folded = false;
        int textHeight = 0;
        QSize imageSize; // empty: none or undecodable
    };
    Content& content(const OstrelItem& item) const;
    QTextDocument* textAt(const OstrelItem& item, int width) const;
    const Measure& measure(const OstrelItem& item, int textWidth) const;
    QImage image(const OstrelItem& item) const;

    Inbox& m_inbox;
    mutable QCache<QUuid, Content> m_content;
    mutable QCache<QUuid, QImage> m_images;
    mutable QHash<QUuid, Measure> m_measures;
    QSet<QUuid> m_unfolded;
    TextSelection m_selection;
    mutable HistoryHighlights m_highlights; // the search's matches in the cards shown
};

// The item a history index stands for, whether the view shows the model or its filter.
const OstrelItem* historyItem(const QModelIndex& index);
// The folded query of the search the list of `index` shows, or nothing.
QString historySearch(const QModelIndex& index);
