#pragma once

#include "core/inbox.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

class QMimeData;
class QTextDocument;

// The clipboard read once, for the composer's Paste button.
struct ClipboardContent {
    std::optional<QString> text;
    std::shared_ptr<QTextDocument> rich; // null when no rich form could be read
    std::optional<QByteArray> image;     // PNG, normalised

    // Reads the system clipboard (QClipboard::Clipboard).
    static ClipboardContent read();
    // The same from any MIME data (drops, tests).
    static ClipboardContent fromMimeData(const QMimeData* data);
};

namespace Pasteboard {

// MIME types under which rich text is read, best first.
QStringList richTypes();

// One clipboard item with every representation of `content`: the PNG, the flat RTFD, and for
// Linux applications the rich text also as RTF (pictures embedded) and HTML, then the plain text.
QMimeData* mimeData(const PasteboardContent& content);

// Puts `content` on the system clipboard.
void write(const PasteboardContent& content);

// Makes Inbox::copy() write to the system clipboard. The application calls this once at start.
void install();

} // namespace Pasteboard
