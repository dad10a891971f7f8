#include "ui/richeditor.h"

#include "richtext/richtext.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QTimer>

// Every key the editor gets, where it came from and what it carries: off unless asked for, to follow
// a keystroke that did not arrive.
Q_LOGGING_CATEGORY(lcEditorKeys, "ostrel.ui.keys", QtWarningMsg)

RichEditor::RichEditor(QWidget* parent) : QTextEdit(parent) {
    setAcceptRichText(true);
    setUndoRedoEnabled(true);
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    QPalette p = palette();
    // All three groups are set, so the text stays white and the ground clear when the window loses
    // focus or the editor is disabled.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Base, Qt::transparent);
        p.setColor(group, QPalette::Window, Qt::transparent);
        p.setColor(group, QPalette::Text, Qt::white);
    }
    setPalette(p);
    QFont f = QGuiApplication::font();
    f.setPointSize(16);
    setFont(f);
    document()->setDefaultFont(f);
    setAccessibleName(QStringLiteral("Message"));
    connect(this, &QTextEdit::textChanged, this, [this] {
        if (!m_replacing)
            Q_EMIT valueChanged();
    });
}

std::unique_ptr<QTextDocument> RichEditor::value() const {
    return RichText::copy(*document());
}

void RichEditor::adoptDocument(std::unique_ptr<QTextDocument> doc) {
    QTextDocument* old = document();
    doc->setDefaultFont(old->defaultFont());
    doc->setDocumentMargin(old->documentMargin());
    doc->setDefaultTextOption(old->defaultTextOption());
    doc->setUndoRedoEnabled(old->isUndoRedoEnabled());
    doc->setParent(this);
    // The editor deletes only documents of its own making; an adopted one goes with the next.
    const bool adopted = old->parent() == this;
    m_replacing = true;
    setDocument(doc.release());
    // The caret stays at the start: placing it at the end would lay the whole document out at
    // once, seconds for megabytes, where the editor otherwise lays it out a step at a time.
    m_replacing = false;
    if (adopted)
        old->deleteLater(); // megabytes take a while to free: not in the same event as the rest
}

void RichEditor::setValue(const QTextDocument& value) {
    if (RichText::sameContent(*document(), value))
        return; // typing already put this content here: leave caret and undo history alone
    // Clearing, inserting and formatting each may emit textChanged. The flag must cover them all,
    // or the owner would receive half-built content as a user edit.
    m_replacing = true;
    QTextDocument* doc = document();
    doc->clear();
    QTextCursor cursor(doc);
    RichText::insertDocument(cursor, value);
    // The first block takes the format of the value's first block.
    QTextCursor first(doc);
    first.setBlockFormat(value.begin().blockFormat());
    // Undo must not lead back through the steps of the replacement.
    doc->clearUndoRedoStacks();
    moveCursor(QTextCursor::End);
    m_replacing = false;
}

void RichEditor::keyPressEvent(QKeyEvent* event) {
    qCDebug(lcEditorKeys) << "key" << event->key() << event->text() << event->modifiers() << "time"
                          << event->timestamp() << (event->spontaneous() ? "from the window" : "handed on");
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
        if (m_onSubmit && !(mods & (Qt::ShiftModifier | Qt::AltModifier))) {
            event->accept();
            m_onSubmit();
            return;
        }
        // A line break: a new paragraph, whatever the modifier.
        textCursor().insertBlock();
        ensureCursorVisible();
        event->accept();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

void RichEditor::showEvent(QShowEvent* event) {
    QTextEdit::showEvent(event);
    // m_focusRequested is never cleared, so the editor takes the focus on its first showing only;
    // later showings leave it to the caller.
    if (m_focusOnAppear && !m_focusRequested) {
        m_focusRequested = true;
        // Deferred, so that the editor is placed in its window first.
        QTimer::singleShot(0, this, [this] {
            // The window may have been hidden again before the deferred call runs.
            if (window() && window()->isVisible()) {
                window()->activateWindow();
                setFocus(Qt::OtherFocusReason);
            }
        });
    }
}

bool RichEditor::canInsertFromMimeData(const QMimeData* source) const {
    if (!source)
        return false;
    for (const QString& type : RichText::richMimeTypes())
        if (source->hasFormat(type))
            return true;
    if (source->hasImage())
        return true;
    // Some sources offer only encoded image data under an image type, which hasImage() need not
    // report.
    for (const QString& type : source->formats())
        if (type.startsWith(u"image/"))
            return true;
    return QTextEdit::canInsertFromMimeData(source);
}

void RichEditor::insertFromMimeData(const QMimeData* source) {
    if (m_onLongText && source) {
        std::shared_ptr<QMimeData> forms = RichText::richForms(source);
        QString plain = source->hasText() ? source->text() : QString();
        if ((forms && RichText::richFormsSize(*forms) > m_longText) || plain.size() > m_longText) {
            m_onLongText({std::move(plain), std::move(forms), nullptr});
            return;
        }
    }
    QTextCursor cursor = textCursor();
    if (auto doc = RichText::fromMimeData(source)) {
        cursor.beginEditBlock();
        RichText::insertDocument(cursor, *doc);
        cursor.endEditBlock();
    } else if (const auto png = imageFromMimeData(source)) {
        const QImage image = QImage::fromData(*png, "PNG");
        cursor.beginEditBlock();
        RichText::insertPicture(cursor, image, QStringLiteral("Pasted Graphic.png"));
        cursor.endEditBlock();
    } else {
        QTextEdit::insertFromMimeData(source);
        return;
    }
    setTextCursor(cursor);
    ensureCursorVisible();
}

QMimeData* RichEditor::createMimeDataFromSelection() const {
    const QTextCursor cursor = textCursor();
    auto* data = new QMimeData;
    if (!cursor.hasSelection())
        return data;
    QTextDocument selected;
    QTextCursor into(&selected);
    into.insertFragment(cursor.selection());
    // The fragment carries the pictures' names; their images live in the editor's document.
    auto withPictures = RichText::copy(selected);
    for (QTextBlock b = withPictures->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat()) {
                const QTextImageFormat fmt = it.fragment().charFormat().toImageFormat();
                const QImage image = RichText::pictureImage(*document(), fmt);
                if (!image.isNull())
                    withPictures->addResource(QTextDocument::ImageResource, QUrl(fmt.name()), image);
            }
    data->setData(QString(RichText::flatRtfdMime), RichText::toRtfd(*withPictures));
    data->setData(QStringLiteral("text/rtf"), RichText::toRtf(*withPictures, RichText::Pictures::Embedded));
    data->setHtml(RichText::toHtml(*withPictures));
    data->setText(RichText::plainText(*withPictures).remove(QChar::ObjectReplacementCharacter));
    return data;
}

#include "moc_richeditor.cpp" // in this object: a program takes only the classes it uses
