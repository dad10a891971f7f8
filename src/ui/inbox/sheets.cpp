#include "ui/inbox/sheets.h"

#include "ui/inbox/parts.h"
#include "ui/style/style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

namespace {
// Child widgets inherit the roles set here unless they set their own, so labels and buttons inside
// the dialog get ivory text without further work.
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
    // The layout has to exist before setContent, which adds to it. Zero margins let the content
    // reach the sheet's edges.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

// The layout makes the sheet the parent of the content, which is then deleted with it. A second
// call would add another widget below the first, not replace it.
void Sheet::setContent(QWidget* content) {
    layout()->addWidget(content);
}

void Sheet::present() {
    if (!isVisible()) {
        fitScreen();
        show();
    }
    raise();
    activateWindow();
}

void Sheet::fitScreen() {
    QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    QScreen* screen = owner ? owner->screen() : this->screen();
    if (!screen)
        return;
    // A sheet taller than the screen's free area (a laptop's 768 rows less a panel) would put its
    // lower rows, Done among them, under the panel: it takes the height left after a title bar,
    // and its content scrolls. It sits centred over its window, inside that area.
    const QRect area = screen->availableGeometry();
    const int titleBar = 40;
    const int height = std::max(std::min(this->height(), area.height() - titleBar - 8), minimumHeight());
    resize(width(), height);
    QRect frame(QPoint(), size());
    frame.moveCenter(owner ? owner->geometry().center() : area.center());
    frame.moveTop(std::max(frame.top(), area.top() + titleBar));
    if (frame.bottom() > area.bottom())
        frame.moveBottom(area.bottom());
    frame.moveLeft(
        std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() - frame.width())));
    move(frame.topLeft());
}

void Sheet::done(int result) {
    // Visibility is read first because QDialog::done hides the sheet. A call on a sheet that is
    // already hidden therefore emits nothing.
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
    m_cancel = new PageButton(PageButton::Kind::Secondary, QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("confirmationCancel"));
    m_confirm = new PageButton(PageButton::Kind::Destructive, QString(), this);
    m_confirm->setObjectName(QStringLiteral("confirmationConfirm"));
    m_confirm->setDefault(true);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_confirm);
    layout->addLayout(buttons);
    connect(m_confirm, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void ConfirmationDialog::ask(const QString& title, const QString& confirmButton, const QString& detail,
                             QWidget* owner) {
    // A window manager gives the focus to a new dialog of the active window, and may leave it (xfwm4
    // does) with one that stands over another: asked from a sheet, the dialog is the sheet's.
    if (owner && owner != parentWidget())
        setParent(owner, windowFlags());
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
    // The keyboard goes back to the window that asked, not to whichever the window manager picks.
    if (QWidget* owner = parentWidget()) {
        owner->window()->activateWindow();
    }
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
