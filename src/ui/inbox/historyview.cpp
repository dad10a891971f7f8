/*
 * Shows the saved messages as a scrolling list of cards under a title, a filter menu, a search
 * field and a status line, and turns keys, clicks and menu choices into copy and delete requests.
 * The filter model is the shared state: the search field and the filter menu write to it, and its
 * signals bring the widgets up to date again. Copying goes straight to the inbox, while deleting
 * is only passed up as a signal carrying the item's id. Keys that move through the results travel
 * from the search field to the list, so the focus can stay in the field.
 */
#include "ui/inbox/historyview.h"

#include "core/inbox.h"
#include "core/models/historymodel.h"
#include "ui/inbox/cardselection.h"
#include "ui/inbox/historydelegate.h"
#include "ui/inbox/historysearch.h"
#include "ui/inbox/linkopener.h"
#include "ui/inbox/parts.h"
#include "ui/style/style.h"

#include <QActionGroup>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// One entry of the filter menu: `entry` is the label, also shown on the button, and `value` is the
// string the filter model stores and compares.
struct FilterChoice {
    const char16_t* entry;
    const char16_t* value;
};
constexpr FilterChoice filterChoices[] = {{u"All", u"ALL"}, {u"Text", u"TEXT"}, {u"Images", u"IMAGES"}};
} // namespace

// The model is held by reference and must outlive the view; the delegate and the link opener are
// children of the view and go with it.
HistoryListView::HistoryListView(Inbox& inbox, HistoryFilterModel& model, QWidget* parent)
    : QListView(parent), m_inbox(inbox), m_model(model), m_delegate(new HistoryDelegate(inbox, this)),
      m_links(new LinkOpener(this)) {
    setObjectName(QStringLiteral("historyList"));
    setAccessibleName(QStringLiteral("Messages"));
    setFrameShape(QFrame::NoFrame);
    // Cards differ widely in height, so scrolling by whole rows would jump; by pixel, one step of
    // the scroll bar is 24 pixels.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalScrollBar()->setSingleStep(24);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The view works with the current index alone. Selected text inside a card is kept by the
    // delegate, apart from Qt's item selection.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A card's height depends on the width its text is laid out at, so a resize has to lay the
    // rows out again.
    setResizeMode(QListView::Adjust);
    // Rows are measured in batches between events: the first screen paints before the rest is laid out.
    setLayoutMode(QListView::Batched);
    // With 150 rows, for example, the layout takes three passes: 60, 60 and 30.
    setBatchSize(60);
    setUniformItemSizes(false);
    // Without tracking, move events arrive only while a button is held, and the cursor could not
    // change over a link.
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    QPalette p = palette();
    p.setColor(QPalette::Base, OstrelStyle::ink());
    setPalette(p);
    viewport()->setAutoFillBackground(true);
    // Only now: settings changed after the model is set lay out every row at once.
    setItemDelegate(m_delegate);
    setModel(&model);
    connect(m_delegate, &HistoryDelegate::linkActivated, m_links, &LinkOpener::activate);
    new CardSelection(*this);
}

void HistoryListView::openMenu(int row, QPoint globalPos) {
    if (row < 0 || row >= m_model.rowCount())
        return;
    // Taken as a copy, because exec() runs its own event loop: the model may change while the menu
    // is open, and `row` could then stand for another message.
    const OstrelItem item = m_model.item(row);
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("historyMenu"));
    QAction* copy = menu.addAction(QStringLiteral("Copy"));
    QAction* remove = menu.addAction(QStringLiteral("Delete message"));
    // exec() returns null when the menu is dismissed; that equals neither action, so nothing
    // happens.
    QAction* chosen = menu.exec(globalPos);
    if (chosen == copy)
        m_inbox.copy(item);
    else if (chosen == remove)
        Q_EMIT deleteRequested(item.id);
}

void HistoryListView::copy(int row) {
    if (row >= 0 && row < m_model.rowCount())
        m_inbox.copy(m_model.item(row));
}

// Acts on the current card first and leaves the rest, such as the arrows, to QListView. The
// handled keys return early because the base class has its own meaning for Copy and Return.
// Without a current card every key goes to the base class.
void HistoryListView::keyPressEvent(QKeyEvent* event) {
    const QModelIndex current = currentIndex();
    if (current.isValid()) {
        if (event->matches(QKeySequence::Copy) || event->key() == Qt::Key_Return ||
            event->key() == Qt::Key_Enter) {
            copy(current.row());
            return;
        }
        if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
            // Nothing is removed here: the signal carries the id, which still names the same
            // message if rows shift before the deletion is confirmed.
            Q_EMIT deleteRequested(m_model.item(current.row()).id);
            return;
        }
    }
    QListView::keyPressEvent(event);
}

