#pragma once

#include "core/settings.h"
#include "platform/localline.h"

#include <qcoro/qcorotask.h>

class Inbox;
class OstrelDelegate;

// Answers the local line: a second launch's arguments go to the delegate; `ostrel` commands run
// here with the same command code, under the lock the application already holds.
class CommandHost {
public:
    // Commands work on the storage folder and the service `settings` name.
    CommandHost(OstrelDelegate& delegate, Inbox* inbox, OstrelSettings settings)
        : m_delegate(delegate), m_inbox(inbox), m_settings(std::move(settings)) {}
    QCoro::Task<LocalLine::Reply> handle(LocalLine::Request request);

private:
    OstrelDelegate& m_delegate;
    Inbox* m_inbox;
    const OstrelSettings m_settings;
};
