/*
 * Fades the panel out and hides it after a stretch without activity. Each tick either reports
 * activity through wake or, past the limit, starts the fade; one animation serves both directions,
 * and m_fading is true only on the way out. The timer stops itself when the panel is not visible,
 * so start must be called again at the next showing.
 */
#include "ui/panel/idlewatch.h"

#include "ui/panel/floatingpanel.h"

#include <QApplication>
#include <QCursor>
#include <QPropertyAnimation>
#include <cmath>

PanelIdleWatch::PanelIdleWatch(FloatingPanel* panel, Clock clock, Pointer pointer, ModalCheck modal,
                               QObject* parent)
    : QObject(parent), m_panel(panel), m_clock(std::move(clock)), m_pointer(std::move(pointer)),
      m_modal(std::move(modal)), m_fade(new QPropertyAnimation(panel, "windowOpacity", this)) {
    if (!m_clock)
        m_clock = [] { return std::chrono::steady_clock::now(); };
    if (!m_pointer)
        m_pointer = [] { return QCursor::pos(); };
    if (!m_modal)
        m_modal = [] { return FloatingPanel::applicationModalOpen(); };
    // Needs the fallback above, since calling an empty std::function throws.
    m_idleSince = m_clock();
    m_timer.setInterval(Tick);
    connect(&m_timer, &QTimer::timeout, this, &PanelIdleWatch::tick);
    connect(m_fade, &QPropertyAnimation::finished, this, &PanelIdleWatch::fadeEnded);
}

void PanelIdleWatch::start() {
    m_idleSince = m_clock();
    m_fading = false;
    m_fade->stop();
    if (m_panel)
        m_panel->setWindowOpacity(1.0);
    m_timer.start();
}

void PanelIdleWatch::wake() {
    m_idleSince = m_clock();
    if (!m_fading || !m_panel)
        return;
    // Cleared before the fade-in starts, or fadeEnded would hide the panel when it finishes.
    m_fading = false;
    m_fade->stop();
    m_fade->setDuration(int(FadeIn.count()));
    // Starting from the present opacity avoids a jump: a fade-out caught at 0.5 climbs from 0.5.
    m_fade->setStartValue(m_panel->windowOpacity());
    m_fade->setEndValue(1.0);
    m_fade->start();
}

void PanelIdleWatch::tick() {
    if (!m_panel || !m_panel->isVisible()) {
        m_timer.stop();
        return;
    }
    const QPointF centre = QRectF(m_panel->frameGeometry()).center();
    const QPoint pointer = m_pointer();
    const qreal d = std::hypot(pointer.x() - centre.x(), pointer.y() - centre.y());
    if (m_modal() || m_panel->hasSheet() || d <= m_panel->frameGeometry().width() * 0.5) {
        wake();
        return;
    }
    // A running fade-out is left alone, as restarting it each tick would keep it from ending.
    if (m_fading)
        return;
    if (m_clock() - m_idleSince >= IdleLimit) {
        m_fading = true;
        m_fade->stop();
        m_fade->setDuration(int(FadeOut.count()));
        m_fade->setStartValue(m_panel->windowOpacity());
        m_fade->setEndValue(0.0);
        m_fade->start();
    }
}

void PanelIdleWatch::fadeEnded() {
    // Also the end of a fade-in; only a fade-out that was not interrupted hides the panel.
    if (!m_fading || !m_panel)
        return;
    m_panel->hide();
    // Restored only after hiding, so the panel does not flash and its next showing is opaque.
    m_panel->setWindowOpacity(1.0);
    m_fading = false;
    Q_EMIT fadedOut();
}

#include "moc_idlewatch.cpp" // in this object: a program takes only the classes it uses
