// The history file and single items: decoding must never crash, and whatever decodes must encode
// to bytes that decode to the same records. Read from a file with every picture and formatted
// text left in it, the history must equal the decoded one and be written as the same bytes; the
// Base64 check of what is left in the file must agree with the decoder and the writer, and what
// is written from them must be read from the new file as the same.

#include "core/error.h"
#include "core/files.h"
#include "core/historystore.h"
#include "core/item.h"
#include "core/json.h"

#include <QTemporaryDir>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {
const QTemporaryDir& folder() {
    static const QTemporaryDir dir;
    return dir;
}

void checkInFile(const QByteArray& bytes, const QList<OstrelItem>& decoded) {
    const QByteArray name = QFile::encodeName(folder().path() + QStringLiteral("/inbox.json"));
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size())
        std::abort();
    ::close(fd);
    QList<OstrelItem> inFile;
    try {
        const MappedFile file(folder().path(), QStringLiteral("inbox.json"));
        inFile = OstrelItems::fromPaddedJson(file.data(), file.size(), file.capacity(), {}, file.file(), 0);
    } catch (const OstrelError&) {
        std::abort(); // it decoded in memory, so it must decode from the file
    }
    if (inFile != decoded || OstrelItems::toJson(inFile) != OstrelItems::toJson(decoded))
        std::abort();
    for (const OstrelItem& item : inFile)
        if (item.jsonSize() != item.toJson().size())
            std::abort();
    // Written as the history, they are then read from what was written, and still the same.
    try {
        HistoryStore::writeHistory(folder().path(), inFile);
        const QByteArray written = OstrelFiles::read(folder().path(), QStringLiteral("inbox.json"));
        if (written != OstrelItems::toJson(decoded) || inFile != decoded)
            std::abort();
    } catch (const OstrelError&) {
        std::abort();
    }
}

void checkScan(const QByteArray& bytes) {
    const std::string_view view(bytes.constData(), size_t(bytes.size()));
    const auto scan = OstrelJson::scanBase64(view);
    const auto decoded = OstrelJson::fromBase64(view, true);
    if (scan.has_value() != decoded.has_value())
        std::abort();
    if (!scan)
        return;
    JsonWriter w;
    w.base64(*decoded);
    const QByteArray written = w.take();
    if (scan->size != decoded->size() || scan->canonical != (written.mid(1, written.size() - 2) == bytes))
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const QList<OstrelItem> items = OstrelItems::fromJson(bytes);
        if (OstrelItems::fromJson(OstrelItems::toJson(items)) != items)
            std::abort();
        checkInFile(bytes, items);
    } catch (const OstrelError&) {
    }
    try {
        const OstrelItem item = OstrelItem::fromJson(bytes);
        if (!(OstrelItem::fromJson(item.toJson()) == item))
            std::abort();
    } catch (const OstrelError&) {
    }
    checkScan(bytes);
    return 0;
}
