#include "ui/inbox/historysearch.h"

#include "richtext/richtext.h"
#include "ui/inbox/parts.h"
#include "ui/style/style.h"

#include <QKeyEvent>
#include <QTextCursor>
#include <QTextDocument>

HistorySearchField::HistorySearchField(QWidget* parent) : QLineEdit(parent) {
    setObjectName(QStringLiteral("historySearch"));
    setAccessibleName(QStringLiteral("Search messages"));
    setPlaceholderText(QStringLiteral("Search messages"));
    setFont(InboxFonts::system(14));
    QPalette p = palette();
    p.setColor(QPalette::Base, OstrelStyle::plate());
    p.setColor(QPalette::Text, OstrelStyle::ivory());
    p.setColor(QPalette::PlaceholderText, OstrelStyle::muted());
    setPalette(p);
}

void HistorySearchField::showEvent(QShowEvent* event) {
    // The clear button comes with the field's first showing, not with the window: the style's icon
    // for it is a theme lookup and an image decoded through every image format plugin (some 12 ms
    // and a few megabytes of libraries), and the field is hidden until a search opens it.
    if (!isClearButtonEnabled())
        setClearButtonEnabled(true);
    QLineEdit::showEvent(event);
}

bool HistorySearchField::event(QEvent* event) {
    // Escape belongs to the field while it has the focus: a sheet around it would close on it.
    if (event->type() == QEvent::ShortcutOverride) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            event->accept();
            return true;
        }
    }
    return QLineEdit::event(event);
}

void HistorySearchField::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Escape:
        Q_EMIT closeRequested();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        Q_EMIT copyRequested();
        return;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        Q_EMIT moveRequested(event);
        return;
    default:
        QLineEdit::keyPressEvent(event);
    }
}

QString HistorySearch::formattedText(const OstrelItem& item) {
    if (!item.richText)
        return {};
    const auto doc = RichText::fromRtfd(*item.richText);
    return doc ? RichText::plainText(*doc) : QString();
}

QTextCharFormat HistoryHighlights::format() {
    QTextCharFormat f;
    f.setBackground(OstrelStyle::red());
    f.setForeground(OstrelStyle::ivory());
    return f;
}

QList<QAbstractTextDocumentLayout::Selection> HistoryHighlights::inText(const QUuid& id, QTextDocument& doc,
                                                                        const QString& foldedQuery) {
    if (foldedQuery != m_query) {
        m_query = foldedQuery;
        m_kept.clear();
    }
    if (foldedQuery.isEmpty())
        return {};
    Kept& kept = m_kept[id];
    // Positions in the document are those of its plain text: one per character, one per block end.
    const int length = doc.characterCount() - 1;
    if (kept.textLength != length) {
        kept.textLength = length;
        kept.matches = OstrelSearch::matches(doc.toPlainText(), foldedQuery);
    }
    QList<QAbstractTextDocumentLayout::Selection> out;
    out.reserve(kept.matches.size());
    for (const OstrelSearch::Match& m : std::as_const(kept.matches)) {
        QTextCursor c(&doc);
        c.setPosition(int(m.start));
        c.setPosition(int(m.start + m.length), QTextCursor::KeepAnchor);
        out.append({c, format()});
    }
    return out;
}
