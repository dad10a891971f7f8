/*
 * Turns a few state fields (page, wanted sheets, collapsed composer, welcome) into what the inbox
 * window displays. The setters for these return early on an unchanged value, else store it and
 * call refresh(), which derives header, sidebar, current page and sheets from the fields and emits
 * stateChanged. Pages and sheets come from get-or-build methods that cache a pointer, so null
 * means not built yet. Showing the window runs appeared(), which picks between the welcome and
 * Quick Send; resizing decides the sidebar and the Quick Send arrangement. Deleting has its own
 * path: a pending id opens the dialog, whose answer starts the deletion or clears the id.
 */
#include "ui/inbox/inboxview.h"

#include "core/error.h"
#include "core/inbox.h"
#include "core/models/historymodel.h"
#include "ui/inbox/connectionview.h"
#include "ui/inbox/historysearch.h"
#include "ui/inbox/historyview.h"
#include "ui/inbox/parts.h"
#include "ui/inbox/sheets.h"
#include "ui/style/style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QShortcut>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

Q_DECLARE_LOGGING_CATEGORY(lcHistory)

namespace {
// The page names serve as state values and as visible text: sidebar buttons carry them and
// refresh() compares a button's text with m_page, so rewording one changes the key as well. m_page
// starts as the literal HOME in the class, which has to match.
const QString home = QStringLiteral("HOME");
const QString quickSend = QStringLiteral("QUICK SEND");
const QString menu = QStringLiteral("MENU");

// Both names are spelled out, so the store does not depend on how the application object is named.
// QSettings cannot be copied; returning the temporary works because C++17 constructs it directly
// in the caller's variable.
QSettings userDefaults() {
    return QSettings(QStringLiteral("Ostrel"), QStringLiteral("Ostrel"));
}

} // namespace

InboxView::InboxView(Inbox& inbox, const Platform& platform, OstrelActivities& activities, QWidget* parent)
    : QWidget(parent), m_inbox(inbox), m_platform(platform), m_activities(activities),
      m_history(new HistoryModel(inbox, this)), m_filtered(new HistoryFilterModel(*m_history, this)) {
    setObjectName(QStringLiteral("inboxView"));
    setMinimumWidth(300);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, OstrelStyle::ink());
    p.setColor(QPalette::WindowText, OstrelStyle::ivory());
    setPalette(p);

    // Sidebar, header and page stack must exist before the refresh() that ends the constructor: it
    // uses their pointers without null checks.
    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    m_sidebar = buildSidebar();
    root->addWidget(m_sidebar);
    auto* column = new QVBoxLayout;
    column->setSpacing(0);
    column->addWidget(buildHeader());
    column->addWidget(new Rule(OstrelStyle::red(), 4, this));
    m_pages = new QStackedWidget(this);
    column->addWidget(m_pages, 1);
    root->addLayout(column, 1);
    connect(m_filtered, &HistoryFilterModel::filterChanged, this, &InboxView::stateChanged);
    m_filtered->setExtraText(&HistorySearch::formattedText);
    // Ctrl+F searches the history in view: the Quick Send page's, else the Messages sheet's.
    connect(new QShortcut(QKeySequence::Find, this), &QShortcut::activated, this, &InboxView::openSearch);
    // Gives header and sidebar their first state. The view is still invisible and the stack empty,
    // so no page or sheet is built by this call.
    refresh();
}

InboxView::~InboxView() = default;

// ---- state ----

void InboxView::setPage(const QString& page) {
    if (m_page == page)
        return;
    m_page = page;
    // The devices sheet belongs to the menu page: it shows only there.
    if (m_page != menu && m_syncSheet && m_syncSheet->isVisible())
        m_syncSheet->hide();
    refresh();
}

// Opens the Messages sheet, finds the row in the filtered model and selects it there. If the
// current filter hides the item, the filter is switched to ALL and stays so afterwards.
void InboxView::showItem(const QUuid& id) {
    setShowHistory(true);
    const auto rowOf = [this, &id] {
        for (int row = 0; row < m_filtered->rowCount(); ++row)
            if (m_filtered->item(row).id == id)
                return row;
        return -1;
    };
    int row = rowOf();
    if (row < 0 && filter() != u"ALL") {
        setFilter(QStringLiteral("ALL"));
        // Row numbers belong to the filtered model, so the search has to run again once the filter
        // has changed.
        row = rowOf();
    }
    if (row < 0)
        return; // deleted meanwhile: the history is shown as it is
    const QModelIndex index = m_filtered->index(row, 0);
    // sheetHistory() builds the sheet when needed, which also sets m_sheetHistory; the next line
    // relies on that and uses the pointer directly.
    sheetHistory()->list()->setCurrentIndex(index);
    m_sheetHistory->list()->scrollTo(index, QAbstractItemView::PositionAtCenter);
}

