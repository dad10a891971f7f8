#pragma once

#include <QString>
#include <exception>

// The one error type that reaches callers: a domain, a code and a one-line description.
// Callers test domain and code (401, 423…) and otherwise show the description.
class OstrelError : public std::exception {
public:
    OstrelError(QString domain, int code, QString description);

    QString domain;
    int code = 0;
    QString description;

    const char* what() const noexcept override { return whatText.constData(); }

    // The service path (status codes, 48 for an oversized upload).
    static inline const QString serviceDomain = QStringLiteral("Ostrel");
    // The service refused this installation's settings (a missing or wrong publishable key): the
    // code is the reply's status, the description the service's message and what to fix.
    static inline const QString configurationDomain = QStringLiteral("OstrelConfiguration");
    // No service is set up, or the settings name another service than the one this device is
    // registered with: the description says which settings to give or how to move.
    static inline const QString setupDomain = QStringLiteral("OstrelSetup");
    enum SetupCode { setupMissing = 1, setupOtherService = 2, setupLabelFixed = 3 };
    // Our file-error domain, keeping the codes other devices' software uses for the same failures.
    static inline const QString fileDomain = QStringLiteral("OstrelFileError");
    enum FileCode {
        fileReadUnknown = 256,  // generic read failure
        fileReadCorrupt = 259,  // data not in the expected format
        fileWriteUnknown = 512, // generic write failure
        validationMissingMandatoryProperty = 1570,
        decodingFailed = 4864, // JSON that does not decode into the expected record
    };

    static OstrelError file(FileCode code, const QString& detail = {});
    static OstrelError decoding(const QString& detail);
    // From errno, with the path it concerns.
    static OstrelError posix(int err, const QString& path);

private:
    QByteArray whatText;
};
