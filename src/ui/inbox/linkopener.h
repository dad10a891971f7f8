#pragma once

#include <QObject>
#include <QUrl>
#include <functional>

class ConfirmationDialog;
class QWidget;

// What a click on a link in a card does. Web pages and mail open at once; any other scheme (a
// file, a custom handler, a script) could start a program on this computer from a message another
// device sent, so it is named and asked about first.
class LinkOpener : public QObject {
    Q_OBJECT
public:
    using Open = std::function<void(const QUrl&)>;
    // Opening hands the URL to the desktop (QDesktopServices::openUrl) unless setOpen() said otherwise.
    explicit LinkOpener(QWidget* owner);

    static bool opensAtOnce(const QUrl& url); // http, https and mailto, in any case
    void activate(const QUrl& url);
    void setOpen(Open open) { m_open = std::move(open); }
    // The question asked before any other scheme (made on first use).
    ConfirmationDialog* question();

private:
    QWidget* m_owner;
    Open m_open;
    ConfirmationDialog* m_question = nullptr;
    QUrl m_asked;
};
