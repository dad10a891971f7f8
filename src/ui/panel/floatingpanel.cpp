/*
 * Runs the round window that hosts the composer: it takes the keyboard focus, is dragged by its
 * disc and keeps a circular outline. Showing it sets the outline first, then asks for activation
 * and starts a timer that repeats the request until the focus settles or the tries run out. Escape
 * and hiding only leave here as signals, so what a dismissal does is up to whoever listens.
 */
#include "ui/panel/floatingpanel.h"

#include "platform/x11window.h"
#include "ui/composer/radialcomposer.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QWindow>
#include <cmath>

FloatingPanel::FloatingPanel(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("FloatingPanel"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    // Showing the panel must not raise the inbox window with it.
    setAttribute(Qt::WA_ShowWithoutActivating, false);
    setFixedSize(Size, Size);
    setWindowTitle(QStringLiteral("Quick send"));
    // Creates the native window before the first show, because windowHandle() is null until then
    // and the next line needs it.
    create();
    X11Window::makeSticky(windowHandle());
    m_activation.setInterval(20);
    connect(&m_activation, &QTimer::timeout, this, &FloatingPanel::retryActivation);
}

// Expects a non-null composer, which becomes a child and so is destroyed with the panel. Focus
// given to the panel passes on to it.
void FloatingPanel::setComposer(RadialComposer* composer) {
    m_composer = composer;
    composer->setParent(this);
    composer->setGeometry(rect());
    setFocusProxy(composer);
}

bool FloatingPanel::faceContains(QPoint global) const {
    const QRect frame = frameGeometry();
    const QPointF centre = QRectF(frame).center();
    // A frame 420 wide at (100, 100) has its centre at (310, 310): the point (310, 100) is 210
    // away and inside, the corner (100, 100) about 297 away and outside.
    const qreal d = std::hypot(global.x() - centre.x(), global.y() - centre.y());
    return d <= frame.width() * 0.5;
}

bool FloatingPanel::hasSheet() const {
    // The search is recursive, so a dialog parented to a widget deep inside the composer counts
    // too.
    const auto dialogs = findChildren<QDialog*>();
    for (const QDialog* dialog : dialogs)
        if (dialog->isVisible())
            return true;
    return false;
}

bool FloatingPanel::applicationModalOpen() {
    const QWidget* modal = QApplication::activeModalWidget();
    // Qt reports window-modal dialogs here as well, hence the check of the modality.
    return modal && modal->windowModality() == Qt::ApplicationModal;
}

void FloatingPanel::showAsKey() {
    shapeToFace();
    show();
    raise();
    activateWindow();
    if (m_composer)
        m_composer->focusEditor();
    // At 20 ms a tick, the 50th ends the retries after about a second.
    m_activationTries = 50;
    m_activation.start();
}

void FloatingPanel::retryActivation() {
    const bool focused = QGuiApplication::focusWindow() == windowHandle();
    const QWidget* focusWidget = QApplication::focusWidget();
    // Success needs a focused widget inside the panel; focus on the panel itself does not count.
    if (!isVisible() || (focused && focusWidget && isAncestorOf(focusWidget)) || --m_activationTries <= 0) {
        m_activation.stop();
        return;
    }
    if (!focused) {
        activateWindow();
    } else {
        // The window has the focus but no widget of it does: make the widgets follow.
        QApplication::setActiveWindow(this);
    }
    if (m_composer)
        m_composer->focusEditor();
}

void FloatingPanel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        Q_EMIT dismissRequested();
        return;
    }
    QWidget::keyPressEvent(event);
}

void FloatingPanel::mousePressEvent(QMouseEvent* event) {
    // Presses that no control took, on the disc, drag the panel.
    if (event->button() != Qt::LeftButton || !faceContains(event->globalPosition().toPoint())) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Once the system has taken over the move, m_dragOffset stays empty and mouseMoveEvent leaves
    // the position alone.
    if (windowHandle() && windowHandle()->startSystemMove())
        return;
    m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void FloatingPanel::mouseMoveEvent(QMouseEvent* event) {
    if (m_dragOffset)
        move(event->globalPosition().toPoint() - *m_dragOffset);
    QWidget::mouseMoveEvent(event);
}

void FloatingPanel::mouseReleaseEvent(QMouseEvent* event) {
    m_dragOffset.reset();
    QWidget::mouseReleaseEvent(event);
}

void FloatingPanel::resizeEvent(QResizeEvent* event) {
    if (m_composer)
        m_composer->setGeometry(rect());
    shapeToFace();
    QWidget::resizeEvent(event);
}

void FloatingPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    Q_EMIT hidden();
}

void FloatingPanel::shapeToFace() {
    // A compositing manager may have started or stopped since the panel was last shown.
    if (X11Window::blendsTranslucency())
        clearMask();
    else
        setMask(QRegion(rect(), QRegion::Ellipse));
}

#include "moc_floatingpanel.cpp" // in this object: a program takes only the classes it uses
