#pragma once

#include "ui/widgetface/ostrelsnapshot.h"

#include <QDateTime>
#include <QList>
#include <QString>

// A timeline: the entries to show and when to ask for the next one.
struct OstrelTimeline {
    QList<OstrelSnapshot> entries;
    QDateTime reloadAfter;
};

// Builds the widget's entries from the history file the application writes. It only ever reads:
// never through the application's model (whose loading merges and writes), never under the writer's
// lock, never creating the storage folder.
class Provider {
public:
    // Reads the history of the storage folder `folder`.
    explicit Provider(QString folder) : m_folder(std::move(folder)) {}

    static inline const QString placeholderText = QStringLiteral("Your private line.");
    static inline const QString emptyText = QStringLiteral("Your devices. One inbox.");
    static inline const QString imageText = QStringLiteral("Image received");
    static constexpr int reloadSeconds = 60;

    // Shown before the first timeline; touches no file.
    OstrelSnapshot placeholder() const;
    // The latest item's text and the number of items. A missing, unreadable or undecodable history
    // reads as an empty one; `problem`, when given, receives why it could not be read (empty when
    // it could, or when there is simply no history yet).
    OstrelSnapshot snapshot(QString* problem = nullptr) const;
    // One entry, snapshot(), and a reload 60 seconds after it.
    OstrelTimeline timeline(QString* problem = nullptr) const;

private:
    QString m_folder;
};
