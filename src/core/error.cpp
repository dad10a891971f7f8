/*
 * Builds errors as a domain, a code and a finished text, either from a fixed set of file codes or
 * from an errno value.
 */
#include "core/error.h"

#include <cstring>

// `whatText` is declared after `description`, so it is made from the finished text; what() returns
// a pointer into it, valid while the error lives.
OstrelError::OstrelError(QString domain_, int code_, QString description_)
    : domain(std::move(domain_)), code(code_), description(std::move(description_)),
      whatText(description.toUtf8()) {}

OstrelError OstrelError::file(FileCode code, const QString& detail) {
    QString text;
    switch (code) {
    case fileReadUnknown:
        text = QStringLiteral("The file couldn’t be opened.");
        break;
    case fileReadCorrupt:
        text = QStringLiteral("The file couldn’t be opened because it isn’t in the correct format.");
        break;
    case fileWriteUnknown:
        text = QStringLiteral("The file couldn’t be saved.");
        break;
    case validationMissingMandatoryProperty:
        text = QStringLiteral("The operation couldn’t be completed: a mandatory value is missing.");
        break;
    case decodingFailed:
        text = QStringLiteral("The data couldn’t be read because it isn’t in the correct format.");
        break;
    }
    if (!detail.isEmpty())
        text += u' ' + detail;
    return {fileDomain, code, text};
}

OstrelError OstrelError::decoding(const QString& detail) {
    return file(decodingFailed, detail);
}

// `err` is a parameter because cleanup before the throw can change errno. ENOENT with "/a" gives a
// text ending in ": /a".
OstrelError OstrelError::posix(int err, const QString& path) {
    QString text = QString::fromLocal8Bit(std::strerror(err));
    if (!path.isEmpty())
        text += QStringLiteral(": ") + path;
    return {QStringLiteral("POSIX"), err, text};
}
