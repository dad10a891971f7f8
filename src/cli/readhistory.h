#pragma once

#include "cli/commands.h"
#include "core/item.h"

#include <QList>
#include <optional>

// The history as a reader sees it, without the writer's lock and without writing: inbox.json, the
// items saved but not yet merged into it (pending files), the upload receipts applied, newest first.
// Commands that only read (`list`, `show`, `export`) run this way while another command writes.
namespace CliHistory {
// Throws OstrelError when inbox.json or a pending file cannot be read or decoded.
QList<OstrelItem> read(const QString& folder);
// The reading commands' form: the history, or nothing once the reason went to standard error.
std::optional<QList<OstrelItem>> readFor(const CliIo& io);
// The item named by id, unique id prefix or `latest`, or nothing once the reason went to standard error.
std::optional<OstrelItem> readItemFor(const CliIo& io, const QString& idText);
} // namespace CliHistory
