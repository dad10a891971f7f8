#include "ui/inbox/sheets.h"

#include "ui/inbox/parts.h"
#include "ui/style/style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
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
    m_detail = new QLabel(this);
    m_detail->setObjectName(QStringLiteral("confirmationDetail"));
    m_detail->setWordWrap(true);
    m_detail->setTextFormat(Qt::PlainText);
    m_detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_detail->setFont(InboxFonts::system(13));
    m_detail->hide();
    layout->addWidget(m_detail);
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

void ConfirmationDialog::ask(const QString& title, const QString& confirmButton, const QString& detail) {
    m_title->setText(title);
    m_detail->setText(detail);
    m_detail->setVisible(!detail.isEmpty());
    setWindowTitle(title);
    setAccessibleName(title);
    m_title->setAccessibleName(title);
    m_confirm->setText(confirmButton);
    m_confirm->setAccessibleName(confirmButton);
    // Wide enough for the title whole in the window manager's title bar (its font is the
    // desktop's, about the application's at a bold weight) beside the frame's buttons, and for
    // the wrapped text to be laid out at that width before the height is taken.
    QFont barFont = font();
    barFont.setBold(true);
    const int titleWidth = QFontMetrics(barFont).horizontalAdvance(title) + 160;
    const int available = screen() ? screen()->availableGeometry().width() - 40 : 1200;
    setMinimumWidth(std::clamp(titleWidth, 368, std::max(368, available)));
    layout()->activate();
    resize(minimumWidth(),
           heightForWidth(minimumWidth()) > 0 ? heightForWidth(minimumWidth()) : sizeHint().height());
    show();
    raise();
    activateWindow();
    m_confirm->setFocus();
}

QString ConfirmationDialog::detail() const {
    return m_detail->text();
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
