// GNOME's custom shortcut for the hot key, written through real GSettings with its keyfile backend
// (the same schemas GNOME's settings daemon reads), and read back by another process (gsettings).

#include "platform/gnomeshortcut.h"

#include <QDir>
#include <QProcess>
#include <QTest>
#include <gio/gio.h>
#include <memory>
#include <vector>

namespace {

// GSettings paths start and end with a slash and hold no double slash, so the trailing slash is
// part of the value.
const QString others = u"/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/"_qs;
const QString ours = QString::fromLatin1(GnomeShortcut::entryPath);

// Lets unique_ptr drop the GObject reference that g_settings_new returns, also when a failing
// QCOMPARE leaves a test early.
struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Settings = std::unique_ptr<GSettings, Unref>;

// g_settings_new aborts the whole process when the schema is missing, so this may run only after
// initTestCase has found the schemas.
Settings listSettings() {
    return Settings(g_settings_new(GnomeShortcut::listSchema));
}
// The entry schema has no fixed path, so the caller names one per shortcut. The path must be well
// formed: the malformed ones in bind_data go into the list only, never through here.
Settings entrySettings(const QString& path) {
    return Settings(g_settings_new_with_path(GnomeShortcut::entrySchema, path.toUtf8().constData()));
}

// Replaces the whole list. The byte arrays in utf8 own the text that strv merely points to, so
// they must live until the set call returns.
void setList(const QStringList& paths) {
    std::vector<QByteArray> utf8;
    for (const QString& p : paths)
        utf8.push_back(p.toUtf8());
    std::vector<const gchar*> strv;
    for (const QByteArray& p : utf8)
        strv.push_back(p.constData());
    // The array ends at the null pointer; an empty list is therefore just this one element, not an
    // empty vector.
    strv.push_back(nullptr);
    g_settings_set_strv(listSettings().get(), "custom-keybindings", strv.data());
}
// Fills an entry without listing it; setList does that separately. Its binding differs from the
// one bind writes, so the two entries can't be mistaken for each other.
void setEntry(const QString& path, const QString& command) {
    const Settings entry = entrySettings(path);
    g_settings_set_string(entry.get(), "name", "someone's");
    g_settings_set_string(entry.get(), "command", command.toUtf8().constData());
    g_settings_set_string(entry.get(), "binding", "<Super>t");
}
// Resetting drops the stored value, so that the key reads as the schema's default again.
void resetEntry(const QString& path) {
    const Settings entry = entrySettings(path);
    for (const char* key : {"name", "command", "binding"})
        g_settings_reset(entry.get(), key);
}

// What another process (GNOME's daemon, here gsettings) reads now.
QString readElsewhere(const QStringList& arguments) {
    // The child inherits GSETTINGS_BACKEND and so reads the same keyfile. The output is GVariant
    // text: strings come in single quotes, lists in brackets. If gsettings can't run, the result
    // is empty and the caller's comparison fails.
    QProcess p;
    p.start(u"gsettings"_qs, QStringList{u"get"_qs} + arguments);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

} // namespace

class TestGnomeShortcut : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The backend is chosen when GSettings is first used and then kept for the process, so the
    // variable has to be set before any other call here.
    void initTestCase() {
        // The keyfile under this test's XDG_CONFIG_HOME (ctest gives each test its own).
        qputenv("GSETTINGS_BACKEND", "keyfile");
        // Clears what an earlier run stored, while no settings object has the keyfile open yet.
        QDir(QString::fromUtf8(g_get_user_config_dir()) + u"/glib-2.0"_qs).removeRecursively();
        QVERIFY2(GnomeShortcut::available(), "gnome-settings-daemon-common's schemas are not installed");
    }
    // Runs before every data row. Taking a path off the list leaves its entry's values stored, so
    // both entries are reset as well.
    void init() {
        setList({});
        resetEntry(others);
        resetEntry(ours);
    }

    // The value is a colon-separated list of names. GNOME may stand in any position, and
    // GNOME-Flashback counts on its own, but GNOMEish shows that a bare prefix match is not
    // enough.
    void desktops_data() {
        QTest::addColumn<QString>("current");
        QTest::addColumn<bool>("gnome");
        QTest::newRow("GNOME") << u"GNOME"_qs << true;
        QTest::newRow("Ubuntu's") << u"ubuntu:GNOME"_qs << true;
        QTest::newRow("classic") << u"GNOME-Classic:GNOME"_qs << true;
        QTest::newRow("flashback") << u"GNOME-Flashback"_qs << true;
        QTest::newRow("KDE") << u"KDE"_qs << false;
        QTest::newRow("sway") << u"sway"_qs << false;
        QTest::newRow("unset") << QString() << false;
        QTest::newRow("a name that only starts so") << u"GNOMEish"_qs << false;
    }
    void desktops() {
        QFETCH(QString, current);
        QFETCH(bool, gnome);
        QCOMPARE(GnomeShortcut::isGnome(current), gnome);
    }

