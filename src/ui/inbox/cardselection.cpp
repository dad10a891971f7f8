/*
 * Turns mouse and key events of a list into a text selection inside one card. The object filters
 * both the list, for keys, and its viewport, for the mouse; returning true keeps an event from
 * them, false lets them act on it too. The selection (card id, anchor and position) lives in the
 * delegate, and each change made here is followed by a viewport update that draws it. The press
 * state kept between events serves to tell a drag from a click.
 */
#include "ui/inbox/cardselection.h"

#include "core/inbox.h"
#include "ui/inbox/historydelegate.h"
#include "ui/inbox/historyview.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTextCursor>
#include <QTextDocument>

CardSelection::CardSelection(HistoryListView& list) : QObject(&list), m_list(list) {
    list.installEventFilter(this);
    list.viewport()->installEventFilter(this);
}

void CardSelection::clear() {
    if (m_list.delegate().selection().id.isNull())
        return;
    m_list.delegate().setSelection({});
    m_list.viewport()->update();
}

bool CardSelection::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
        return watched == m_list.viewport() && mouse(static_cast<QMouseEvent*>(event));
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride:
        if (watched == &m_list) {
            auto* keyEvent = static_cast<QKeyEvent*>(event);
            if (event->type() == QEvent::ShortcutOverride) {
                // Keep Control+A and Control+C for the list, over any window-wide shortcut.
                if (keyEvent->matches(QKeySequence::SelectAll) || keyEvent->matches(QKeySequence::Copy))
                    event->accept();
                // Once the override is accepted, Qt sends the same keys as an ordinary KeyPress,
                // which comes through this filter again and reaches key().
                return false;
            }
            return key(keyEvent);
        }
        return false;
    default:
        return false;
    }
}

bool CardSelection::mouse(QMouseEvent* event) {
    HistoryDelegate& delegate = m_list.delegate();
    const QPoint pos = event->position().toPoint();
    if (event->type() == QEvent::MouseMove) {
        if (!m_pressed || !(event->buttons() & Qt::LeftButton))
            return false;
        // Small movements are swallowed until the pointer has gone the platform's drag distance.
        // After that m_dragging stays set, so the selection can shrink back to the anchor.
        if (!m_dragging && (pos - m_pressAt).manhattanLength() < QApplication::startDragDistance())
            return true;
        const HistoryDelegate::TextSelection s = delegate.selection();
        const OstrelItem* item = historyItem(m_pressedCard);
        // The list may have changed since the press: the drag goes on only while the pressed index
        // still gives the item that holds the selection.
        if (item && item->id == s.id) {
            const int position = delegate.textPositionAt(*item, m_list.visualRect(m_pressedCard), pos);
            if (position >= 0) {
                delegate.setSelection({s.id, s.anchor, position});
                m_dragging = true;
                m_list.viewport()->update();
            }
        }
        return true;
    }
    if (event->button() != Qt::LeftButton)
        return false;
    const QModelIndex index = m_list.indexAt(pos);
    const OstrelItem* item = historyItem(index);
    const QRect row = m_list.visualRect(index);
    if (event->type() == QEvent::MouseButtonRelease) {
        const bool dragged = m_dragging;
        m_pressed = m_dragging = false;
        if (dragged)
            return true; // a selection made, not a click on what is under the pointer
        return false;
    }
    // Press or double click: only on a card's text, and not on its links (they are clicked).
    const bool onText =
        item && delegate.layout(*item, row).text.contains(pos) && delegate.linkAt(*item, row, pos).isEmpty();
    // The item may be null here; everything below this block relies on it being set.
    if (!onText) {
        clear();
        return false;
    }
    const int position = delegate.textPositionAt(*item, row, pos);
    if (event->type() == QEvent::MouseButtonDblClick) {
        if (QTextDocument* doc = delegate.text(*item, row.width())) {
            QTextCursor word(doc);
            word.setPosition(position);
            word.select(QTextCursor::WordUnderCursor);
            // The cursor's anchor is the word's start and its position the end, so Shift with an
            // arrow then moves the end.
            delegate.setSelection({item->id, word.anchor(), word.position()});
            m_list.viewport()->update();
        }
        return true;
    }
    m_pressed = true;
    m_dragging = false;
    m_pressAt = pos;
    m_pressedCard = index;
    // Anchor and position are equal, so nothing is selected yet; this replaces any earlier
    // selection, which is how a plain click on text clears it.
    delegate.setSelection({item->id, position, position});
    m_list.viewport()->update();
    return false; // the list makes the card current
}

bool CardSelection::key(QKeyEvent* event) {
    HistoryDelegate& delegate = m_list.delegate();
    const QModelIndex current = m_list.currentIndex();
    const OstrelItem* item = historyItem(current);
    if (!item)
        return false;
    // Up, Down, Home and End depend on where lines break, so the document is asked for at the
    // width of the card's row.
    const int width = m_list.visualRect(current).width();
    if (event->matches(QKeySequence::Copy)) {
        const PasteboardContent part = delegate.selectedContent(*item, width);
        if (part.text.isEmpty())
            return false; // nothing selected here: the list copies the card
        m_list.inbox().copyContent(part);
        return true;
    }
    QTextDocument* doc = delegate.text(*item, width);
    if (!doc)
        return false;
    if (event->matches(QKeySequence::SelectAll)) {
        // characterCount() includes the closing paragraph separator, so the last position is one
        // less: "abc" counts 4 and has positions 0 to 3.
        delegate.setSelection({item->id, 0, doc->characterCount() - 1});
        m_list.viewport()->update();
        return true;
    }
    if (!(event->modifiers() & Qt::ShiftModifier))
        return false;
    const bool words = event->modifiers() & Qt::ControlModifier;
    QTextCursor::MoveOperation move;
    switch (event->key()) {
    case Qt::Key_Left:
        move = words ? QTextCursor::PreviousWord : QTextCursor::PreviousCharacter;
        break;
    case Qt::Key_Right:
        move = words ? QTextCursor::NextWord : QTextCursor::NextCharacter;
        break;
    case Qt::Key_Up:
        move = QTextCursor::Up;
        break;
    case Qt::Key_Down:
        move = QTextCursor::Down;
        break;
    case Qt::Key_Home:
        move = words ? QTextCursor::Start : QTextCursor::StartOfLine;
        break;
    case Qt::Key_End:
        move = words ? QTextCursor::End : QTextCursor::EndOfLine;
        break;
    default:
        return false;
    }
    HistoryDelegate::TextSelection s = delegate.selection();
    if (s.id != item->id) {
        // A new selection starts where the keys point from: the start going forward, the end back.
        const bool back =
            event->key() == Qt::Key_Left || event->key() == Qt::Key_Up || event->key() == Qt::Key_Home;
        const int from = back ? doc->characterCount() - 1 : 0;
        // With "abc" and no selection in this card, Shift+Left goes from 3 to 2 and takes the "c",
        // while Shift+Right goes from 0 to 1 and takes the "a".
        s = {item->id, from, from};
    }
    QTextCursor cursor(doc);
    // The ends are clamped in case the card's text is now shorter than when they were stored. The
    // first call places both ends and the second moves only the position, so the key extends or
    // shrinks the selection from its moving end.
    cursor.setPosition(std::clamp(s.anchor, 0, doc->characterCount() - 1));
    cursor.setPosition(std::clamp(s.position, 0, doc->characterCount() - 1), QTextCursor::KeepAnchor);
    cursor.movePosition(move, QTextCursor::KeepAnchor);
    delegate.setSelection({item->id, cursor.anchor(), cursor.position()});
    m_list.viewport()->update();
    return true;
}
