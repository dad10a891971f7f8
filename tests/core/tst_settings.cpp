// The one reader of the settings: settings.ini under $XDG_CONFIG_HOME/Ostrel, each value overridden
// by its environment variable, empty values taking the defaults. Everything else is handed the value.

#include "core/inbox.h"
#include "core/settings.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

using namespace Qt::StringLiterals;

namespace {
// Checks how OstrelSettings::fromEnvironment settles each value, then what storageFolder() and
// Inbox make of the result. The reader takes its input from process-wide state, the environment
// and one settings.ini in a temporary config folder, so init() resets both before each test row. A
// test sets that state first, then reads, then compares; others fill an OstrelSettings by hand and
// skip the reader. A variable that a test sets has to be in this list, or its value would leak
// into later rows.
const char* const variables[] = {"OSTREL_SERVICE_URL",     "OSTREL_PUBLISHABLE_KEY", "OSTREL_SERVICE_DOMAIN",
                                 "OSTREL_GROUP_CONTAINER", "OSTREL_CA_FILE",         "OSTREL_VERIFY_UI_DIR",
                                 "OSTREL_DEVICE_LABEL",    "XDG_CONFIG_HOME",        "XDG_DATA_HOME"};

// A setting of the value by its key in settings.ini.
QString field(const OstrelSettings& s, const QString& key) {
    // The names double as the keys that precedence() writes into the file, so their spelling must
    // match settings.ini. The pointers refer into `s` and live only for this call; the caller gets
    // a copy.
    const std::pair<const char*, const QString*> fields[] = {
        {"serviceURL", &s.serviceURL},
        {"publishableKey", &s.publishableKey},
        {"serviceDomain", &s.serviceDomain},
        {"groupContainer", &s.groupContainer},
        {"caFile", &s.caFile},
        {"verifyUIDir", &s.verifyUIDir},
        {"deviceLabel", &s.deviceLabel},
    };
    for (const auto& [name, value] : fields)
        if (key == QLatin1StringView(name))
            return *value;
    // Ends the run at once: a misspelt key in a row must not pass as an empty setting, which
    // several rows expect.
    qFatal("no setting %s", qPrintable(key));
}

// No transport: a pass that got as far as the network would fail the test.
Transport noNetwork() {
    // The lambda captures nothing, so the coroutine stays valid after the lambda itself is gone.
    return [](HttpRequest) -> QCoro::Task<HttpReply> {
        // Called directly because QFAIL contains a plain return, which a coroutine may not have.
        // It only records the failure, so the empty reply below still lets the waiting caller
        // finish.
        QTest::qFail("the network was used", __FILE__, __LINE__);
        co_return HttpReply{};
    };
}
} // namespace

using Value = std::optional<QString>; // nothing: not given there at all

class TestSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs before each data row, not just once per test function, so that a row starts with
    // neither variables nor a file from the one before.
    void init() {
        for (const char* name : variables)
            qunsetenv(name);
        // Must come after the loop, which unsets this variable too. Without it the reader would
        // look at the real user's settings.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        QFile::remove(iniPath());
    }
    void cleanupTestCase() {
        for (const char* name : variables)
            qunsetenv(name);
    }

    // Where each setting comes from: the environment over the file over the default.
    void precedence_data() {
        QTest::addColumn<QString>("key");
        // The values streamed into a row must have exactly the column's type; a bare literal would
        // count as a QString, hence the explicit QByteArray in the rows.
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<Value>("inFile");
        QTest::addColumn<Value>("inEnvironment");
        QTest::addColumn<QString>("expected");
        const Value none;
        // v("") differs from none: it writes a line such as "serviceDomain=" or sets the variable
        // to nothing, while none leaves the source untouched.
        const auto v = [](const char* text) { return Value(QString::fromUtf8(text)); };

        QTest::newRow("domain: the default")
            << u"serviceDomain"_s << QByteArray("OSTREL_SERVICE_DOMAIN") << none << none << u"supabase.co"_s;
        // Unset: the registered label or this computer's name decides (DeviceLabels).
        QTest::newRow("label: none set")
            << u"deviceLabel"_s << QByteArray("OSTREL_DEVICE_LABEL") << none << none << QString();
        QTest::newRow("URL: none built in")
            << u"serviceURL"_s << QByteArray("OSTREL_SERVICE_URL") << none << none << QString();
        QTest::newRow("key: none built in")
            << u"publishableKey"_s << QByteArray("OSTREL_PUBLISHABLE_KEY") << none << none << QString();
        QTest::newRow("URL: the file")
            << u"serviceURL"_s << QByteArray("OSTREL_SERVICE_URL") << v("https://file.example.test") << none
            << u"https://file.example.test"_s;
        QTest::newRow("key: the environment alone")
            << u"publishableKey"_s << QByteArray("OSTREL_PUBLISHABLE_KEY") << none << v("env-key")
            << u"env-key"_s;
        QTest::newRow("label: the environment over the file")
            << u"deviceLabel"_s << QByteArray("OSTREL_DEVICE_LABEL") << v("FromFile") << v("FromEnv")
            << u"FromEnv"_s;
        QTest::newRow("container: the environment over the file")
            << u"groupContainer"_s << QByteArray("OSTREL_GROUP_CONTAINER") << v("/file/shared")
            << v("/env/shared") << u"/env/shared"_s;
        // A variable that is set but empty still hides the file: "/file/ca.pem" is dropped and the
        // result is the empty default.
        QTest::newRow("CA file: set empty in the environment, the file's is not used")
            << u"caFile"_s << QByteArray("OSTREL_CA_FILE") << v("/file/ca.pem") << v("") << QString();
        // The same rule with a default that is not empty: the result is supabase.co, not file.test
        // from the file.
        QTest::newRow("domain: set empty in the environment, the default")
            << u"serviceDomain"_s << QByteArray("OSTREL_SERVICE_DOMAIN") << v("file.test") << v("")
            << u"supabase.co"_s;
        QTest::newRow("domain: empty in the file, the default")
            << u"serviceDomain"_s << QByteArray("OSTREL_SERVICE_DOMAIN") << v("") << none << u"supabase.co"_s;
        QTest::newRow("self-check folder: the file") << u"verifyUIDir"_s << QByteArray("OSTREL_VERIFY_UI_DIR")
                                                     << v("/file/ui") << none << u"/file/ui"_s;
    }
    void precedence() {
        QFETCH(QString, key);
        QFETCH(QByteArray, variable);
        QFETCH(Value, inFile);
        QFETCH(Value, inEnvironment);
        QFETCH(QString, expected);
        // For "label: the environment over the file" this writes "deviceLabel=FromFile" under
        // [General], and the variable then supplies FromEnv.
        if (inFile)
            writeFile("[General]\n" + key.toUtf8() + '=' + inFile->toUtf8() + '\n');
        if (inEnvironment)
            qputenv(variable.constData(), inEnvironment->toUtf8());
        const OstrelSettings read = OstrelSettings::fromEnvironment();
        QCOMPARE(field(read, key), expected);
        // Holds in the rows without a file as well: the path is reported whether or not
        // settings.ini exists.
        QCOMPARE(read.settingsFile, iniPath());
    }

    // A value made by hand (as tests and embedders do) has the defaults the reader gives.
    void handMadeValueHasTheDefaults() {
        // init() has left no file and no variables but the config home, so this holds the bare
        // defaults.
        const OstrelSettings read = OstrelSettings::fromEnvironment();
        const OstrelSettings made;
        for (const char* key : {"serviceURL", "publishableKey", "serviceDomain", "groupContainer", "caFile",
                                "verifyUIDir", "deviceLabel"})
            QCOMPARE(field(made, QString::fromLatin1(key)), field(read, QString::fromLatin1(key)));
        // Compared apart from the loop because the two differ here: a hand-made value names the
        // path under the home folder, while the reader follows the XDG_CONFIG_HOME set by init().
        QCOMPARE(made.settingsFile, QDir::homePath() + u"/.config/Ostrel/settings.ini"_s);
    }

    void settingsFileFollowsTheConfigHome_data() {
        QTest::addColumn<QByteArray>("configHome");
        QTest::addColumn<QString>("file");
        QTest::newRow("absolute") << QByteArray("/etc/xdg-test") << u"/etc/xdg-test/Ostrel/settings.ini"_s;
        QTest::newRow("relative: the default")
            << QByteArray("config") << QDir::homePath() + u"/.config/Ostrel/settings.ini"_s;
        QTest::newRow("empty: the default")
            << QByteArray() << QDir::homePath() + u"/.config/Ostrel/settings.ini"_s;
    }
    void settingsFileFollowsTheConfigHome() {
        QFETCH(QByteArray, configHome);
        QFETCH(QString, file);
        // Replaces the temporary folder set by init(). The empty row leaves the variable set to
        // nothing, not unset.
        qputenv("XDG_CONFIG_HOME", configHome);
        QCOMPARE(OstrelSettings::fromEnvironment().settingsFile, file);
    }

    void storageFolder_data() {
        QTest::addColumn<QByteArray>("container");
        QTest::addColumn<QByteArray>("dataHome");
        QTest::addColumn<QString>("folder");
        const QString home = QDir::homePath();
        // The trailing slash must not be doubled in the result.
        QTest::newRow("container") << QByteArray("/srv/shared/") << QByteArray("/data")
                                   << u"/srv/shared/Ostrel Public"_s;
        QTest::newRow("data home") << QByteArray() << QByteArray("/data") << u"/data/Ostrel Public"_s;
        QTest::newRow("relative container: the data home")
            << QByteArray("shared") << QByteArray("/data") << u"/data/Ostrel Public"_s;
        // Neither path is absolute, so both are passed over: no container is given and "data" is
        // not taken relative to the working folder.
        QTest::newRow("relative data home: the default")
            << QByteArray() << QByteArray("data") << home + u"/.local/share/Ostrel Public"_s;
    }
    void storageFolder() {
        QFETCH(QByteArray, container);
        QFETCH(QByteArray, dataHome);
        QFETCH(QString, folder);
        // In rows without a container the variable stays unset, as init() left it.
        if (!container.isEmpty())
            qputenv("OSTREL_GROUP_CONTAINER", container);
        qputenv("XDG_DATA_HOME", dataHome);
        QCOMPARE(OstrelSettings::fromEnvironment().storageFolder(), folder);
    }

    // A container that is an existing file cannot hold the folder: the data home does.
    void containerThatIsAFile() {
        QTemporaryDir dir;
        QFile file(dir.filePath(u"plain"_s));
        // Opening for writing creates the file; until then the path would name nothing at all.
        QVERIFY(file.open(QIODevice::WriteOnly));
        OstrelSettings s;
        s.groupContainer = file.fileName();
        s.dataHome = dir.path();
        QCOMPARE(s.storageFolder(), dir.path() + u"/Ostrel Public"_s);
    }

    // The setup messages name the settings file the value was read from, not one found elsewhere.
    void setupMessagesNameTheSettingsFile_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("message");
        QTest::newRow("neither")
            << QString() << QString()
            << u"Ostrel is not set up for a service yet: give its URL and publishable key with `ostrel setup "
               "URL KEY`, as serviceURL and publishableKey in /cfg/Ostrel/settings.ini, or as "
               "OSTREL_SERVICE_URL and OSTREL_PUBLISHABLE_KEY in the environment."_s;
        QTest::newRow("no key")
            << u"https://a.supabase.co"_s << QString()
            << u"The publishableKey setting is missing: give it in /cfg/Ostrel/settings.ini, "
               "or as OSTREL_PUBLISHABLE_KEY in the environment."_s;
        QTest::newRow("no URL")
            << QString() << u"key"_s
            << u"The serviceURL setting is missing: give it in /cfg/Ostrel/settings.ini, or as "
               "OSTREL_SERVICE_URL in the environment."_s;
    }
    void setupMessagesNameTheSettingsFile() {
        QFETCH(QString, url);
        QFETCH(QString, key);
        QFETCH(QString, message);
        // A real folder, so that whatever the inbox stores lands here and goes away with the test.
        QTemporaryDir container;
        OstrelSettings s;
        s.groupContainer = container.path();
        // A path unlike both iniPath() and the default, so the message can match only if it was
        // built from this value.
        s.settingsFile = u"/cfg/Ostrel/settings.ini"_s;
        s.serviceURL = url;
        s.publishableKey = key;
        Inbox inbox(s, false, noNetwork());
        // Blocks until the pass has ended, so the error text is final when it is compared.
        QCoro::waitFor(inbox.syncNow());
        QCOMPARE(inbox.errorText(), message);
        // A pass stopped by a missing setting must not leave a connection file behind.
        QVERIFY(!QFile::exists(container.path() + u"/Ostrel Public/connection.json"_s));
    }

private:
    QString iniPath() const { return config.path() + u"/Ostrel/settings.ini"_s; }
    // The file is closed when `f` goes out of scope, so its text is on disk before the caller
    // reads the settings. mkpath also succeeds when the folder is already there from an earlier
    // row.
    void writeFile(const QByteArray& text) {
        QVERIFY(QDir().mkpath(config.path() + u"/Ostrel"_s));
        QFile f(iniPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    }

    // One folder for the whole run, deleted along with the test object.
    QTemporaryDir config;
};

// Without a GUI the test needs no display, yet has the application object whose event handling
// waitFor() relies on.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
