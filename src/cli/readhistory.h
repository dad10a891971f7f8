#pragma once

#include "core/item.h"

#include <QList>

// The history as a reader sees it, without the writer's lock and without writing: inbox.json, the
// items saved but not yet merged into it (pending files), the upload receipts applied, newest first.
// Commands that only read (`list`, `show`, `export`) run this way while another command writes.
namespace CliHistory {
// Throws OstrelError when inbox.json or a pending file cannot be read or decoded.
QList<OstrelItem> read();
} // namespace CliHistory
