/*
 * Builds the settings value from the ini file and the environment, and works out the storage
 * folder from it. One table ties each field to its variable and its ini key, and a single loop
 * applies it. Folder paths that are empty or relative are passed over for one under the home
 * folder.
 */
#include "core/settings.h"

#include "core/files.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {
// The member pointer lets the loop in fromEnvironment fill any field, so a new text setting needs
// only a field and a table row.
struct SettingDef {
    QString OstrelSettings::*field;
    const char* env;
    const char* iniKey;
};

// Every setting once: where it lives and its environment override. The defaults are the struct's.
const SettingDef definitions[] = {
    {&OstrelSettings::serviceURL, "OSTREL_SERVICE_URL", "serviceURL"},
    {&OstrelSettings::publishableKey, "OSTREL_PUBLISHABLE_KEY", "publishableKey"},
    {&OstrelSettings::serviceDomain, "OSTREL_SERVICE_DOMAIN", "serviceDomain"},
    {&OstrelSettings::groupContainer, "OSTREL_GROUP_CONTAINER", "groupContainer"},
    {&OstrelSettings::caFile, "OSTREL_CA_FILE", "caFile"},
    {&OstrelSettings::verifyUIDir, "OSTREL_VERIFY_UI_DIR", "verifyUIDir"},
    {&OstrelSettings::deviceLabel, "OSTREL_DEVICE_LABEL", "deviceLabel"},
};

QString settingsIn(const QString& configHome) {
    return configHome + QStringLiteral("/Ostrel/settings.ini");
}

bool usableContainer(const QString& container) {
    if (container.isEmpty() || !QDir::isAbsolutePath(container))
        return false;
    const QFileInfo info(container);
    // A path that does not exist yet is accepted, and so is a dangling link, since exists()
    // follows links.
    return !info.exists() || info.isDir();
}

// An absolute $XDG_* folder, else the given one under the home folder.
QString xdgFolder(const char* variable, const QString& underHome) {
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return value;
    return QDir::homePath() + u'/' + underHome;
}
} // namespace

QString OstrelSettings::storageFolder() const {
    QString base = groupContainer;
    // dataHome is checked again because a directly built value may leave it empty.
    if (!usableContainer(base))
        base = QDir::isAbsolutePath(dataHome) ? dataHome : QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(base) + u'/' + OstrelFiles::folderName;
}

QString OstrelSettings::defaultFile() {
    return settingsIn(QDir::homePath() + QStringLiteral("/.config"));
}

OstrelSettings OstrelSettings::fromEnvironment() {
    OstrelSettings read;
    read.settingsFile = settingsIn(xdgFolder("XDG_CONFIG_HOME", QStringLiteral(".config")));
    const QSettings file(read.settingsFile, QSettings::IniFormat);
    const OstrelSettings defaults;
    for (const SettingDef& d : definitions) {
        QString value = file.value(QLatin1StringView(d.iniKey)).toString();
        // A variable that is set but empty still hides the file's value: with deviceLabel=Desk in
        // the file and OSTREL_DEVICE_LABEL empty, the result is "Mac".
        if (qEnvironmentVariableIsSet(d.env))
            value = qEnvironmentVariable(d.env);
        read.*(d.field) = value.isEmpty() ? defaults.*(d.field) : value;
    }
    read.dataHome = xdgFolder("XDG_DATA_HOME", QStringLiteral(".local/share"));
    return read;
}
