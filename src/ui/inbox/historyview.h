#pragma once

#include <QListView>
#include <QUuid>
#include <QWidget>

class Inbox;
class HistoryFilterModel;
class HistoryDelegate;
class LinkOpener;
class HistorySearchField;
class QLabel;
class QToolButton;

// The list of cards. Keyboard: Control+C or Return copies the current card, Delete asks to delete it,
// the menu key opens its context menu.
class HistoryListView : public QListView {
    Q_OBJECT
public:
    HistoryListView(Inbox& inbox, HistoryFilterModel& model, QWidget* parent = nullptr);
    HistoryDelegate& delegate() const { return *m_delegate; }
    Inbox& inbox() const { return m_inbox; }
    // What a click on a link in a card does (opens the web and mail at once, asks about the rest).
    LinkOpener& links() const { return *m_links; }
    // The context menu of the card at `row`, as a secondary click or the menu key opens it.
    void openMenu(int row, QPoint globalPos);
    // Copies the card at `row`, as Return does.
    void copy(int row);

Q_SIGNALS:
    void deleteRequested(QUuid id);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    Inbox& m_inbox;
    HistoryFilterModel& m_model;
    HistoryDelegate* m_delegate;
    LinkOpener* m_links;
};

// The message history: "MESSAGES" with the filter menu, the red rule, the search field (shown on
// openSearch() and while a query is set), the empty-state line, the cards.
class HistoryView : public QWidget {
    Q_OBJECT
public:
    HistoryView(Inbox& inbox, HistoryFilterModel& model, QWidget* parent = nullptr);
    HistoryListView* list() const { return m_list; }
    QToolButton* filterButton() const { return m_filterButton; }
    QLabel* emptyLine() const { return m_empty; }
    HistorySearchField* searchField() const { return m_search; }
    // Shows the search field with the focus in it, its text selected.
    void openSearch();
    // Clears the search, hides the field, and gives the focus back to the list.
    void closeSearch();

Q_SIGNALS:
    void deleteRequested(QUuid id);

private:
    void refresh();
    void searchChanged();
    void copyCurrent();

    HistoryFilterModel& m_model;
    QToolButton* m_filterButton;
    HistorySearchField* m_search;
    bool m_searchOpen = false; // opened here, not only showing the other view's query
    QLabel* m_empty;
    HistoryListView* m_list;
};
