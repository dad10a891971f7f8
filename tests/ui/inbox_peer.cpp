// A second device for the pairing tests: its own process, storage folder and label, showing the
// devices sheet on the same X server. It reads one command per line on standard input, works the
// sheet's widgets as a user would and answers one line per command on standard output.
//
//   type TEXT     types into the pairing-code field
//   click NAME    clicks the button with that object name
//   confirm       presses Return in the confirmation dialog; answers with its title
//   wait          waits until no operation of the sheet runs
//   devices       the device rows, separated by "|"
//   error         the error line

#include "core/inbox.h"
#include "core/settings.h"
#include "ui/inbox/connectionview.h"
#include "ui/inbox/sheets.h"
#include "ui/style/style.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTest>
#include <cstdio>
#include <unistd.h>

namespace {
void answer(const QString& line) {
    const QByteArray bytes = (line + u'\n').toUtf8();
    fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    fflush(stdout);
}
} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    OstrelStyle::applyDarkTheme(app);
    // The device's folder, label and service come from the environment the test gives it.
    Inbox inbox(OstrelSettings::fromEnvironment(), false);
    OstrelConnectionView view(inbox);
    view.resize(520, 680);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view))
        return 1;

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[4096];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            app.quit();
            return;
        }
        pending.append(buffer, n);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(end));
            pending.remove(0, end + 1);
            const QString command = line.section(u' ', 0, 0);
            const QString arg = line.section(u' ', 1);
            if (command == u"type") {
                auto* field = view.findChild<QLineEdit*>(QStringLiteral("pairingCodeField"));
                field->setFocus();
                QTest::keyClicks(field, arg);
                answer(QStringLiteral("ok"));
            } else if (command == u"click") {
                auto* b = view.findChild<QPushButton*>(arg);
                if (!b || !b->isVisible() || !b->isEnabled()) {
                    answer(QStringLiteral("err cannot click ") + arg);
                    continue;
                }
                QTest::mouseClick(b, Qt::LeftButton);
                answer(QStringLiteral("ok"));
            } else if (command == u"confirm") {
                ConfirmationDialog* d = view.confirmationDialog();
                if (!QTest::qWaitFor([d] { return d->isVisible(); }, 5000)) {
                    answer(QStringLiteral("err no confirmation"));
                    continue;
                }
                const QString title = d->title();
                QTest::keyClick(d, Qt::Key_Return);
                answer(QStringLiteral("ok ") + title);
            } else if (command == u"wait") {
                answer(QTest::qWaitFor([&] { return !view.busy(); }, 90000)
                           ? QStringLiteral("ok")
                           : QStringLiteral("err still busy"));
            } else if (command == u"devices") {
                QStringList names;
                for (QLabel* l : view.findChildren<QLabel*>(QStringLiteral("deviceName")))
                    names << l->text();
                answer(QStringLiteral("ok ") + names.join(u'|'));
            } else if (command == u"error") {
                answer(QStringLiteral("ok ") + inbox.errorText());
            } else {
                answer(QStringLiteral("err unknown command ") + command);
            }
        }
    });
    return app.exec();
}
