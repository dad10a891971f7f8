/*
 * Drives a one-time self-check of the user interface: on request it opens the panel, then saves
 * pictures and a text report to a folder kept to this user. Two chained timers lead to the
 * capture, which prepares the folder first and stops if that fails. After that each output stands
 * alone, so a missing panel or a failed write does not hold back the rest. Every file goes through
 * the one private writer, and problems end up in the log category below.
 */
#include "app/selfcheck.h"

#include "app/inboxwindow.h"
#include "app/ostreldelegate.h"
#include "core/error.h"
#include "core/files.h"
#include "platform/privatesocket.h"
#include "ui/composer/radialcomposer.h"
#include "ui/panel/floatingpanel.h"
#include "ui/style/style.h"
#include "ui/widgetface/widgetface.h"

#include <QApplication>
#include <QBuffer>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

Q_LOGGING_CATEGORY(lcSelfCheck, "ostrel.app.selfcheck")

SelfCheck::SelfCheck(OstrelDelegate& delegate, QObject* parent) : QObject(parent), m_delegate(delegate) {}

QString SelfCheck::defaultFolder() {
    // Pictures of the history are private: a folder of ours, never a predictable one in /tmp.
    if (const std::optional<QString> runtime = PrivateSocket::runtimeFolder())
        return *runtime + QStringLiteral("/verify-ui");
    // Reached only without a runtime folder. prepare() compares against this result to decide
    // whether the parent must be private too.
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/Ostrel/verify-ui");
}

void SelfCheck::verifyUIIfRequested(const QStringList& arguments) {
    if (m_verified || !arguments.contains(QStringLiteral("--verify-ui")))
        return;
    // Set before the timers fire, so a second call during the wait cannot toggle the panel again.
    // It therefore means "scheduled", not "written".
    m_verified = true;
    QPointer<SelfCheck> self(this);
    QTimer::singleShot(1000, this, [self] {
        if (!self)
            return;
        self->m_delegate.toggle();
        // The panel gets a second to appear before it is captured. `self` is tested again because
        // the object may have gone meanwhile.
        QTimer::singleShot(1000, self.data(), [self] {
            if (!self)
                return;
            const QString folder = self->m_delegate.verifyUIFolder();
            self->capture(folder.isEmpty() ? defaultFolder() : folder);
        });
    });
}

namespace {
// Written beside the target and renamed over it, readable by this user alone (the storage folder's
// one writer): a link planted at the name is replaced, never followed.
bool writePrivate(const QString& path, const QByteArray& bytes) {
    // The writer reports failure by throwing; turning that into false lets capture() go on to its
    // next output.
    try {
        OstrelFiles::write(QFileInfo(path).path(), bytes, QFileInfo(path).fileName());
        return true;
    } catch (const OstrelError& e) {
        qCWarning(lcSelfCheck).noquote() << e.description;
        return false;
    }
}

// Each failure only skips its own output, and is logged (the user is shown nothing).
void writePng(const QString& folder, const QString& name, const QPixmap& pixmap) {
    // Nothing was rendered, so a picture of that name from an earlier run stays in place.
    if (pixmap.isNull())
        return;
    const QString path = folder + u'/' + name + QStringLiteral(".png");
    // Encoded in memory first: a failed encoding never touches the target.
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !pixmap.save(&buffer, "PNG") || !writePrivate(path, png))
        qCWarning(lcSelfCheck) << "cannot write" << path;
}

// The folder, made when missing and kept to this user (0700), as is Ostrel's own folder above the
// default one; a link or another user's folder at the name is refused.
bool prepare(const QString& folder) {
    QString why;
    const QString parent = QFileInfo(folder).path();
    if (!QDir().mkpath(parent)) {
        qCWarning(lcSelfCheck) << "cannot create" << parent;
        return false;
    }
    // Only the default folder has its parent made private; the parent of a folder chosen in the
    // settings keeps its permissions.
    if ((folder == SelfCheck::defaultFolder() && !OstrelFiles::makePrivateFolder(parent, &why)) ||
        !OstrelFiles::makePrivateFolder(folder, &why)) {
        qCWarning(lcSelfCheck).noquote() << "the pictures are not written:" << why;
        return false;
    }
    return true;
}

QString number(qreal value) {
    return QString::number(value, 'f', 1);
}
} // namespace

// A visible panel at 10,20 sized 300x400 gives "Panel visible: true" and "Panel frame:
// Optional((10.0, 20.0, 300.0, 400.0))"; without a frame the second line ends in "nil".
QString SelfCheck::report(bool visible, const std::optional<QRect>& frame, QPoint pointer) {
    QString text =
        QStringLiteral("Panel visible: ") + (visible ? QStringLiteral("true") : QStringLiteral("false"));
    text += QStringLiteral("\nPanel frame: ");
    if (frame)
        text +=
            QStringLiteral("Optional((%1, %2, %3, %4))")
                .arg(number(frame->x()), number(frame->y()), number(frame->width()), number(frame->height()));
    else
        text += QStringLiteral("nil");
    text += QStringLiteral("\nPointer: (%1, %2)\n").arg(number(pointer.x()), number(pointer.y()));
    return text;
}

void SelfCheck::capture(const QString& folder) {
    if (!prepare(folder))
        return;

    FloatingPanel* panel = m_delegate.panel();
    if (panel && panel->composer())
        writePng(folder, QStringLiteral("panel"), QPixmap::fromImage(panel->composer()->renderForCheck()));
    if (InboxWindow* window = m_delegate.inboxWindow(); window && window->centralWidget())
        writePng(folder, QStringLiteral("inbox"), window->grab());

    {
        OstrelSnapshot preview;
        preview.text = QStringLiteral("Your private line.");
        preview.count = 0;
        // The preview is drawn at the panel's pixel density, or the application's when there is no
        // panel.
        const qreal ratio = panel ? panel->devicePixelRatioF() : qApp->devicePixelRatio();
        writePng(folder, QStringLiteral("widget"),
                 QPixmap::fromImage(OstrelWidgetFace::preview(preview, ratio)));
    }

    // A hidden panel still reports its frame; "nil" means there is no panel at all.
    std::optional<QRect> frame;
    if (panel)
        frame = panel->frameGeometry();
    if (!writePrivate(folder + QStringLiteral("/ui-check.txt"),
                      report(panel && panel->isVisible(), frame, QCursor::pos()).toUtf8()))
        qCWarning(lcSelfCheck) << "cannot write the report into" << folder;
}
