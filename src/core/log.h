#pragma once

#include <QLoggingCategory>

// Log categories of the core: no catch drops an error without a line in one of them.
// QT_LOGGING_RULES="ostrel.*.debug=true" shows everything.
Q_DECLARE_LOGGING_CATEGORY(lcCore)  // ostrel.core: the model, settings
Q_DECLARE_LOGGING_CATEGORY(lcStore) // ostrel.store: the storage folder and its files
Q_DECLARE_LOGGING_CATEGORY(lcSync)  // ostrel.sync: the service, registration, sync passes
