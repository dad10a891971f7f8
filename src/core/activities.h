#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QProcessEnvironment>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class JsonWriter;

// A user-defined button of the Quick Send face: opens a URL, or runs a shell command with an
// optional stop command and an optional status command (exit 0 means "running").
struct OstrelActivity {
    QUuid id = QUuid::createUuid();
    QString name;
    QString symbol = QStringLiteral("bolt");
    QString destination; // the URL, or the start command when `command` is true
    QString stop;
    QString status;
    bool command = false;

    bool operator==(const OstrelActivity&) const = default;

    void writeJson(JsonWriter& w) const;
};

namespace OstrelActivityList {
QByteArray toJson(const QList<OstrelActivity>& items);
// All seven members are required with their types; any fault fails the whole list (OstrelError).
QList<OstrelActivity> fromJson(QByteArrayView json);
} // namespace OstrelActivityList

// What a command left behind: its exit status (-1 when the shell could not start) and the last
// bytes of its merged standard output and error, decoded as UTF-8.
struct OstrelCommandResult {
    int status = 0;
    QString output;
    bool operator==(const OstrelCommandResult&) const = default;
};

// Hands a URL to the desktop; false when the desktop could not open it. Core knows no desktop: the
// application gives the real one, tests a recording one.
using OstrelUrlOpener = std::function<bool(const QUrl&)>;

// The activities and their run-time state (lit, busy, the last failure). Main thread only.
class OstrelActivities : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<OstrelActivity> items READ items WRITE setItems NOTIFY itemsChanged)
    Q_PROPERTY(QSet<QUuid> active READ active NOTIFY activeChanged)
    Q_PROPERTY(QSet<QUuid> busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString failure READ failureText NOTIFY failureChanged)

public:
    static inline const QString fileName = QStringLiteral("activities.json");
    static constexpr int maximumCount = 7;
    static constexpr qsizetype outputTail = 4000;
    static inline const QString pathPrefix = QStringLiteral("/opt/homebrew/bin:/usr/local/bin:");
    static inline const QString fallbackPath = QStringLiteral("/usr/bin:/bin");

    // Loads activities.json from the storage folder `folder` now. The application makes one and
    // hands it to both composers; tests make their own over temporary folders.
    explicit OstrelActivities(QString folder, QObject* parent = nullptr);

    const QList<OstrelActivity>& items() const { return m_items; }
    // Does not save: whoever changes the list calls save() afterwards.
    void setItems(const QList<OstrelActivity>& items);
    const QSet<QUuid>& active() const { return m_active; }
    const QSet<QUuid>& busy() const { return m_busy; }
    const std::optional<QString>& failure() const { return m_failure; }
    QString failureText() const { return m_failure.value_or(QString()); }
    void setFailure(std::optional<QString> failure);
    // The name an unreadable activities.json was kept under when the list was saved over it.
    const QString& setAsideFile() const { return m_setAside; }

    // Writes the whole list; a failure becomes the failure line. Never throws.
    void save();

    // Runs one tap. Returns once a command activity is marked busy; the returned task (which the
    // caller may drop) ends after the command and the refresh that follows it.
    QCoro::Task<void> activate(OstrelActivity activity);
    // Re-reads the lit state of every activity with a status command, one at a time, in order.
    QCoro::Task<void> refresh();

    // Runs `command` through the login shell with the activity PATH; never fails: every problem is
    // folded into the result. No time limit.
    static QCoro::Task<OstrelCommandResult> run(QString command);
    // The same for any program: merged output, its tail kept, -1 and the reason when it cannot start.
    static QCoro::Task<OstrelCommandResult> runProgram(QString program, QStringList arguments,
                                                       QProcessEnvironment env);

    // Where URL activities go; without one, opening fails with the failure line.
    void setUrlOpener(OstrelUrlOpener opener) { m_urlOpener = std::move(opener); }

    // The pieces of run(), exposed so that their rules can be checked on their own.
    // "/bin/zsh" where it exists, else the user's login shell, else "/bin/sh".
    static QString shell();
    // The prefix before the inherited PATH (or before /usr/bin:/bin when there is none).
    static QProcessEnvironment environment(const QProcessEnvironment& inherited);
    // The shell's arguments: "-lc" and the command. A login profile may rebuild PATH from scratch
    // (Debian's /etc/profile does); for shells of the Bourne family the command is preceded by a
    // guard that puts `path` back in front when the profile dropped it.
    static QStringList shellArguments(const QString& shell, const QString& command, const QString& path);
    // The last `outputTail` bytes as UTF-8; a character cut at the front and any other invalid
    // sequence become U+FFFD.
    static QString outputText(QByteArrayView output);

Q_SIGNALS:
    void itemsChanged();
    void activeChanged();
    void busyChanged();
    void failureChanged();

private:
    void load();
    void setActive(const QUuid& id, bool on);
    void setBusy(const QUuid& id, bool on);
    QString setAsideUnreadableFile(); // throws OstrelError; the new name, or empty

    QString m_folder;
    OstrelUrlOpener m_urlOpener;
    QList<OstrelActivity> m_items;
    QSet<QUuid> m_active;
    QSet<QUuid> m_busy;
    std::optional<QString> m_failure;
    // activities.json existed but did not load: it is kept under another name before the first
    // save, never written over.
    bool m_fileUnreadable = false;
    QString m_setAside;
};
