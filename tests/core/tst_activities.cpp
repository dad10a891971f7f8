/*
 * Tests the activity list and its store: JSON reading and writing, loading and saving, running
 * commands through a login shell, and what a tap does. Most tests build a store on a storage
 * folder of their own, drive it through setItems, save, refresh or activate, then compare the
 * list, the lit and busy sets, the failure line and the files left behind. Commands are real
 * processes, so a log file in a temporary working folder records what ran and in what order.
 * Working folder and environment belong to the whole process, so small guard objects put them back
 * when a test ends, even on an early return.
 */
#include "core/activities.h"
#include "core/error.h"
#include "core/files.h"
#include "testsupport.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <QTextStream>
#include <qcoro/qcorotask.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {
// The id is left at its default, which is fresh and non-null, so a test can look the activity up
// in busy() and active(). The name matters too: failure lines begin with "Lamp failed. ".
OstrelActivity commandActivity(const QString& start, const QString& stop = {}, const QString& status = {}) {
    OstrelActivity a;
    a.name = u"Lamp"_s;
    a.command = true;
    a.destination = start;
    a.stop = stop;
    a.status = status;
    return a;
}

// Leaves command at its default of false, which makes activate() treat the destination as a URL
// instead of a shell command.
OstrelActivity urlActivity(const QString& destination) {
    OstrelActivity a;
    a.name = u"Docs"_s;
    a.destination = destination;
    return a;
}

// Runs the test's commands in a folder of their own (commands inherit the working folder).
class WorkingFolder {
public:
    // dir is declared before previous, so the new folder exists and the old path is recorded
    // before the switch. On the way out the destructor body runs before the members are destroyed,
    // so the process has left the folder by the time QTemporaryDir deletes it.
    WorkingFolder() : previous(QDir::currentPath()) { QDir::setCurrent(dir.path()); }
    ~WorkingFolder() { QDir::setCurrent(previous); }
    QString path() const { return dir.path(); }
    QString read(const QString& name) const {
        QFile f(dir.filePath(name));
        // A file that cannot be opened reads as an empty string, so a test can poll for a log that
        // no command has written yet.
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    bool has(const QString& name) const { return QFile::exists(dir.filePath(name)); }
    void touch(const QString& name) const {
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }

private:
    QTemporaryDir dir;
    QString previous;
};

// Sets an environment variable (or unsets it with a null value) while it lives.
class EnvironmentVariable {
public:
    // The old state is read in the initialiser list, before the body changes it. Null and empty
    // differ here: QByteArray() unsets the variable, while "" would set it to an empty value. Only
    // the name's pointer is kept, so it must outlive the object; the tests pass literals.
    EnvironmentVariable(const char* name, const QByteArray& value)
        : key(name), had(qEnvironmentVariableIsSet(name)), old(qgetenv(name)) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~EnvironmentVariable() {
        // A variable that was unset before is unset again, not left behind as an empty one.
        if (had)
            qputenv(key, old);
        else
            qunsetenv(key);
    }

private:
    const char* key;
    bool had;
    QByteArray old;
};

// Returns void because QVERIFY leaves with a plain return. A failure here ends only this helper,
// and the calling test carries on, already marked as failed.
void writeExecutable(const QString& path, const QByteArray& script) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(script);
    // Closing flushes the script to disk before it is run. Linux also refuses to execute a file
    // that is still open for writing.
    f.close();
    QVERIFY(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                             QFileDevice::ReadOther | QFileDevice::ExeOther | QFileDevice::ReadGroup |
                             QFileDevice::ExeGroup));
}

// Compared byte for byte when writing, so it fixes the member order, the upper-case id, the
// escaped solidus and the lack of spaces. It also serves as the valid file in the loading and
// saving tests.
const QByteArray sampleFile =
    R"([{"id":"5F3B8C2A-1D4E-4A6B-9C7D-8E9F0A1B2C3D","name":"Build","symbol":"hammer","destination":"make -C \/src","stop":"","status":"","command":true}])";
} // namespace

namespace QTest {
// Lets QCOMPARE print both results when they differ, for example (3, "err"). The output is
// inserted last, so a "%1" inside it is not taken for a placeholder. QTest frees the returned
// string.
template <> char* toString(const OstrelCommandResult& r) {
    return QTest::toString(u"(%1, \"%2\")"_s.arg(r.status).arg(r.output));
}
} // namespace QTest

