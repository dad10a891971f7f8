/*
 * Builds the sheet that pairs, renames and disconnects devices and clears the shared history, and
 * runs its requests on the Inbox. A request that counts as busy sets the flag with setBusy(true)
 * and goes through perform(), which clears it when the coroutine ends; refreshState() derives the
 * state of the controls from that flag, the fields and the Inbox. Joining, clearing, resetting and
 * disconnecting first pass through ask(), which remembers the action's name, and confirm(), which
 * runs it. The device rows are rebuilt whole when the model reports a change, and the Inbox is
 * told to watch devices only while the sheet is shown.
 */
#include "ui/inbox/connectionview.h"

#include "core/discard.h"
#include "core/error.h"
#include "core/inbox.h"
#include "core/models/devicesmodel.h"
#include "ui/inbox/parts.h"
#include "ui/inbox/sheets.h"
#include "ui/inbox/symbols.h"
#include "ui/style/style.h"

#include <QClipboard>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

Q_DECLARE_LOGGING_CATEGORY(lcHistory)

namespace {
QLabel* caption(const QString& text, const QColor& color, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFont(InboxFonts::system(11));
    l->setWordWrap(true);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    return l;
}

// A section's title in the display face, in capitals as the pages' titles are (the text itself
// stays as written: assistive technology reads it so).
QLabel* headline(const QString& text, QWidget* parent) {
    QFont font = InboxFonts::display(22);
    font.setCapitalization(QFont::AllUppercase);
    return wrappedLabel(text, font, OstrelStyle::ivory(), parent);
}

PageButton* button(PageButton::Kind kind, const QString& text, const QString& name, QWidget* parent) {
    auto* b = new PageButton(kind, text, parent);
    b->setObjectName(name);
    return b;
}

// Fields on the plate with a hairline that turns ivory with the focus, as the composer's card.
void styleField(QLineEdit* field) {
    field->setFont(InboxFonts::system(14));
    field->setMinimumHeight(36);
    // One arg() call fills all four places; %2, the ivory, serves both the text and the focused
    // border. The line colour is written with its alpha (HexArgb), which name() alone would drop.
    field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; "
                                        "padding: 4px 10px; selection-background-color: %4; }"
                                        "QLineEdit:focus { border-color: %2; }")
                             .arg(OstrelStyle::plate().name(), OstrelStyle::ivory().name(),
                                  OstrelStyle::line().name(QColor::HexArgb), OstrelStyle::red().name()));
}

// One connected device: a row of the menu's kind, without its chevron.
class DeviceRowGround : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        RowGround::paint(p, rect());
    }
};

QFrame* divider(QWidget* parent) {
    auto* f = new QFrame(parent);
    f->setFrameShape(QFrame::HLine);
    f->setFixedHeight(1);
    // A line frame with the default plain shadow is drawn in the palette's WindowText colour.
    QPalette p = f->palette();
    p.setColor(QPalette::WindowText, OstrelStyle::line());
    f->setPalette(p);
    return f;
}
} // namespace

// Whatever is not clear, reset or join gets the disconnect wording, here and in
// confirmationButton(); confirm() treats its last case the same way. A new action needs a branch
// in all three, or it would be shown and run as a disconnect.
QString OstrelConnectionView::confirmationTitle(const QString& action) {
    if (action == u"clear")
        return QStringLiteral("Permanently delete all messages and images from this Ostrel on every device?");
    if (action == u"reset")
        return QStringLiteral("Disconnect every device and permanently delete all shared history?");
    if (action == u"join")
        return QStringLiteral("Connect to the other Ostrel and replace this device's displayed history?");
    return QStringLiteral("Disconnect this device from Ostrel? Other devices keep their shared history.");
}

QString OstrelConnectionView::confirmationButton(const QString& action) {
    if (action == u"clear")
        return QStringLiteral("Clear shared history");
    if (action == u"reset")
        return QStringLiteral("Disconnect all and delete history");
    if (action == u"join")
        return QStringLiteral("Connect");
    return QStringLiteral("Disconnect device");
}