void InboxView::openSearch() {
    // m_pageHistory is null until the Quick Send page has been built; the search then falls
    // through to the sheet.
    if (m_page == quickSend && m_pageHistory) {
        m_pageHistory->openSearch();
        return;
    }
    setShowHistory(true);
    // After the sheet is presented (queued by refresh): the focus goes into a shown window.
    QTimer::singleShot(0, this, [this] { sheetHistory()->openSearch(); });
}

QString InboxView::filter() const {
    return m_filtered->filter();
}
void InboxView::setFilter(const QString& filter) {
    // No refresh() here: the model's filterChanged is connected to stateChanged, and nothing
    // refresh() updates depends on the filter.
    m_filtered->setFilter(filter);
}

void InboxView::setShowHistory(bool show) {
    // Besides saving work, this ends the round trip through the sheet: its dismissed handler calls
    // back with false, finds the flag already false and stops.
    if (m_showHistory == show)
        return;
    m_showHistory = show;
    refresh();
}

void InboxView::setComposerCollapsed(bool collapsed) {
    if (m_composerCollapsed == collapsed)
        return;
    m_composerCollapsed = collapsed;
    refresh();
}

bool InboxView::onboardingSeen() const {
    // A missing key reads as false, so a user without stored settings gets the welcome sheet.
    return userDefaults().value(onboardingKey(), false).toBool();
}

// An id opens the delete question, nullopt closes it. The question is parented to the Messages
// sheet if the request came from there and the sheet is still up, otherwise to this view. Asking
// about a second id reuses the same dialog.
void InboxView::setPendingDelete(std::optional<QUuid> id) {
    if (m_pendingDelete == id)
        return;
    // Stored before the dialog is touched: its cancelled handler calls this method with nullopt,
    // and on closing that call must find the value already empty and return.
    m_pendingDelete = id;
    if (id)
        deleteDialog()->ask(QStringLiteral("Delete this message from every connected device?"),
                            QStringLiteral("Delete message"), {},
                            m_messagesSheet && m_messagesSheet->isVisible() && m_deleteAskedInSheet
                                ? m_messagesSheet
                                : static_cast<QWidget*>(this));
    else if (m_deleteDialog && m_deleteDialog->isVisible())
        m_deleteDialog->hide();
    // This setter does not pass through refresh(), so it has to announce the change itself.
    Q_EMIT stateChanged();
}

void InboxView::setSyncSettings(bool show) {
    if (m_syncSettings == show)
        return;
    m_syncSettings = show;
    refresh();
}

bool InboxView::sidebarShown() const {
    // isHidden() reflects the explicit setVisible() choice of resizeEvent, so the answer is right
    // even while the window itself is not on screen; isVisible() would be false then.
    return !m_sidebar->isHidden();
}

void InboxView::confirmDelete() {
    if (m_pendingDelete) {
        // The coroutine outlives this function and the lambda object. Its inputs are therefore
        // by-value parameters, which are copied into the coroutine frame; captures would dangle
        // after the first suspension.
        auto run = [](QPointer<Inbox> inbox, QUuid id) -> QCoro::Task<void> {
            try {
                co_await inbox->deleteMessage(id);
            } catch (const OstrelError& e) {
                // The dialog is already closed when a failure arrives, so an OstrelError ends in
                // the log and not in the window.
                qCWarning(lcHistory) << "deleting a message:" << e.description;
            }
        };
        // The id has to be read here, before the reset below empties the optional.
        auto task = run(QPointer<Inbox>(&m_inbox), *m_pendingDelete); // runs on; the dialog closes now
    }
    setPendingDelete(std::nullopt);
}

