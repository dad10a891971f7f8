/*
 * Keeps a small desktop window showing the provider's latest entry. The constructor shows a
 * placeholder, connects the timers and signals and places the tile; start() must follow to open
 * the socket and queue the first load. Timer, socket and first load all end in reload(), which
 * hands the entry to the view and sets the timer for the next round. Tint and position are kept in
 * WidgetSettings, and a click goes to openWidgetUrl(), which may finish its work on a thread of
 * its own.
 */
#include "widget/widgettile.h"

#include "platform/localline.h"
#include "platform/urlhandler.h"
#include "ui/widgetface/widgetface.h"
#include "widget/desktophints.h"
#include "widget/ostrelwidget.h"
#include "widget/widgetview.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMenu>
#include <QMoveEvent>
#include <QScreen>
#include <QThread>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcWidget, "ostrel.widget")

namespace {
const QString tintedKey = QStringLiteral("tinted");
const QString positionKey = QStringLiteral("position");
constexpr int screenMargin = 24;
} // namespace

WidgetSettings::WidgetSettings()
    : m_settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Ostrel"),
                 QStringLiteral("OstrelMacWidget")) {}

bool WidgetSettings::tinted() const {
    const QVariant value = m_settings.value(tintedKey);
    if (!value.isValid())
        return false;
    // An INI file gives text back, and QVariant::toBool() would take nearly any word for true.
    // Comparing the text lets " TRUE " pass and sends "yes" to the warning below.
    const QString text = value.toString().trimmed().toLower();
    if (text == u"true" || text == u"1")
        return true;
    if (text != u"false" && text != u"0")
        qCWarning(lcWidget).noquote() << "ignored" << tintedKey << "in" << m_settings.fileName()
                                      << "(expected true or false); drawing in full colour";
    return false;
}

void WidgetSettings::setTinted(bool tinted) {
    m_settings.setValue(tintedKey, tinted);
    // Written now instead of when QSettings next gets to it, so that the choice survives the
    // process being killed.
    m_settings.sync();
}

std::optional<QPoint> WidgetSettings::position() const {
    const QVariant value = m_settings.value(positionKey);
    if (!value.isValid())
        return std::nullopt;
    // The type must be exactly QPoint, which the INI file holds as @Point(40 60). A plain "40 60"
    // comes back as a string and is refused, and so is a type that merely converts, such as
    // QPointF.
    if (value.canConvert<QPoint>() && value.typeId() == QMetaType::QPoint)
        return value.toPoint();
    qCWarning(lcWidget).noquote() << "ignored" << positionKey << "in" << m_settings.fileName()
                                  << "(not a position); placing the tile anew";
    return std::nullopt;
}

void WidgetSettings::setPosition(QPoint position) {
    m_settings.setValue(positionKey, position);
    m_settings.sync();
}

WidgetTile::WidgetTile(const QString& folder, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint |
                          Qt::WindowDoesNotAcceptFocus),
      m_folder(folder), m_provider(folder), m_view(new OstrelWidgetView(this)) {
    setWindowTitle(OstrelWidget::displayName);
    setObjectName(OstrelWidget::kind);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    const int side = int(OstrelWidgetFace::TileSize);
    // Must come before placeInitially(), which works out the tile's centre and right edge from
    // this size.
    setFixedSize(side, side);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);

    m_view->setTinted(m_settings.tinted());
    m_view->setEntry(m_provider.placeholder());
    connect(m_view, &OstrelWidgetView::activated, this,
            [this](const QUrl& url) { openWidgetUrl(m_folder, url); });

    m_timeline.setSingleShot(true);
    connect(&m_timeline, &QTimer::timeout, this, &WidgetTile::reload);
    connect(&m_server, &ReloadServer::reloadRequested, this, &WidgetTile::reload);
    m_savePosition.setSingleShot(true);
    // Every move restarts the timer, so a drag is written once, half a second after its last move,
    // with the position the tile has by then.
    m_savePosition.setInterval(500);
    connect(&m_savePosition, &QTimer::timeout, this, [this] { m_settings.setPosition(pos()); });

    DesktopHints::apply(this);
    placeInitially();
    // A monitor unplugged under the tile would leave it nowhere to be seen or dragged back from.
    connect(qApp, &QGuiApplication::screenRemoved, this,
            [this] { QTimer::singleShot(0, this, &WidgetTile::keepOnAScreen); });
}

// Only a taken name stops the tile: no load is queued then, so the timeline timer never starts
// either and the placeholder stays.
bool WidgetTile::start(const QString& serverPath) {
    switch (m_server.listen(serverPath)) {
    case ReloadServer::Listen::Listening:
        break;
    case ReloadServer::Listen::Taken:
        m_error = QStringLiteral("Another OstrelMacWidget already shows this storage folder (%1).")
                      .arg(m_server.errorString());
        return false;
    case ReloadServer::Listen::Unavailable:
        // The tile still shows; it reloads on its own schedule without the application's requests.
        qCWarning(lcWidget).noquote()
            << "the application's reload requests cannot reach this widget:"
            << (serverPath.isEmpty() ? QStringLiteral("no private socket folder") : m_server.errorString());
        break;
    }
    // The placeholder stands until the first timeline is in, as on the desktop's first showing.
    QTimer::singleShot(0, this, &WidgetTile::reload);
    return true;
}

