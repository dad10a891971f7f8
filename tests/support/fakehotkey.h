#pragma once

#include "platform/hotkey.h"

// A hot key that registers with the status it is given and is "pressed" by the test.
class FakeHotKey : public HotKey {
    Q_OBJECT

public:
    explicit FakeHotKey(int status = 0, QObject* parent = nullptr) : HotKey(parent), m_status(status) {}
    int registerShortcut() override {
        ++registrations;
        return m_status;
    }
    void press() { Q_EMIT activated(); }
    // The desktop reports the shortcut bound to `keys` (empty: the default).
    void bind(const QString& keys) { setBinding(keys); }
    int registrations = 0;

private:
    int m_status;
};
