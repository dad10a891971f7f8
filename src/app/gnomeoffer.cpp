/*
 * Puts one question to the user, at most once per settings store, and adds a GNOME shortcut if the
 * answer is yes. The platform and the stored flag are checked first, then the existing shortcuts
 * are looked up. The command built from the located program serves both that lookup and the later
 * bind, which runs from the box's finished signal after offerIfUseful() has returned.
 */
#include "app/gnomeoffer.h"

#include "platform/gnomeshortcut.h"
#include "platform/systemlog.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStringList>

Q_DECLARE_LOGGING_CATEGORY(lcApp)

namespace GnomeShortcutOffer {

QString ostrelProgram() {
    const QString here = QCoreApplication::applicationDirPath();
    for (const QString& candidate : QStringList{here + u"/ostrel"_qs, here + u"/../cli/ostrel"_qs}) {
        const QFileInfo info(candidate);
        // A directory of that name is passed over. The canonical path drops the "..", so
        // /b/app/../cli/ostrel is stored in the shortcut as /b/cli/ostrel.
        if (info.isFile() && info.isExecutable())
            return info.canonicalFilePath();
    }
    return u"ostrel"_qs;
}

void offerIfUseful(QWidget* parent) {
    // The prefix test also accepts platform names such as "wayland-egl".
    if (!QGuiApplication::platformName().startsWith(u"wayland") ||
        !GnomeShortcut::isGnome(qEnvironmentVariable("XDG_CURRENT_DESKTOP")))
        return;
    QSettings settings(u"Ostrel"_qs, u"Ostrel"_qs);
    if (settings.value(QLatin1StringView(offeredKey)).toBool())
        return;
    const QString command = GnomeShortcut::commandFor(ostrelProgram());
    QString error;
    const std::optional<bool> bound = GnomeShortcut::bound(command, &error);
    // No value means the lookup failed, not that the key is unbound. The flag stays unset, so a
    // later call tries again.
    if (!bound) {
        qCInfo(lcApp, "no shortcut offered: %s", qPrintable(error));
        return;
    }
    if (*bound)
        return;
    settings.setValue(QLatin1StringView(offeredKey), true); // asked once, whatever comes of it

    auto* box = new QMessageBox(QMessageBox::Question, u"Ostrel"_qs,
                                u"Open Quick Send with Ctrl+Alt+Space?"_qs, QMessageBox::NoButton, parent);
    box->setObjectName(u"gnomeShortcutOffer"_qs);
    box->setInformativeText(
        u"GNOME does not let applications take a key of their own. Ostrel can add Ctrl+Alt+Space to "
        u"GNOME's keyboard shortcuts, running \u201costrel panel\u201d. It can be changed or "
        u"removed in Settings \u2192 Keyboard \u2192 Keyboard Shortcuts."_qs);
    QPushButton* yes = box->addButton(u"Add Shortcut"_qs, QMessageBox::AcceptRole);
    yes->setObjectName(u"gnomeShortcutAdd"_qs);
    box->addButton(u"Not Now"_qs, QMessageBox::RejectRole)->setObjectName(u"gnomeShortcutDecline"_qs);
    box->setDefaultButton(yes);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The captures are copies because the locals are gone by the time this runs.
    QObject::connect(box, &QMessageBox::finished, box, [box, yes, command] {
        if (box->clickedButton() != yes)
            return;
        QString why;
        if (GnomeShortcut::bind(command, &why))
            systemLog(u"Ostrel added Ctrl+Alt+Space to GNOME's keyboard shortcuts: "_qs + command);
        else
            systemLog(u"Ostrel could not add its GNOME shortcut: "_qs + why);
    });
    // open() returns at once, which is why the box lives on the heap and deletes itself on close.
    box->open();
}

} // namespace GnomeShortcutOffer
