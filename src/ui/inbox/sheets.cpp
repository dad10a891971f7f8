#include "ui/inbox/sheets.h"

#include "ui/inbox/parts.h"
#include "ui/style/style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
void darkPalette(QWidget& w) {
    QPalette p = w.palette();
    p.setColor(QPalette::Window, OstrelStyle::ink());
    p.setColor(QPalette::WindowText, OstrelStyle::ivory());
    p.setColor(QPalette::Text, OstrelStyle::ivory());
    p.setColor(QPalette::ButtonText, OstrelStyle::ivory());
    w.setPalette(p);
}
} // namespace

Sheet::Sheet(const QString& objectName, const QString& title, QWidget* parent) : QDialog(parent) {
    setObjectName(objectName);
    setWindowTitle(title);
    setAccessibleName(title);
    setWindowModality(Qt::WindowModal);
    darkPalette(*this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void Sheet::setContent(QWidget* content) {
    layout()->addWidget(content);
}

void Sheet::present() {
    if (!isVisible())
        show();
    raise();
    activateWindow();
}

void Sheet::done(int result) {
    const bool wasVisible = isVisible();
    QDialog::done(result);
    if (wasVisible)
        Q_EMIT dismissed();
}

void Sheet::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), OstrelStyle::ink());
}

ConfirmationDialog::ConfirmationDialog(const QString& objectName, QWidget* parent) : QDialog(parent) {
    setObjectName(objectName);
    setWindowModality(Qt::WindowModal);
    darkPalette(*this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 20);
    layout->setSpacing(18);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("confirmationTitle"));
    m_title->setWordWrap(true);
    m_title->setFont(InboxFonts::system(14, QFont::DemiBold));
    m_title->setMinimumWidth(320);
    layout->addWidget(m_title);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("confirmationCancel"));
    m_cancel->setAccessibleName(QStringLiteral("Cancel"));
    m_cancel->setAutoDefault(false);
    m_confirm = new QPushButton(this);
    m_confirm->setObjectName(QStringLiteral("confirmationConfirm"));
    m_confirm->setDefault(true);
    QPalette destructive = m_confirm->palette();
    destructive.setColor(QPalette::ButtonText, OstrelStyle::red());
    m_confirm->setPalette(destructive);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_confirm);
    layout->addLayout(buttons);
    connect(m_confirm, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void ConfirmationDialog::ask(const QString& title, const QString& confirmButton) {
    m_title->setText(title);
    setWindowTitle(title);
    setAccessibleName(title);
    m_title->setAccessibleName(title);
    m_confirm->setText(confirmButton);
    m_confirm->setAccessibleName(confirmButton);
    adjustSize();
    show();
    raise();
    activateWindow();
    m_confirm->setFocus();
}

QString ConfirmationDialog::title() const {
    return m_title->text();
}

void ConfirmationDialog::done(int result) {
    const bool wasVisible = isVisible();
    QDialog::done(result);
    if (!wasVisible)
        return;
    if (result == QDialog::Accepted)
        Q_EMIT confirmed();
    else
        Q_EMIT cancelled();
}

void ConfirmationDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), OstrelStyle::plate());
    p.fillRect(QRect(0, 0, width(), 3), OstrelStyle::red());
}

#include "moc_sheets.cpp" // in this object: a program takes only the classes it uses