void InboxView::getStarted() {
    QSettings defaults = userDefaults();
    defaults.setValue(onboardingKey(), true);
    defaults.sync();
    // Cleared before the sheet is hidden: the sheet's dismissed handler tests this flag, and
    // finding it false it leaves the state alone.
    m_showWelcome = false;
    if (m_welcomeSheet)
        m_welcomeSheet->hide();
    // Set directly instead of through setPage(), which would return without a refresh if Quick
    // Send were already the page. The single refresh() below then covers both the page and the
    // welcome flag.
    m_page = quickSend;
    refresh();
}

// Runs each time the view is shown by the program, not just at launch. Once onboarding is done,
// reopening a hidden window therefore lands on Quick Send, whichever page was left.
void InboxView::appeared() {
    m_showWelcome = !onboardingSeen();
    if (!m_showWelcome)
        m_page = quickSend;
    refresh();
}

// ---- layout ----

QString InboxView::welcomeHotKeyText(const QString& keys) {
    return QStringLiteral("Press %1 to open Quick Send anywhere on this computer.").arg(keys);
}

void InboxView::setHotKeyText(const QString& keys) {
    m_hotKeyText = keys;
    if (m_welcomeKeys) // else the welcome sheet takes it when it is built
        m_welcomeKeys->setText(welcomeHotKeyText(keys));
}

// The two limits differ in kind: the sidebar shows from 1000 inclusive, side by side needs more
// than 680. At 680 composer and history are stacked, at 681 they sit next to each other. Both
// compare the width of the whole view, sidebar included.
void InboxView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_sidebar->setVisible(width() >= SidebarFromWidth);
    const bool sideBySide = width() > SideBySideAboveWidth;
    // Rearranged just when the limit is crossed, not on each step of a drag. If the page is not
    // built yet, the flag is kept and pageWidget() lays the page out from it.
    if (sideBySide != m_sideBySide) {
        m_sideBySide = sideBySide;
        if (m_quickSendPage)
            layoutQuickSend();
    }
}

void InboxView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, such as restoring a minimized window;
    // those must not reset the page or bring the welcome back.
    if (!event->spontaneous())
        appeared();
}

// Derives the visible state from the fields and may be called at any time after construction.
// Calling it twice in a row gives the same header, sidebar and page.
void InboxView::refresh() {
    // Any name other than HOME and MENU counts as Quick Send, so an unknown page string still ends
    // on a real page.
    const bool onQuickSend = m_page != home && m_page != menu;
    // Until the view is first shown, the page it will show is not known (showing decides between
    // the welcome and Quick Send): nothing is built for it yet.
    if (isVisible() || m_pages->count() > 0)
        m_pages->setCurrentWidget(pageWidget(onQuickSend ? quickSend : m_page));
    m_header->setColor(onQuickSend ? OstrelStyle::red() : OstrelStyle::ink());
    m_back->setVisible(m_page != home);
    m_title->setText(onQuickSend ? quickSend : m_page == menu ? menu : QStringLiteral("OSTREL"));
    m_expand->setVisible(onQuickSend && m_composerCollapsed);
    m_menuButton->setSymbol(m_page == menu ? QStringLiteral("xmark.circle")
                                           : QStringLiteral("line.3.horizontal"));
    const QString menuLabel = m_page == menu ? QStringLiteral("Close menu") : QStringLiteral("Open menu");
    m_menuButton->setAccessibleName(menuLabel);
    m_menuButton->setToolTip(menuLabel);
    for (SidebarPageButton* b : std::as_const(m_pageButtons))
        b->setCurrent(b->text() == m_page || (b->text() == quickSend && onQuickSend));
    // Null until the Quick Send page is built; pageWidget() applies the same visibility right
    // after building it.
    if (m_composerColumn)
        m_composerColumn->setVisible(!m_composerCollapsed);

    using Builder = Sheet* (InboxView::*)();
    // Takes the existing pointer and the builder separately, so that an unwanted sheet is not
    // built merely to be hidden. While the view is invisible, a wanted sheet is left alone as
    // well: its flag stays set and the refresh() on showing picks it up.
    auto sheet = [this](Sheet* built, Builder build, bool shown) {
        if (shown && isVisible()) {
            Sheet* s = (this->*build)();
            // Queued with the sheet as context, so the call is dropped if the sheet is destroyed
            // first. The flags are tested again because a sheet can be opened and closed before
            // the event loop gets here.
            QTimer::singleShot(0, s, [this, s] {
                // Still wanted once the window is up (a sheet needs a shown parent).
                if ((s == m_welcomeSheet && m_showWelcome) || (s == m_messagesSheet && m_showHistory) ||
                    (s == m_syncSheet && m_syncSettings && m_page == menu))
                    s->present();
            });
        } else if (!shown && built && built->isVisible()) {
            built->hide();
        }
    };
    sheet(m_welcomeSheet, &InboxView::welcomeSheet, m_showWelcome);
    sheet(m_messagesSheet, &InboxView::messagesSheet, m_showHistory);
    // The devices sheet needs two conditions, its flag and the menu page; setting the flag on
    // another page presents nothing until the menu is opened.
    sheet(m_syncSheet, &InboxView::syncSheet, m_syncSettings && m_page == menu);
    Q_EMIT stateChanged();
}

