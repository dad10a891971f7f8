/*
 * Wraps the inbox view in a window that hides when closed and stores its geometry in the settings.
 * Geometry is saved only after placeFirstTime() has run. The seen() signal comes from two places,
 * the window's own activation change and the application's focus change, and both ask seenNow()
 * first.
 */
#include "app/inboxwindow.h"

#include "core/inbox.h"
#include "ui/inbox/inboxview.h"

#include <QApplication>
#include <QCloseEvent>
#include <QScreen>
#include <QSettings>
#include <QVBoxLayout>

QString InboxWindow::frameKey() {
    return QStringLiteral("windowFrames/OstrelDesktopDecember2026");
}

InboxWindow::InboxWindow(Inbox& inbox, const Platform& platform, OstrelActivities& activities,
                         int contentHeight, QWidget* parent)
    : QMainWindow(parent) {
    setObjectName(QStringLiteral("InboxWindow"));
    setWindowTitle(QStringLiteral("Ostrel"));
    setMinimumSize(MinWidth, MinHeight);
    resize(Width, contentHeight);
    setCentralWidget(new InboxView(inbox, platform, activities, this));
    // A sheet of the window taking the activation (the welcome or the history over it) is the window
    // seen too, though the window itself hears no activation change then.
    connect(qApp, &QApplication::focusChanged, this, [this] {
        if (seenNow())
            Q_EMIT seen();
    });
}

void InboxWindow::placeFirstTime() {
    if (QScreen* screen = this->screen()) {
        // A 1120 x 600 window on an available area of 1920 x 1080 at the origin lands at (400,
        // 240).
        QRect frame(QPoint(), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    const QByteArray saved =
        QSettings(QStringLiteral("Ostrel"), QStringLiteral("Ostrel")).value(frameKey()).toByteArray();
    if (!saved.isEmpty())
        restoreGeometry(saved);
    // Set last, so that the moves made above cannot overwrite the remembered frame with the
    // centred one.
    m_placed = true;
}

InboxView* InboxWindow::view() const {
    // The cast holds as long as the constructor's InboxView stays the central widget.
    return static_cast<InboxView*>(centralWidget());
}

bool InboxWindow::seenNow() const {
    if (!isVisible() || isMinimized())
        return false;
    // Climbs from the active window through its parents' windows: a dialog over a sheet of this
    // window gets here in two steps. With no active window the loop does not run.
    for (const QWidget* w = QApplication::activeWindow(); w;
         w = w->parentWidget() ? w->parentWidget()->window() : nullptr)
        if (w == this)
            return true;
    return false;
}

void InboxWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && seenNow())
        Q_EMIT seen();
}

// The frame is saved before hide() because rememberFrame() skips a window that is not visible.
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
