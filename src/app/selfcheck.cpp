/*
 * Takes pictures of the running interface on request. Two chained timers first toggle the panel
 * and then call the capture, which writes up to three pictures and a text report into one folder.
 * A step that fails is logged and the next one still runs, so a partial result is possible.
 */
#include "app/selfcheck.h"

#include "app/inboxwindow.h"
#include "app/ostreldelegate.h"
#include "ui/composer/radialcomposer.h"
#include "ui/panel/floatingpanel.h"
#include "ui/style/style.h"
#include "ui/widgetface/widgetface.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>

Q_LOGGING_CATEGORY(lcSelfCheck, "ostrel.app.selfcheck")

SelfCheck::SelfCheck(OstrelDelegate& delegate, QObject* parent) : QObject(parent), m_delegate(delegate) {}

QString SelfCheck::defaultFolder() {
    return QDir::tempPath() + QStringLiteral("/ostrel-verify-ui");
}

void SelfCheck::verifyUIIfRequested(const QStringList& arguments) {
    if (m_verified || !arguments.contains(QStringLiteral("--verify-ui")))
        return;
    // Set before the timers start, so a second request during the wait does not toggle the panel
    // again.
    m_verified = true;
    // The inner timer is started from inside the outer one's callback, so both test this pointer
    // before they touch the object.
    QPointer<SelfCheck> self(this);
    QTimer::singleShot(1000, this, [self] {
        if (!self)
            return;
        self->m_delegate.toggle();
        // The second wait lets the event loop show and paint the panel before the capture; the
        // capture thus starts about 2000 ms after the request.
        QTimer::singleShot(1000, self.data(), [self] {
            if (!self)
                return;
            const QString folder = self->m_delegate.verifyUIFolder();
            self->capture(folder.isEmpty() ? defaultFolder() : folder);
        });
    });
}

namespace {
// Each failure only skips its own output, and is logged (the user is shown nothing).
void writePng(const QString& folder, const QString& name, const QPixmap& pixmap) {
    // A null pixmap is skipped without a warning; only a failed save is logged.
    if (pixmap.isNull())
        return;
    const QString path = folder + u'/' + name + QStringLiteral(".png");
    if (!pixmap.save(path, "PNG"))
        qCWarning(lcSelfCheck) << "cannot write" << path;
}

// One decimal at all times, so 12 becomes "12.0".
QString number(qreal value) {
    return QString::number(value, 'f', 1);
}
} // namespace

// A frame at 100, 200 of 360 by 360 gives "Optional((100.0, 200.0, 360.0, 360.0))"; no frame gives
// "nil".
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
    // A folder that cannot be made does not end the capture: the writes below then fail and log
    // one by one.
    if (!QDir().mkpath(folder))
        qCWarning(lcSelfCheck) << "cannot create" << folder;

    FloatingPanel* panel = m_delegate.panel();
    if (panel && panel->composer())
        writePng(folder, QStringLiteral("panel"), QPixmap::fromImage(panel->composer()->renderForCheck()));
    if (InboxWindow* window = m_delegate.inboxWindow(); window && window->centralWidget())
        writePng(folder, QStringLiteral("inbox"), window->grab());

    {
        // The widget picture uses this fixed text and count, so it does not depend on the history.
        OstrelSnapshot preview;
        preview.text = QStringLiteral("Your private line.");
        preview.count = 0;
        // Without a panel the application's own pixel ratio stands in.
        const qreal ratio = panel ? panel->devicePixelRatioF() : qApp->devicePixelRatio();
        writePng(folder, QStringLiteral("widget"),
                 QPixmap::fromImage(OstrelWidgetFace::preview(preview, ratio)));
    }

    // The frame is set whenever a panel exists, even a hidden one, so the report can say "false"
    // and still give a frame.
    std::optional<QRect> frame;
    if (panel)
        frame = panel->frameGeometry();
    // The report replaces an earlier one only at commit(), so a failed write leaves the old file
    // as it was.
    QSaveFile file(folder + QStringLiteral("/ui-check.txt"));
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(report(panel && panel->isVisible(), frame, QCursor::pos()).toUtf8()) < 0 || !file.commit())
        qCWarning(lcSelfCheck) << "cannot write the report into" << folder;
}