OstrelConnectionView::OstrelConnectionView(Inbox& inbox, QWidget* parent)
    : QWidget(parent), m_inbox(inbox), m_devices(new DevicesModel(inbox, this)) {
    setObjectName(QStringLiteral("connectionView"));
    setMinimumWidth(300);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // A bar that is there all the time keeps the content's width, and so the line breaks of the
    // captions, the same when device rows come and go.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto* body = new Ground(OstrelStyle::ink(), scroll);
    scroll->setWidget(body);
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(24, 24, 24, 24);
    col->setSpacing(20);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("DEVICES & HISTORY"), body);
    title->setFont(InboxFonts::display(30));
    header->addWidget(title);
    header->addStretch(1);
    m_done = button(PageButton::Kind::Plain, QStringLiteral("Done"), QStringLiteral("connectionDone"), body);
    header->addWidget(m_done);
    col->addLayout(header);

    // The status and error lines come and go and change length with every pass: they get a place
    // of a fixed height (scrolling when a long error needs more), so that nothing below them moves
    // under the pointer while the user aims at it.
    auto* lines = new QScrollArea(body);
    lines->setObjectName(QStringLiteral("connectionLines"));
    lines->setWidgetResizable(true);
    lines->setFrameShape(QFrame::NoFrame);
    lines->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lines->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* linesBody = new Ground(OstrelStyle::ink(), lines);
    lines->setWidget(linesBody);
    auto* linesColumn = new QVBoxLayout(linesBody);
    linesColumn->setContentsMargins(0, 0, 0, 0);
    linesColumn->setSpacing(8);
    m_status = caption(QString(), OstrelStyle::muted(), linesBody);
    m_status->setObjectName(QStringLiteral("connectionStatus"));
    linesColumn->addWidget(m_status);
    m_error = caption(QString(), OstrelStyle::red(), linesBody);
    m_error->setObjectName(QStringLiteral("connectionError"));
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    linesColumn->addWidget(m_error);
    linesColumn->addStretch(1);
    // One status line and four of an error.
    lines->setFixedHeight(QFontMetrics(m_status->font()).lineSpacing() * 5 + linesColumn->spacing() + 4);
    col->addWidget(lines);

    col->addWidget(headline(QStringLiteral("This device"), body));
    auto* nameRow = new QHBoxLayout;
    m_labelField = new QLineEdit(body);
    m_labelField->setObjectName(QStringLiteral("deviceLabelField"));
    m_labelField->setAccessibleName(QStringLiteral("This device's name on the line"));
    m_labelField->setMaxLength(100);
    m_labelField->setText(m_inbox.deviceLabel());
    nameRow->addWidget(m_labelField, 1);
    styleField(m_labelField);
    m_rename =
        button(PageButton::Kind::Secondary, QStringLiteral("Rename"), QStringLiteral("renameDevice"), body);
    // Measured after styleField(), since the font and padding set there go into the field's size
    // hint.
    m_rename->setFixedHeight(m_labelField->sizeHint().height());
    nameRow->addWidget(m_rename);
    col->addLayout(nameRow);
    col->addWidget(caption(QStringLiteral("Other devices see what you send under this name."),
                           OstrelStyle::muted(), body));
    col->addWidget(divider(body));

    col->addWidget(headline(QStringLiteral("Connect another device"), body));
    m_create = button(PageButton::Kind::Primary, QStringLiteral("Create pairing code"),
                      QStringLiteral("createPairingCode"), body);
    col->addWidget(m_create);
    m_pairingCode = new QLabel(body);
    m_pairingCode->setObjectName(QStringLiteral("pairingCode"));
    m_pairingCode->setFont(InboxFonts::mono(22, QFont::DemiBold));
    m_pairingCode->setTextInteractionFlags(Qt::TextSelectableByMouse);
    col->addWidget(m_pairingCode);
    m_copyCode =
        button(PageButton::Kind::Secondary, QStringLiteral("Copy code"), QStringLiteral("copyCode"), body);
    col->addWidget(m_copyCode);
    m_codeNote =
        caption(QStringLiteral("Use this once on your other device within five minutes. Keep it private."),
                OstrelStyle::muted(), body);
    col->addWidget(m_codeNote);
    // The code's rows keep their place while there is no code yet: the field and the connect button
    // below them stay where they are when a code appears.
    // An empty label is lower than one with a code in it: the code's line is as high as a code.
    m_pairingCode->setText(QStringLiteral("ABCD-1234"));
    // The sample code is there only to be measured: the height is fixed from its size hint and the
    // text removed before the label can be painted.
    m_pairingCode->setFixedHeight(m_pairingCode->sizeHint().height());
    m_pairingCode->clear();
    for (QWidget* w : std::initializer_list<QWidget*>{m_pairingCode, m_copyCode, m_codeNote}) {
        // Changing a copy of each widget's own policy keeps the rest of it, such as the
        // height-for-width flag that the wrapped note needs.
        QSizePolicy policy = w->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        w->setSizePolicy(policy);
    }
    m_codeField = new QLineEdit(body);
    m_codeField->setObjectName(QStringLiteral("pairingCodeField"));
    m_codeField->setPlaceholderText(QStringLiteral("Pairing code from your other device"));
    m_codeField->setAccessibleName(QStringLiteral("Pairing code from your other device"));
    styleField(m_codeField);
    col->addWidget(m_codeField);
    m_connect = button(PageButton::Kind::Primary, QStringLiteral("Connect to that Ostrel"),
                       QStringLiteral("connectToOther"), body);
    col->addWidget(m_connect);
    col->addWidget(
        caption(QStringLiteral("Connecting replaces the history shown on this device with the other "
                               "Ostrel's history."),
                OstrelStyle::muted(), body));
    col->addWidget(divider(body));

    col->addWidget(headline(QStringLiteral("Connected devices"), body));
    m_deviceRows = new QVBoxLayout;
    m_deviceRows->setSpacing(6);
    col->addLayout(m_deviceRows);
    m_refresh = button(PageButton::Kind::Secondary, QStringLiteral("Refresh devices"),
                       QStringLiteral("refreshDevices"), body);
    col->addWidget(m_refresh);
    col->addWidget(divider(body));
    // The line's switches, one per row across the sheet; the two that delete in red.
    m_toggle = button(PageButton::Kind::Secondary, QString(), QStringLiteral("toggleSync"), body);
    m_clear = button(PageButton::Kind::Destructive, QStringLiteral("Clear history on all devices"),
                     QStringLiteral("clearHistory"), body);
    m_reset =
        button(PageButton::Kind::Destructive, QStringLiteral("Disconnect all devices and delete history"),
               QStringLiteral("resetEverything"), body);
    for (QPushButton* b : {m_toggle, m_clear, m_reset}) {
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        col->addWidget(b);
    }
    col->addWidget(
        caption(QStringLiteral("Disconnecting one device keeps shared history available to the others. "
                               "Clear history keeps devices connected. Reset removes every connection "
                               "and the shared history."),
                OstrelStyle::muted(), body));
    col->addStretch(1);

    m_dialog = new ConfirmationDialog(QStringLiteral("connectionConfirmation"), this);

    connect(m_done, &QPushButton::clicked, this, &OstrelConnectionView::dismissRequested);
    connect(m_create, &QPushButton::clicked, this, [this] {
        // The flag has to be set before perform(): the coroutine starts at once and may even
        // finish inside the call. Set afterwards, the flag would then never be cleared and the
        // controls would stay disabled.
        setBusy(true);
        perform([this] { return m_inbox.createPairCode(); });
    });
    connect(m_copyCode, &QPushButton::clicked, this, [this] {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        auto* data = new QMimeData;
        data->setText(m_inbox.pairingCode());
        // The clipboard takes ownership of the data, so it has no parent and is not deleted here.
        clipboard->setMimeData(data);
    });
    connect(m_labelField, &QLineEdit::textChanged, this, &OstrelConnectionView::refreshState);
    const auto rename = [this] {
        // Return in the field leads here even while the button is disabled, so the button's state
        // serves as the check for a running request and for an empty or unchanged name.
        if (!m_rename->isEnabled())
            return;
        setBusy(true);
        perform([this, name = m_labelField->text()] { return m_inbox.renameDevice(name); });
    };
    connect(m_rename, &QPushButton::clicked, this, rename);
    connect(m_labelField, &QLineEdit::returnPressed, this, rename);
    connect(&inbox, &Inbox::deviceLabelChanged, this, [this] {
        m_labelField->setText(m_inbox.deviceLabel());
        // Needed besides setText(), which emits no textChanged when the field already holds the
        // new name. That is the usual case after a rename from here, and the Rename button must
        // then be disabled.
        refreshState();
    });
    connect(m_codeField, &QLineEdit::textChanged, this, &OstrelConnectionView::refreshState);
    connect(m_connect, &QPushButton::clicked, this, [this] { ask(QStringLiteral("join")); });
    connect(m_refresh, &QPushButton::clicked, this, [this] {
        setBusy(true);
        perform([this] { return m_inbox.refreshDevices(); });
    });
    // The switch goes straight to the Inbox, with no question and no busy flag; its new wording
    // arrives through syncEnabledChanged.
    connect(m_toggle, &QPushButton::clicked, this, [this] { m_inbox.toggleSync(); });
    connect(m_clear, &QPushButton::clicked, this, [this] { ask(QStringLiteral("clear")); });
    connect(m_reset, &QPushButton::clicked, this, [this] { ask(QStringLiteral("reset")); });
    connect(m_dialog, &ConfirmationDialog::confirmed, this, &OstrelConnectionView::confirm);
    // Forgets the action but not the chosen device, which the next click on a row's Disconnect
    // button overwrites.
    connect(m_dialog, &ConfirmationDialog::cancelled, this, [this] { m_confirmation.clear(); });

    for (auto signal : {&Inbox::statusChanged, &Inbox::errorChanged, &Inbox::pairingCodeChanged,
                        &Inbox::syncEnabledChanged})
        connect(&inbox, signal, this, &OstrelConnectionView::refreshState);
    connect(m_devices, &QAbstractItemModel::rowsInserted, this, &OstrelConnectionView::rebuildDevices);
    connect(m_devices, &QAbstractItemModel::rowsRemoved, this, &OstrelConnectionView::rebuildDevices);
    connect(m_devices, &QAbstractItemModel::rowsMoved, this, &OstrelConnectionView::rebuildDevices);
    connect(m_devices, &QAbstractItemModel::dataChanged, this, &OstrelConnectionView::rebuildDevices);
    // The model's signals tell only of later changes, so the devices it already holds need this
    // first call. It also sets the Tab order and so has to come after all the controls are built.
    rebuildDevices();
    refreshState();
}

