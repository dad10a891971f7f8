#pragma once

#include <QTextEdit>
#include <functional>
#include <memory>

class QMimeData;
class QTextDocument;

// The composer's text field: formatted text with pictures as attachments, undo, white 16-point
// text on a clear background. Return submits; Shift+Return and Alt+Return insert a line break, and
// without a submit action Return is a line break too.
//
// The two-way binding: valueChanged() follows every edit, and setValue() replaces the content only
// when it differs, so an update with the content just typed keeps the caret and the undo history.
class RichEditor : public QTextEdit {
    Q_OBJECT
    Q_PROPERTY(bool focusOnAppear READ focusOnAppear WRITE setFocusOnAppear)

public:
    explicit RichEditor(QWidget* parent = nullptr);

    std::unique_ptr<QTextDocument> value() const;
    void setValue(const QTextDocument& value);
    // Makes `doc` the content as it is, with the editor's default font, margin and options, and
    // owns it: nothing is copied or inserted, so a document of megabytes built on another thread
    // (and moved to this one) costs only its first layout here. The undo history starts anew.
    void adoptDocument(std::unique_ptr<QTextDocument> doc);

    void setOnSubmit(std::function<void()> action) { m_onSubmit = std::move(action); }
    // What a long paste carries: its plain text, and the rich forms it came with, unread, or read
    // into a document.
    struct LongPaste {
        QString plain;
        std::shared_ptr<QMimeData> forms;
        std::shared_ptr<QTextDocument> document;
    };
    // Text pasted or dropped here whose plain text or rich forms are longer than `threshold`
    // (characters, bytes) is neither read nor laid out here (either takes seconds for megabytes)
    // but handed to `action`, for the place it was meant for (the selection it replaces is still
    // selected). Without an action it is inserted.
    using LongTextAction = std::function<void(LongPaste)>;
    void setOnLongText(qsizetype threshold, LongTextAction action) {
        m_longText = threshold;
        m_onLongText = std::move(action);
    }
    bool focusOnAppear() const { return m_focusOnAppear; }
    void setFocusOnAppear(bool on) { m_focusOnAppear = on; }

Q_SIGNALS:
    // After every edit made in the editor (not after setValue).
    void valueChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
    QMimeData* createMimeDataFromSelection() const override;

private:
    std::function<void()> m_onSubmit;
    LongTextAction m_onLongText;
    qsizetype m_longText = 0;
    bool m_focusOnAppear = false;
    bool m_focusRequested = false;
    bool m_replacing = false;
};