QWidget* InboxView::pageWidget(const QString& page) {
    // Points at the member that caches the page, so the assignments below fill that member
    // directly and the next call finds the page built.
    QWidget** slot = page == home ? &m_homePage : page == menu ? &m_menuPage : &m_quickSendPage;
    if (!*slot) {
        if (page == home) {
            *slot = pageScroll(buildHomePage());
        } else if (page == menu) {
            *slot = pageScroll(buildMenuPage());
        } else {
            *slot = buildQuickSendPage();
            // resizeEvent and refresh() skip a page that does not exist, so the current
            // arrangement and collapsed state are applied here once.
            layoutQuickSend();
            m_composerColumn->setVisible(!m_composerCollapsed);
        }
        m_pages->addWidget(*slot);
    }
    return *slot;
}

ScaledComposer* InboxView::composerSlot() {
    // Builds the page without switching to it. From then on the stack is not empty, so refresh()
    // selects pages even while the view is hidden.
    pageWidget(quickSend);
    return m_composerSlot;
}

QWidget* InboxView::pageScroll(QWidget* content) {
    auto* scroll = new QScrollArea(m_pages);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* ground = new Ground(OstrelStyle::ink(), scroll);
    auto* h = new QHBoxLayout(ground);
    h->setContentsMargins(22, 22, 22, 22);
    // The stretches of 1, 100 and 1 give the content nearly all the width until it reaches
    // PageMaxWidth; beyond that the side stretches share the rest and centre it. In a 700 wide
    // viewport, 656 remain inside the margins, 620 go to the content and 18 to each side.
    h->addStretch(1);
    content->setParent(ground);
    content->setMaximumWidth(PageMaxWidth);
    h->addWidget(content, 100);
    h->addStretch(1);
    scroll->setWidget(ground);
    return scroll;
}

// Creates the header's widgets and connects them. The title text, which buttons show, and the menu
// button's accessible name are left to refresh().
QWidget* InboxView::buildHeader() {
    m_header = new Ground(OstrelStyle::ink(), this);
    m_header->setObjectName(QStringLiteral("pageHeader"));
    auto* row = new QHBoxLayout(m_header);
    row->setContentsMargins(18, 8, 18, 8);
    m_back = new SymbolButton(QStringLiteral("chevron.left"), QString(), InboxFonts::system(23),
                              OstrelStyle::ivory(), m_header);
    m_back->setObjectName(QStringLiteral("backButton"));
    m_back->setAccessibleName(QStringLiteral("Back to Home"));
    m_back->setToolTip(QStringLiteral("Back to Home"));
    m_back->setFixedSize(44, 44);
    m_back->setSymbolSize(22);
    row->addWidget(m_back);
    m_title = new QLabel(m_header);
    m_title->setObjectName(QStringLiteral("pageTitle"));
    m_title->setFont(InboxFonts::display(34));
    row->addWidget(m_title);
    row->addStretch(1);
    m_expand = new SymbolButton(QStringLiteral("chevron.down"), QStringLiteral("Expand"),
                                InboxFonts::system(12, QFont::DemiBold), OstrelStyle::ivory(), m_header);
    m_expand->setObjectName(QStringLiteral("expandButton"));
    m_expand->setPadding(10);
    row->addWidget(m_expand);
    m_menuButton = new SymbolButton(QStringLiteral("line.3.horizontal"), QString(), InboxFonts::system(23),
                                    OstrelStyle::ivory(), m_header);
    m_menuButton->setObjectName(QStringLiteral("menuButton"));
    m_menuButton->setFixedSize(44, 44);
    m_menuButton->setSymbolSize(23);
    row->addWidget(m_menuButton);

    connect(m_back, &QAbstractButton::clicked, this, [this] { setPage(home); });
    connect(m_expand, &QAbstractButton::clicked, this, [this] { setComposerCollapsed(false); });
    // Closing the menu leads to HOME, not to the page it was opened from.
    connect(m_menuButton, &QAbstractButton::clicked, this, [this] { setPage(m_page == menu ? home : menu); });
    return m_header;
}