void HistoryListView::contextMenuEvent(QContextMenuEvent* event) {
    // A mouse click means the card under the pointer; the menu key has no useful position, so it
    // means the current card, and the menu then opens at that card's centre. A click beside the
    // cards opens nothing.
    QModelIndex at = event->reason() == QContextMenuEvent::Mouse ? indexAt(event->pos()) : currentIndex();
    if (!at.isValid())
        return;
    setCurrentIndex(at);
    const QPoint pos = event->reason() == QContextMenuEvent::Mouse
                           ? event->globalPos()
                           : viewport()->mapToGlobal(visualRect(at).center());
    openMenu(at.row(), pos);
}

// Asks the delegate on each move whether a link lies under the pointer. The row's visualRect() and
// the event position are both in viewport coordinates, as linkAt() needs them.
void HistoryListView::mouseMoveEvent(QMouseEvent* event) {
    QListView::mouseMoveEvent(event);
    const QModelIndex at = indexAt(event->position().toPoint());
    const OstrelItem* item = historyItem(at);
    const bool onLink =
        item && !m_delegate->linkAt(*item, visualRect(at), event->position().toPoint()).isEmpty();
    viewport()->setCursor(onLink ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

HistoryView::HistoryView(Inbox& inbox, HistoryFilterModel& model, QWidget* parent)
    : QWidget(parent), m_model(model) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("MESSAGES"), this);
    title->setFont(InboxFonts::display(25));
    header->addWidget(title);
    header->addStretch(1);
    m_filterButton = new QToolButton(this);
    m_filterButton->setObjectName(QStringLiteral("historyFilter"));
    m_filterButton->setAccessibleName(QStringLiteral("Messages"));
    m_filterButton->setToolTip(QStringLiteral("Messages"));
    m_filterButton->setPopupMode(QToolButton::InstantPopup);
    m_filterButton->setAutoRaise(true);
    m_filterButton->setFocusPolicy(Qt::StrongFocus);
    QPalette tint = m_filterButton->palette();
    tint.setColor(QPalette::ButtonText, OstrelStyle::ivory());
    m_filterButton->setPalette(tint);
    auto* menu = new QMenu(m_filterButton);
    // The group is exclusive by default, so choosing one entry unchecks the one before.
    auto* group = new QActionGroup(menu);
    for (const FilterChoice& c : filterChoices) {
        QAction* a = menu->addAction(QString::fromUtf16(c.entry));
        a->setCheckable(true);
        a->setData(QString::fromUtf16(c.value));
        group->addAction(a);
        // triggered() comes from a user's choice and not from setChecked(), so refresh() can set
        // the check marks without writing the filter back to the model.
        connect(a, &QAction::triggered, this,
                [this, value = QString::fromUtf16(c.value)] { m_model.setFilter(value); });
    }
    m_filterButton->setMenu(menu);
    header->addWidget(m_filterButton);
    layout->addLayout(header);
    layout->addSpacing(4);
    layout->addWidget(new Rule(OstrelStyle::red(), 3, this));

    m_search = new HistorySearchField(this);
    // Filled before textChanged is connected, so taking over a query the model already holds does
    // not send it back.
    m_search->setText(model.search());
    m_search->setVisible(!model.search().isEmpty());
    layout->addSpacing(10);
    layout->addWidget(m_search);
    connect(m_search, &QLineEdit::textChanged, &model, &HistoryFilterModel::setSearch);
    connect(m_search, &HistorySearchField::closeRequested, this, &HistoryView::closeSearch);
    connect(m_search, &HistorySearchField::copyRequested, this, &HistoryView::copyCurrent);
    // The first key only makes the top row current when there is none, so Down does not skip the
    // first result. After that, a fresh event with the same key goes to the list, which moves as
    // if it had the focus.
    connect(m_search, &HistorySearchField::moveRequested, this, [this](QKeyEvent* key) {
        if (!m_list->currentIndex().isValid() && m_model.rowCount() > 0) {
            m_list->setCurrentIndex(m_model.index(0, 0));
            return;
        }
        QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->text());
        QApplication::sendEvent(m_list, &copy);
    });
    connect(&model, &HistoryFilterModel::searchChanged, this, &HistoryView::searchChanged);

    m_empty = new QLabel(this);
    // The line quotes the query, and as plain text any markup typed there appears literally.
    m_empty->setTextFormat(Qt::PlainText);
    m_empty->setObjectName(QStringLiteral("historyEmpty"));
    m_empty->setFont(InboxFonts::system(14));
    m_empty->setWordWrap(true);
    m_empty->setContentsMargins(0, 24, 0, 24);
    QPalette muted = m_empty->palette();
    muted.setColor(QPalette::WindowText, OstrelStyle::muted());
    m_empty->setPalette(muted);
    layout->addWidget(m_empty);
    layout->addSpacing(14);

    m_list = new HistoryListView(inbox, model, this);
    layout->addWidget(m_list, 1);
    // The search field and the list are one stop for Tab's walk: arrows move inside.
    setTabOrder(m_search, m_list);
    connect(m_list, &HistoryListView::deleteRequested, this, &HistoryView::deleteRequested);

    connect(&model, &HistoryFilterModel::filterChanged, this, &HistoryView::refresh);
    connect(&model, &QAbstractItemModel::rowsInserted, this, &HistoryView::refresh);
    connect(&model, &QAbstractItemModel::rowsRemoved, this, &HistoryView::refresh);
    connect(&model, &QAbstractItemModel::modelReset, this, &HistoryView::refresh);
    connect(&model, &QAbstractItemModel::layoutChanged, this, &HistoryView::refresh);
    connect(&inbox, &Inbox::loadingChanged, this, &HistoryView::refresh);
    // The signals report only later changes, so the first state of the button and the line is set
    // here.
    refresh();
}

