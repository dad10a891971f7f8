// What the contract tests share: the service from the environment, a client and the database, and
// small steps on them (devices, joins, manifests, uploads, a snapshot of everything stored).

#pragma once

#include "serviceclient.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSslSocket>
#include <QTest>
#include <QThread>
#include <QUuid>
#include <atomic>

inline QString newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

inline QJsonObject item(const QString& id, const QString& text,
                        const QString& device = QStringLiteral("Mac")) {
    return {{u"id"_qs, id},         {u"text"_qs, text},      {u"created"_qs, 787654321.5},
            {u"device"_qs, device}, {u"uploaded"_qs, false}, {u"receivedBy"_qs, QJsonArray{}}};
}

class ContractFixture : public QObject {
protected:
    std::optional<ServiceEnvironment> env;
    std::unique_ptr<ServiceClient> client;
    std::unique_ptr<AdminDatabase> db;

    using Device = ServiceClient::Device;
    Device registerDevice(const QString& name = QStringLiteral("Mac")) {
        return client->registerDevice(name);
    }

    // A second device joins the line of `host` with a fresh code.
    Device joinedDevice(const Device& host, const QString& name) {
        Device d = registerDevice(name);
        const QString code = client->call(host.token, u"invite"_qs).object().value(u"code").toString();
        const Reply j = client->call(d.token, u"join"_qs, {{u"code"_qs, code}});
        if (j.status != 200)
            qFatal("join failed: %d %s", j.status, j.body.constData());
        return d;
    }

    QJsonObject manifest(const Device& d, const QJsonObject& data = {}) {
        const Reply r = client->call(d.token, u"ostrel_manifest"_qs, data);
        if (r.status != 200)
            qWarning("manifest: %d %s", r.status, r.body.constData());
        return r.object();
    }

    QStringList ids(const QJsonObject& page) {
        QStringList out;
        for (const QJsonValue& e : page.value(u"items").toArray())
            out << e.toObject().value(u"id").toString();
        return out;
    }

    int put(const Device& d, const QJsonObject& it, qint64 generation = 0) {
        return client->call(d.token, u"ostrel_put"_qs, {{u"p_item"_qs, it}, {u"generation"_qs, generation}})
            .status;
    }

    // Everything the database holds, as one text: a refused call must leave it exactly as it was.
    QString snapshot() {
        return db->value(
            "select concat_ws('|', (select count(*) from ostrel_private.lines),"
            " (select string_agg(id::text || generation || revision || enabled, ',' order by id) from "
            "ostrel_private.lines),"
            " (select count(*) from ostrel_private.devices), (select count(*) from ostrel_private.items),"
            " (select count(*) from ostrel_private.receipts), (select count(*) from "
            "ostrel_private.deleted_items),"
            " (select count(*) from ostrel_private.invites), (select count(*) from "
            "ostrel_private.join_failures),"
            " (select count(*) from ostrel_private.revoked_tokens))");
    }

    // The service the test command started, or a failed test saying why not.
    void connectService() {
        QString problem;
        env = ServiceEnvironment::fromEnvironment(&problem);
        if (!env)
            QFAIL(qPrintable(problem));
        client = std::make_unique<ServiceClient>(*env);
        db = std::make_unique<AdminDatabase>(env->databaseUrl);
        QVERIFY2(db->isOpen(), qPrintable(db->error()));
    }
};
