/*
 * Defines the logging categories, whose shared "ostrel." prefix lets one rule match them together.
 */
#include "core/log.h"

Q_LOGGING_CATEGORY(lcCore, "ostrel.core")
Q_LOGGING_CATEGORY(lcStore, "ostrel.store")
Q_LOGGING_CATEGORY(lcSync, "ostrel.sync")
