#pragma once

#include <QLoggingCategory>

// The platform layer's log lines (QT_LOGGING_RULES="ostrel.platform.debug=true" shows them all).
Q_DECLARE_LOGGING_CATEGORY(lcPlatform)
