#pragma once

#include "platform/localline.h"

#include <QStringList>
#include <chrono>
#include <optional>

// Read-only answers for tests that drive the application with real input from another process:
// where a named widget is on the screen and what it shows. Off unless OSTREL_AUTOMATION=1; it
// never acts on the interface, it only reports.
//
// NAME is an object name, or "ANCESTOR/NAME" for the one inside a named ancestor.
//   geometry NAME        "x y width height" of the first visible widget named NAME, in screen coordinates
//   property NAME PROP   the property PROP of that widget (a visible one first), as text (lists joined with
//   "|") texts NAME           the "text" of every visible widget named NAME, one a line rows NAME one JSON
//   object a line per row of the item view named NAME, by role name windows              one line per visible
//   top-level window: objectName, class, geometry
namespace Automation {

bool enabled();
bool handles(const QStringList& arguments);
LocalLine::Reply answer(const QStringList& arguments);
// The pause of the automatic sync loop that OSTREL_AUTOMATION_SYNC_PERIOD_MS asks for (milliseconds,
// at least 500), so that a driven run need not wait half a minute for every pass; nothing when
// automation is off or the value is not such a number.
std::optional<std::chrono::milliseconds> syncPeriod();

} // namespace Automation