    // GNOME splits the command as a shell does: the program comes back whole, whatever its path.
    void commandSplitsBack_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("command");
        QTest::newRow("installed") << u"/usr/bin/ostrel"_qs << u"/usr/bin/ostrel panel"_qs;
        QTest::newRow("space") << u"/home/a b/ostrel"_qs << u"'/home/a b/ostrel' panel"_qs;
        // A single quote can't stand inside single quotes: the quoting closes, adds an escaped
        // quote and reopens, so '/it' then \' then 's/ostrel' join into /it's/ostrel.
        QTest::newRow("quote") << u"/it's/ostrel"_qs << u"'/it'\\''s/ostrel' panel"_qs;
        QTest::newRow("dollar") << u"/x$HOME/ostrel"_qs << u"'/x$HOME/ostrel' panel"_qs;
    }
    void commandSplitsBack() {
        QFETCH(QString, program);
        QFETCH(QString, command);
        QCOMPARE(GnomeShortcut::commandFor(program), command);
        gchar** argv = nullptr;
        gint argc = 0;
        QVERIFY(g_shell_parse_argv(command.toUtf8().constData(), &argc, &argv, nullptr));
        // The comparisons below return from the test on failure, so the array needs an owner
        // before the first of them.
        const std::unique_ptr<gchar*, decltype(&g_strfreev)> owned(argv, &g_strfreev);
        QCOMPARE(argc, 2);
        QCOMPARE(QString::fromUtf8(argv[0]), program);
        QCOMPARE(QString::fromUtf8(argv[1]), u"panel"_qs);
    }

    // What is bound already, and what a bind leaves in the list, from each starting point.
    void bind_data() {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("othersCommand"); // custom0's command, when listed
        QTest::addColumn<bool>("boundBefore");
        QTest::addColumn<QStringList>("after");
        const QString command = u"/usr/bin/ostrel panel"_qs;
        QTest::newRow("none yet") << QStringList{} << QString() << false << QStringList{ours};
        QTest::newRow("another's kept")
            << QStringList{others} << u"gnome-terminal"_qs << false << QStringList{others, ours};
        // Any listed entry that runs the command counts as bound, yet bind still adds its own path
        // beside it.
        QTest::newRow("another runs ours")
            << QStringList{others} << command << true << QStringList{others, ours};
        // The entry itself was reset by init and has no command of ours: being listed under our
        // path is enough to count as bound.
        QTest::newRow("ours listed") << QStringList{ours} << QString() << true << QStringList{ours};
        // One path lacks the leading slash, the other has double slashes. Neither can be opened as
        // an entry, so bound has to pass over them while bind leaves them in place.
        QTest::newRow("malformed paths skipped and kept")
            << QStringList{u"not-a-path"_qs, u"//double//"_qs} << QString() << false
            << QStringList{u"not-a-path"_qs, u"//double//"_qs, ours};
    }
    void bind() {
        QFETCH(QStringList, before);
        QFETCH(QString, othersCommand);
        QFETCH(bool, boundBefore);
        QFETCH(QStringList, after);
        const QString command = u"/usr/bin/ostrel panel"_qs;
        setList(before);
        if (!othersCommand.isEmpty())
            setEntry(others, othersCommand);
        QString error;
        // Comparing with an engaged optional tells a plain "not bound" from an empty result, which
        // would fail here.
        QCOMPARE(GnomeShortcut::bound(command, &error), std::optional<bool>(boundBefore));
        QVERIFY2(GnomeShortcut::bind(command, &error), qPrintable(error));
        QCOMPARE(GnomeShortcut::bound(command, &error), std::optional<bool>(true));

        const QString list = QString::fromLatin1(GnomeShortcut::listSchema);
        // gsettings addresses an entry of a schema without a fixed path as schema:path.
        const QString entry = QString::fromLatin1(GnomeShortcut::entrySchema) + u':' + ours;
        // Rebuilds the list as gsettings prints it: two paths a and b become ['a', 'b'], so order
        // and duplicates are checked too.
        QStringList quoted;
        for (const QString& p : after)
            quoted << u'\'' + p + u'\'';
        QCOMPARE(readElsewhere({list, u"custom-keybindings"_qs}), u'[' + quoted.join(u", "_qs) + u']');
        QCOMPARE(readElsewhere({entry, u"command"_qs}), u"'/usr/bin/ostrel panel'"_qs);
        QCOMPARE(readElsewhere({entry, u"binding"_qs}), u"'<Control><Alt>space'"_qs);
        QCOMPARE(readElsewhere({entry, u"name"_qs}), u"'Ostrel Quick Send'"_qs);
        if (!othersCommand.isEmpty()) // someone else's shortcut is left as it was
            QCOMPARE(readElsewhere(
                         {QString::fromLatin1(GnomeShortcut::entrySchema) + u':' + others, u"command"_qs}),
                     u'\'' + othersCommand + u'\'');
    }

    // A second bind (another command: the program moved) rewrites the entry and lists it once.
    void rebindRewritesInPlace() {
        QString error;
        QVERIFY(GnomeShortcut::bind(u"/old/ostrel panel"_qs, &error));
        QVERIFY(GnomeShortcut::bind(u"/usr/bin/ostrel panel"_qs, &error));
        const QString entry = QString::fromLatin1(GnomeShortcut::entrySchema) + u':' + ours;
        QCOMPARE(readElsewhere({QString::fromLatin1(GnomeShortcut::listSchema), u"custom-keybindings"_qs}),
                 u"['"_qs + ours + u"']"_qs);
        QCOMPARE(readElsewhere({entry, u"command"_qs}), u"'/usr/bin/ostrel panel'"_qs);
    }
};

// No application object is made: GSettings and the blocking QProcess calls do without an event
// loop.
QTEST_APPLESS_MAIN(TestGnomeShortcut)
#include "tst_gnomeshortcut.moc"
