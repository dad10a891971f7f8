#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>

// The global hot key Control+Alt+Space. One implementation per desktop: an X11 key grab on the
// root window, or the desktop portal's global shortcuts under Wayland.
class HotKey : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Registers the shortcut. Returns 0 on success, else a non-zero status for the log line (the X
    // error code of a refused grab). Registration is attempted once per object.
    virtual int registerShortcut() = 0;

    // Where the desktop lets it, every press takes the keyboard for this application (see the X11
    // implementation), so that what is typed after the hot key cannot go to another window while the
    // panel is on its way. The application gives it back once the panel is gone.
    virtual void releaseKeyboard() {}

    // The display server's time of the last press (milliseconds, wrapping; 0 where none is known).
    // Key events stamped earlier were typed before it, wherever the queues have put them.
    uint32_t lastPressTime() const { return m_pressTime; }

    // The keys that open the panel as the user reads them: Control+Alt+Space in Qt's native text
    // ("Ctrl+Alt+Space") until the desktop says otherwise (the portal tells what the user bound
    // it to, at binding and whenever it changes). Texts that name the hot key show this.
    QString binding() const { return m_binding.isEmpty() ? defaultBinding() : m_binding; }
    static QString defaultBinding();

    // The implementation for the running desktop.
    static std::unique_ptr<HotKey> create(QObject* parent = nullptr);

Q_SIGNALS:
    // Emitted on the main thread for every press, in order with the key events around it: a receiver
    // that needs to act after those already delivered connects with a queued connection.
    void activated();
    // binding() has changed.
    void bindingChanged();

protected:
    void setLastPressTime(uint32_t time) { m_pressTime = time; }
    // What the desktop reports the shortcut is bound to; empty for the default.
    void setBinding(const QString& binding);

private:
    uint32_t m_pressTime = 0;
    QString m_binding;
};
