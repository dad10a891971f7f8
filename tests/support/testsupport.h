#pragma once

// Small fixtures shared by the test areas.

#include "core/files.h"
#include "core/item.h"
#include "core/settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/resource.h>

// A storage folder of its own for one test: points the shared-container setting at a fresh
// temporary folder and restores nothing afterwards (every test makes a new one).
class TempStorage {
public:
    TempStorage() {
        qputenv("OSTREL_GROUP_CONTAINER", dir.path().toUtf8());
        OstrelSettings::reload();
    }
    QString container() const { return dir.path(); }
    QString folder() const { return OstrelFiles::folder(); }
    QString path(const QString& name) const { return OstrelFiles::path(name); }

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
        qputenv("OSTREL_GROUP_CONTAINER", (dir.path() + QStringLiteral("/blocker/inside")).toUtf8());
        OstrelSettings::reload();
    }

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
