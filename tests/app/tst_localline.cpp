// The local sockets from outside, with the real programs: another user (setpriv to nobody) is
// refused on each of them and changes nothing; a user who takes the names first gets nothing and
// stops nothing; files named to `send` are read by `ostrel` alone, regular files only; and the
// owner's own requests still work.

#include "core/files.h"
#include "endprocess.h"
#include "platform/localline.h"
#include "testsupport.h"
#include "xserver.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QLocalSocket>
#include <QProcess>
#include <QSettings>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QStringList nobody = {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                            QStringLiteral("--clear-groups")};
// Nobody, able to pass any file permission (as a user who found a way into the folder would be):
// only the sockets' own check of the peer's user stands in the way.
const QStringList nobodyPastPermissions =
    nobody +
    QStringList{QStringLiteral("--inh-caps=+dac_override"), QStringLiteral("--ambient-caps=+dac_override")};

struct Run {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

Run run(const QString& program, const QStringList& args, const QProcessEnvironment& env,
        const QByteArray& input = {}) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return {};
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

Run asNobody(const QStringList& how, const QStringList& command, const QProcessEnvironment& env) {
    return run(QStringLiteral("setpriv"), how + command, env);
}

QByteArray frame(const LocalLine::Request& request) {
    const QByteArray payload = LocalLine::encode(request);
    QByteArray bytes;
    QDataStream(&bytes, QIODevice::WriteOnly) << quint32(payload.size());
    return bytes + payload;
}

LocalLine::Request command(const QStringList& arguments, std::optional<LocalLine::Content> content = {}) {
    return {LocalLine::Request::Command, arguments, QStringLiteral("/"), std::move(content)};
}

mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}
} // namespace