// Without `remember` the change lasts for this run only, and the stored choice stays as it was.
void WidgetTile::setTinted(bool tinted, bool remember) {
    m_view->setTinted(tinted);
    if (remember)
        m_settings.setTinted(tinted);
}

void WidgetTile::reload() {
    QString problem;
    const OstrelTimeline timeline = m_provider.timeline(&problem);
    // A problem that lasts over many reloads is logged once. A good read empties m_lastProblem, so
    // the same problem is logged again if it returns.
    if (problem != m_lastProblem) {
        if (!problem.isEmpty())
            qCWarning(lcWidget).noquote() << "the history could not be read and shows as empty:" << problem;
        m_lastProblem = problem;
    }
    // Needs at least one entry in the timeline, also when reading failed. The reference points
    // into the local `timeline` and ends with it.
    const OstrelSnapshot& entry = timeline.entries.constFirst();
    m_view->setEntry(entry);
    // Paints before returning, where update() would wait for the event loop.
    m_view->repaint();
    // Replaces whatever delay was still running, also after a reload asked for over the socket. A
    // date 2 s in the past gives -2000, raised to 0, and so a reload on the next turn of the loop;
    // a date far ahead, perhaps after the clock was set back, waits no longer than reloadSeconds.
    m_timeline.start(int(qBound<qint64>(0, QDateTime::currentDateTimeUtc().msecsTo(timeline.reloadAfter),
                                        qint64(Provider::reloadSeconds) * 1000)));
    // Never the text: the history is private.
    qCDebug(lcWidget) << "timeline reloaded, count" << entry.count;
}

void WidgetTile::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // Placing the tile while it is still hidden, as the constructor does, is not saved as if the
    // user had chosen that spot.
    if (isVisible())
        m_savePosition.start();
}

void WidgetTile::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* tinted = menu.addAction(QStringLiteral("Tinted"));
    tinted->setCheckable(true);
    // Set before the connection below; otherwise opening the menu on a tinted tile would count as
    // a toggle and write the setting.
    tinted->setChecked(m_view->tinted());
    connect(tinted, &QAction::toggled, this, [this](bool on) { setTinted(on, true); });
    menu.addSeparator();
    QAction* quit = menu.addAction(QStringLiteral("Quit"));
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit);
    // Runs an event loop of its own until the menu closes, so reloads go on meanwhile and `menu`
    // can live on the stack.
    menu.exec(event->globalPos());
}

// The centre decides, so a tile may hang partly over an edge. For a side of 170 and a screen
// starting at x = 0, a left edge at -80 puts the centre at 4, which counts; -100 puts it at -15,
// which does not.
bool WidgetTile::onAScreen(QPoint topLeft) const {
    const QPoint centre = QRect(topLeft, size()).center();
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->geometry().contains(centre))
            return true;
    }
    return false;
}

void WidgetTile::placeInitially() {
    // The remembered place only while it is on a screen (a monitor may have gone since).
    if (const std::optional<QPoint> saved = m_settings.position(); saved && onAScreen(*saved))
        move(*saved);
    else
        placeByDefault();
}

void WidgetTile::placeByDefault() {
    // Null when there is no screen at all; the tile then stays where it is.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // QRect::right() is the last column inside, hence the + 1. On an area 1920 wide from 0
        // that is 1919 - 24 - 170 + 1 = 1726: the tile ends at 1895 and 24 columns stay free.
        move(area.right() - screenMargin - width() + 1, area.top() + screenMargin);
    }
}

// On a visible tile this move is saved like a drag and replaces the remembered place.
void WidgetTile::keepOnAScreen() {
    if (!onAScreen(pos()))
        placeByDefault();
}

void openWidgetUrl(const QString& folder, const QUrl& url) {
    // xdg-open reports success whether or not anything handles ostrel://, so the desktop is only
    // asked when a handler is registered.
    if (!UrlHandler::registered().isEmpty() && QDesktopServices::openUrl(url))
        return;
    // No handler, or no URL handling on this desktop: hand the URL to a running application over
    // its local line.
    // That waits for the application's answer, so it runs beside the tile, which stays responsive.
    const LocalLine::Request request{
        LocalLine::Request::Open, {url.toString()}, QDir::currentPath(), std::nullopt};
    // The thread works on copies of the folder and the request and touches no widget, so it may
    // outlast both this call and the tile.
    QThread* handOver = QThread::create([folder, request] {
        const LocalLine::Answer answer = LocalLine::send(folder, request);
        // Three failures are told apart: nobody was there to ask, the exchange itself failed, or
        // the application answered with an error of its own. Success is silent.
        if (answer.status == LocalLine::Answer::NoInstance)
            qCWarning(lcWidget).noquote() << "could not open" << request.arguments.constFirst()
                                          << "- the desktop cannot open it and Ostrel is not running";
        else if (answer.status != LocalLine::Answer::Answered)
            qCWarning(lcWidget).noquote()
                << "could not open" << request.arguments.constFirst() << "-" << answer.error;
        else if (answer.reply.exitCode != 0)
            qCWarning(lcWidget).noquote() << "Ostrel could not open" << request.arguments.constFirst() << "-"
                                          << QString::fromUtf8(answer.reply.err);
    });
    // The thread object has no parent, so it has to delete itself once it has run.
    QObject::connect(handOver, &QThread::finished, handOver, &QObject::deleteLater);
    handOver->start();
}