OstrelConnectionView::~OstrelConnectionView() {
    // Once this destructor has ended, virtual calls no longer reach this class's hideEvent(), so a
    // watch that is still on has to be ended here. The flag keeps a sheet hidden earlier from
    // ending it twice.
    if (m_watching)
        m_inbox.watchDevices(false);
}

QString OstrelConnectionView::code() const {
    return m_codeField->text();
}

void OstrelConnectionView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Spontaneous events come from the window system, for instance when the window is minimised.
    // The sheet still counts as open then, and the watch goes on; showEvent() skips them likewise.
    if (event->spontaneous() || !m_watching)
        return;
    m_watching = false;
    m_inbox.watchDevices(false);
}

void OstrelConnectionView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    // Each opening starts from the current name: one typed earlier but not sent is dropped.
    m_labelField->setText(m_inbox.deviceLabel());
    // While the sheet shows, the list follows the line (a device joining with the code shown here).
    if (!m_watching) {
        // The flag pairs every watchDevices(true) with a single watchDevices(false), sent by
        // hideEvent() or the destructor.
        m_watching = true;
        m_inbox.watchDevices(true);
    }
    // The list is fresh whenever the sheet appears; this does not count as busy.
    auto refresh = [](QPointer<OstrelConnectionView> self, Inbox* inbox) -> QCoro::Task<void> {
        try {
            co_await inbox->refreshDevices();
        } catch (const OstrelError& e) {
            qCWarning(lcHistory) << "refreshing devices:" << e.description;
        }
        Q_UNUSED(self);
    };
    // The refresh starts with this call and runs on after the handle is gone. It works on the
    // Inbox alone, so the sheet may be closed or deleted before the answer comes.
    auto task = refresh(QPointer<OstrelConnectionView>(this), &m_inbox);
}

