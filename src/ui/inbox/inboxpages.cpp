// The pages of the inbox window: home, menu and Quick Send.

#include "core/models/historymodel.h"
#include "ui/composer/radialcomposer.h"
#include "ui/composer/scaledcomposer.h"
#include "ui/inbox/historyview.h"
#include "ui/inbox/inboxview.h"
#include "ui/inbox/parts.h"
#include "ui/richeditor.h"
#include "ui/style/style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {} // namespace

// Builds the start page from top to bottom and returns it without showing it. The buttons and rows
// only call the window's own setters, such as setPage(), so the page keeps no state.
QWidget* InboxView::buildHomePage() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("homePage"));
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(20);
    col->addWidget(new BrandPlate(BrandPlate::large(), page));
    // A layout of its own with no spacing keeps the two lines together as one headline; directly
    // in the column they would stand 20 apart.
    auto* headline = new QVBoxLayout;
    headline->setSpacing(0);
    headline->addWidget(
        wrappedLabel(QStringLiteral("COPY. PASTE."), InboxFonts::display(48), OstrelStyle::ivory(), page));
    headline->addWidget(
        wrappedLabel(QStringLiteral("NOTHING."), InboxFonts::display(48), OstrelStyle::red(), page));
    col->addLayout(headline);
    col->addWidget(wrappedLabel(QStringLiteral("Copy between your devices, reliably."),
                                InboxFonts::system(13), OstrelStyle::muted(), page));
    auto* open = new SymbolButton(QString(), QStringLiteral("OPEN QUICK SEND"), InboxFonts::display(24),
                                  OstrelStyle::ivory(), page);
    open->setObjectName(QStringLiteral("openQuickSend"));
    open->setGround(OstrelStyle::red());
    open->setMinimumHeight(58);
    // Takes the full width of the column but never grows in height, so spare height goes to the
    // stretch at the end.
    open->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(open, &QAbstractButton::clicked, this, [this] { setPage(QStringLiteral("QUICK SEND")); });
    col->addWidget(open);

    struct Row {
        const char16_t* number;
        const char16_t* title;
        std::function<void()> action;
    };
    // The table lives only during this call. connect() stores its own copy of each action, so the
    // rows keep working after it is gone.
    const Row rows[] = {
        {u"01", u"HOW IT WORKS", [this] { setPage(QStringLiteral("QUICK SEND")); }},
        {u"02", u"MESSAGES", [this] { setShowHistory(true); }},
        // Only the page: the devices sheet opens from the menu page's own row.
        {u"03", u"SET UP SYNC", [this] { setPage(QStringLiteral("MENU")); }},
    };
    for (const Row& r : rows) {
        auto* row = new NavigationRow(QString::fromUtf16(r.number), QString::fromUtf16(r.title), page);
        // The number makes the name unique within the page: the first row is "homeRow01".
        row->setObjectName(QStringLiteral("homeRow") + QString::fromUtf16(r.number));
        connect(row, &QAbstractButton::clicked, this, r.action);
        col->addWidget(row);
    }
    col->addStretch(1);
    return page;
}

// Sets the letter strip and the numbered rows side by side, with the brand plate below them. As on
// the home page, each row only calls a setter of the window.
QWidget* InboxView::buildMenuPage() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("menuPage"));
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(24);
    auto* top = new QHBoxLayout;
    top->setSpacing(22);
    top->addWidget(new LetterStrip(page), 0, Qt::AlignTop);
    auto* list = new QVBoxLayout;
    list->setSpacing(0);
    struct Row {
        const char16_t* number;
        const char16_t* title;
        std::function<void()> action;
    };
    // HOW IT WORKS and QUICK SEND lead to the same page. SET UP SYNC opens the sync settings
    // themselves, while the home page's row of that title leads only to this page.
    const Row rows[] = {
        {u"01", u"HOME", [this] { setPage(QStringLiteral("HOME")); }},
        {u"02", u"HOW IT WORKS", [this] { setPage(QStringLiteral("QUICK SEND")); }},
        {u"03", u"MESSAGES", [this] { setShowHistory(true); }},
        {u"04", u"SET UP SYNC", [this] { setSyncSettings(true); }},
        {u"05", u"QUICK SEND", [this] { setPage(QStringLiteral("QUICK SEND")); }},
    };
    for (const Row& r : rows) {
        auto* row = new NavigationRow(QString::fromUtf16(r.number), QString::fromUtf16(r.title), page);
        row->setObjectName(QStringLiteral("menuRow") + QString::fromUtf16(r.number));
        connect(row, &QAbstractButton::clicked, this, r.action);
        list->addWidget(row);
    }
    // Keeps the rows together at the top when the strip beside them is taller.
    list->addStretch(1);
    top->addLayout(list, 1);
    col->addLayout(top);
    col->addWidget(new BrandPlate(BrandPlate::large(), page));
    col->addStretch(1);
    return page;
}

