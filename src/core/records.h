#pragma once

// The records the hosted service answers with, the identity records stored beside the history,
// and the stored form of the sync switch.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <optional>

// The service endpoint and this installation's credentials; stored as connection.json (0600).
// The token is a secret: never logged, printed or shown.
struct CloudConfiguration {
    QUrl url;
    QString publishableKey;
    QString token;

    QByteArray toJson() const;
    static CloudConfiguration fromJson(QByteArrayView json); // all three keys required
};

struct OstrelManifest {
    struct Entry {
        QUuid id;
        QStringList receivedBy;
    };
    qint64 generation = 0;
    QList<QUuid> deleted;
    QString revision;
    QList<Entry> items;
    std::optional<QUuid> next;
    bool enabled = true;
    // The line's realtime topic (a secret of the line); none from services without push, or when
    // the member is not a non-empty string.
    std::optional<QString> realtimeTopic;

    static OstrelManifest fromJson(QByteArrayView json);
};

struct OstrelDevice {
    QUuid id;
    QString name;
    bool current = false;

    bool operator==(const OstrelDevice&) const = default;
    static QList<OstrelDevice> listFromJson(QByteArrayView json);
};

struct OstrelRegistration {
    QUuid id;
    QString name;
    // A label this device had before a rename, and when it was left (seconds since 2001-01-01 UTC,
    // as items' `created`): what it made under that label until then is still its own.
    struct Former {
        QString name;
        double until = 0;
        bool operator==(const Former&) const = default;
    };
    QList<Former> former; // absent in the service's reply and in files written before renames

    QByteArray toJson() const;
    static OstrelRegistration fromJson(QByteArrayView json);
};

struct OstrelInvite {
    QString code;
    static OstrelInvite fromJson(QByteArrayView json);
};

// The reply of a join or a rename: the label the line gave this device. Services from before
// renames reply to a join without one (none).
struct OstrelNameReply {
    std::optional<QString> name;
    static OstrelNameReply fromJson(QByteArrayView json);
};

// Any valid JSON text; its content is ignored. An empty or non-JSON body does not decode.
struct OstrelOperationResult {
    static OstrelOperationResult fromJson(QByteArrayView json);
};

// The body is never read.
struct EmptyResult {
    static EmptyResult fromJson(QByteArrayView) { return {}; }
};

// A bare JSON true or false.
struct BoolResult {
    bool value = false;
    static BoolResult fromJson(QByteArrayView json);
};

// The local copy of the global sync switch: sync-control.json.
struct OstrelSyncPreference {
    bool enabled = true;
    bool pending = false;

    QByteArray toJson() const;
    static OstrelSyncPreference fromJson(QByteArrayView json); // both keys required
};
