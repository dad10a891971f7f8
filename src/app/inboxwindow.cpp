#include "app/inboxwindow.h"

#include "core/inbox.h"

#include <QCloseEvent>
#include <QLabel>
#include <QScreen>
#include <QSettings>
#include <QVBoxLayout>

#if __has_include("ui/inbox/inboxview.h")
#include "ui/inbox/inboxview.h"
#define OSTREL_HAS_INBOX_VIEW 1
#endif

QString InboxWindow::frameKey() {
    return QStringLiteral("windowFrames/OstrelDesktopDecember2026");
}

InboxWindow::InboxWindow(Inbox& inbox, int contentHeight, QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("InboxWindow"));
    setWindowTitle(QStringLiteral("Ostrel"));
    setMinimumSize(MinWidth, MinHeight);
    resize(Width, contentHeight);
#ifdef OSTREL_HAS_INBOX_VIEW
    setCentralWidget(new InboxView(inbox, this));
#else
    // The pages are not built yet: the window says so rather than standing empty.
    Q_UNUSED(inbox);
    auto* placeholder = new QLabel(QStringLiteral("Ostrel"), this);
    placeholder->setObjectName(QStringLiteral("InboxPlaceholder"));
    placeholder->setAlignment(Qt::AlignCenter);
    setCentralWidget(placeholder);
#endif
}

void InboxWindow::placeFirstTime() {
    if (QScreen* screen = this->screen()) {
        QRect frame(QPoint(), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    const QByteArray saved =
        QSettings(QStringLiteral("Ostrel"), QStringLiteral("Ostrel")).value(frameKey()).toByteArray();
    if (!saved.isEmpty())
        restoreGeometry(saved);
    m_placed = true;
}

void InboxWindow::closeEvent(QCloseEvent* event) {
    // Closing hides; the same window comes back on "Open inbox" and on reopen.
    rememberFrame();
    hide();
    event->ignore();
}

void InboxWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    rememberFrame();
}

void InboxWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    rememberFrame();
}

void InboxWindow::rememberFrame() {
    if (!m_placed || !isVisible())
        return;
    QSettings(QStringLiteral("Ostrel"), QStringLiteral("Ostrel")).setValue(frameKey(), saveGeometry());
}
