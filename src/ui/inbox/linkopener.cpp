/*
 * Routes an activated link: web and mail schemes go straight to the opener, while anything else
 * waits in m_asked until the confirmation dialog's answer opens or drops it.
 */
#include "ui/inbox/linkopener.h"

#include "ui/inbox/sheets.h"

#include <QDesktopServices>
#include <QWidget>

LinkOpener::LinkOpener(QWidget* owner)
    : QObject(owner), m_owner(owner), m_open([](const QUrl& url) { QDesktopServices::openUrl(url); }) {}

bool LinkOpener::opensAtOnce(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https" || scheme == u"mailto";
}

ConfirmationDialog* LinkOpener::question() {
    if (!m_question) {
        m_question = new ConfirmationDialog(QStringLiteral("linkQuestion"), m_owner->window());
        connect(m_question, &ConfirmationDialog::confirmed, this, [this] {
            // Emptied before opening, so one confirmation opens the link at most once.
            const QUrl url = std::exchange(m_asked, QUrl());
            if (url.isValid())
                m_open(url);
        });
        connect(m_question, &ConfirmationDialog::cancelled, this, [this] { m_asked = QUrl(); });
    }
    return m_question;
}

void LinkOpener::activate(const QUrl& url) {
    if (!url.isValid() || url.scheme().isEmpty())
        return;
    if (opensAtOnce(url)) {
        m_open(url);
        return;
    }
    m_asked = url;
    QString shown = url.toDisplayString();
    // A text of 200 characters becomes its first 159 plus the ellipsis, 160 in all; m_asked keeps
    // the whole URL.
    if (shown.size() > 160)
        shown = shown.left(159) + u'…';
    question()->ask(tr("Open this %1: link with another program?").arg(url.scheme().toLower()),
                    tr("Open Link"), shown);
}
