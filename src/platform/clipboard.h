#pragma once

#include "core/inbox.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

class QMimeData;
class QTextDocument;

// The clipboard read once, for the composer's Paste button.
struct ClipboardContent {
    std::optional<QString> text;
    std::shared_ptr<QTextDocument> rich; // null when no rich form could be read (or was left unread)
    std::optional<QByteArray> image;     // PNG, normalised
    // Rich forms of more than `longRichForms` bytes, left unread: reading them takes seconds for
    // megabytes, which RichText::fromMimeData can spend on another thread.
    std::shared_ptr<QMimeData> unreadRich;
    static constexpr qsizetype longRichForms = 64 * 1024;

    // Reads any MIME data: the system clipboard's (SystemClipboard::read), drops, tests.
    static ClipboardContent fromMimeData(const QMimeData* data);
};

namespace Pasteboard {

// One clipboard item with every representation of `content`: the PNG, the flat RTFD, and for
// Linux applications the rich text also as RTF (pictures embedded) and HTML, then the plain text.
QMimeData* mimeData(const PasteboardContent& content);

} // namespace Pasteboard

// The clipboard as the application uses it: one item written with every representation, and the
// current content read once. SystemClipboard is the desktop's clipboard; tests use a fake
// (tests/support/fakeplatform.h). The application connects Inbox::copyRequested to write().
class PlatformClipboard : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void write(const PasteboardContent& content) = 0;
    virtual ClipboardContent read() const = 0;
};

// QClipboard's CLIPBOARD selection: X11 through the xcb plugin, or the Wayland data device.
class SystemClipboard final : public PlatformClipboard {
    Q_OBJECT
public:
    using PlatformClipboard::PlatformClipboard;
    void write(const PasteboardContent& content) override;
    ClipboardContent read() const override;
};
