#pragma once

#include "widget/provider.h"
#include "widget/reloadserver.h"

#include <QSettings>
#include <QTimer>
#include <QWidget>
#include <optional>

class OstrelWidgetView;

// The widget's own settings (not the application's): where the tile stands and how it draws.
// $XDG_CONFIG_HOME/Ostrel/OstrelMacWidget.ini, keys "tinted" (true or false) and "position".
class WidgetSettings {
public:
    WidgetSettings();
    bool tinted() const; // false (full colour) when unset or not a boolean
    void setTinted(bool tinted);
    std::optional<QPoint> position() const; // none when unset or malformed
    void setPosition(QPoint position);
    QString fileName() const { return m_settings.fileName(); }

private:
    mutable QSettings m_settings;
};

// The desktop tile: 170 × 170, frameless, kept below other windows on every workspace. It shows the
// provider's timeline, asks for a new one after the timeline's reload date and whenever the
// application requests it over the reload socket, and opens the widget's URL when clicked.
class WidgetTile : public QWidget {
    Q_OBJECT

public:
    // Shows the history of the storage folder `folder`.
    explicit WidgetTile(const QString& folder, QWidget* parent = nullptr);

    // Listens for reload requests on `serverPath` and loads the first timeline. False, with the
    // reason in errorString(), when another tile of this user already listens there; a name another
    // user holds (or none at all) only costs the application's reload requests, which is logged.
    bool start(const QString& serverPath);
    QString errorString() const { return m_error; }

    void setTinted(bool tinted, bool remember);
    OstrelWidgetView* view() const { return m_view; }
    void reload();

protected:
    void moveEvent(QMoveEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void placeInitially();
    void placeByDefault();
    void keepOnAScreen();
    bool onAScreen(QPoint topLeft) const;

    const QString m_folder;
    Provider m_provider;
    WidgetSettings m_settings;
    ReloadServer m_server;
    OstrelWidgetView* m_view = nullptr;
    QTimer m_timeline;     // the current timeline's reload date
    QTimer m_savePosition; // moves settle before the position is written
    QString m_lastProblem;
    QString m_error;
};

// Opens the widget's URL through the desktop's URL handling when a handler of ostrel:// is
// registered, or else hands it to the running application over its local line. Failures are logged.
void openWidgetUrl(const QString& folder, const QUrl& url);
