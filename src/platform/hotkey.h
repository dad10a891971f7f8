#pragma once

#include <QObject>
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

    // The implementation for the running desktop.
    static std::unique_ptr<HotKey> create(QObject* parent = nullptr);

Q_SIGNALS:
    // Emitted on the main thread for every press.
    void activated();
};