void HistoryView::openSearch() {
    m_model.prepareSearch();
    // Keeps the field visible while its query is still empty; searchChanged() would otherwise hide
    // it once the last character is deleted.
    m_searchOpen = true;
    m_search->show();
    m_search->setFocus(Qt::ShortcutFocusReason);
    m_search->selectAll();
}

// The flag is cleared before the search, so a searchChanged() running in answer already finds the
// field closed. The focus is then given to the list explicitly, because hiding a focused field
// would let Qt pick the next widget.
void HistoryView::closeSearch() {
    m_searchOpen = false;
    m_model.setSearch(QString());
    m_search->hide();
    m_list->setFocus(Qt::OtherFocusReason);
}

// Brings this view in line with the model's query, whichever view set it. The field is written
// only when its text differs: setText() would move the cursor to the end while the user types, and
// would send the query round again through textChanged.
void HistoryView::searchChanged() {
    // Both views of the history show the one search.
    if (m_search->text() != m_model.search())
        m_search->setText(m_model.search());
    m_search->setVisible(m_searchOpen || !m_model.search().isEmpty());
    // A result is always at hand for Return: the first one when the current card left the list.
    if (!m_list->currentIndex().isValid() && m_model.rowCount() > 0)
        m_list->setCurrentIndex(m_model.index(0, 0));
    if (m_list->currentIndex().isValid())
        m_list->scrollTo(m_list->currentIndex());
    // Cards that stay in the list change their highlights: the filter tells the view of no change.
    m_list->viewport()->update();
    refresh();
}

void HistoryView::copyCurrent() {
    const QModelIndex current = m_list->currentIndex();
    if (current.isValid())
        m_list->copy(current.row());
}

// Sets everything that depends on the model's state, so any signal can call it, in any order.
// Loading takes precedence over the other texts; with loading done, no rows and the query "tea",
// the line reads: No message holds “tea”.
void HistoryView::refresh() {
    // While the history loads, the line says so above what was saved meanwhile.
    const bool loading = m_list->inbox().loading();
    m_empty->setVisible(loading || m_model.rowCount() == 0);
    if (loading)
        m_empty->setText(QStringLiteral("Loading history…"));
    else if (m_model.search().isEmpty())
        m_empty->setText(QStringLiteral("Your sent and received messages appear here."));
    else
        m_empty->setText(QStringLiteral("No message holds “%1”.").arg(m_model.search()));
    QString entry;
    // With the filter at "IMAGES", only Images is checked and gives the button its text; a value
    // that matches no entry leaves all of them unchecked.
    for (QAction* a : m_filterButton->menu()->actions()) {
        const bool on = a->data().toString() == m_model.filter();
        a->setChecked(on);
        if (on)
            entry = a->text();
    }
    // A value outside the menu shows the text rule, as the filter applies it.
    m_filterButton->setText(entry.isEmpty() ? QStringLiteral("Text") : entry);
}

#include "moc_historyview.cpp" // in this object: a program takes only the classes it uses