// Runs one request and clears the busy flag afterwards, whether it ends normally or with an
// OstrelError. The caller sets the flag beforehand.
void OstrelConnectionView::perform(std::function<QCoro::Task<void>()> operation) {
    // The lambda captures nothing and takes the sheet and the operation as parameters. Captures
    // would live in the lambda object, which is gone when perform() returns, while parameters are
    // kept in the coroutine's own frame until it ends.
    auto run = [](QPointer<OstrelConnectionView> self,
                  std::function<QCoro::Task<void>()> op) -> QCoro::Task<void> {
        try {
            // The operation is called before the first suspension, while the sheet still exists,
            // so it may reach the Inbox through `this`. What it captured by value, such as the
            // typed name or code, lives as long as the request, whatever is typed meanwhile.
            co_await op();
        } catch (const OstrelError& e) {
            // The Inbox shows its own failures on its error line; this one escaped it.
            qCWarning(lcHistory) << "sheet operation failed:" << e.description;
        }
        // The sheet may have been deleted during the wait; the QPointer is null then.
        if (self)
            self->setBusy(false);
    };
    auto task = run(QPointer<OstrelConnectionView>(this), std::move(operation)); // runs on by itself
}

void OstrelConnectionView::setBusy(bool busy) {
    // This is a flag and not a counter: a repeated call with the same value does nothing, and a
    // single false ends the busy state however many times true was set.
    if (m_busy == busy)
        return;
    m_busy = busy;
    // A control disabled while a request runs would hand its focus on along the Tab order, and the
    // sheet would scroll to show where it went: every row would move under the pointer. The sheet
    // keeps the focus itself meanwhile, and gives it back when the request is over. (The window's
    // focus widget: it has one even while the window is not the active one.)
    QWidget* focused = window()->focusWidget();
    // Done before refreshState() disables the controls, while the focus is still where the user
    // left it. A focus outside the sheet is left alone.
    if (busy && focused && focused != this && isAncestorOf(focused)) {
        m_focusBeforeBusy = focused;
        setFocus(Qt::OtherFocusReason);
    }
    refreshState();
    // This runs when going busy as well. A text field is not disabled by refreshState(), so it
    // gets the focus back at once and a name sent with Return keeps its cursor; a button that was
    // just disabled has to wait for setBusy(false).
    if (m_focusBeforeBusy && m_focusBeforeBusy->isEnabled() && m_focusBeforeBusy->isVisible()) {
        // Unless the user has put the focus somewhere else in the meantime.
        const QWidget* now = window()->focusWidget();
        if (!now || now == this)
            m_focusBeforeBusy->setFocus(Qt::OtherFocusReason);
        m_focusBeforeBusy.clear();
    }
    // The control may still be disabled when the request is over, as Rename is once its name was
    // accepted. It is forgotten all the same, so that a later request cannot move the focus to it.
    if (!busy)
        m_focusBeforeBusy.clear();
    Q_EMIT busyChanged();
}

