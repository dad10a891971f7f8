#include "platform/gnomeshortcut.h"

#include <QStringList>
#include <gio/gio.h>
#include <memory>
#include <vector>

namespace {

struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Settings = std::unique_ptr<GSettings, Unref>;

struct StrvFree {
    void operator()(gchar** strv) const { g_strfreev(strv); }
};

// A missing schema is fatal to g_settings_new(), so it is looked up first.
bool hasSchema(const char* id) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source)
        return false;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, id, TRUE);
    if (!schema)
        return false;
    g_settings_schema_unref(schema);
    return true;
}

bool schemasPresent(QString* error) {
    if (hasSchema(GnomeShortcut::listSchema) && hasSchema(GnomeShortcut::entrySchema))
        return true;
    if (error)
        *error = QStringLiteral("GNOME's keyboard shortcut settings (%1) are not installed")
                     .arg(QLatin1StringView(GnomeShortcut::listSchema));
    return false;
}

QStringList paths(GSettings* list) {
    const std::unique_ptr<gchar*, StrvFree> strv(g_settings_get_strv(list, "custom-keybindings"));
    QStringList out;
    for (gchar** p = strv.get(); p && *p; ++p)
        out << QString::fromUtf8(*p);
    return out;
}

Settings entry(const QString& path) {
    return Settings(g_settings_new_with_path(GnomeShortcut::entrySchema, path.toUtf8().constData()));
}

QString stringOf(GSettings* settings, const char* key) {
    gchar* value = g_settings_get_string(settings, key);
    const QString out = QString::fromUtf8(value);
    g_free(value);
    return out;
}

} // namespace

namespace GnomeShortcut {

bool isGnome(const QString& currentDesktop) {
    const QStringList names = currentDesktop.split(u':', Qt::SkipEmptyParts);
    for (const QString& n : names)
        if (n.compare(u"GNOME", Qt::CaseInsensitive) == 0 || n.startsWith(u"GNOME-", Qt::CaseInsensitive))
            return true;
    return false;
}

bool available() {
    return schemasPresent(nullptr);
}

QString commandFor(const QString& program) {
    static const QString safe = QStringLiteral("/._-+:@%,=");
    bool plain = !program.isEmpty();
    for (const QChar c : program)
        plain = plain && (c.isLetterOrNumber() || safe.contains(c));
    if (plain)
        return program + u" panel"_qs;
    QString quoted = program;
    quoted.replace(u'\'', u"'\\''"_qs);
    return u'\'' + quoted + u"' panel"_qs;
}

std::optional<bool> bound(const QString& command, QString* error) {
    if (!schemasPresent(error))
        return std::nullopt;
    const Settings list(g_settings_new(listSchema));
    const QString ours = QString::fromLatin1(entryPath);
    for (const QString& path : paths(list.get())) {
        if (path == ours)
            return true;
        // Only a well-formed path names an entry; GSettings aborts on anything else.
        if (!path.startsWith(u'/') || !path.endsWith(u'/') || path.contains(u"//"))
            continue;
        if (stringOf(entry(path).get(), "command") == command)
            return true;
    }
    return false;
}

bool bind(const QString& command, QString* error) {
    if (!schemasPresent(error))
        return false;
    const Settings ours = entry(QString::fromLatin1(entryPath));
    const bool written = g_settings_set_string(ours.get(), "name", name) &&
                         g_settings_set_string(ours.get(), "command", command.toUtf8().constData()) &&
                         g_settings_set_string(ours.get(), "binding", keys);
    const Settings list(g_settings_new(listSchema));
    QStringList all = paths(list.get());
    bool listed = true;
    if (!all.contains(QString::fromLatin1(entryPath))) {
        all << QString::fromLatin1(entryPath);
        std::vector<QByteArray> utf8;
        for (const QString& p : all)
            utf8.push_back(p.toUtf8());
        std::vector<const gchar*> strv;
        for (const QByteArray& p : utf8)
            strv.push_back(p.constData());
        strv.push_back(nullptr);
        listed = g_settings_set_strv(list.get(), "custom-keybindings", strv.data());
    }
    g_settings_sync(); // the daemon sees it now, not at the next idle moment of ours
    if (!written || !listed) {
        if (error)
            *error = QStringLiteral("GNOME's keyboard shortcut settings could not be written");
        return false;
    }
    return true;
}

} // namespace GnomeShortcut
