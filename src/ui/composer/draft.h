#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// What a composer has not sent yet, kept in its own file of the storage folder so that closing the
// panel or quitting loses nothing: {"text": ..., "rich": Base64 RTFD, "image": Base64 PNG}.
struct ComposerDraft {
    QString text;
    std::optional<QByteArray> rich;
    std::optional<QByteArray> image;

    QByteArray toJson() const;
    // The same, with the image's member value already encoded by encodedImage(): the draft is
    // written on every keystroke, and an attached picture need not be encoded again each time.
    QByteArray toJson(const QByteArray& imageValue) const;
    static QByteArray encodedImage(const QByteArray& image);
    // nullopt for anything that is not such an object: not JSON, no "text" string, a "rich" or
    // "image" that is not Base64. Unknown keys are ignored.
    static std::optional<ComposerDraft> fromJson(const QByteArray& json);

    // The draft file of the panel's composer and of the inbox window's.
    static QString fileName(bool embedded);
};
