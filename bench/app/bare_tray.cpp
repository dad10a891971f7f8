// The peers: a Qt Widgets program that only shows a tray icon, and with `--window` the same program
// that also opens a window of the inbox window's size (a heading, a line of text, a field and a
// button, Qt's own style), as the application does at every launch. Prints "ready" once its event
// loop runs.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::transparent);
    QPainter(&pixmap).fillRect(4, 4, 14, 14, Qt::white);
    QSystemTrayIcon tray{QIcon(pixmap)};
    tray.show();
    std::unique_ptr<QWidget> window;
    if (argc == 2 && std::strcmp(argv[1], "--window") == 0) {
        // The inbox window's height: the screen's visible height less 90, within 600…800.
        const int visible = QGuiApplication::primaryScreen()->availableGeometry().height();
        window = std::make_unique<QWidget>();
        window->resize(1120, std::clamp(visible - 90, 600, 800));
        auto* layout = new QVBoxLayout(window.get());
        auto* heading = new QLabel(QStringLiteral("Welcome"));
        QFont large = heading->font();
        large.setPointSize(20);
        large.setBold(true);
        heading->setFont(large);
        layout->addWidget(heading);
        layout->addWidget(
            new QLabel(QStringLiteral("A line or two of text that says what the window is for.")));
        layout->addWidget(new QLineEdit);
        layout->addWidget(new QPushButton(QStringLiteral("Continue")));
        window->show();
    }
    QTimer::singleShot(0, &app, [] {
        std::printf("ready\n");
        std::fflush(stdout);
    });
    return app.exec();
}
