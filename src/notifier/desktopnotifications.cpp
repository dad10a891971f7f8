/*
 * Sends desktop notices over D-Bus and passes the service's answers on as Qt signals. show() gets
 * the connection from bus(), which opens it on first use and subscribes through listen(). The
 * reply to a sent notice arrives later and is emitted as shown() with the caller's cookie, which
 * ties the request to the id that close() and the later signals use. m_available turns false when
 * listen() fails, and each reply sets it anew.
 */
#include "notifier/desktopnotifications.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcNotifier, "ostrel.notifier")

namespace {
// The image-data hint, signature (iiibiiay).
struct ImageData {
    QImage image; // Format_RGBA8888
};

// The order and types of these values make up the signature. Depth, channel count and alpha are
// written as constants, so the image must already be RGBA8888: a 128 by 96 picture gives a stride
// of 512 and 49152 bytes.
QDBusArgument& operator<<(QDBusArgument& arg, const ImageData& data) {
    const QImage& i = data.image;
    arg.beginStructure();
    arg << i.width() << i.height() << int(i.bytesPerLine()) << true << 8 << 4
        << QByteArray(reinterpret_cast<const char*>(i.constBits()), i.sizeInBytes());
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, ImageData& data) {
    // Only sent, never read; the metatype system asks for both directions.
    int width = 0, height = 0, stride = 0, bits = 0, channels = 0;
    bool alpha = false;
    QByteArray bytes;
    arg.beginStructure();
    arg >> width >> height >> stride >> alpha >> bits >> channels >> bytes;
    arg.endStructure();
    // The sizes come from the message, so the array must hold stride times height bytes before
    // QImage wraps it. The copy() is needed because that QImage only borrows `bytes`, which ends
    // with this function.
    if (width > 0 && height > 0 && channels == 4 && bits == 8 && stride >= width * 4 &&
        bytes.size() >= qsizetype(stride) * height)
        data.image = QImage(reinterpret_cast<const uchar*>(bytes.constData()), width, height, stride,
                            QImage::Format_RGBA8888)
                         .copy();
    return arg;
}
} // namespace

Q_DECLARE_METATYPE(ImageData)

DesktopNotifications::DesktopNotifications(QDBusConnection bus, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)) {
    listen();
}

DesktopNotifications::DesktopNotifications(BusOpener open, QObject* parent)
    : QObject(parent), m_open(std::move(open)) {}

void DesktopNotifications::listen() {
    // QtDBus can marshal an ImageData inside a hint only after this registration, so it comes
    // before any notice is sent.
    qDBusRegisterMetaType<ImageData>();
    const QString interface = service;
    if (!m_bus->isConnected() ||
        !m_bus->connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                        SLOT(onActionInvoked(uint, QString))) ||
        !m_bus->connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                        SLOT(onClosed(uint, uint)))) {
        m_available = false;
        qCInfo(lcNotifier) << "no session bus: arrivals are not announced";
    }
}

QDBusConnection* DesktopNotifications::bus() {
    // Opened once and kept: a connection that is lost later is not replaced, and callers then get
    // nullptr.
    if (!m_bus) {
        m_bus.emplace(m_open());
        listen();
    }
    return m_bus->isConnected() ? &*m_bus : nullptr;
}

QImage DesktopNotifications::thumbnailOf(const QImage& picture) {
    if (picture.isNull())
        return {};
    // Only shrinks: 4000 by 3000 becomes 128 by 96, while 64 by 64 keeps its size and just changes
    // format.
    QImage scaled = picture.width() > 128 || picture.height() > 128
                        ? picture.scaled(128, 128, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                        : picture;
    return scaled.convertToFormat(QImage::Format_RGBA8888);
}

void DesktopNotifications::show(quint64 cookie, const Notice& notice) {
    QDBusConnection* const bus = this->bus();
    if (!bus)
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, service, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("category"), QStringLiteral("transfer.complete"));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("ostrel"));
    if (!notice.thumbnail.isNull())
        hints.insert(QStringLiteral("image-data"),
                     QVariant::fromValue(ImageData{thumbnailOf(notice.thumbnail)}));
    // The argument order is fixed by Notify: application, replaced id (0 for a new notice), icon,
    // summary, body, actions, hints, timeout. A timeout of -1 leaves the expiry to the service.
    call << QStringLiteral("Ostrel") << notice.replaces << QString() << notice.summary << notice.body
         << notice.actions << hints << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus->asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, cookie](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<uint> reply = *w;
        if (reply.isError()) {
            // Logged only on the change from available to not, so a run of failures gives one
            // line.
            if (m_available)
                qCInfo(lcNotifier).noquote() << "no notification service:" << reply.error().message();
            m_available = false;
            return;
        }
        m_available = true;
        Q_EMIT shown(cookie, reply.value());
    });
}

void DesktopNotifications::close(uint id) {
    // Nothing was shown before the bus was opened: nothing to withdraw.
    QDBusConnection* const bus = m_bus ? this->bus() : nullptr;
    // 0 stands for no notice, as in Notice::replaces.
    if (!bus || id == 0)
        return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(service, path, service, QStringLiteral("CloseNotification"));
    call << id;
    bus->asyncCall(call); // a notice already gone answers with an error nobody needs
}

void DesktopNotifications::onActionInvoked(uint id, const QString& action) {
    Q_EMIT actionInvoked(id, action);
}

void DesktopNotifications::onClosed(uint id, uint) {
    Q_EMIT closed(id);
}
