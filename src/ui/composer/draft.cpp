/*
 * Turns an unsent draft into a JSON object and back. Writing takes text as it is and the byte
 * members as Base64, leaving out members that are not set; reading accepts the whole object or
 * nothing, so one bad member rejects the draft.
 */
#include "ui/composer/draft.h"

#include "core/historystore.h"
#include "core/json.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace {
// An optional Base64 member: absent (or null) is fine, anything else must be a Base64 string.
bool readBytes(const QJsonObject& object, const QString& key, std::optional<QByteArray>& out) {
    // A missing member returns true and leaves out unset, which keeps "not there" apart from
    // "there but unreadable".
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isString())
        return false;
    const QByteArray text = value.toString().toLatin1();
    out = OstrelJson::fromBase64(std::string_view(text.constData(), size_t(text.size())));
    return out.has_value();
}
} // namespace

QByteArray ComposerDraft::toJson() const {
    return toJson(image ? encodedImage(*image) : QByteArray());
}

QByteArray ComposerDraft::encodedImage(const QByteArray& image) {
    // Base64 makes 4 characters of 3 bytes, so 300 bytes give a size of 400 + 16.
    JsonWriter w(image.size() * 4 / 3 + 16);
    w.base64(image);
    return w.take();
}

// imageValue goes in unchanged, so it must be a complete JSON value made from the current image.
// It is written only when image is set.
QByteArray ComposerDraft::toJson(const QByteArray& imageValue) const {
    JsonWriter w(text.size() * 2 + (rich ? rich->size() * 4 / 3 : 0) + imageValue.size() + 64);
    w.beginObject();
    w.key("text");
    w.string(text);
    if (rich) {
        w.key("rich");
        w.base64(*rich);
    }
    if (image) {
        w.key("image");
        w.raw(imageValue);
    }
    w.endObject();
    return w.take();
}

std::optional<ComposerDraft> ComposerDraft::fromJson(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject object = doc.object();
    const QJsonValue text = object.value(QStringLiteral("text"));
    if (!text.isString())
        return std::nullopt;
    ComposerDraft draft;
    draft.text = text.toString();
    if (!readBytes(object, QStringLiteral("rich"), draft.rich) ||
        !readBytes(object, QStringLiteral("image"), draft.image))
        return std::nullopt;
    return draft;
}

QString ComposerDraft::fileName(bool embedded) {
    return embedded ? HistoryStore::appDraftFile : HistoryStore::quickDraftFile;
}
