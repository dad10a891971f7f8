/*
 * Reads and writes GNOME's custom shortcuts through a GIO library loaded at run time. available(),
 * bound() and bind() start with schemasPresent(), which loads the library and looks up both
 * schemas; the helpers after it rely on that, since gio() dereferences the loaded table unchecked.
 * The shortcuts are a list of paths under one schema, each path naming an entry with its own name,
 * command and binding. isGnome() and commandFor() work on strings alone and need no library.
 */
#include "platform/gnomeshortcut.h"

#include <QLoggingCategory>
#include <QStringList>
#include <dlfcn.h>
#include <gio/gio.h>
#include <memory>
#include <mutex>
#include <vector>

Q_LOGGING_CATEGORY(lcGnomeShortcut, "ostrel.platform.gnomeshortcut")

namespace {

// GIO is opened on first use rather than linked: only GNOME asks for it, and linked it loads, with
// GObject and the libraries under them, at every launch (a millisecond and about a megabyte).
#define OSTREL_GIO_FUNCTIONS(X)                                                                              \
    X(g_free)                                                                                                \
    X(g_object_unref)                                                                                        \
    X(g_settings_get_string)                                                                                 \
    X(g_settings_get_strv)                                                                                   \
    X(g_settings_new)                                                                                        \
    X(g_settings_new_with_path)                                                                              \
    X(g_settings_schema_source_get_default)                                                                  \
    X(g_settings_schema_source_lookup)                                                                       \
    X(g_settings_schema_unref)                                                                               \
    X(g_settings_set_string)                                                                                 \
    X(g_settings_set_strv)                                                                                   \
    X(g_settings_sync)                                                                                       \
    X(g_strfreev)

struct Gio {
// decltype takes each signature from the GIO headers without evaluating the name, so no link to
// the library arises.
#define OSTREL_GIO_MEMBER(name) decltype(&::name) name = nullptr;
    OSTREL_GIO_FUNCTIONS(OSTREL_GIO_MEMBER)
#undef OSTREL_GIO_MEMBER
};

// Kept open for the rest of the process, as GSettings keeps its backend's threads.
const Gio* loadGio() {
    static Gio library;
    static const Gio* loaded = nullptr;
    static std::once_flag opened;
    // Runs once even when several threads arrive together. A failed load is not tried again:
    // `loaded` stays null and later calls return that.
    std::call_once(opened, [] {
        void* handle = ::dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            qCWarning(lcGnomeShortcut) << "cannot load GIO:" << ::dlerror();
            return;
        }
        // Resolving goes on after a miss, so that each absent function is logged; the table is
        // published only when it is complete. dlsym() on this handle also searches the library's
        // dependencies, which is how the GLib and GObject functions are found.
        bool complete = true;
#define OSTREL_GIO_RESOLVE(name)                                                                             \
    library.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name));                              \
    if (!library.name) {                                                                                     \
        qCWarning(lcGnomeShortcut) << "GIO lacks" << #name;                                                  \
        complete = false;                                                                                    \
    }
        OSTREL_GIO_FUNCTIONS(OSTREL_GIO_RESOLVE)
#undef OSTREL_GIO_RESOLVE
        if (complete)
            loaded = &library;
    });
    return loaded;
}

// Only called once loadGio() succeeded (schemasPresent() is every entry's first step).
const Gio& gio() {
    return *loadGio();
}

// unique_ptr does not call its deleter for a null pointer, so no check is needed here.
struct Unref {
    void operator()(gpointer object) const { gio().g_object_unref(object); }
};
using Settings = std::unique_ptr<GSettings, Unref>;

// Frees the strings and the array that holds them.
struct StrvFree {
    void operator()(gchar** strv) const { gio().g_strfreev(strv); }
};

// A missing schema is fatal to g_settings_new(), so it is looked up first.
bool hasSchema(const char* id) {
    GSettingsSchemaSource* source = gio().g_settings_schema_source_get_default();
    if (!source)
        return false;
    // TRUE also searches the parent sources. The schema returned is a reference of ours and must
    // be released, while the default source above is only borrowed.
    GSettingsSchema* schema = gio().g_settings_schema_source_lookup(source, id, TRUE);
    if (!schema)
        return false;
    gio().g_settings_schema_unref(schema);
    return true;
}

bool schemasPresent(QString* error) {
    // Must come first: hasSchema() already calls through the table. `error` may be null, as
    // available() passes it.
    if (!loadGio()) {
        if (error)
            *error =
                QStringLiteral("GNOME's keyboard shortcut settings cannot be read: GIO (libgio-2.0.so.0) "
                               "cannot be loaded");
        return false;
    }
    if (hasSchema(GnomeShortcut::listSchema) && hasSchema(GnomeShortcut::entrySchema))
        return true;
    if (error)
        *error = QStringLiteral("GNOME's keyboard shortcut settings (%1) are not installed")
                     .arg(QLatin1StringView(GnomeShortcut::listSchema));
    return false;
}