QWidget* InboxView::buildSidebar() {
    auto* bar = new Ground(OstrelStyle::plate(), this);
    bar->setObjectName(QStringLiteral("sidebar"));
    bar->setFixedWidth(SidebarWidth);
    auto* col = new QVBoxLayout(bar);
    // The extra pixel on the right keeps the content off the one pixel edge line that
    // setRightEdge() below turns on.
    col->setContentsMargins(16, 16, 16 + 1, 16);
    col->setSpacing(20);
    col->addWidget(new BrandPlate(BrandPlate::small(), bar));
    auto* pages = new QVBoxLayout;
    pages->setSpacing(0);
    for (const QString& page : {home, quickSend, menu}) {
        auto* b = new SidebarPageButton(page, bar);
        b->setObjectName(QStringLiteral("sidebarPage:") + page);
        // The page name is captured by value: the loop variable refers into a temporary list that
        // is gone when the button is clicked.
        connect(b, &QAbstractButton::clicked, this, [this, page] { setPage(page); });
        pages->addWidget(b);
        m_pageButtons << b;
    }
    col->addLayout(pages);
    auto* messages = new SymbolButton(QStringLiteral("tray.full"), QStringLiteral("MESSAGES"),
                                      InboxFonts::system(11, QFont::Bold), OstrelStyle::ivory(), bar);
    messages->setObjectName(QStringLiteral("sidebarMessages"));
    messages->setLeading(true);
    messages->setMinimumHeight(44);
    messages->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(messages, &QAbstractButton::clicked, this, [this] { setShowHistory(true); });
    col->addWidget(messages);
    auto* sync =
        new SymbolButton(QStringLiteral("antenna.radiowaves.left.and.right"), QStringLiteral("SET UP SYNC"),
                         InboxFonts::system(11, QFont::Bold), OstrelStyle::ivory(), bar);
    sync->setObjectName(QStringLiteral("sidebarSync"));
    sync->setLeading(true);
    sync->setMinimumHeight(44);
    sync->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The sheet needs both the menu page and its flag. From HOME, the first call shows the menu
    // and the second brings up the sheet.
    connect(sync, &QAbstractButton::clicked, this, [this] {
        setPage(menu);
        setSyncSettings(true);
    });
    col->addWidget(sync);
    col->addStretch(1);
    col->addWidget(wrappedLabel(QStringLiteral("OSTREL"), InboxFonts::display(32), OstrelStyle::red(), bar));
    bar->setRightEdge(OstrelStyle::line());
    return bar;
}

Sheet* InboxView::welcomeSheet() {
    if (m_welcomeSheet)
        return m_welcomeSheet;
    m_welcomeSheet = new Sheet(QStringLiteral("welcomeSheet"), QStringLiteral("WELCOME TO OSTREL"), this);
    auto* welcome = new QWidget(m_welcomeSheet);
    auto* w = new QVBoxLayout(welcome);
    w->setContentsMargins(28, 28, 28, 28);
    w->setSpacing(20);
    w->addWidget(wrappedLabel(QStringLiteral("WELCOME TO OSTREL"), InboxFonts::display(34),
                              OstrelStyle::ivory(), welcome));
    // Takes the most recent key text, including one set before the sheet existed; later changes
    // reach the label through setHotKeyText().
    m_welcomeKeys =
        wrappedLabel(welcomeHotKeyText(m_hotKeyText), InboxFonts::system(13), OstrelStyle::ivory(), welcome);
    m_welcomeKeys->setObjectName(QStringLiteral("welcomeHotKey"));
    w->addWidget(m_welcomeKeys);
    w->addWidget(wrappedLabel(
        QStringLiteral("Your private Ostrel starts automatically. Connect your other device using a "
                       "five-minute pairing code in Set Up Sync."),
        InboxFonts::system(13), OstrelStyle::ivory(), welcome));
    auto* start = new PageButton(PageButton::Kind::Primary, QStringLiteral("Get started"), welcome);
    start->setObjectName(QStringLiteral("getStarted"));
    // PageButton switches autoDefault off, so the default button has to be named explicitly.
    start->setDefault(true);
    w->addWidget(start, 0, Qt::AlignLeft);
    m_welcomeSheet->setContent(welcome);
    m_welcomeSheet->setMinimumWidth(280);
    // The height comes from the size hint, which covers the content only after setContent().
    m_welcomeSheet->resize(420, m_welcomeSheet->sizeHint().height());
    connect(start, &QPushButton::clicked, this, &InboxView::getStarted);
    connect(m_welcomeSheet, &Sheet::dismissed, this, [this] {
        // Closed without "Get started": it comes back the next time the content shows.
        if (m_showWelcome) {
            m_showWelcome = false;
            refresh();
        }
    });
    return m_welcomeSheet;
}

