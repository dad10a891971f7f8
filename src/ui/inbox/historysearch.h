#pragma once

#include "core/item.h"
#include "core/search.h"

#include <QAbstractTextDocumentLayout>
#include <QHash>
#include <QLineEdit>
#include <QUuid>

class QTextDocument;

// The search field over the history. Typing narrows the list; the arrows and the page keys move
// through the results without leaving the field; Return copies the current result; Escape clears
// the search and closes the field.
class HistorySearchField : public QLineEdit {
    Q_OBJECT
public:
    explicit HistorySearchField(QWidget* parent = nullptr);

Q_SIGNALS:
    void copyRequested();
    void closeRequested();
    // A key for the list: Up, Down, Page Up, Page Down.
    void moveRequested(QKeyEvent* event);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
};

namespace HistorySearch {
// The plain text of an item's formatted text, which a search reads beside its plain text.
QString formattedText(const OstrelItem& item);
} // namespace HistorySearch

// Where the query shows in the cards: the matches of each card's text as the text layout paints
// them, kept per card until the query changes.
class HistoryHighlights {
public:
    // Selections over the matches of `foldedQuery` in `doc`, the text the card of `id` shows.
    QList<QAbstractTextDocumentLayout::Selection> inText(const QUuid& id, QTextDocument& doc,
                                                         const QString& foldedQuery);
    static QTextCharFormat format();

private:
    QString m_query;
    struct Kept {
        qsizetype textLength = -1; // a card folded or unfolded shows another text
        QList<OstrelSearch::Match> matches;
    };
    QHash<QUuid, Kept> m_kept;
};
