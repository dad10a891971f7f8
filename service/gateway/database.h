// One RPC call against Postgres: its own transaction, under the anonymous role, on a connection that
// belongs to the calling thread.
#pragma once

#include "rpcmapping.h"

#include <QByteArray>
#include <QString>

namespace ostrel::gateway {

struct DatabaseSettings {
    QByteArray conninfo; // libpq connection string or URI
    QString schema = QStringLiteral("public");
    QByteArray role = "anon";
};

// Runs POST /rest/v1/rpc/<name> with the given body and its already decoded top-level keys.
HttpReply callFunction(const DatabaseSettings& settings, const QString& name, const QStringList& keys,
                       const QByteArray& body);

} // namespace ostrel::gateway
