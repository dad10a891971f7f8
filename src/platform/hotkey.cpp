#include "platform/hotkey.h"

#include "platform/hotkey_portal.h"
#include "platform/hotkey_x11.h"

#include <QGuiApplication>
#include <QKeySequence>

QString HotKey::defaultBinding() {
    return QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_Space))
        .toString(QKeySequence::NativeText);
}

void HotKey::setBinding(const QString& binding) {
    const QString before = this->binding();
    m_binding = binding.trimmed();
    if (this->binding() != before)
        Q_EMIT bindingChanged();
}

std::unique_ptr<HotKey> HotKey::create(QObject* parent) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 && x11->connection())
        return std::make_unique<X11HotKey>(x11->connection(), parent);
    return std::make_unique<PortalHotKey>(parent);
}

#include "moc_hotkey.cpp" // in this object: a program takes only the classes it uses
