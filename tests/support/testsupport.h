#pragma once

// Small fixtures shared by the test areas.

#include "core/files.h"
#include "core/item.h"
#include "core/settings.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/resource.h>

// A storage folder of its own for one test: settings whose shared container is a fresh temporary
// folder. Tests change the other settings on `settings` before they make an Inbox with it.
class TempStorage {
public:
    TempStorage() {
        settings.groupContainer = dir.path();
        // A fixed label, as the tests of own and other devices' items expect (without one the
        // label would be this computer's name).
        settings.deviceLabel = QStringLiteral("Mac");
        // Programs the test starts (the command line, the widget) inherit the folder; nothing in
        // this process reads it: the code under test is handed `settings`.
        qputenv("OSTREL_GROUP_CONTAINER", QFile::encodeName(dir.path()));
    }
    QString container() const { return dir.path(); }
    QString folder() const { return settings.storageFolder(); }
    // For a program the test starts: this process's environment with the container pointing there.
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("OSTREL_GROUP_CONTAINER"), dir.path());
        return env;
    }
    QString path(const QString& name) const { return OstrelFiles::path(folder(), name); }

    void put(const QString& name, const QByteArray& bytes) const {
        QDir().mkpath(folder());
        QFile f(path(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray get(const QString& name) const {
        QFile f(path(name));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return f.readAll();
    }
    bool has(const QString& name) const { return QFile::exists(path(name)); }
    // A file takes the storage folder's place: every write fails from now on, as when the folder
    // can no longer be made.
    void block() const {
        QDir(folder()).removeRecursively();
        QFile blocker(folder());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }

    OstrelSettings settings;

private:
    QTemporaryDir dir;
};

// A storage folder that cannot be created: the container setting is usable (it does not exist
// yet), but a file stands where one of its parents must go.
class UncreatableStorage {
public:
    UncreatableStorage() {
        QFile blocker(dir.path() + QStringLiteral("/blocker"));
        if (blocker.open(QIODevice::WriteOnly))
            blocker.close();
        settings.groupContainer = dir.path() + QStringLiteral("/blocker/inside");
    }
    QString folder() const { return settings.storageFolder(); }

    OstrelSettings settings;

private:
    QTemporaryDir dir;
};

// Lowers the file-size limit while it lives: writes past it fail with EFBIG, as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old);
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old;
        small.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, previousHandler);
    }

private:
    struct rlimit old {};
    void (*previousHandler)(int) = nullptr;
};

inline OstrelItem makeItem(const QString& text, double created,
                           const QString& device = QStringLiteral("Mac")) {
    OstrelItem item;
    item.id = QUuid::createUuid();
    item.text = text;
    item.created = created;
    item.device = device;
    return item;
}
