#pragma once

#include <QObject>
#include <QPersistentModelIndex>
#include <QPoint>

class HistoryListView;
class QKeyEvent;
class QMouseEvent;

// Selecting text in a card, as in a text view: drag with the mouse (a double click takes a word),
// Shift with the arrows, Home and End (Control for words) extends it in the current card,
// Control+A takes the card's whole text, and Control+C copies the selection when there is one
// (the whole card otherwise, as the list does). A plain click clears it.
class CardSelection : public QObject {
    Q_OBJECT
public:
    explicit CardSelection(HistoryListView& list);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool mouse(QMouseEvent* event);
    bool key(QKeyEvent* event);
    void clear();

    HistoryListView& m_list;
    bool m_pressed = false;
    bool m_dragging = false;
    QPoint m_pressAt;
    QPersistentModelIndex m_pressedCard;
};