// Creates the composer column and the history but gives the page itself no layout:
// layoutQuickSend() arranges the two and can do so again when the width changes. `m_filtered` must
// exist before this runs, because the history is built on it.
QWidget* InboxView::buildQuickSendPage() {
    auto* page = new Ground(OstrelStyle::ink(), m_pages);
    page->setObjectName(QStringLiteral("quickSendPage"));
    m_composerColumn = new QWidget(page);
    m_composerColumn->setObjectName(QStringLiteral("composerColumn"));
    auto* col = new QVBoxLayout(m_composerColumn);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);
    m_collapse =
        new SymbolButton(QStringLiteral("chevron.up"), QStringLiteral("Collapse"),
                         InboxFonts::system(12, QFont::Medium), OstrelStyle::muted(), m_composerColumn);
    m_collapse->setObjectName(QStringLiteral("collapseButton"));
    m_collapse->setMinimumHeight(30);
    m_collapse->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_collapse, &QAbstractButton::clicked, this, [this] { setComposerCollapsed(true); });
    col->addWidget(m_collapse);
    auto* composer = new RadialComposer(m_inbox, m_platform, m_activities, true);
    composer->setObjectName(QStringLiteral("embeddedComposer"));
    // Embedded in the page, the composer is not a window that could close, so its close action
    // does nothing.
    composer->setClose([] {});
    composer->setOpenInbox([this] { openInbox(); });
    // In the window, Tab walks on to the history and the header instead of typing a tab.
    composer->editor()->setTabChangesFocus(true);
    m_composerSlot = new ScaledComposer(composer, m_composerColumn);
    m_composerSlot->setObjectName(QStringLiteral("composerSlot"));
    col->addWidget(m_composerSlot);
    // The filter and the query live in the model, so another view built on `m_filtered` shows the
    // same ones.
    m_pageHistory = new HistoryView(m_inbox, *m_filtered, page);
    m_pageHistory->setObjectName(QStringLiteral("pageHistory"));
    connect(m_pageHistory, &HistoryView::deleteRequested, this, [this](QUuid id) {
        // Notes that the request came from this page and not from the sheet, and does so first, so
        // the flag is already right when setPendingDelete() runs.
        m_deleteAskedInSheet = false;
        setPendingDelete(id);
    });
    return page;
}

// Side by side above 680 wide (composer column of 420 beside the history), stacked otherwise.
void InboxView::layoutQuickSend() {
    // A widget holds one layout at a time, so the old one must go before the new one is made.
    // Deleting a layout does not delete its widgets; they stay children of the page and are added
    // again below.
    delete m_quickSendLayout;
    if (m_sideBySide) {
        m_quickSendLayout = new QHBoxLayout(m_quickSendPage);
        m_quickSendLayout->setContentsMargins(24, 24, 24, 24);
        m_quickSendLayout->setSpacing(24);
        // A fixed width sets both the minimum and the maximum. On a page 900 wide, the margins
        // take 48, the spacing 24 and the column 420, which leaves 408 for the history.
        m_composerColumn->setFixedWidth(RadialComposer::FaceSize);
        // Aligned to the top, the column keeps its own height instead of being stretched to that
        // of the history.
        m_quickSendLayout->addWidget(m_composerColumn, 0, Qt::AlignTop);
        m_quickSendLayout->addWidget(m_pageHistory, 1);
    } else {
        m_quickSendLayout = new QVBoxLayout(m_quickSendPage);
        m_quickSendLayout->setContentsMargins(18, 18, 18, 18);
        m_quickSendLayout->setSpacing(20);
        // Undoes both limits of the fixed width from the side-by-side form; without this the
        // column would keep that width in a narrow window.
        m_composerColumn->setMinimumWidth(0);
        m_composerColumn->setMaximumWidth(QWIDGETSIZE_MAX);
        m_quickSendLayout->addWidget(m_composerColumn);
        // The stretch gives the history the height that the composer column leaves over.
        m_quickSendLayout->addWidget(m_pageHistory, 1);
    }
}