QStringList paths(GSettings* list) {
    // The array is a copy that belongs to us and ends with a null pointer; the paths are converted
    // to QString before it is freed.
    const std::unique_ptr<gchar*, StrvFree> strv(gio().g_settings_get_strv(list, "custom-keybindings"));
    QStringList out;
    for (gchar** p = strv.get(); p && *p; ++p)
        out << QString::fromUtf8(*p);
    return out;
}

// The entry schema has no path of its own, so one is given for each shortcut. The path must start
// and end with a slash and contain no double slash, or GSettings aborts; callers see to that.
Settings entry(const QString& path) {
    return Settings(gio().g_settings_new_with_path(GnomeShortcut::entrySchema, path.toUtf8().constData()));
}

QString stringOf(GSettings* settings, const char* key) {
    gchar* value = gio().g_settings_get_string(settings, key);
    const QString out = QString::fromUtf8(value);
    gio().g_free(value);
    return out;
}

} // namespace

namespace GnomeShortcut {

// Whole names count, or names beginning with "GNOME-": "ubuntu:GNOME" and "GNOME-Flashback:GNOME"
// match, "X-Cinnamon" does not.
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
    // An empty path does not count as plain, so it comes out as a pair of quotes instead of
    // vanishing from the command.
    bool plain = !program.isEmpty();
    for (const QChar c : program)
        plain = plain && (c.isLetterOrNumber() || safe.contains(c));
    if (plain)
        return program + u" panel"_qs;
    QString quoted = program;
    // Nothing can be escaped within single quotes, so each one in the path closes the quoting,
    // adds an escaped quote and opens it again: /opt/it's/ostrel becomes '/opt/it'\''s/ostrel'
    // panel.
    quoted.replace(u'\'', u"'\\''"_qs);
    return u'\'' + quoted + u"' panel"_qs;
}

std::optional<bool> bound(const QString& command, QString* error) {
    if (!schemasPresent(error))
        return std::nullopt;
    const Settings list(gio().g_settings_new(listSchema));
    const QString ours = QString::fromLatin1(entryPath);
    for (const QString& path : paths(list.get())) {
        // Being listed is enough; the command stored in our entry is not compared.
        if (path == ours)
            return true;
        // Only a well-formed path names an entry; GSettings aborts on anything else.
        if (!path.startsWith(u'/') || !path.endsWith(u'/') || path.contains(u"//"))
            continue;
        // The whole text is compared, so a shortcut that starts the same program with other
        // quoting is not recognised.
        if (stringOf(entry(path).get(), "command") == command)
            return true;
    }
    return false;
}

bool bind(const QString& command, QString* error) {
    if (!schemasPresent(error))
        return false;
    // The entry is filled in before the list names it, so whoever follows the list to a new path
    // finds its values set.
    const Settings ours = entry(QString::fromLatin1(entryPath));
    const bool written = gio().g_settings_set_string(ours.get(), "name", name) &&
                         gio().g_settings_set_string(ours.get(), "command", command.toUtf8().constData()) &&
                         gio().g_settings_set_string(ours.get(), "binding", keys);
    const Settings list(gio().g_settings_new(listSchema));
    // Setting the key replaces the whole list, so the present paths are read first and written
    // back with ours at the end.
    QStringList all = paths(list.get());
    bool listed = true;
    // A second bind() finds the path here and leaves the list alone, which keeps it free of a
    // duplicate.
    if (!all.contains(QString::fromLatin1(entryPath))) {
        all << QString::fromLatin1(entryPath);
        // Owns the bytes that `strv` merely points into, so it has to live until the list has been
        // set.
        std::vector<QByteArray> utf8;
        for (const QString& p : all)
            utf8.push_back(p.toUtf8());
        std::vector<const gchar*> strv;
        for (const QByteArray& p : utf8)
            strv.push_back(p.constData());
        // The array carries no length; GSettings reads up to this null pointer.
        strv.push_back(nullptr);
        listed = gio().g_settings_set_strv(list.get(), "custom-keybindings", strv.data());
    }
    gio().g_settings_sync(); // the daemon sees it now, not at the next idle moment of ours
    if (!written || !listed) {
        if (error)
            *error = QStringLiteral("GNOME's keyboard shortcut settings could not be written");
        return false;
    }
    return true;
}

} // namespace GnomeShortcut
