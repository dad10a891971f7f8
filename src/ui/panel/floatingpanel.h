#pragma once

#include <QPoint>
#include <QTimer>
#include <QWidget>
#include <optional>

class RadialComposer;

// The Quick Send panel: a frameless, translucent, always-on-top tool window, 420 x 420, on every
// workspace, that takes keyboard focus without raising the inbox window. It hosts the round
// composer and never decides to send: it asks for a dismissal ("OstrelDismiss") and the composer
// commits and closes it.
class FloatingPanel : public QWidget {
    Q_OBJECT

public:
    static constexpr int Size = 420;

    explicit FloatingPanel(QWidget* parent = nullptr);

    // Takes `composer` as the panel's content (sized to the panel).
    void setComposer(RadialComposer* composer);
    RadialComposer* composer() const { return m_composer; }

    // True when `global` (screen coordinates) lies on the round face: within half the panel's
    // width of the centre of its frame.
    bool faceContains(QPoint global) const;
    // A window-modal dialog of the panel is open (the panel's "sheet").
    bool hasSheet() const;
    // An application-modal dialog is open. A sheet on another window (the inbox window's) is not
    // one: it blocks only its own window.
    static bool applicationModalOpen();

    // Shows the panel as the key window without raising other windows of the application. Without
    // a compositing manager the window is cut to the round face, which would otherwise stand on a
    // black square.
    void showAsKey();

Q_SIGNALS:
    // "OstrelDismiss": the composer is to commit and close. Escape that no child handled posts it.
    void dismissRequested();
    // The panel went off the screen (sent, dismissed, faded).
    void hidden();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void retryActivation();
    void shapeToFace();

    RadialComposer* m_composer = nullptr;
    // The X server may hand the panel the focus after show() returns, and the widgets may not follow
    // it: the editor's focus is asked again until it holds, for a short while.
    QTimer m_activation;
    int m_activationTries = 0;
    // Drag by hand where the window manager offers no move (or there is none).
    std::optional<QPoint> m_dragOffset;
};
