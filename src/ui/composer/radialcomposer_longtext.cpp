// The composer's long texts: pasted ones made ready on a pool thread, held whole and previewed.

#include "core/inbox.h"
#include "richtext/richtext.h"
#include "ui/composer/composercard.h"
#include "ui/composer/draft.h"
#include "ui/composer/radialcomposer.h"
#include "ui/richeditor.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLocale>
#include <QMimeData>
#include <QPointer>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QThread>
#include <QThreadPool>

namespace {
// Where the field's preview of a long text ends: a few dozen lines at most, never inside a
// character.
qsizetype previewEnd(QStringView text) {
    constexpr qsizetype most = 3000;
    constexpr int lines = 30;
    qsizetype end = std::min(text.size(), most);
    int seen = 0;
    for (qsizetype i = 0; i < end; ++i)
        if (text[i] == u'\n' && ++seen == lines)
            return i;
    if (end > 0 && end < text.size() && text[end - 1].isHighSurrogate())
        --end;
    return end;
}

QString characters(qsizetype n) {
    return QLocale(QLocale::English).toString(qlonglong(n));
}
} // namespace

void RadialComposer::pasteLong(RichEditor::LongPaste pasted, bool atCaret) {
    const int paste = ++m_paste;
    // What the text goes into: what the field holds, in place of its selection (a held text is
    // replaced as a whole), or nothing.
    QTextDocument* base = nullptr;
    int position = 0;
    QString head;
    if (atCaret && !m_long && m_pasting < 0) {
        base = RichText::copy(rich()).release();
        base->setUndoRedoEnabled(false);
        const QTextCursor caret = editor()->textCursor();
        QTextCursor into(base);
        into.setPosition(caret.selectionStart());
        into.setPosition(caret.selectionEnd(), QTextCursor::KeepAnchor);
        into.removeSelectedText();
        position = into.position();
        head = base->toPlainText().left(position);
        base->moveToThread(nullptr); // taken up by the pool thread
    }
    // The preview: the first characters only, of the document or else of the plain text, which
    // stands for the unread forms until they are read.
    qsizetype length = base ? base->characterCount() - 1 : 0;
    if (pasted.document) {
        QTextCursor first(pasted.document.get());
        first.setPosition(std::min(pasted.document->characterCount() - 1, 3000), QTextCursor::KeepAnchor);
        const QString start = first.selection().toPlainText();
        head += QStringView(start).left(previewEnd(start));
        length += pasted.document->characterCount() - 1;
        pasted.document->moveToThread(nullptr); // read, and let go, on the pool thread
    } else if (!pasted.plain.isEmpty()) {
        head += QStringView(pasted.plain).left(previewEnd(pasted.plain));
        length += pasted.plain.size();
    } else {
        length = -1;
    }
    if (pasted.forms)
        pasted.forms->moveToThread(nullptr);
    m_pasting = std::max<qsizetype>(length, 0);
    m_long.reset();
    showLongTextPreview(head, length);
    updateHint();
    QPointer<RadialComposer> self(this);
    QThreadPool::globalInstance()->start([self, paste, home = thread(), base, position,
                                          pasted = std::move(pasted), image = m_image,
                                          imageValue = m_imageValue]() mutable {
        // Made and freed on this thread: megabytes of blocks take a while either way.
        std::unique_ptr<QTextDocument> doc(base);
        if (doc) {
            doc->moveToThread(QThread::currentThread());
        } else {
            doc = std::make_unique<QTextDocument>();
            doc->setUndoRedoEnabled(false);
        }
        std::unique_ptr<QTextDocument> read;
        if (!pasted.document && pasted.forms)
            read = RichText::fromMimeData(pasted.forms.get());
        QTextCursor cursor(doc.get());
        cursor.setPosition(position);
        if (const QTextDocument* from = pasted.document ? pasted.document.get() : read.get())
            RichText::insertDocument(cursor, *from);
        else
            cursor.insertText(pasted.plain);
        read.reset();
        pasted = {};
        if (doc->characterCount() - 1 <= longTextLength) {
            doc->moveToThread(home);
            // Owned by the call below; freed there even when the composer has gone meanwhile.
            QTextDocument* made = doc.release();
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, paste, made] {
                    std::unique_ptr<QTextDocument> owned(made);
                    if (self)
                        self->adoptPasted(paste, std::move(owned));
                },
                Qt::QueuedConnection);
            return;
        }
        ComposerDraft draft;
        draft.text = RichText::plainText(*doc);
        draft.rich = RichText::toRtfd(*doc);
        draft.image = image;
        QByteArray json = draft.toJson(imageValue);
        doc.reset();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, paste, plain = std::move(draft.text), rtfd = std::move(*draft.rich),
             json = std::move(json), image = std::move(draft.image)]() mutable {
                if (self)
                    self->adoptPasted(paste, std::move(plain), std::move(rtfd),
                                      {std::move(json), std::move(image)});
            },
            Qt::QueuedConnection);
    });
}