QString OstrelConnectionView::confirmationText(const QString& action) const {
    const QString title = confirmationTitle(action);
    // Disconnecting this device starts it afresh, which empties its history as a reset does.
    const bool emptiesHistory = action == u"join" || action == u"clear" || action == u"reset" ||
                                (action == u"disconnect" && m_selectedDevice && m_selectedDevice->current);
    // Of the four actions, only disconnecting another device ends here with the bare question. The
    // others get a second sentence about what is discarded, counted from the entries the Inbox
    // holds at the moment of asking.
    if (!emptiesHistory)
        return title;
    const OstrelDiscard::Count count = OstrelDiscard::count(m_inbox.entries(), m_inbox.labels());
    return title + u' ' +
           OstrelDiscard::sentence(action == u"disconnect" ? QStringLiteral("reset") : action, count);
}

// For "disconnect", m_selectedDevice has to be set before this call, because the text differs when
// the chosen device is this one.
void OstrelConnectionView::ask(const QString& action) {
    m_confirmation = action;
    m_dialog->ask(confirmationText(action), confirmationButton(action));
}

void OstrelConnectionView::confirm() {
    // Copied before the field is cleared, since the branches below still need the name.
    const QString action = m_confirmation;
    m_confirmation.clear();
    setBusy(true);
    if (action == u"clear") {
        perform([this] { return m_inbox.clearSharedHistory(); });
    } else if (action == u"reset") {
        perform([this] { return m_inbox.resetEverything(); });
    } else if (action == u"join") {
        perform([this, code = m_codeField->text()] { return m_inbox.joinDevice(code); });
    } else if (m_selectedDevice) {
        // The device is copied into the operation, so choosing another row later does not change
        // which one is disconnected.
        perform([this, device = *m_selectedDevice] { return m_inbox.disconnect(device); });
    } else {
        // Nothing was started, so no coroutine will clear the flag; without this the controls
        // would stay disabled.
        setBusy(false);
    }
}

