#pragma once

#include <QString>

// Tells running widgets to rebuild their timelines from inbox.json. Fire and forget: a widget that
// is not running simply is not told.
namespace WidgetCenter {
QString serverName(); // the widget host's local socket name, per user and storage folder
void reloadAllTimelines();
} // namespace WidgetCenter