class TestLocalLine : public QObject {
    Q_OBJECT

private:
    // The folder the sockets go in, for the environment the programs get.
    QString socketFolder() const { return runtime->path() + QStringLiteral("/ostrel"); }
    QString socketPath(const char* prefix) const {
        const QByteArray digest =
            QCryptographicHash::hash(storage->folder().toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
        return socketFolder() + u'/' + QLatin1String(prefix) + u'-' + QString::fromLatin1(digest);
    }
    QString linePath() const { return socketPath("line"); }
    QString widgetPath() const { return socketPath("widget"); }

    void startApp(const QStringList& args = {}) {
        app = std::make_unique<QProcess>();
        app->setProcessEnvironment(env);
        app->setProcessChannelMode(QProcess::MergedChannels);
        app->start(QStringLiteral(OSTREL_APP), args);
        QVERIFY(app->waitForStarted(10000));
    }
    void startWidget() {
        widget = std::make_unique<QProcess>();
        widget->setProcessEnvironment(env);
        widget->setProcessChannelMode(QProcess::MergedChannels);
        widget->start(QStringLiteral(OSTREL_WIDGET), {});
        QVERIFY(widget->waitForStarted(10000));
    }
    // What the application logged so far.
    QByteArray appLog() {
        log += app->readAll();
        return log;
    }
    QByteArray history() const { return storage->get(QStringLiteral("inbox.json")); }
    void send(const QString& text) {
        const Run r = run(QStringLiteral(OSTREL_CLI), {QStringLiteral("send"), text}, env);
        QVERIFY2(r.code == 0 || r.code == 1, r.err.constData()); // 1: the service is not there
        QVERIFY2(!r.out.trimmed().isEmpty(), r.err.constData());
    }
    // A squatter: nobody holding `path` (past the folder's permissions), recording what comes.
    QProcess* squat(const QString& path, const QString& record) {
        auto* p = new QProcess(this);
        p->start(QStringLiteral("setpriv"),
                 nobodyPastPermissions +
                     QStringList{QStringLiteral(OSTREL_PEER), QStringLiteral("listen"), path, record});
        p->waitForStarted(10000);
        if (!p->waitForReadyRead(10000) || !p->readAll().startsWith("ready"))
            qWarning() << "the squatter did not start";
        return p;
    }

private Q_SLOTS:
    void init() {
        storage = std::make_unique<TempStorage>();
        runtime = std::make_unique<QTemporaryDir>();
        config = std::make_unique<QTemporaryDir>();
        QVERIFY(QFile::setPermissions(runtime->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                           QFileDevice::ExeOwner));
        env = storage->environment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime->path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config->path());
        env.insert(QStringLiteral("XDG_CACHE_HOME"), config->path() + QStringLiteral("/cache"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // A service nobody answers: items stay saved here.
        env.insert(QStringLiteral("OSTREL_SERVICE_URL"), QStringLiteral("https://127.0.0.1:9"));
        env.insert(QStringLiteral("OSTREL_PUBLISHABLE_KEY"), QStringLiteral("key"));
        log.clear();
    }
    void cleanup() {
        for (auto* p : {app.get(), widget.get()})
            if (p && p->state() != QProcess::NotRunning) {
                endProcess(*p, 5000);
            }
        app.reset();
        widget.reset();
        storage.reset();
    }

    // Nobody reaches neither line; past the folder's permissions each server still refuses it by its
    // user, and whatever it asked for (an export, a planted item, a file only the owner may read,
    // a pairing code) is not done.
    void anotherUserIsRefusedOnEveryLine_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<bool>("widget");
        QFile secret(files.path() + QStringLiteral("/secret.html"));
        QVERIFY(secret.open(QIODevice::WriteOnly));
        secret.write("<p>only the owner may read this</p>");
        secret.close();
        QVERIFY(secret.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QTest::newRow("export") << frame(command({QStringLiteral("export")})) << false;
        QTest::newRow("send planted")
            << frame(command({QStringLiteral("send")}, LocalLine::Content{QStringLiteral("planted"), {}, {}}))
            << false;
        QTest::newRow("send --html FILE")
            << frame(command({QStringLiteral("send"), QStringLiteral("--html"), secret.fileName()})) << false;
        QTest::newRow("pair-code") << frame(command({QStringLiteral("pair-code")})) << false;
        QTest::newRow("open URL")
            << frame({LocalLine::Request::Open, {QStringLiteral("ostrel://compose")}, {}, {}}) << false;
        QTest::newRow("widget reload") << QByteArray("reload\n") << true;
    }
    void anotherUserIsRefusedOnEveryLine() {
        QFETCH(QByteArray, request);
        QFETCH(bool, widget);
        startApp();
        startWidget();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(linePath()) && QFile::exists(widgetPath()), 20000);
        send(QStringLiteral("mine"));
        const QByteArray before = history();
        QVERIFY(before.contains("mine"));
        QFile requestFile(files.path() + QStringLiteral("/request"));
        QVERIFY(requestFile.open(QIODevice::WriteOnly));
        requestFile.write(request);
        requestFile.close();
        QVERIFY(requestFile.setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadOther |
                                           QFileDevice::WriteOwner));
        QVERIFY(QFile::setPermissions(files.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                        QFileDevice::ExeOwner | QFileDevice::ExeOther));
        const QString path = widget ? widgetPath() : linePath();
        QTRY_VERIFY(appLog().contains("handed over: \"send\"")); // the owner's own send, logged
        const qsizetype logged = appLog().size();
        const QStringList connect{QStringLiteral(OSTREL_PEER), QStringLiteral("connect"), path,
                                  requestFile.fileName()};

        // The folder keeps nobody out.
        const Run outside = asNobody(nobody, connect, env);
        QCOMPARE(outside.code, 2);
        QVERIFY2(outside.out.contains("Permission denied"), outside.out.constData());
        // Past it, the server drops the connection without a word.
        const Run inside = asNobody(nobodyPastPermissions, connect, env);
        QVERIFY2(inside.code == 0, inside.out.constData());
        QCOMPARE(inside.out.trimmed(), QByteArray("received 0"));
        if (!widget)
            QTRY_VERIFY(
                appLog().contains("refused a connection on the local line from another user, uid 65534"));
        QTest::qWait(500);
        QCOMPARE(history(), before);
        QVERIFY2(!appLog().mid(logged).contains("handed over"), appLog().mid(logged).constData());
        QVERIFY2(app->state() == QProcess::Running, appLog().constData());
        QVERIFY(widget ? this->widget->state() == QProcess::Running : true);
        if (widget) {
            this->widget->waitForReadyRead(2000);
            QVERIFY2(this->widget->readAll().contains("from another user, uid 65534"),
                     "the widget logs the refusal");
        }
    }