class TestActivities : public QObject {
    Q_OBJECT
    QTemporaryDir home;

private Q_SLOTS:
    // Commands run through a login shell; the machine user's own profile is not what is tested here.
    void initTestCase() { qputenv("HOME", QFile::encodeName(home.path())); }

    // stop and status are never set here, yet both must appear in the file as empty strings. The
    // id is given in lower case and has to come out in upper case.
    void writesAllSevenMembers() {
        OstrelActivity a;
        a.id = QUuid(u"5f3b8c2a-1d4e-4a6b-9c7d-8e9f0a1b2c3d"_s);
        a.name = u"Build"_s;
        a.symbol = u"hammer"_s;
        a.destination = u"make -C /src"_s;
        a.command = true;
        QCOMPARE(OstrelActivityList::toJson({a}), sampleFile);
        QCOMPARE(OstrelActivityList::fromJson(sampleFile), QList<OstrelActivity>{a});

        // Other tests lean on these defaults: the helpers above set no id, and urlActivity sets no
        // command.
        const OstrelActivity fresh;
        QCOMPARE(fresh.symbol, u"bolt"_s);
        QVERIFY(!fresh.id.isNull());
        QVERIFY(!fresh.command);
        QCOMPARE(OstrelActivityList::toJson({}), QByteArray("[]"));
    }

