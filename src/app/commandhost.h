#pragma once

#include "core/settings.h"
#include "platform/localline.h"

#include <qcoro/qcorotask.h>

class Inbox;
class OstrelDelegate;
class WidgetCenter;

// Answers the local line: a second launch's arguments go to the delegate; `ostrel` commands run
// here with the same command code, under the lock the application already holds.
class CommandHost {
public:
    // Commands work on the storage folder and the service `settings` name.
    CommandHost(OstrelDelegate& delegate, Inbox* inbox, OstrelSettings settings)
        : m_delegate(delegate), m_inbox(inbox), m_settings(std::move(settings)) {}
    QCoro::Task<LocalLine::Reply> handle(LocalLine::Request request);
    // Running widgets are told after a command that may have written the history (it works on an
    // Inbox of its own, whose writes the application's model does not announce).
    void setWidgets(WidgetCenter* widgets) { m_widgets = widgets; }

private:
    OstrelDelegate& m_delegate;
    Inbox* m_inbox;
    const OstrelSettings m_settings;
    WidgetCenter* m_widgets = nullptr;
};
