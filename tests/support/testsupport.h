#pragma once

// Small fixtures shared by the test areas.

#include "files.h"
#include "item.h"
#include "settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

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

inline OstrelItem makeItem(const QString& text, double created,
                           const QString& device = QStringLiteral("Mac")) {
    OstrelItem item;
    item.id = QUuid::createUuid();
    item.text = text;
    item.created = created;
    item.device = device;
    return item;
}
