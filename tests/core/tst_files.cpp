/*
 * Exercises the file layer on real temporary folders: where storage resolves to, how a write
 * replaces a file, what a failed write leaves behind, and how the folder lock and the cloud
 * envelope's size behave. The failure tests put a known file in place, make the next write fail by
 * a size limit or by permissions, then check the error code, the old bytes and the folder listing;
 * the listing is what would show a stray temporary. Slots ending in _data supply rows that the
 * slot of the same name fetches by column name.
 */
#include "core/error.h"
#include "core/files.h"
#include "core/item.h"
#include "testsupport.h"

#include <QTest>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

class TestFiles : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void resolvesTheFolder_data() {
        QTest::addColumn<QString>("container"); // "<tmp>" stands for a fresh temporary folder
        QTest::addColumn<bool>("usesContainer");
        QTest::newRow("container set") << QStringLiteral("<tmp>") << true;
        QTest::newRow("container not yet created") << QStringLiteral("<tmp>/not/yet") << true;
        QTest::newRow("unset") << QString() << false;
        QTest::newRow("relative path") << QStringLiteral("relative/dir") << false;
        // The path exists, because the test body creates this file, but a regular file cannot hold
        // the storage folder, so the data home is used.
        QTest::newRow("a file, not a folder") << QStringLiteral("<tmp>/file") << false;
    }
    void resolvesTheFolder() {
        QFETCH(QString, container);
        QFETCH(bool, usesContainer);
        QTemporaryDir tmp;
        QTemporaryDir dataHome;
        QFile file(tmp.path() + QStringLiteral("/file"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // Rows are built before the temporary folder exists, so its path goes in here. Rows
        // without the placeholder pass through unchanged.
        container.replace(QStringLiteral("<tmp>"), tmp.path());
        OstrelSettings settings;
        settings.groupContainer = container;
        settings.dataHome = dataHome.path();

        const QString expected =
            (usesContainer ? container : dataHome.path()) + QStringLiteral("/Ostrel Public");
        const QString folder = settings.storageFolder();
        QCOMPARE(folder, expected);
        QVERIFY(!QFileInfo::exists(expected)); // resolving creates nothing

        // The first write creates it (parents included), private to the user.
        OstrelFiles::write(folder, "[]", QStringLiteral("inbox.json"));
        QVERIFY(QFileInfo(expected).isDir());
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(expected).constData(), &st), 0);
        // st_mode also carries the file type; the mask keeps the nine permission bits.
        QCOMPARE(st.st_mode & 0777, 0700u);
        QCOMPARE(OstrelFiles::read(folder, QStringLiteral("inbox.json")), QByteArray("[]"));
        QVERIFY(OstrelFiles::list(folder).contains(QStringLiteral("inbox.json")));
    }

    void replacesAtomically() {
        TempStorage storage;
        OstrelFiles::write(storage.folder(), "old", QStringLiteral("a.json"));
        OstrelFiles::write(storage.folder(), "new", QStringLiteral("a.json"));
        QCOMPARE(storage.get(QStringLiteral("a.json")), QByteArray("new"));
        QCOMPARE(OstrelFiles::list(storage.folder()),
                 QStringList{QStringLiteral("a.json")}); // no temporary left behind
    }

    // A write that runs out of room midway (the file-size limit stands in for a full disk) reports
    // the error and leaves the previous file whole.
    void failedWriteKeepsTheOldFile() {
        TempStorage storage;
        OstrelFiles::write(storage.folder(), "previous content", QStringLiteral("inbox.json"));
        bool threw = false;
        {
            // The limit lies between the old content's 16 bytes and the new 5000, so this write
            // starts and then fails part way. The inner scope lifts the limit before the checks
            // that follow.
            FileSizeLimit limit(1000);
            try {
                OstrelFiles::write(storage.folder(), QByteArray(5000, 'x'), QStringLiteral("inbox.json"));
            } catch (const OstrelError& e) {
                threw = true;
                // EFBIG marks a write beyond the process's file-size limit; a disk that is really
                // full would give ENOSPC.
                QCOMPARE(e.code, EFBIG);
            }
        }
        // Without the flag, a write that returned normally would skip the catch block and its
        // check unnoticed.
        QVERIFY(threw);
        QCOMPARE(storage.get(QStringLiteral("inbox.json")), QByteArray("previous content"));
        QCOMPARE(OstrelFiles::list(storage.folder()), QStringList{QStringLiteral("inbox.json")});
    }

    void failedFolderCreationThrows() {
        UncreatableStorage storage;
        QVERIFY_THROWS_EXCEPTION(OstrelError,
                                 OstrelFiles::write(storage.folder(), "[]", QStringLiteral("inbox.json")));
    }

    // A read-only folder refuses the write and the old file stays. Root writes anywhere, so as root the
    // write runs in a child that has dropped to the unprivileged "nobody".
    void readOnlyFolderKeepsTheOldFile() {
        TempStorage storage;
        OstrelFiles::write(storage.folder(), "previous", QStringLiteral("inbox.json"));
        const QByteArray container = QFile::encodeName(storage.container());
        const QByteArray folder = QFile::encodeName(storage.folder());
        // The child must be able to reach the folder and still be refused there. With a container
        // closed to other users, "permission denied" would come from the path above and prove
        // nothing about the read-only folder.
        QCOMPARE(::chmod(container.constData(), 0755), 0);
        QCOMPARE(::chmod(folder.constData(), 0555), 0);
        QCOMPARE(::chmod(QFile::encodeName(storage.path(QStringLiteral("inbox.json"))).constData(), 0644), 0);
        const pid_t pid = fork();
        // The child leaves only through _exit, so no destructor runs in it and the temporary
        // folder stays for the parent to check. Its status tells the outcomes apart: 0 for EACCES,
        // 1 for a write that succeeded, 2 for another error, 3 when privileges could not be
        // dropped.
        if (pid == 0) {
            // The group goes first: once the user id is no longer root, the process may not change
            // its group.
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
                _exit(3);
            try {
                OstrelFiles::write(storage.folder(), "next", QStringLiteral("inbox.json"));
            } catch (const OstrelError& e) {
                _exit(e.code == EACCES ? 0 : 2);
            }
            _exit(1);
        }
        int status = 0;
        QCOMPARE(waitpid(pid, &status, 0), pid);
        ::chmod(folder.constData(), 0700);
        // A child ended by a signal has no exit status, so this must hold before WEXITSTATUS means
        // anything.
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0); // the write failed with "permission denied"
        QCOMPARE(storage.get(QStringLiteral("inbox.json")), QByteArray("previous"));
        QCOMPARE(OstrelFiles::list(storage.folder()), QStringList{QStringLiteral("inbox.json")});
    }

    void envelopeSize_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("image");
        QTest::newRow("plain") << QStringLiteral("hi") << QByteArray();
        QTest::newRow("every solidus counts twice") << QStringLiteral("a/b/c") << QByteArray();
        // 300 bytes of 0xff become 400 Base64 characters, each a solidus, and so 800 bytes once
        // escaped.
        QTest::newRow("image with solidi") << QString() << QByteArray(300, char(0xff)); // "////" in Base64
    }
    void envelopeSize() {
        QFETCH(QString, text);
        QFETCH(QByteArray, image);
        OstrelItem item = makeItem(text, 784111777.5);
        if (!image.isEmpty())
            item.image = image;
        const QByteArray itemJson = item.toJson();
        // The fixed parts are 12 bytes up to the token, 96 for the token, 11 up to the item and 1
        // for the closing brace: 120 bytes on top of the item's JSON.
        const qint64 expected = QByteArray(R"({"p_token":")").size() + 96 +
                                QByteArray(R"(","p_item":)").size() + itemJson.size() + 1;
        QCOMPARE(OstrelFiles::cloudEnvelopeSize(item), expected);
        // Independent count of the item bytes: each "/" of text and Base64 is written as two bytes.
        const qint64 slashes = text.count(u'/') + (image.isEmpty() ? 0 : image.toBase64().count('/'));
        // Only the length of this hand-written JSON counts, so another id of 36 characters serves
        // as well. The timestamp must match the one given to makeItem, digit for digit.
        const qint64 plainLength =
            QByteArray(R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","text":"")").size() +
            text.toUtf8().size() +
            (image.isEmpty() ? 0 : QByteArray(R"(,"image":"")").size() + image.toBase64().size()) +
            QByteArray(R"(,"created":784111777.5,"device":"Mac","uploaded":false,"receivedBy":[]})").size();
        QCOMPARE(qint64(itemJson.size()), plainLength + slashes);
    }

    void folderLockIsExclusive() {
        TempStorage storage;
        storage.put(QStringLiteral(".inbox.json.Ab12Cd"), "torn"); // left by a writer that died
        storage.put(QStringLiteral(".notes"), "kept");
        // Taking the lock is itself what clears the dead writer's temporary. A leading dot is not
        // enough to be cleared, as .notes shows.
        FolderLock first(storage.folder());
        QVERIFY(!storage.has(QStringLiteral(".inbox.json.Ab12Cd")));
        QVERIFY(storage.has(QStringLiteral(".notes")));
        // flock is per open file: a second lock from this process conflicts just as another process would.
        QVERIFY_THROWS_EXCEPTION(OstrelError, FolderLock(storage.folder()));
    }
};

QTEST_GUILESS_MAIN(TestFiles)
#include "tst_files.moc"