    // The application never opens a file a command names: the owner's own request naming one is
    // refused; the owner's `ostrel` reads it and sends its bytes, which works.
    void theApplicationReadsNoFileForACommand() {
        startApp();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(linePath()), 20000);
        const QString page = files.path() + QStringLiteral("/page.html");
        QFile file(page);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("<p>formatted <b>words</b></p>");
        file.close();
        QLocalSocket socket;
        socket.connectToServer(linePath());
        QVERIFY(socket.waitForConnected(5000));
        socket.write(frame(command({QStringLiteral("send"), QStringLiteral("--html"), page})));
        QTRY_VERIFY_WITH_TIMEOUT(
            socket.state() == QLocalSocket::UnconnectedState || socket.bytesAvailable() > 8, 20000);
        QTRY_VERIFY(socket.state() == QLocalSocket::UnconnectedState || socket.waitForReadyRead(100));
        const QByteArray answer = socket.readAll();
        QVERIFY2(answer.contains("reads no files"), answer.constData());
        QVERIFY(!history().contains("formatted"));

        const Run own =
            run(QStringLiteral(OSTREL_CLI), {QStringLiteral("send"), QStringLiteral("--html"), page}, env);
        QVERIFY2(!own.out.trimmed().isEmpty(), own.err.constData());
        QTRY_VERIFY(history().contains("formatted words"));
        QVERIFY(appLog().contains("running a command handed over: \"send\""));
    }

    // Names taken first by another user: the user's programs start and run on, the command line
    // refuses to talk to the squatter, and nothing typed reaches it.
    void aSquatterGetsNothingAndStopsNothing() {
        QVERIFY(QDir().mkdir(socketFolder()));
        QVERIFY(QFile::setPermissions(socketFolder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                          QFileDevice::ExeOwner));
        const QString record = files.path() + QStringLiteral("/record");
        QVERIFY(QFile::setPermissions(files.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                        QFileDevice::ExeOwner | QFileDevice::WriteOther |
                                                        QFileDevice::ExeOther));
        QProcess* line = squat(linePath(), record);
        QProcess* widgetLine = squat(widgetPath(), record);
        QVERIFY(QFile::exists(linePath()) && QFile::exists(widgetPath()));

        startApp();
        startWidget();
        QTRY_VERIFY_WITH_TIMEOUT(appLog().contains("held by another user (uid 65534)"), 20000);
        QTest::qWait(2000);
        QVERIFY2(app->state() == QProcess::Running, appLog().constData());
        QVERIFY(widget->state() == QProcess::Running);
        QVERIFY(widget->readAll().contains("held by another user (uid 65534)"));

        const Run typed = run(QStringLiteral(OSTREL_CLI), {QStringLiteral("send"), QStringLiteral("-")}, env,
                              "my own words");
        QCOMPARE(typed.code, 1);
        QVERIFY2(typed.err.contains("refusing to talk to the running Ostrel"), typed.err.constData());
        const Run code = run(QStringLiteral(OSTREL_CLI), {QStringLiteral("pair-code")}, env);
        QCOMPARE(code.code, 1);
        QVERIFY(!code.out.contains("FAKE"));
        // A second launch is not handed over either: it says the folder is busy instead of leaving quietly.
        const Run second = run(QStringLiteral(OSTREL_APP), {}, env);
        QCOMPARE(second.code, 1);
        QVERIFY2(second.err.contains("Another Ostrel process"), second.err.constData());
        QVERIFY(!QFile::exists(record) || QFile(record).size() == 0);
        for (QProcess* p : {line, widgetLine}) {
            p->kill();
            p->waitForFinished();
        }
    }

    // A run that was killed leaves its socket files behind: they are ours, so the next run replaces
    // them and answers on them.
    void socketsLeftByAKilledRunAreReplaced() {
        startApp();
        startWidget();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(linePath()) && QFile::exists(widgetPath()), 20000);
        for (QProcess* p : {app.get(), widget.get()}) {
            p->kill();
            p->waitForFinished();
        }
        QVERIFY(QFile::exists(linePath()) && QFile::exists(widgetPath())); // nobody removed them
        log.clear();
        startApp();
        startWidget();
        const auto answers = [](const QString& path) {
            QLocalSocket socket;
            socket.connectToServer(path);
            return socket.waitForConnected(1000);
        };
        QTRY_VERIFY_WITH_TIMEOUT(answers(linePath()) && answers(widgetPath()), 20000);
        send(QStringLiteral("after the kill"));
        QTRY_VERIFY(appLog().contains("handed over: \"send\""));
        QVERIFY(history().contains("after the kill"));
        QVERIFY(app->state() == QProcess::Running && widget->state() == QProcess::Running);
    }

    // Without a runtime folder the sockets go to a folder named after the uid in the shared temp
    // folder, a name anyone can take first: taken by another user, it is refused, the application
    // still starts, and typed text goes nowhere but to this user's own storage folder.
    void aSquattedTempFolderIsRefused() {
        QTemporaryDir shared;
        QVERIFY(::chmod(QFile::encodeName(shared.path()).constData(), 01777) == 0);
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        env.insert(QStringLiteral("TMPDIR"), shared.path());
        const QString taken = shared.path() + QStringLiteral("/ostrel-%1").arg(::geteuid());
        QCOMPARE(asNobody(nobody,
                          {QStringLiteral("mkdir"), QStringLiteral("-m"), QStringLiteral("0777"), taken}, env)
                     .code,
                 0);
        const QString record = shared.path() + QStringLiteral("/record");
        QProcess* line = squat(taken + QStringLiteral("/line-") + linePath().section(u'-', -1), record);

        startApp();
        QTRY_VERIFY_WITH_TIMEOUT(appLog().contains("belongs to another user (uid 65534)"), 20000);
        QTest::qWait(1000);
        QVERIFY2(app->state() == QProcess::Running, appLog().constData());
        const Run typed = run(QStringLiteral(OSTREL_CLI), {QStringLiteral("send"), QStringLiteral("-")}, env,
                              "my own words");
        QVERIFY2(typed.code == 3, typed.err.constData()); // the application holds the folder
        QVERIFY(!QFile::exists(record) || QFile(record).size() == 0);
        line->kill();
        line->waitForFinished();
    }

    // A pipe or a device named as the file to send: refused at once with a clear word, nothing
    // saved, the application untouched; the same as standard input or too large a file.
    void onlyRegularFilesAreSent_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("message");
        const QString fifo = files.path() + QStringLiteral("/fifo");
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        const QString big = files.path() + QStringLiteral("/big.html");
        QFile f(big);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(OstrelLimits::itemContentBytes + 1));
        const QByteArray notRegular = "it is not a regular file";
        QTest::newRow("FIFO") << QStringList{QStringLiteral("--html"), fifo} << notRegular;
        QTest::newRow("/dev/zero") << QStringList{QStringLiteral("--html"), QStringLiteral("/dev/zero")}
                                   << notRegular;
        QTest::newRow("image /dev/zero")
            << QStringList{QStringLiteral("--image"), QStringLiteral("/dev/zero")} << notRegular;
        QTest::newRow("folder") << QStringList{QStringLiteral("--rtf"), files.path()}
                                << QByteArray("it is a folder");
        QTest::newRow("too large") << QStringList{QStringLiteral("--html"), big}
                                   << QByteArray("it holds more than an item may (32,000,000 bytes)");
    }
    void onlyRegularFilesAreSent() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, message);
        startApp();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(linePath()), 20000);
        send(QStringLiteral("before"));
        const QByteArray before = history();
        QElapsedTimer t;
        t.start();
        const Run r = run(QStringLiteral(OSTREL_CLI), QStringList{QStringLiteral("send")} + args, env);
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(message), r.err.constData());
        QCOMPARE(history(), before);
        QVERIFY(app->state() == QProcess::Running);
        send(QStringLiteral("after")); // the application answers as before
        QTRY_VERIFY(history().contains("after"));
    }

    void standardInputIsBoundedToo() {
        QProcess p;
        p.setProcessEnvironment(env);
        p.setStandardInputFile(QStringLiteral("/dev/zero"));
        p.start(QStringLiteral(OSTREL_CLI), {QStringLiteral("send"), QStringLiteral("-")});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 1);
        QVERIFY(
            p.readAllStandardError().contains("cannot read standard input: it holds more than an item may"));
        QVERIFY(history().isEmpty());
    }

    // Requests that never end: a length beyond any item is dropped at once, and connections still
    // sending theirs are few and short-lived; the owner gets through once they are gone.
    void halfSentRequestsAreBounded() {
        startApp();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(linePath()), 20000);
        {
            QLocalSocket oversized;
            oversized.connectToServer(linePath());
            QVERIFY(oversized.waitForConnected(5000));
            QByteArray head;
            QDataStream(&head, QIODevice::WriteOnly) << quint32(LocalLine::MaxRequest + 1);
            oversized.write(head + "x");
            QTRY_COMPARE(oversized.state(), QLocalSocket::UnconnectedState);
            QTRY_VERIFY(appLog().contains("refused an oversized request"));
        }
        std::vector<std::unique_ptr<QLocalSocket>> halfSent;
        for (int i = 0; i < 9; ++i) {
            auto& s = halfSent.emplace_back(std::make_unique<QLocalSocket>());
            s->connectToServer(linePath());
            QVERIFY(s->waitForConnected(5000));
            s->write(QByteArray::fromHex("00001000") + "half");
            s->flush();
            QTest::qWait(50);
        }
        QTRY_VERIFY(appLog().contains("too many requests are still arriving"));
        QTRY_COMPARE(halfSent.back()->state(), QLocalSocket::UnconnectedState);
        QCOMPARE(halfSent.front()->state(), QLocalSocket::ConnectedState);
        // Their deadline passes; the line is free again.
        QTRY_VERIFY_WITH_TIMEOUT(halfSent.front()->state() == QLocalSocket::UnconnectedState, 15000);
        QVERIFY(appLog().contains("did not arrive in time"));
        send(QStringLiteral("through"));
        QTRY_VERIFY(history().contains("through"));
    }

    // An ostrel: URL can come from any web page: it shows the panel, and the activities' status
    // commands do not run for it; the person's own request (`ostrel panel`, as the hot key) runs them.
    void anOstrelUrlRunsNoStatusCommand() {
        const QString ran = files.path() + QStringLiteral("/status-ran");
        QFile::remove(ran);
        storage->put(QStringLiteral("activities.json"),
                     QStringLiteral("[{\"id\":\"5C1B4A52-3C47-4E5B-9F0D-6A0E4E1C2B11\",\"name\":\"Lamp\","
                                    "\"symbol\":\"lightbulb\",\"destination\":\"true\",\"stop\":\"true\","
                                    "\"status\":\"echo ran >> %1; exit 1\",\"command\":true}]")
                         .arg(ran)
                         .toUtf8());
        env.insert(QStringLiteral("OSTREL_AUTOMATION"), QStringLiteral("1"));
        // Past the welcome, the window opens on Quick Send, whose composer shows the strip.
        QDir().mkpath(config->path() + QStringLiteral("/Ostrel"));
        QSettings(config->path() + QStringLiteral("/Ostrel/Ostrel.conf"), QSettings::IniFormat)
            .setValue(QStringLiteral("ostrel.onboarding.seen.v2"), true);
        startApp();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(linePath()), 20000);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime->path())); // for the line from here
        const auto panelShown = [this] {
            const LocalLine::Answer answer = LocalLine::send(
                storage->folder(), command({QStringLiteral("automation"), QStringLiteral("windows")}));
            return answer.reply.out.contains("FloatingPanel");
        };
        // The inbox window opens at launch on Quick Send, its own strip reading the state once.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ran), 20000);
        QTest::qWait(1000);
        QVERIFY(QFile::remove(ran));
        QCOMPARE(run(QStringLiteral(OSTREL_APP), {QStringLiteral("ostrel://compose")}, env).code, 0);
        QTRY_VERIFY(panelShown());
        QTest::qWait(2000);
        QVERIFY2(!QFile::exists(ran), "a status command ran for a URL");
        QCOMPARE(run(QStringLiteral(OSTREL_APP), {QStringLiteral("ostrel://compose")}, env).code, 0);
        QTRY_VERIFY(!panelShown());
        QCOMPARE(run(QStringLiteral(OSTREL_CLI), {QStringLiteral("panel")}, env).code, 0);
        QTRY_VERIFY(panelShown());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ran), 20000);
    }

    // What the programs make is the user's alone: the storage folder, its files, the socket folder
    // and the sockets; --verify-ui's pictures go to a private folder, past a planted link.
    void whatTheProgramsMakeIsPrivate() {
        const QString pictures = socketFolder() + QStringLiteral("/verify-ui");
        QVERIFY(QDir().mkpath(pictures));
        const QString elsewhere = files.path() + QStringLiteral("/elsewhere.png");
        QVERIFY(QFile::link(elsewhere, pictures + QStringLiteral("/panel.png")));
        startApp({QStringLiteral("--verify-ui")});
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pictures + QStringLiteral("/ui-check.txt")), 20000);
        send(QStringLiteral("private"));
        QVERIFY(!QFile::exists(elsewhere));
        QVERIFY(S_ISREG(modeOf(pictures + QStringLiteral("/panel.png"))));
        QCOMPARE(modeOf(socketFolder()) & 07777, mode_t(0700));
        QCOMPARE(modeOf(pictures) & 07777, mode_t(0700));
        QCOMPARE(modeOf(linePath()) & 0077, mode_t(0));
        QCOMPARE(modeOf(storage->folder()) & 07777, mode_t(0700));
        for (const QString& dir : {storage->folder(), pictures})
            for (const QFileInfo& info : QDir(dir).entryInfoList(QDir::Files | QDir::Hidden))
                QVERIFY2((modeOf(info.filePath()) & 07777) == 0600, qPrintable(info.filePath()));
    }

private:
    std::unique_ptr<TempStorage> storage;
    std::unique_ptr<QTemporaryDir> runtime;
    std::unique_ptr<QTemporaryDir> config;
    QTemporaryDir files; // the tests' own files, for every test (the data functions run first)
    QProcessEnvironment env;
    std::unique_ptr<QProcess> app;
    std::unique_ptr<QProcess> widget;
    QByteArray log;
};

int main(int argc, char** argv) {
    XServer x(31);
    if (!x.running()) {
        std::fprintf(stderr, "tst_localline: Xvfb could not be started\n");
        return 1;
    }
    qputenv("DISPLAY", x.display.toUtf8());
    QCoreApplication app(argc, argv);
    TestLocalLine test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_localline.moc"
