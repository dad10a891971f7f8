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

// What the REST layer hands the database besides the arguments, and how it shapes the reply.
struct CallOptions {
    bool firstOfArray = false;        // the body is an array; its first element holds the arguments
    bool countTotal = false;          // Content-Range carries the number of rows
    QByteArray requestHeaders = "{}"; // request.headers: a JSON object of lower-case names
    QByteArray method = "POST";
    QByteArray path;
};

// Runs POST /rest/v1/rpc/<name> with the given body and its already decoded top-level keys.
HttpReply callFunction(const DatabaseSettings& settings, const QString& name, const QStringList& keys,
                       const QByteArray& body, const CallOptions& options = {});

} // namespace ostrel::gateway