// Makes sure the sheet exists without opening it.
HistoryView* InboxView::sheetHistory() {
    messagesSheet();
    return m_sheetHistory;
}

Sheet* InboxView::messagesSheet() {
    if (m_messagesSheet)
        return m_messagesSheet;
    m_messagesSheet = new Sheet(QStringLiteral("messagesSheet"), QStringLiteral("Messages"), this);
    auto* messages = new QWidget(m_messagesSheet);
    auto* m = new QVBoxLayout(messages);
    m->setContentsMargins(20, 12, 20, 20);
    auto* top = new QHBoxLayout;
    top->addStretch(1);
    auto* done = new PageButton(PageButton::Kind::Plain, QStringLiteral("Done"), messages);
    done->setObjectName(QStringLiteral("messagesDone"));
    top->addWidget(done);
    m->addLayout(top);
    // The list gets the same filtered model that showItem() searches, so row numbers found there
    // are valid here.
    auto* history = new HistoryView(m_inbox, *m_filtered, messages);
    m_sheetHistory = history;
    history->setObjectName(QStringLiteral("sheetHistory"));
    m->addWidget(history, 1);
    m_messagesSheet->setContent(messages);
    m_messagesSheet->resize(640, 720);
    connect(done, &QPushButton::clicked, this, [this] { setShowHistory(false); });
    // Closing the sheet by any route must clear the flag; if it stayed true, the next
    // setShowHistory(true) would return early and the sheet would not reopen.
    connect(m_messagesSheet, &Sheet::dismissed, this, [this] { setShowHistory(false); });
    connect(history, &HistoryView::deleteRequested, this, [this](QUuid id) {
        // Must be set before setPendingDelete(), which reads it to choose the dialog's parent.
        m_deleteAskedInSheet = true;
        setPendingDelete(id);
    });
    // A shortcut answers within its parent's window by default, so the sheet has its own besides
    // the one of the view.
    connect(new QShortcut(QKeySequence::Find, m_messagesSheet), &QShortcut::activated, history,
            &HistoryView::openSearch);
    return m_messagesSheet;
}

Sheet* InboxView::syncSheet() {
    if (m_syncSheet)
        return m_syncSheet;
    m_syncSheet = new Sheet(QStringLiteral("syncSheet"), QStringLiteral("DEVICES & HISTORY"), this);
    m_connection = new OstrelConnectionView(m_inbox, m_syncSheet);
    m_syncSheet->setContent(m_connection);
    m_syncSheet->setMinimumWidth(300);
    m_syncSheet->resize(520, 680);
    connect(m_connection, &OstrelConnectionView::dismissRequested, this, [this] { setSyncSettings(false); });
    connect(m_syncSheet, &Sheet::dismissed, this, [this] { setSyncSettings(false); });
    return m_syncSheet;
}

// One dialog serves each delete question; the wording comes with ask(). Confirming and cancelling
// both end in setPendingDelete(nullopt), so no id stays pending after an answer.
ConfirmationDialog* InboxView::deleteDialog() {
    if (m_deleteDialog)
        return m_deleteDialog;
    m_deleteDialog = new ConfirmationDialog(QStringLiteral("deleteConfirmation"), this);
    connect(m_deleteDialog, &ConfirmationDialog::confirmed, this, &InboxView::confirmDelete);
    connect(m_deleteDialog, &ConfirmationDialog::cancelled, this, [this] { setPendingDelete(std::nullopt); });
    return m_deleteDialog;
}

#include "moc_inboxview.cpp" // in this object: a program takes only the classes it uses
