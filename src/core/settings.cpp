#include "core/settings.h"

#include <QDir>
#include <QSettings>
#include <mutex>

namespace {
struct SettingDef {
    QString OstrelSettings::*field;
    const char* env;
    const char* iniKey;
    const char* fallback;
};

// Every setting once: where it lives, its environment override and its default.
const SettingDef definitions[] = {
    {&OstrelSettings::serviceURL, "OSTREL_SERVICE_URL", "serviceURL", ""},
    {&OstrelSettings::publishableKey, "OSTREL_PUBLISHABLE_KEY", "publishableKey", ""},
    {&OstrelSettings::serviceDomain, "OSTREL_SERVICE_DOMAIN", "serviceDomain", "supabase.co"},
    {&OstrelSettings::groupContainer, "OSTREL_GROUP_CONTAINER", "groupContainer", ""},
    {&OstrelSettings::caFile, "OSTREL_CA_FILE", "caFile", ""},
    {&OstrelSettings::verifyUIDir, "OSTREL_VERIFY_UI_DIR", "verifyUIDir", ""},
    {&OstrelSettings::deviceLabel, "OSTREL_DEVICE_LABEL", "deviceLabel", "Mac"},
};

OstrelSettings& storage() {
    static OstrelSettings s;
    return s;
}
std::once_flag loaded;
} // namespace

QString OstrelSettings::filePath() {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/Ostrel/settings.ini");
}

void OstrelSettings::reload() {
    QSettings file(filePath(), QSettings::IniFormat);
    OstrelSettings fresh;
    for (const SettingDef& d : definitions) {
        QString value = file.value(QLatin1StringView(d.iniKey)).toString();
        if (qEnvironmentVariableIsSet(d.env))
            value = qEnvironmentVariable(d.env);
        if (value.isEmpty())
            value = QString::fromUtf8(d.fallback);
        fresh.*(d.field) = value;
    }
    storage() = fresh;
}

const OstrelSettings& OstrelSettings::current() {
    std::call_once(loaded, [] { reload(); });
    return storage();
}
