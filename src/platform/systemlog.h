#pragma once

#include <QString>

// Failures of background machinery (the hot key, the audio path) are not shown to the user: they go
// to the system log (ident "Ostrel") and, as the same line, to standard error through the logging
// category "ostrel.syslog".
void systemLog(const QString& line);