    void readsStrictly_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<int>("count");
        // The closing brace is left off so that a row can append a member or cut the last value
        // before closing the object.
        const QByteArray ok =
            R"({"id":"5f3b8c2a-1d4e-4a6b-9c7d-8e9f0a1b2c3d","name":"a","symbol":"bolt","destination":"https://x/y","stop":"","status":"","command":false)";
        QTest::newRow("lower-case id, plain solidus") << "[" + ok + "}]" << true << 1;
        QTest::newRow("unknown members are ignored") << "[" + ok + R"(,"colour":"red"})" + "]" << true << 1;
        QTest::newRow("empty array") << QByteArray("[]") << true << 0;
        QTest::newRow("missing command")
            << QByteArray(R"([{"id":"5F3B8C2A-1D4E-4A6B-9C7D-8E9F0A1B2C3D","name":"a","symbol":"bolt",)"
                          R"("destination":"d","stop":"","status":""}])")
            << false << 0;
        // Chopping five characters removes the word false and leaves "command": ready for a value
        // of the wrong type.
        QTest::newRow("command as a string") << "[" + ok.chopped(5) + R"("true"}])" << false << 0;
        // replace() changes the array in place, so it works on a copy and ok stays intact for the
        // rows below.
        QTest::newRow("null name") << "[" + QByteArray(ok).replace(R"("name":"a")", R"("name":null)") + "}]"
                                   << false << 0;
        // Drops only the first hyphen, which leaves an id of 35 characters instead of 36.
        QTest::newRow("bad id") << "[" + QByteArray(ok).replace("5f3b8c2a-", "5f3b8c2a") + "}]" << false << 0;
        QTest::newRow("an object, not a list") << ok + "}" << false << 0;
        QTest::newRow("not JSON") << QByteArray("[{") << false << 0;
        QTest::newRow("empty") << QByteArray() << false << 0;
    }
    void readsStrictly() {
        QFETCH(QByteArray, json);
        QFETCH(bool, readable);
        QFETCH(int, count);
        if (!readable) {
            // One bad entry makes the whole list unreadable; no partial list is returned. The
            // count column plays no part in these rows.
            QVERIFY_THROWS_EXCEPTION(OstrelError, OstrelActivityList::fromJson(json));
            return;
        }
        QCOMPARE(OstrelActivityList::fromJson(json).size(), count);
    }

    // What the store finds at start; a file that does not load is left as it is.
    void loads_data() {
        QTest::addColumn<QByteArray>("file"); // empty: no file
        QTest::addColumn<int>("count");
        QTest::newRow("no file") << QByteArray() << 0;
        QTest::newRow("empty list") << QByteArray("[]") << 0;
        QTest::newRow("one activity") << sampleFile << 1;
        QByteArray eight = "[";
        for (int i = 0; i < 8; ++i) {
            OstrelActivity a;
            a.name = QString::number(i);
            // toJson gives "[{...}]" for a single activity; mid(1) and chopped(1) strip the
            // brackets, and a comma joins the objects. After the eighth, i is 7 and the closing
            // bracket follows instead.
            eight += OstrelActivityList::toJson({a}).mid(1).chopped(1) + (i < 7 ? "," : "]");
        }
        QTest::newRow("more than seven, by hand") << eight << 8;
        // This is well-formed JSON whose object has only an id. It must load as an empty list,
        // just like the bytes in the next row that are not JSON at all.
        QTest::newRow("damaged") << QByteArray(R"([{"id":"5F3B8C2A-1D4E-4A6B-9C7D-8E9F0A1B2C3D"}])") << 0;
        QTest::newRow("not JSON") << QByteArray("\xff\xfe garbage") << 0;
    }
    void loads() {
        QFETCH(QByteArray, file);
        QFETCH(int, count);
        TempStorage storage;
        if (!file.isEmpty())
            storage.put(OstrelActivities::fileName, file);
        OstrelActivities store(storage.folder());
        QCOMPARE(store.items().size(), count);
        // A file that does not load is not reported at start. The failure line appears only when a
        // save has to move that file out of the way.
        QVERIFY(!store.failure());
        QVERIFY(store.active().isEmpty());
        QVERIFY(store.busy().isEmpty());
        QCOMPARE(storage.get(OstrelActivities::fileName), file);
        // An absent file and an empty one have the same contents, so presence is checked
        // separately. Loading must not create the file either.
        QCOMPARE(storage.has(OstrelActivities::fileName), !file.isEmpty());
    }

    void savesAndKeepsTheSymbol() {
        TempStorage storage;
        storage.put(OstrelActivities::fileName, sampleFile);
        OstrelActivities store(storage.folder());
        QSignalSpy changed(&store, &OstrelActivities::itemsChanged);
        // Works on a copy, as an editor would: one entry is changed, one added, and the symbol is
        // not touched, so "hammer" has to survive the round trip.
        QList<OstrelActivity> items = store.items();
        items[0].name = u"Build all"_s;
        OstrelActivity added;
        added.name = u"Home"_s;
        added.destination = u"https://example.org/"_s;
        items << added;
        store.setItems(items);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(storage.get(OstrelActivities::fileName), sampleFile); // setting does not save
        store.save();
        QVERIFY(!store.failure());
        // A second store reads the folder afresh, so the comparison covers what reached the disk
        // and not the first store's memory.
        OstrelActivities reread(storage.folder());
        QCOMPARE(reread.items(), items);
        QCOMPARE(reread.items()[0].symbol, u"hammer"_s);
        QVERIFY(storage.get(OstrelActivities::fileName).contains(R"("stop":"","status":"")"));
    }

    // A file that did not load is kept under another name before the list is saved over it.
    void damagedFileIsSetAsideBeforeSaving() {
        TempStorage storage;
        const QByteArray damaged = R"([{"id":"5F3B8C2A-1D4E-4A6B-9C7D-8E9F0A1B2C3D","name":"Lost"}])";
        storage.put(OstrelActivities::fileName, damaged);
        OstrelActivities store(storage.folder());
        QVERIFY(store.items().isEmpty());
        OstrelActivity a;
        a.name = u"New"_s;
        a.destination = u"https://example.org/"_s;
        store.setItems({a});
        store.save();
        // The middle part of the name is chosen by the store, so only its start and end can be
        // compared. The exact name is then used to find the old bytes.
        const QString kept = store.setAsideFile();
        QVERIFY2(kept.startsWith(u"activities.unreadable-"_s) && kept.endsWith(u".json"_s), qPrintable(kept));
        QCOMPARE(storage.get(kept), damaged);
        QCOMPARE(OstrelActivityList::fromJson(storage.get(OstrelActivities::fileName)), QList{a});
        // The save itself succeeded, as the line above shows; the failure line is used here to
        // tell the user where the old file went.
        QCOMPARE(store.failureText(), u"activities.json could not be read; it was kept as “%1”."_s.arg(kept));

        // Only once: the next save simply writes.
        store.setFailure(std::nullopt);
        // The failure was cleared first, so its absence afterwards proves that this save set
        // nothing aside. The file it replaces is now a readable one.
        store.save();
        QVERIFY(!store.failure());
        QCOMPARE(storage.get(kept), damaged);
    }

    // As root the save runs in a child that has dropped to "nobody": root writes anywhere.
    void saveFailsOnAReadOnlyFolder() {
        TempStorage storage;
        storage.put(OstrelActivities::fileName, sampleFile);
        OstrelActivities store(storage.folder());
        OstrelActivity a;
        a.name = u"New"_s;
        a.destination = u"https://example.org/"_s;
        // Kept for comparison in the child: a failed save must not roll the list back to what is
        // on disk.
        const QList<OstrelActivity> edited = store.items() + QList{a};
        store.setItems(edited);
        const QByteArray container = QFile::encodeName(storage.container());
        const QByteArray folder = QFile::encodeName(storage.folder());
        // The modes let another user pass through the container and read the folder and file, but
        // create nothing in the folder. The save then fails for lack of write permission, not
        // because the path cannot be reached.
        QCOMPARE(::chmod(container.constData(), 0755), 0);
        QCOMPARE(::chmod(folder.constData(), 0555), 0);
        QCOMPARE(::chmod(QFile::encodeName(storage.path(OstrelActivities::fileName)).constData(), 0644), 0);
        // The child cannot report through QTest, whose results live in the parent's memory. It
        // sends the failure text through this pipe and the rest as an exit code: 0 for list kept,
        // 1 for list changed, 3 for failing to drop root, 4 for an incomplete write.
        int pipeFds[2];
        QCOMPARE(::pipe(pipeFds), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            ::close(pipeFds[0]);
            // The group goes first, because once the user id has been dropped the process may no
            // longer change its group.
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
                _exit(3);
            store.save();
            const QByteArray text = store.failureText().toUtf8();
            const bool listKept = store.items() == edited;
            if (::write(pipeFds[1], text.constData(), size_t(text.size())) != text.size())
                _exit(4);
            // _exit skips destructors, so the child's copies of the storage objects do not clean
            // up files the parent still needs.
            _exit(listKept ? 0 : 1);
        }
        ::close(pipeFds[1]);
        QByteArray reported;
        char buffer[512];
        // Ends when read returns 0, which needs every write end closed; that is why the parent
        // closed its own copy first. Reading comes before waitpid so that the child cannot block
        // on a full pipe while the parent waits for it.
        for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
            reported.append(buffer, n);
        ::close(pipeFds[0]);
        int status = 0;
        QCOMPARE(waitpid(pid, &status, 0), pid);
        ::chmod(folder.constData(), 0700);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0); // the in-memory list stayed as edited
        QCOMPARE(QString::fromUtf8(reported), u"Could not save activities: Permission denied: "_s +
                                                  storage.path(OstrelActivities::fileName));
        QCOMPARE(storage.get(OstrelActivities::fileName), sampleFile);
    }

    void saveFailsWhereNoFolderCanBeMade() {
        UncreatableStorage storage;
        OstrelActivities store(storage.folder());
        store.setItems({commandActivity(u"true"_s)});
        store.save();
        // Only the start is compared, since the reason that follows depends on how the folder is
        // made uncreatable.
        QVERIFY(store.failureText().startsWith(u"Could not save activities: "_s));
        QCOMPARE(store.items().size(), 1);
    }

    void keepsTheTailOfTheOutput_data() {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QString>("text");
        const QByteArray euro = "\xe2\x82\xac";
        QTest::newRow("short, untrimmed") << QByteArray("  ok \n") << u"  ok \n"_s;
        QTest::newRow("exactly the tail") << QByteArray(4000, 'x') << QString(4000, u'x');
        QTest::newRow("longer: the last bytes")
            << QByteArray(100, 'a') + QByteArray(4000, 'b') << QString(4000, u'b');
        // Three bytes of euro sign and 3998 of x make 4001, so the cut falls after the first byte
        // of the sign. Its two leftover bytes are each decoded to U+FFFD, giving 4000 characters
        // in all.
        QTest::newRow("character cut at the front")
            << euro + QByteArray(3998, 'x') << u"\uFFFD\uFFFD"_s + QString(3998, u'x');
        // One x fewer makes exactly 4000 bytes, so nothing is cut and the sign survives as one
        // character.
        QTest::newRow("whole character at the front")
            << euro + QByteArray(3997, 'x') << u"€"_s + QString(3997, u'x');
        // The literal is split because a hex escape takes every hex digit after it, and b is one.
        QTest::newRow("invalid byte inside") << QByteArray("a\xff"
                                                           "b")
                                             << u"a\uFFFDb"_s;
    }
    // The limit counts bytes and is applied before decoding, so the text may have fewer than 4000
    // characters.
    void keepsTheTailOfTheOutput() {
        QFETCH(QByteArray, output);
        QFETCH(QString, text);
        QCOMPARE(OstrelActivities::outputText(output), text);
    }

    void buildsTheEnvironment_data() {
        QTest::addColumn<QString>("inherited"); // "-" for no PATH
        QTest::addColumn<QString>("path");
        QTest::newRow("inherited PATH") << u"/usr/bin:/bin:/home/me/bin"_s
                                        << u"/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/home/me/bin"_s;
        QTest::newRow("no PATH") << u"-"_s << u"/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin"_s;
        // An empty PATH gets the same default folders as a missing one. Appending it as it stands
        // would leave a trailing colon, which shells read as the current folder.
        QTest::newRow("empty PATH") << QString() << u"/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin"_s;
    }
    void buildsTheEnvironment() {
        QFETCH(QString, inherited);
        QFETCH(QString, path);
        QProcessEnvironment env;
        env.insert(u"HOME"_s, u"/home/me"_s);
        if (inherited != u"-"_s)
            env.insert(u"PATH"_s, inherited);
        const QProcessEnvironment out = OstrelActivities::environment(env);
        QCOMPARE(out.value(u"PATH"_s), path);
        QCOMPARE(out.value(u"HOME"_s), u"/home/me"_s);
    }

    void choosesTheShell() {
        const QString shell = OstrelActivities::shell();
        if (QFileInfo(u"/bin/zsh"_s).isExecutable())
            QCOMPARE(shell, u"/bin/zsh"_s);
        QVERIFY2(QFileInfo(shell).isExecutable(), qPrintable(shell));
        // For zsh the command is preceded by a piece of script that carries the path, because a
        // login profile may rebuild PATH after the environment has been set.
        const QStringList zsh = OstrelActivities::shellArguments(u"/bin/zsh"_s, u"echo hi"_s, u"/a:/b'c"_s);
        QCOMPARE(zsh.size(), 2);
        QCOMPARE(zsh[0], u"-lc"_s);
        QVERIFY(zsh[1].endsWith(u"; echo hi"_s));
        // The path is in single quotes, where an apostrophe cannot be escaped. It is written by
        // closing the quote, adding \' and opening it again, so /b'c becomes /b'\''c.
        QVERIFY(zsh[1].contains(uR"('/a:/b'\''c')"_s));
        // A shell of another family gets the command alone.
        QCOMPARE(OstrelActivities::shellArguments(u"/usr/bin/fish"_s, u"echo hi"_s, u"/a"_s),
                 (QStringList{u"-lc"_s, u"echo hi"_s}));
    }

    // Real commands through the real login shell.
    void runsCommands_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("output");
        // The backslashes are doubled for C++, so the shell's printf receives \n and turns it into
        // a newline. Leading spaces and both newlines must come through untrimmed.
        QTest::newRow("output kept as is") << u"printf '  hi\\n\\n'"_s << 0 << u"  hi\n\n"_s;
        // The lines come back in the order written only if both streams share one channel; read
        // separately, "err" could land before or after the other two.
        QTest::newRow("error merged in order")
            << u"echo out; echo err >&2; echo out2; exit 3"_s << 3 << u"out\nerr\nout2\n"_s;
        QTest::newRow("error output with success") << u"echo warn >&2"_s << 0 << u"warn\n"_s;
        // 127 is the shell's own status for an unknown command. The asterisks ask for a substring
        // match, because shells word the rest of the message differently.
        QTest::newRow("not found") << u"ostrel-no-such-program-here"_s << 127 << u"*not found*"_s;
        // zsh (the shell taken when installed) ends a script it cannot parse with 1, sh and bash with 2.
        const bool zsh = OstrelActivities::shell().endsWith(u"/zsh"_s);
        QTest::newRow("shell syntax error")
            << u"if then"_s << (zsh ? 1 : 2) << (zsh ? u"*parse error*"_s : u"*syntax error*"_s);
        QTest::newRow("UTF-8 text") << u"printf 'Grüße €'"_s << 0 << u"Grüße €"_s;
        // 100 000 bytes, then a euro sign whose first byte falls just before the last 4000 bytes.
        QTest::newRow("long output, character cut")
            << u"head -c 100000 /dev/zero | tr '\\0' a; printf '\\342\\202\\254'; "
               "head -c 3998 /dev/zero | tr '\\0' b; exit 1"_s
            << 1 << u"\uFFFD\uFFFD"_s + QString(3998, u'b');
    }
    void runsCommands() {
        QFETCH(QString, command);
        QFETCH(int, status);
        QFETCH(QString, output);
        // run() is a coroutine; waitFor spins the event loop until the process has finished and
        // then hands over its result.
        const OstrelCommandResult result = QCoro::waitFor(OstrelActivities::run(command));
        QCOMPARE(result.status, status);
        // For "*not found*", mid(1) and chopped(1) strip the asterisks and leave "not found" to
        // search for.
        if (output.startsWith(u'*'))
            QVERIFY2(result.output.contains(output.mid(1).chopped(1)), qPrintable(result.output));
        else
            QCOMPARE(result.output, output);
    }

    void launchFailureIsMinusOne() {
        const OstrelCommandResult result = QCoro::waitFor(OstrelActivities::runProgram(
            u"/nonexistent/shell"_s, {u"-lc"_s, u"true"_s}, QProcessEnvironment::systemEnvironment()));
        // A shell that could not be started has no exit status, so -1 keeps this apart from codes
        // a command can return, such as 127. The output still has to hold some text to show.
        QCOMPARE(result.status, -1);
        QVERIFY(!result.output.isEmpty());
    }

    // The prefix reaches the command even when a login profile rebuilds PATH, and programs in the
    // inherited PATH and under the prefix are found.
    void commandsSeeThePathPrefix() {
        QTemporaryDir bin;
        writeExecutable(bin.filePath(u"ostrel-inherited-probe"_s), "#!/bin/sh\necho inherited\n");
        {
            // The block limits how long the changed PATH lasts; it is restored before the next
            // case sets its own.
            EnvironmentVariable path("PATH", QFile::encodeName(bin.path()) + ":/usr/bin:/bin");
            const OstrelCommandResult seen = QCoro::waitFor(OstrelActivities::run(u"printf %s \"$PATH\""_s));
            // Only the start is compared, because a profile may add folders of its own at the end.
            QVERIFY2(seen.output.startsWith(u"/opt/homebrew/bin:/usr/local/bin:"_s + bin.path() +
                                            u":/usr/bin:/bin"_s),
                     qPrintable(seen.output));
            const OstrelCommandResult found =
                QCoro::waitFor(OstrelActivities::run(u"ostrel-inherited-probe"_s));
            QCOMPARE(found, (OstrelCommandResult{0, u"inherited\n"_s}));
        }
        {
            // A null value unsets PATH, so the default folders must follow the prefix.
            EnvironmentVariable path("PATH", QByteArray());
            const OstrelCommandResult seen = QCoro::waitFor(OstrelActivities::run(u"printf %s \"$PATH\""_s));
            QVERIFY2(seen.output.startsWith(u"/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin"_s),
                     qPrintable(seen.output));
        }
        // A program under /usr/local/bin, with an application PATH that does not name it.
        const QString probe =
            u"/usr/local/bin/ostrel-prefix-probe-%1"_s.arg(QCoreApplication::applicationPid());
        if (::access("/usr/local/bin", W_OK) != 0)
            QSKIP("/usr/local/bin is not writable here; the prefix itself is checked above");
        writeExecutable(probe, "#!/bin/sh\necho prefixed\n");
        // Removes the probe even when the comparison below returns early, since it lies in a
        // system folder and not in a temporary one. The process id in its name keeps parallel runs
        // apart.
        const auto removeProbe = qScopeGuard([&] { QFile::remove(probe); });
        // This PATH leaves out /usr/local/bin, so the probe can be found only through the prefix.
        EnvironmentVariable path("PATH", QFile::encodeName(bin.path()) + ":/usr/bin:/bin");
        const OstrelCommandResult found = QCoro::waitFor(OstrelActivities::run(QFileInfo(probe).fileName()));
        QCOMPARE(found, (OstrelCommandResult{0, u"prefixed\n"_s}));
    }

    // Taps in a row on one command activity: what ran, whether it is lit after each tap, and the
    // failure line at the end.
    void activatesCommands_data() {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("stop");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("litAfterTaps"); // one 0/1 per tap
        QTest::addColumn<QString>("log");
        QTest::addColumn<QString>("failure");
        // With neither a stop nor a status command there is nothing to turn off, so the activity
        // never lights and each tap starts it again.
        QTest::newRow("start only") << u"echo start >> log"_s << QString() << QString() << u"00"_s
                                    << u"start\nstart\n"_s << QString();
        // Without a status command the store remembers the last success: the first tap starts and
        // lights it, the second stops it, the third starts it again.
        QTest::newRow("start and stop, remembered")
            << u"echo start >> log"_s << u"echo stop >> log"_s << QString() << u"101"_s
            << u"start\nstop\nstart\n"_s << QString();
        // The file "on" stands for the real state. The status command exits with 0 while it
        // exists, so the second tap finds it, runs stop and leaves the activity dark.
        QTest::newRow("status decides")
            << u"echo start >> log; touch on"_s << u"echo stop >> log; rm on"_s << u"test -e on"_s << u"101"_s
            << u"start\nstop\nstart\n"_s << QString();
        // The status lights the activity, but with no stop command a tap on a lit one runs start
        // again.
        QTest::newRow("status without stop")
            << u"echo start >> log; touch on"_s << QString() << u"test -e on"_s << u"11"_s
            << u"start\nstart\n"_s << QString();
        QTest::newRow("failing start stays dark")
            << u"echo start >> log; echo broken; exit 2"_s << u"echo stop >> log"_s << QString() << u"00"_s
            << u"start\nstart\n"_s << u"Lamp failed. broken\n"_s;
        // The second tap runs stop, which exits with 1, so the activity is taken to be still
        // running and stays lit.
        QTest::newRow("failing stop stays lit")
            << u"echo start >> log"_s << u"echo stop >> log; echo stuck >&2; exit 1"_s << QString() << u"11"_s
            << u"start\nstop\n"_s << u"Lamp failed. stuck\n"_s;
        // Success is judged by the exit status alone; text on the error stream sets no failure
        // line.
        QTest::newRow("error output with success") << u"echo start >> log; echo noise >&2"_s << QString()
                                                   << QString() << u"0"_s << u"start\n"_s << QString();
        QTest::newRow("long failing output keeps the tail")
            << u"echo start >> log; head -c 5000 /dev/zero | tr '\\0' x; exit 1"_s << QString() << QString()
            << u"0"_s << u"start\n"_s << u"Lamp failed. "_s + QString(4000, u'x');
    }
    void activatesCommands() {
        QFETCH(QString, start);
        QFETCH(QString, stop);
        QFETCH(QString, status);
        QFETCH(QString, litAfterTaps);
        QFETCH(QString, log);
        QFETCH(QString, failure);
        TempStorage storage;
        WorkingFolder work;
        OstrelActivities store(storage.folder());
        const OstrelActivity a = commandActivity(start, stop, status);
        store.setItems({a});
        for (qsizetype tap = 0; tap < litAfterTaps.size(); ++tap) {
            // A new spy for each tap, so the two signals counted below are one for becoming busy
            // and one for becoming idle.
            QSignalSpy busy(&store, &OstrelActivities::busyChanged);
            // The coroutine runs up to its first wait before activate returns, so the busy mark
            // can be checked while the command is still pending.
            QCoro::Task<void> running = store.activate(a);
            QVERIFY(store.busy().contains(a.id)); // dimmed before anything ran
            QCoro::waitFor(std::move(running));
            QVERIFY(store.busy().isEmpty());
            QCOMPARE(busy.size(), 2);
            QCOMPARE(store.active().contains(a.id), litAfterTaps[tap] == u'1');
        }
        QCOMPARE(work.read(u"log"_s), log);
        QCOMPARE(store.failureText(), failure);
    }

    // With a status command, what happened outside decides what a tap means.
    void statusSeesOutsideChanges() {
        TempStorage storage;
        WorkingFolder work;
        OstrelActivities store(storage.folder());
        const OstrelActivity a = commandActivity(u"touch on"_s, u"rm on"_s, u"test -e on"_s);
        // An activity without a status command sits beside the other, to show that a refresh does
        // not light it.
        OstrelActivity plain = commandActivity(u"true"_s);
        store.setItems({a, plain});
        QCoro::waitFor(store.refresh());
        QVERIFY(store.active().isEmpty());
        work.touch(u"on"_s); // started by hand
        QCoro::waitFor(store.refresh());
        QCOMPARE(store.active(), QSet{a.id});
        // The store never started this activity itself, yet the tap runs "rm on", because the
        // status command found the file.
        QCoro::waitFor(store.activate(a)); // so the tap stops it
        QVERIFY(!work.has(u"on"_s));
        QVERIFY(store.active().isEmpty());
    }

    // A running activity ignores taps, the refresh leaves it alone, and its result still lands
    // after it was removed from the list.
    void busyActivityIgnoresTaps() {
        TempStorage storage;
        WorkingFolder work;
        OstrelActivities store(storage.folder());
        // The command loops until the file "go" appears, so the test decides when it ends. The
        // status command logs each probe and fails, which makes the first tap a start.
        const OstrelActivity slow =
            commandActivity(u"echo ran >> log; while [ ! -e go ]; do sleep 0.05; done; echo late; exit 4"_s,
                            QString(), u"echo probed >> log; exit 1"_s);
        store.setItems({slow});
        QCoro::Task<void> first = store.activate(slow);
        // The commands are separate processes, so the log is polled, with the event loop running,
        // until the probe and then the start have written their lines.
        QTRY_COMPARE_WITH_TIMEOUT(work.read(u"log"_s), u"probed\nran\n"_s, 20000);
        QCoro::Task<void> second = store.activate(slow);
        // A tap on a busy activity finishes at once without waiting for anything, and the log
        // check below shows that it ran nothing.
        QVERIFY(second.isReady());
        QCoro::waitFor(store.refresh()); // skips the busy one
        QCOMPARE(work.read(u"log"_s), u"probed\nran\n"_s);
        store.setItems({});
        work.touch(u"go"_s);
        QCoro::waitFor(std::move(first));
        QVERIFY(store.busy().isEmpty());
        QCOMPARE(store.failureText(), u"Lamp failed. late\n"_s);
        // Still a single "probed": the status command is not run again after a start that failed.
        QCOMPARE(work.read(u"log"_s), u"probed\nran\n"_s);
    }

    void opensUrls_data() {
        QTest::addColumn<QString>("destination");
        QTest::addColumn<bool>("desktopOpens"); // whether the given opener succeeds
        QTest::addColumn<int>("opened");
        QTest::addColumn<QString>("failure");
        QTest::newRow("opened on every tap") << u"https://example.org/a?b=c"_s << true << 2 << u"earlier"_s;
        QTest::newRow("shortcut URL") << u"shortcuts://run-shortcut?name=Lamp"_s << true << 2 << u"earlier"_s;
        // A space is not allowed in a host name, so QUrl rejects the address and the opener is
        // never called.
        QTest::newRow("does not parse")
            << u"https://exa mple.org/"_s << true << 0 << u"Check the activity destination."_s;
        QTest::newRow("empty") << QString() << true << 0 << u"Check the activity destination."_s;
        // The address parses, so the opener is called on both taps; its false result is what sets
        // the failure.
        QTest::newRow("desktop refuses") << u"nohandler:thing"_s << false << 2 << u"Could not open Docs"_s;
        QTest::newRow("no opener given")
            << u"https://example.org/"_s << true << 0 << u"Could not open Docs"_s;
    }
    void opensUrls() {
        QFETCH(QString, destination);
        QFETCH(bool, desktopOpens);
        QFETCH(int, opened);
        QFETCH(QString, failure);
        TempStorage storage;
        QList<QUrl> urls;
        OstrelActivities store(storage.folder());
        // This row leaves the store without an opener, so even a valid address ends in the "could
        // not open" line. The lambda holds references to locals, of which urls is declared before
        // the store and so outlives it.
        if (QByteArrayView(QTest::currentDataTag()) != "no opener given")
            store.setUrlOpener([&](const QUrl& url) {
                urls << url;
                return desktopOpens;
            });
        store.setFailure(u"earlier"_s); // a success leaves an earlier failure alone
        const OstrelActivity a = urlActivity(destination);
        for (int tap = 0; tap < 2; ++tap) {
            QCoro::Task<void> done = store.activate(a);
            // Opening a URL involves no waiting: the task is complete on return, and the activity
            // is never left marked as busy.
            QVERIFY(done.isReady());
            QVERIFY(store.busy().isEmpty());
        }
        QCOMPARE(urls.size(), opened);
        for (const QUrl& url : urls)
            QCOMPARE(url.toString(), destination);
        QCOMPARE(store.failureText(), failure);
        QVERIFY(store.active().isEmpty());
    }
};

// Supplies a main with a QCoreApplication, which gives the processes and coroutines an event loop
// without needing a display. The moc output is included below because a class with Q_OBJECT is
// defined in this source file.
QTEST_GUILESS_MAIN(TestActivities)
#include "tst_activities.moc"