void RadialComposer::adoptPasted(int paste, QString plain, QByteArray rtfd,
                                 std::pair<QByteArray, std::optional<QByteArray>> draft) {
    if (paste != m_paste)
        return; // another paste came after it
    m_pasting = -1;
    holdLongText(std::move(plain), std::move(rtfd));
    if (m_draftLoaded) {
        if (draft.second == m_image)
            writeDraft(std::move(draft.first));
        else
            persistDraft(); // the picture changed meanwhile: the draft made with the text is out of date
    }
    if (std::exchange(m_sendAfter, false))
        commitAndClose();
}

void RadialComposer::adoptPasted(int paste, std::unique_ptr<QTextDocument> doc) {
    if (paste != m_paste)
        return;
    m_pasting = -1;
    m_long.reset();
    editor()->setReadOnly(false);
    editor()->adoptDocument(std::move(doc));
    m_encoded = {};
    updateHint();
    persistDraft();
    if (std::exchange(m_sendAfter, false))
        commitAndClose();
}

void RadialComposer::holdLongText(QString plain, QByteArray rtfd) {
    showLongTextPreview(QStringView(plain).left(previewEnd(plain)).toString(), plain.size());
    m_long = HeldText{std::move(plain), std::move(rtfd)};
    updateHint();
}

void RadialComposer::showLongTextPreview(const QString& head, qsizetype length) {
    auto doc = std::make_unique<QTextDocument>();
    doc->setPlainText(head);
    QTextCursor end(doc.get());
    end.movePosition(QTextCursor::End);
    QTextCharFormat more;
    more.setForeground(QColor::fromRgbF(1, 1, 1, 0.55f));
    end.insertBlock();
    end.insertText(length < 0 ? QStringLiteral("…")
                              : QStringLiteral("… %1 more characters").arg(characters(length - head.size())),
                   more);
    editor()->adoptDocument(std::move(doc));
    editor()->setReadOnly(true);
}

void RadialComposer::dropLongText() {
    if (m_pasting >= 0) {
        ++m_paste; // what is on its way is dropped when it arrives
        m_pasting = -1;
        m_sendAfter = false;
    }
    m_long.reset();
    editor()->setReadOnly(false);
    editor()->adoptDocument(std::make_unique<QTextDocument>());
    m_encoded = {}; // of a document that is going
    updateHint();
}

void RadialComposer::updateHint() {
    QString hint = m_keysHint;
    if (m_pasting > 0)
        hint = QStringLiteral("Pasting %1 characters…").arg(characters(m_pasting));
    else if (m_pasting == 0)
        hint = QStringLiteral("Pasting…");
    else if (m_long)
        hint = QStringLiteral("Enter sends %1 characters · Backspace clears")
                   .arg(characters(m_long->plain.size()));
    m_card->setHint(hint);
}
