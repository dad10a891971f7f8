#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <optional>
#include <utility>

// An RTFD package in memory: the RTF text and the files it refers to by name.
struct RtfdPackage {
    QByteArray rtf;
    QList<std::pair<QString, QByteArray>> attachments;

    const QByteArray* attachment(const QString& name) const;
};

// The one-buffer ("flat") serialisation of an RTFD package that other devices on the line send.
namespace FlatRtfd {

// Deepest folder nesting the reader follows; real packages use two levels.
inline constexpr int maxDepth = 8;

// Writes the minimal form: one folder record holding TXT.rtf and one entry per attachment.
QByteArray write(const RtfdPackage& package);

// Reads every known form defensively. Any inconsistency (a count, length or size that does not fit
// in what remains of the buffer, too deep a nesting, no TXT.rtf) yields nullopt. Bare RTF bytes
// (starting "{\rtf") are accepted as a package without attachments.
std::optional<RtfdPackage> read(QByteArrayView data);

bool looksLikeRtf(QByteArrayView data);

} // namespace FlatRtfd
