#include "ui/composer/radialcomposer.h"

#include "core/error.h"
#include "core/files.h"
#include "core/inbox.h"
#include "platform/clipboard.h"
#include "platform/softbrightness.h"
#include "richtext/richtext.h"
#include "ui/activitystack.h"
#include "ui/composer/composercard.h"
#include "ui/composer/draft.h"
#include "ui/composer/radialface.h"
#include "ui/composer/syncswitch.h"
#include "ui/controlslider.h"
#include "ui/dialogowner.h"
#include "ui/richeditor.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QPointer>
#include <QStandardPaths>
#include <QTextDocument>

Q_LOGGING_CATEGORY(lcComposer, "ostrel.ui.composer")

namespace {
// Walks up the parent chain starting at the object itself, so the ancestor counts as its own
// descendant. A null object gives false.
bool isDescendant(const QWidget* ancestor, const QObject* object) {
    for (const QObject* o = object; o; o = o->parent())
        if (o == ancestor)
            return true;
    return false;
}
} // namespace

RadialComposer::RadialComposer(Inbox& inbox, const Platform& platform, OstrelActivities& activities,
                               bool embedded, QWidget* parent)
    : QWidget(parent), m_inbox(inbox), m_platform(platform), m_embedded(embedded) {
    setObjectName(embedded ? QStringLiteral("embeddedComposer") : QStringLiteral("quickSendComposer"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    setFixedSize(FaceSize, FaceSize);

    m_face = new OstrelRadialFace({
                                      [this] { paste(); },
                                      [this] { attach(); },
                                      [this] { inboxAction(); },
                                      [this] { commitAndClose(); },
                                  },
                                  this);
    m_face->setGeometry(rect());

    m_card = new ComposerCard;
    m_face->setEditor(m_card);
    RichEditor* ed = m_card->editor();
    ed->setFocusOnAppear(!embedded);
    ed->setOnSubmit([this] { commitAndClose(); });
    ed->setOnLongText(longTextLength,
                      [this](RichEditor::LongPaste pasted) { pasteLong(std::move(pasted), true); });
    m_keysHint = m_card->hintLabel()->text();
    connect(ed, &RichEditor::valueChanged, this, &RadialComposer::persistDraft);
    connect(m_card->chevron(), &QAbstractButton::clicked, this, &RadialComposer::toggleMonitorControls);
    connect(m_card, &ComposerCard::removeImageRequested, this, &RadialComposer::removeImage);

    m_syncSwitch = new SyncSwitch;
    m_face->addUtility(m_syncSwitch, QPointF(135, -135), SyncSwitch::SwitchCentre);
    connect(m_syncSwitch, &QAbstractButton::clicked, &m_inbox, &Inbox::toggleSync);
    connect(&m_inbox, &Inbox::syncEnabledChanged, this, &RadialComposer::syncStateChanged);
    connect(&m_inbox, &Inbox::syncControlPendingChanged, this, &RadialComposer::syncStateChanged);
    connect(&m_inbox, &Inbox::lineStateChanged, this, &RadialComposer::syncStateChanged);
    connect(&m_inbox, &Inbox::statusChanged, this, &RadialComposer::syncStateChanged);
    syncStateChanged();

    // Not drawn: Control+Return sends from anywhere in the composer.
    m_sendAction = new QAction(QStringLiteral("Send"), this);
    m_sendAction->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
    m_sendAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(m_sendAction, &QAction::triggered, this, &RadialComposer::commitAndClose);
    addAction(m_sendAction);

    connect(qApp, &QGuiApplication::screenAdded, this, &RadialComposer::updateExternalMonitor);
    connect(qApp, &QGuiApplication::screenRemoved, this, &RadialComposer::updateExternalMonitor);
    qApp->installEventFilter(this);

    m_externalMonitor = anyExternalDisplay();
    setMonitorControls(new BrightnessSlider(m_platform.brightness, m_platform.volume));
    setActivityStrip(new OstrelActivityStack(activities));
    loadDraft();
}

RadialComposer::~RadialComposer() {
    // qApp is null when the application object was destroyed first.
    if (qApp)
        qApp->removeEventFilter(this);
}

void RadialComposer::setClose(std::function<void()> close) {
    m_close = std::move(close);
}

void RadialComposer::setOpenInbox(std::function<void()> openInbox) {
    m_openInbox = std::move(openInbox);
}

void RadialComposer::setMonitorControls(QWidget* controls) {
    m_card->setMonitorControls(controls);
    m_card->setMonitorState(m_externalMonitor, m_showMonitorControls, false);
}

void RadialComposer::setActivityStrip(QWidget* strip) {
    // The old strip is deleted through the event loop, so it can be replaced even while one of its
    // own handlers is running. The QPointer turns null if the strip is destroyed elsewhere, and a
    // null argument leaves the place empty.
    if (m_activityStrip)
        m_activityStrip->deleteLater();
    m_activityStrip = strip;
    if (strip)
        m_face->addUtility(strip, OstrelActivityStack::faceOffset);
}

RichEditor* RadialComposer::editor() const {
    return m_card->editor();
}

const QTextDocument& RadialComposer::rich() const {
    return *editor()->document();
}

QString RadialComposer::plainText() const {
    return m_long ? m_long->plain : RichText::plainText(rich());
}

QString RadialComposer::draftFileName() const {
    return ComposerDraft::fileName(m_embedded);
}

void RadialComposer::setRich(const QTextDocument& doc) {
    if (m_long || m_pasting >= 0)
        dropLongText();
    editor()->setValue(doc);
    persistDraft();
}

void RadialComposer::setImage(std::optional<QByteArray> png) {
    m_image = std::move(png);
    imageChanged();
    persistDraft();
}

void RadialComposer::removeImage() {
    // The line was most likely about the picture (too large to send); it would only mislead now.
    setFailure(std::nullopt);
    setImage(std::nullopt);
}

void RadialComposer::imageChanged() {
    // Has to follow every assignment to m_image: persistDraft() passes this cached value to
    // toJson() and would otherwise hand over the encoding of the previous picture.
    m_imageValue = m_image ? ComposerDraft::encodedImage(*m_image) : QByteArray();
    m_card->setImage(m_image);
}

void RadialComposer::setFailure(std::optional<QString> failure) {
    m_failure = std::move(failure);
    m_card->setFailure(m_failure);
}

// ---- draft ----

void RadialComposer::loadDraft() {
    const QString name = draftFileName();
    if (OstrelFiles::exists(m_inbox.folder(), name)) {
        std::optional<ComposerDraft> draft;
        try {
            draft = ComposerDraft::fromJson(OstrelFiles::read(m_inbox.folder(), name));
        } catch (const OstrelError& e) {
            // An unreadable draft is left as it is; the composer starts empty.
            qCInfo(lcComposer) << "draft not read:" << e.description;
        }
        if (draft && draft->rich && draft->text.size() > longTextLength) {
            // Held as it was written: neither parsed nor laid out here.
            holdLongText(std::move(draft->text), std::move(*draft->rich));
            m_image = draft->image;
            imageChanged();
        } else if (draft) {
            std::unique_ptr<QTextDocument> doc;
            if (draft->rich)
                doc = RichText::fromRtfd(*draft->rich);
            if (!doc) {
                doc = std::make_unique<QTextDocument>();
                doc->setPlainText(draft->text);
            }
            editor()->setValue(*doc);
            m_image = draft->image;
            imageChanged();
        } else {
            qCInfo(lcComposer) << "draft" << name << "is not a draft; ignored";
        }
    }
    m_draftLoaded = true;
}

std::pair<QString, QByteArray> RadialComposer::encoded() {
    if (m_long)
        return {m_long->plain, m_long->rtfd};
    const QTextDocument& doc = rich();
    if (m_encoded.doc != &doc || m_encoded.revision != doc.revision())
        m_encoded = {&doc, doc.revision(), plainText(), RichText::toRtfd(doc)};
    return {m_encoded.plain, m_encoded.rtfd};
}

void RadialComposer::persistDraft() {
    if (!m_draftLoaded)
        return;
    ComposerDraft draft;
    std::tie(draft.text, draft.rich) = encoded();
    draft.image = m_image;
    writeDraft(draft.toJson(m_imageValue));
}

void RadialComposer::writeDraft(QByteArray json) {
    // On the writer thread, in order with every other write: a synced write here would hold the
    // panel for as long as the disk takes, which is long while a big item is being written.
    m_inbox.writeFileLater(draftFileName(), std::move(json),
                           [self = QPointer<RadialComposer>(this)](const std::optional<OstrelError>& e) {
                               if (self && e)
                                   self->setFailure(QStringLiteral("Draft save failed: ") + e->description);
                           });
}

// ---- commit ----

void RadialComposer::commitAndClose() {
    if (m_pasting >= 0) {
        m_sendAfter = true; // sent as soon as the paste is in place
        return;
    }
    // Nothing to send — nothing typed, or only blanks (which the history refuses without a reason):
    // the panel goes away whatever the error line says about something else; blanks stay in the
    // draft.
    if ((rich().isEmpty() || QStringView(encoded().first).trimmed().isEmpty()) && !m_image) {
        if (m_close)
            m_close();
        return;
    }
    const auto [plain, rtfd] = encoded();
    if (!m_inbox.save(plain, rtfd, m_image)) {
        // A refusal of this content: the inbox says why on its error line.
        setFailure(m_inbox.error().value_or(QStringLiteral("Could not save.")));
        return;
    }
    // A line about an earlier failure would only mislead once something was sent.
    setFailure(std::nullopt);
    dropLongText();
    m_image.reset();
    imageChanged();
    persistDraft();
    if (m_close)
        m_close();
}

// ---- actions ----

void RadialComposer::paste() {
    const ClipboardContent content = m_platform.clipboard.read();
    if (content.image) {
        m_image = content.image;
        imageChanged();
    }
    if (content.unreadRich || (content.rich ? content.rich->characterCount() > longTextLength
                                            : content.text && content.text->size() > longTextLength)) {
        pasteLong({content.text.value_or(QString()), content.unreadRich, content.rich}, false);
        return;
    }
    // A long paste still on its way is overtaken; a held text gives way to new text.
    if (m_pasting >= 0 || (m_long && (content.rich || content.text)))
        dropLongText();
    if (content.rich) {
        editor()->setValue(*content.rich);
    } else if (content.text) {
        QTextDocument doc;
        doc.setPlainText(*content.text);
        editor()->setValue(doc);
    }
    persistDraft();
}

void RadialComposer::attach() {
    if (m_importing)
        return;
    m_importing = true;
    // Scaled in a graphics scene, a child dialog would be drawn inside the scene too: the picker
    // belongs to the window that shows the scene instead.
    QWidget* owner = OstrelDialogs::owner(this);
    auto* dialog = new QFileDialog(owner, QStringLiteral("Choose an image"),
                                   QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    QStringList types;
    for (const QByteArray& type : QImageReader::supportedMimeTypes())
        types << QString::fromLatin1(type);
    types.sort();
    dialog->setMimeTypeFilters(types);
    // All images first: one filter over every readable type.
    QStringList patterns;
    const QMimeDatabase mimes;
    for (const QString& type : std::as_const(types))
        patterns << mimes.mimeTypeForName(type).globPatterns();
    patterns.removeDuplicates();
    QStringList filters = dialog->nameFilters();
    filters.prepend(QStringLiteral("Images (") + patterns.join(u' ') + u')');
    dialog->setNameFilters(filters);
    dialog->selectNameFilter(filters.first());
    connect(dialog, &QFileDialog::fileSelected, this, &RadialComposer::attachFile);
    connect(dialog, &QDialog::finished, this, [this] { m_importing = false; });
    dialog->open(); // window-modal: the panel neither fades nor dismisses while it is up
}

void RadialComposer::attachFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        setFailure(OstrelError::file(OstrelError::fileReadUnknown, file.errorString()).description);
        return;
    }
    // Look at the header first: a large file that is no image is not read into memory at all.
    if (!QImageReader(&file).canRead()) {
        setFailure(OstrelError::file(OstrelError::fileReadCorrupt).description);
        return;
    }
    // The header check may have moved the read position; without going back, readAll() could miss
    // the start of the file.
    file.seek(0);
    const QByteArray bytes = file.readAll();
    // readAll() cannot report an error itself, so a read that broke off halfway shows only in the
    // file's status.
    if (file.error() != QFileDevice::NoError) {
        setFailure(OstrelError::file(OstrelError::fileReadUnknown, file.errorString()).description);
        return;
    }
    // A readable header does not prove that the rest can be used, so a null result is reported as
    // a corrupt file. m_image is replaced only after every step has passed; a failed attach keeps
    // the former picture.
    std::optional<QByteArray> png = normalizedImage(bytes);
    if (!png) {
        setFailure(OstrelError::file(OstrelError::fileReadCorrupt).description);
        return;
    }
    setImage(std::move(png));
}

void RadialComposer::inboxAction() {
    // With this callback set, nothing is sent and the message stays in the composer. Without it
    // the content is committed first, and then an open main window is looked for.
    if (m_openInbox) {
        m_openInbox();
        return;
    }
    commitAndClose();
    const QList<QWidget*> windows = QApplication::topLevelWidgets();
    for (QWidget* w : windows) {
        // Tool windows, popups and the composer's own window are passed over, so the panel cannot
        // find itself.
        if (w->windowType() == Qt::Tool || w->windowType() == Qt::Popup || w == window())
            continue;
        if (w->windowTitle() == u"Ostrel") {
            // The window may be hidden, so it is shown before it is raised and activated. Only the
            // first match is used.
            w->show();
            w->raise();
            w->activateWindow();
            return;
        }
    }
}

// ---- monitor controls ----

bool RadialComposer::anyExternalDisplay() const {
    return !m_platform.brightness.externalDisplays().isEmpty();
}

void RadialComposer::updateExternalMonitor() {
    const bool external = anyExternalDisplay();
    // An unchanged answer leaves the controls as the user set them: going from one external
    // display to two keeps them open, while losing the last one folds them away.
    if (external == m_externalMonitor)
        return;
    m_externalMonitor = external;
    m_showMonitorControls = false;
    m_card->setMonitorState(m_externalMonitor, m_showMonitorControls, false);
}

void RadialComposer::toggleMonitorControls() {
    m_showMonitorControls = !m_showMonitorControls;
    m_card->setMonitorState(m_externalMonitor, m_showMonitorControls, true);
}

void RadialComposer::syncStateChanged() {
    m_syncSwitch->setState(m_inbox.syncEnabled(), m_inbox.syncControlPending());
    m_syncSwitch->setLine(m_inbox.lineState(), m_inbox.status());
}

// ---- focus, hit tests, events ----

void RadialComposer::focusEditor() {
    editor()->setFocus(Qt::OtherFocusReason);
}

bool RadialComposer::faceContains(QPointF local) const {
    return m_face->discContains(m_face->mapFrom(this, local));
}

QRect RadialComposer::dragRegion() const {
    return m_face->geometry();
}

QImage RadialComposer::renderForCheck() {
    // Applies the style first, since the widget may not have been shown yet.
    ensurePolished();
    // A row that appeared since the last pass of the event loop (a failure line) has only asked
    // for more room so far: lay the card out at its new size before drawing it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    return grab().toImage();
}

void RadialComposer::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateExternalMonitor();
}

void RadialComposer::keyPressEvent(QKeyEvent* event) {
    // Escape that no control inside handled: the composer's exit command.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Accepting the event keeps Escape from travelling on to the parent widget. Escape with a
        // modifier is left to the base class.
        event->accept();
        commitAndClose();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool RadialComposer::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::Wheel:
        if (watched->isWidgetType() && isDescendant(this, watched))
            Q_EMIT userActivity();
        if (event->type() == QEvent::KeyPress && (m_long || m_pasting >= 0) &&
            (watched == editor() || watched == editor()->viewport())) {
            // The field is read-only while it shows a long text: these keys act on the text.
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Delete) {
                dropLongText();
                persistDraft();
                return true;
            }
            if (key->matches(QKeySequence::Paste)) {
                paste();
                return true;
            }
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

#include "moc_radialcomposer.cpp" // in this object: a program takes only the classes it uses
