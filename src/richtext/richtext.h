#pragma once

#include "richtext/flatrtfd.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

class QMimeData;
class QTextBlock;
class QTextCursor;
class QTextList;
class QTextDocument;
class QTextImageFormat;

// Formatted text with pictures: QTextDocument in memory, RTF and flat RTFD as bytes.
//
// One error convention for the whole room: nothing here throws. A reader of outside bytes (RTF,
// RTFD, images, MIME data) returns null or nullopt when the bytes do not read, and says why through
// an optional `QString* error` where the caller can show it; writers of our own documents always
// produce bytes.
//
// A picture in a document is one U+FFFC character with a QTextImageFormat whose name is an
// attachment URL (scheme "ostrel-attachment", the path is the attachment's file name) and whose
// image is a resource of the document under that URL.
namespace RichText {

inline constexpr QLatin1StringView flatRtfdMime{"com.apple.flat-rtfd"};

enum class Pictures {
    Attachments, // "\NeXTGraphic name" groups; the bytes go into the RTFD package
    Embedded,    // "\pict\pngblip" hex data inside the RTF, for applications that paste plain RTF
    Omitted,
};

// RTF of the whole document. With Pictures::Attachments the pictures' PNG bytes are appended to
// `attachments` under the names the RTF refers to.
QByteArray toRtf(const QTextDocument& doc, Pictures pictures = Pictures::Embedded,
                 QList<std::pair<QString, QByteArray>>* attachments = nullptr);

// Reads RTF into a new document. `package` resolves "\NeXTGraphic" names; without it such pictures
// are left out. Returns null for input that is not RTF or is malformed beyond reading.
std::unique_ptr<QTextDocument> fromRtf(QByteArrayView rtf, const RtfdPackage* package = nullptr,
                                       QString* error = nullptr);

// The whole document as flat RTFD, and back. fromRtfd also accepts bare RTF; null means "not
// RTFD" and the caller falls back to the plain text.
QByteArray toRtfd(const QTextDocument& doc);
std::unique_ptr<QTextDocument> fromRtfd(QByteArrayView data, QString* error = nullptr);

// HTML for other applications: pictures inline as data: URLs.
QString toHtml(const QTextDocument& doc);

// A picture of imported HTML that the document does not hold, and why.
struct LeftOutPicture {
    QString source; // the <img> element's src
    QString reason;
};
// Reads HTML into a new document whose pictures are its own attachments, as pasted pictures are:
// a picture in a data: URL or in a local file (a file: URL, an absolute path, or a path relative
// to `baseFolder`, the HTML file's folder) is read and embedded; with an empty `baseFolder` (HTML
// from the clipboard) only data: URLs are. Nothing is fetched from the network: such a picture,
// and one that does not read as an image, is left out of the document and named in `leftOut`.
std::unique_ptr<QTextDocument> fromHtml(const QString& html, const QString& baseFolder,
                                        QList<LeftOutPicture>* leftOut = nullptr);

// Every picture character of a document, in the order of the text: its position and format.
QList<std::pair<int, QTextImageFormat>> pictures(const QTextDocument& doc);

// Plain characters of the document (pictures are U+FFFC, as in the attributed string).
QString plainText(const QTextDocument& doc);

// The marker a list item shows: a bullet ("•", "◦", "▪") or its number ("3.", "c.", "iv.").
QString listMarker(const QTextList& list, const QTextBlock& block);

// Same text, same formats run by run and the same pictures. Used to avoid replacing an editor's
// content (and with it the caret and the undo history) by an equal value.
bool sameContent(const QTextDocument& a, const QTextDocument& b);

// A picture: its URL, and inserting it at a cursor as an attachment.
QUrl attachmentUrl(const QString& fileName);
bool isAttachmentUrl(const QUrl& url);
QString uniqueAttachmentName(const QTextDocument& doc, const QString& wanted);
void insertPicture(QTextCursor& cursor, const QImage& image, const QString& fileName);
// The image of a picture character, or a null image when the document does not hold it.
QImage pictureImage(const QTextDocument& doc, const QTextImageFormat& format);
// Inserts the whole of `source` at the cursor, pictures included; a picture whose name is taken by
// another picture in the target gets a new name.
void insertDocument(QTextCursor& cursor, const QTextDocument& source);
// A copy of `source` that holds its own pictures.
std::unique_ptr<QTextDocument> copy(const QTextDocument& source);

// MIME types under which rich text is read, best first: flat RTFD, RTF, HTML.
QStringList richMimeTypes();
// The first of those forms in `data` that reads; null when none does.
std::unique_ptr<QTextDocument> fromMimeData(const QMimeData* data);
// The rich forms `data` offers, copied as bytes: unlike the clipboard's own data, the copy can be
// read on any thread, with fromMimeData. Null when it offers none.
std::unique_ptr<QMimeData> richForms(const QMimeData* data);
// The bytes of the rich forms in `forms`.
qsizetype richFormsSize(const QMimeData& forms);

} // namespace RichText

// Re-encodes any image Qt can read (PNG, JPEG, GIF, TIFF, WebP, BMP...) as PNG; nullopt for
// anything else. No scaling and no metadata: the decoded pixels as one PNG.
std::optional<QByteArray> normalizedImage(QByteArrayView bytes);
QByteArray pngBytes(const QImage& image);
// The first image in MIME data (an image/* type, else Qt's own image) as normalised PNG.
std::optional<QByteArray> imageFromMimeData(const QMimeData* data);

// Links in plain text: web URLs with a scheme and bare "www." domains. `url` is what the link
// opens (a bare domain gets "http://").
struct FoundLink {
    qsizetype start = 0;
    qsizetype length = 0;
    QUrl url;
};
QList<FoundLink> findLinks(const QString& text);

// Plain text with its http and https links made clickable (anchors); other schemes stay plain.
std::unique_ptr<QTextDocument> ostrelLinkedText(const QString& text);

// The document a history card renders: the fonts and colours each run carries, nothing added, so
// that the card's own default font and palette apply to whatever a run does not say (a bold run
// without a size is bold at the body's size); a heading paragraph whose runs carry no size gets
// the size adjustment of its level. Null when the document could not be copied whole (the caller
// shows the plain text).
std::unique_ptr<QTextDocument> ostrelDisplayText(const QTextDocument& doc);
