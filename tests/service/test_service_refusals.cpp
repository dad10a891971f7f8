// The app's own sync client (core's Inbox over its real transport) against the real service's limits:
// each refusal reaches the user as the service's own words in the error line, and nothing is lost.
#include "core/inbox.h"
#include "testsupport.h"

#include <QCoroTask>
#include <QTest>
#include <libpq-fe.h>

namespace {

// The administration connection (OSTREL_DATABASE_URL), for the limits table. (The service tests'
// own client shares a class name with core's, so it is not used here.)
class Admin {
public:
    Admin() : m_conn(PQconnectdb(qgetenv("OSTREL_DATABASE_URL").constData())) {}
    ~Admin() { PQfinish(m_conn); }
    bool isOpen() const { return PQstatus(m_conn) == CONNECTION_OK; }
    QString error() const { return QString::fromUtf8(PQerrorMessage(m_conn)); }
    // First column of the first row, or nothing on failure.
    std::optional<QString> value(const QByteArray& sql, const QList<QByteArray>& params = {}) {
        QList<const char*> values;
        for (const QByteArray& p : params)
            values << p.constData();
        PGresult* r = PQexecParams(m_conn, sql.constData(), int(values.size()), nullptr, values.constData(),
                                   nullptr, nullptr, 0);
        std::optional<QString> out;
        const ExecStatusType s = PQresultStatus(r);
        if (s == PGRES_TUPLES_OK)
            out = PQntuples(r) > 0 ? QString::fromUtf8(PQgetvalue(r, 0, 0)) : QString();
        else if (s == PGRES_COMMAND_OK)
            out = QString();
        PQclear(r);
        return out;
    }

private:
    PGconn* m_conn;
};

} // namespace

// The device's settings as the service's environment gives them (scripts/service env), over the
// test's own storage folder.
OstrelSettings deviceIn(const TempStorage& storage) {
    OstrelSettings settings = OstrelSettings::fromEnvironment();
    settings.groupContainer = storage.container();
    return settings;
}

// A pass of its own, after the one a save may have started is over.
void sync(Inbox& inbox) {
    QCoro::waitFor(inbox.whenIdle());
    QCoro::waitFor(inbox.syncNow());
    QCoro::waitFor(inbox.whenIdle());
}

class ServiceRefusalsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Admin> db;
    QList<std::pair<QByteArray, QByteArray>> saved;

    void setLimit(const QByteArray& name, qint64 value) {
        QVERIFY2(db->value("update ostrel_private.limits set value = $2::bigint where name = $1",
                           {name, QByteArray::number(value)}),
                 qPrintable(db->error()));
    }

private Q_SLOTS:
    void initTestCase() {
        for (const char* name : {"OSTREL_SERVICE_URL", "OSTREL_PUBLISHABLE_KEY", "OSTREL_DATABASE_URL"}) {
            if (qgetenv(name).isEmpty())
                QFAIL(qPrintable(QStringLiteral("%1 is not set: eval \"$(scripts/service env)\"")
                                     .arg(QString::fromLatin1(name))));
        }
        db = std::make_unique<Admin>();
        QVERIFY2(db->isOpen(), qPrintable(db->error()));
        const QString all =
            db->value("select string_agg(name || '=' || value, ',') from ostrel_private.limits")
                .value_or(QString());
        QVERIFY2(!all.isEmpty(), qPrintable(db->error()));
        for (const QString& pair : all.split(u',')) {
            const qsizetype eq = pair.indexOf(u'=');
            saved.append({pair.left(eq).toUtf8(), pair.mid(eq + 1).toUtf8()});
        }
    }
    void cleanup() {
        for (const auto& [name, value] : saved)
            db->value("update ostrel_private.limits set value = $2::bigint where name = $1", {name, value});
    }

    void fullHistory() {
        setLimit("line_items", 2);
        TempStorage storage;
        Inbox inbox(deviceIn(storage), false);
        QVERIFY(inbox.save(u"one"_qs, {}, {}));
        QVERIFY(inbox.save(u"two"_qs, {}, {}));
        sync(inbox);
        QVERIFY2(!inbox.hasError(), qPrintable(inbox.errorText()));
        QVERIFY(inbox.save(u"three"_qs, {}, {}));
        sync(inbox);
        QVERIFY2(
            inbox.errorText().contains(
                u"The shared history is full (2 items). Delete items or clear the history to share more."_qs),
            qPrintable(inbox.errorText()));
        // Kept here, not marked as shared.
        QCOMPARE(inbox.entries().size(), 3);
        const auto three = std::find_if(inbox.entries().cbegin(), inbox.entries().cend(),
                                        [](const OstrelItem& i) { return i.text == u"three"_qs; });
        QVERIFY(three != inbox.entries().cend());
        QVERIFY(!three->uploaded);
    }

    void tooManyPairingCodes() {
        setLimit("open_invites", 2);
        TempStorage storage;
        Inbox inbox(deviceIn(storage), false);
        for (int i = 0; i < 2; ++i) {
            QCoro::waitFor(inbox.createPairCode());
            QVERIFY2(!inbox.hasError(), qPrintable(inbox.errorText()));
            QCOMPARE(inbox.pairingCode().size(), 10);
        }
        QCoro::waitFor(inbox.createPairCode());
        QCOMPARE(inbox.errorText(),
                 u"This line already has 2 unused pairing codes. Use one of them, or wait five minutes."_qs);
    }

    void tooManyNewDevices() {
        const qint64 recent =
            db->value("select count(*) from ostrel_private.registrations where address = '127.0.0.1'"
                      " and registered_at > now() - interval '1 hour'")
                .value_or(QString())
                .toLongLong();
        setLimit("registrations_address", recent);
        TempStorage storage;
        Inbox inbox(deviceIn(storage), false);
        QVERIFY(inbox.save(u"waiting"_qs, {}, {}));
        sync(inbox);
        QCOMPARE(inbox.errorText(),
                 u"Too many new devices from this network. Wait an hour and try again."_qs);
        QCOMPARE(inbox.entries().size(), 1);
        QVERIFY(!inbox.entries().first().uploaded);
    }
};

QTEST_GUILESS_MAIN(ServiceRefusalsTest)
#include "test_service_refusals.moc"
