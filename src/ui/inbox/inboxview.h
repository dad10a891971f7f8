#pragma once

#include "platform/platform.h"

#include <QString>
#include <QUuid>
#include <QWidget>
#include <optional>

class Inbox;
class OstrelActivities;
class HistoryModel;
class HistoryFilterModel;
class HistoryView;
class ScaledComposer;
class ConfirmationDialog;
class Ground;
class OstrelConnectionView;
class QLabel;
class QStackedWidget;
class QBoxLayout;
class Sheet;
class SidebarPageButton;
class SymbolButton;

// The inbox window's content: the HOME, QUICK SEND and MENU pages under a page header, a sidebar on
// wide windows, the embedded composer beside or above the history, the welcome, Messages and
// devices sheets, and the delete confirmation. All state but the onboarding flag starts afresh with
// each InboxView. A page or sheet is built the first time it is shown (or asked for), so that the
// window a launch opens costs only what it shows.
class InboxView : public QWidget {
    Q_OBJECT
public:
    static constexpr int SidebarFromWidth = 1000;    // the sidebar shows at this width and wider
    static constexpr int SideBySideAboveWidth = 680; // Quick Send puts composer and history side by side
    static constexpr int SidebarWidth = 170;
    static constexpr int PageMaxWidth = 620;
    static QString onboardingKey() { return QStringLiteral("ostrel.onboarding.seen.v2"); }

    // The embedded composer works with `platform` and shows `activities`.
    InboxView(Inbox& inbox, const Platform& platform, OstrelActivities& activities,
              QWidget* parent = nullptr);
    ~InboxView() override;

    const QString& page() const { return m_page; }
    void setPage(const QString& page);
    QString filter() const;
    void setFilter(const QString& filter);
    bool showHistory() const { return m_showHistory; }
    void setShowHistory(bool show);
    // The keys the welcome sheet names for the panel, as the hot key is bound ("Ctrl+Alt+Space").
    void setHotKeyText(const QString& keys);
    static QString welcomeHotKeyText(const QString& keys);
    bool composerCollapsed() const { return m_composerCollapsed; }
    void setComposerCollapsed(bool collapsed);
    bool onboardingSeen() const;
    bool showWelcome() const { return m_showWelcome; }
    const std::optional<QUuid>& pendingDelete() const { return m_pendingDelete; }
    void setPendingDelete(std::optional<QUuid> id);
    bool syncSettings() const { return m_syncSettings; }
    void setSyncSettings(bool show);

    bool sidebarShown() const;
    bool sideBySide() const { return m_sideBySide; }
    // The Quick Send page's composer, the page built first if it has not been shown yet.
    ScaledComposer* composerSlot();
    // The embedded composer's open-inbox action.
    void openInbox() { setShowHistory(true); }
    // The history at the item with `id`, selected (every item shown when the filter hides it).
    void showItem(const QUuid& id);
    // The Messages sheet's history, the sheet built first if it has not been opened yet.
    HistoryView* sheetHistory();
    HistoryView* pageHistory() const { return m_pageHistory; }
    // Ctrl+F: the search field of the history in view, the Messages sheet's on the other pages.
    void openSearch();

Q_SIGNALS:
    void stateChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildSidebar();
    QWidget* buildHeader();
    QWidget* buildHomePage();
    QWidget* buildMenuPage();
    QWidget* buildQuickSendPage();
    QWidget* pageScroll(QWidget* content);
    // Pages and sheets are built when first shown: a launch builds only what the window shows.
    QWidget* pageWidget(const QString& page);
    Sheet* welcomeSheet();
    Sheet* messagesSheet();
    Sheet* syncSheet();
    ConfirmationDialog* deleteDialog();
    void layoutQuickSend();
    void refresh();
    void appeared();
    void getStarted();
    void confirmDelete();

    Inbox& m_inbox;
    const Platform m_platform;
    OstrelActivities& m_activities;
    HistoryModel* m_history;
    HistoryFilterModel* m_filtered;

    QString m_page = QStringLiteral("HOME");
    bool m_showHistory = false;
    bool m_composerCollapsed = false;
    bool m_showWelcome = false;
    std::optional<QUuid> m_pendingDelete;
    bool m_deleteAskedInSheet = false; // the Messages sheet's list asked: the question is the sheet's
    bool m_syncSettings = false;
    bool m_sideBySide = true;

    QWidget* m_sidebar = nullptr;
    QList<SidebarPageButton*> m_pageButtons;
    Ground* m_header = nullptr;
    SymbolButton* m_back = nullptr;
    QLabel* m_title = nullptr;
    SymbolButton* m_expand = nullptr;
    SymbolButton* m_menuButton = nullptr;
    QStackedWidget* m_pages = nullptr;
    QWidget* m_homePage = nullptr;
    QWidget* m_menuPage = nullptr;
    QWidget* m_quickSendPage = nullptr;
    QWidget* m_composerColumn = nullptr;
    SymbolButton* m_collapse = nullptr;
    ScaledComposer* m_composerSlot = nullptr;
    HistoryView* m_pageHistory = nullptr;
    QBoxLayout* m_quickSendLayout = nullptr;

    Sheet* m_welcomeSheet = nullptr;
    QLabel* m_welcomeKeys = nullptr;
    QString m_hotKeyText = QStringLiteral("Ctrl+Alt+Space"); // the bound keys, as the user reads them
    Sheet* m_messagesSheet = nullptr;
    Sheet* m_syncSheet = nullptr;
    OstrelConnectionView* m_connection = nullptr;
    ConfirmationDialog* m_deleteDialog = nullptr;
    HistoryView* m_sheetHistory = nullptr;
};