void OstrelConnectionView::rebuildDevices() {
    // takeAt() gives up the layout item but does not delete the row's widget, so both are deleted
    // here. The labels and the button of a row go with it as its children.
    while (QLayoutItem* item = m_deviceRows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The buttons were deleted with their rows; their pointers have to go before refreshState()
    // walks the list.
    m_disconnects.clear();
    // The scrolled body is a local of the constructor, so it is found again as the parent of a
    // control that stays.
    QWidget* body = m_refresh->parentWidget();
    for (int row = 0; row < m_devices->rowCount(); ++row) {
        const OstrelDevice device = m_devices->device(row);
        auto* line = new DeviceRowGround(body);
        line->setObjectName(QStringLiteral("deviceRow"));
        auto* h = new QHBoxLayout(line);
        h->setContentsMargins(16, 8, 8, 8);
        h->setSpacing(10);
        auto* symbol = new QLabel(line);
        symbol->setPixmap(
            InboxSymbols::icon(QStringLiteral("desktopcomputer"), OstrelStyle::ivory()).pixmap(18, 18));
        h->addWidget(symbol);
        auto* name = new QLabel(m_devices->index(row).data().toString(), line);
        name->setObjectName(QStringLiteral("deviceName"));
        name->setFont(InboxFonts::system(14, QFont::DemiBold));
        h->addWidget(name);
        h->addStretch(1);
        auto* disconnect = button(PageButton::Kind::Secondary, QStringLiteral("Disconnect"),
                                  QStringLiteral("disconnectDevice"), line);
        disconnect->setAccessibleName(QStringLiteral("Disconnect ") + name->text());
        // Each button keeps a copy of its device and not a row number, so a click means the device
        // shown even if the model's order has changed.
        connect(disconnect, &QPushButton::clicked, this, [this, device] {
            m_selectedDevice = device;
            ask(QStringLiteral("disconnect"));
        });
        h->addWidget(disconnect);
        m_deviceRows->addWidget(line);
        m_disconnects << disconnect;
    }
    // Rows come and go: keep Tab in the order they are shown.
    QList<QWidget*> order{m_done, m_labelField, m_rename, m_create, m_copyCode, m_codeField, m_connect};
    for (QPushButton* b : std::as_const(m_disconnects))
        order << b;
    order << m_refresh << m_toggle << m_clear << m_reset;
    // setTabOrder() links two widgets at a time, so the chain is built front to back. With two
    // devices the list has 7 + 2 + 4 = 13 entries and takes 12 calls.
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
    // New buttons start out enabled; this disables them if a request is running while the rows are
    // rebuilt.
    refreshState();
}

// Sets the texts and states afresh from their sources, so it can be called at any time and in any
// order. It writes to neither input field: their textChanged signals lead here, and a write could
// start a loop.
void OstrelConnectionView::refreshState() {
    m_status->setText(m_inbox.status());
    const std::optional<QString>& error = m_inbox.error();
    m_error->setVisible(error.has_value());
    // Without an error the text is emptied too, so the hidden label keeps no old message.
    m_error->setText(error.value_or(QString()));
    const bool hasCode = !m_inbox.pairingCode().isEmpty();
    m_pairingCode->setText(m_inbox.pairingCode());
    m_pairingCode->setAccessibleName(QStringLiteral("Pairing code ") + m_inbox.pairingCode());
    m_pairingCode->setVisible(hasCode);
    m_copyCode->setVisible(hasCode);
    m_codeNote->setVisible(hasCode);
    m_create->setEnabled(!m_busy);
    m_connect->setEnabled(!m_busy && !m_codeField->text().isEmpty());
    // Compared without outer blanks: if the name is "Desk", typing " Desk " leaves Rename
    // disabled, and a field of blanks counts as empty.
    const QString wanted = m_labelField->text().trimmed();
    m_rename->setEnabled(!m_busy && !wanted.isEmpty() && wanted != m_inbox.deviceLabel());
    for (QPushButton* b : std::as_const(m_disconnects))
        b->setEnabled(!m_busy);
    m_clear->setEnabled(!m_busy);
    m_reset->setEnabled(!m_busy);
    // The wording names what a click will do, not the present state, so it reads "Pause" while
    // sync is on.
    const QString toggle = m_inbox.syncEnabled() ? QStringLiteral("Pause sync on all devices")
                                                 : QStringLiteral("Resume sync on all devices");
    m_toggle->setText(toggle);
    m_toggle->setAccessibleName(toggle);
}

#include "moc_connectionview.cpp" // in this object: a program takes only the classes it uses
