#pragma once

#include <QString>
#include <QUrl>

// The widget's configuration: one small static tile, fed by the timeline provider.
namespace OstrelWidget {
inline const QString kind = QStringLiteral("OstrelSmall");
inline const QString displayName = QStringLiteral("Ostrel");
inline const QString description = QStringLiteral("Quick access to your shared inbox.");
// A click anywhere on the tile opens this, which the application answers with its composer.
inline QUrl url() {
    return QUrl(QStringLiteral("ostrel://compose"));
}
} // namespace OstrelWidget
