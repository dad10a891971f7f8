#pragma once

#include "platform/platform.h"
#include "ui/richeditor.h"

#include <QByteArray>
#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class ComposerCard;
class Inbox;
class OstrelActivities;
class OstrelRadialFace;
class QAction;
class QTextDocument;
class SyncSwitch;

// Composes one outgoing item — rich text, plain text, an image, or text with an image — and commits
// it to the history. One serves the Quick Send panel (embedded = false, draft "quick-draft.json"),
// another the inbox window (embedded = true, draft "app-draft.json"). Every change is written to the
// draft file at once, so an unsent message survives hiding the panel and quitting.
class RadialComposer : public QWidget {
    Q_OBJECT

public:
    static constexpr int FaceSize = 420;

    // Paste reads the platform's clipboard, the monitor controls act on its displays and volume, and
    // the activity strip shows `activities`.
    RadialComposer(Inbox& inbox, const Platform& platform, OstrelActivities& activities, bool embedded,
                   QWidget* parent = nullptr);
    ~RadialComposer() override;

    void setClose(std::function<void()> close);         // the panel's close action (nothing when embedded)
    void setOpenInbox(std::function<void()> openInbox); // given by the inbox window; absent in the panel
    void setMonitorControls(QWidget* controls);         // replaces the brightness and volume sliders
    void setActivityStrip(QWidget* strip);              // replaces the activity strip, bottom left

    // Commits the content when there is any, then closes; a refused save keeps everything and shows
    // the failure line.
    void commitAndClose();
    void focusEditor();
    bool faceContains(QPointF local) const;
    QRect dragRegion() const;
    // The face as it is drawn now, at the screen's pixel ratio (the self-check's "panel.png").
    QImage renderForCheck();

    // The face's actions, also reachable from code.
    void paste();
    void attach();                        // opens the image picker
    void attachFile(const QString& path); // what the picker does with the chosen file
    void inboxAction();

    // Asks the display server again whether an external display is attached (screens were added or
    // removed); a change shows or hides the monitor controls.
    void updateExternalMonitor();

    // State, for the views around and for tests.
    bool isEmbedded() const { return m_embedded; }
    // The whole text to send, a held long text too.
    QString plainText() const;
    // The field's document: a preview while a long text is held.
    const QTextDocument& rich() const;
    bool holdsLongText() const { return m_long.has_value(); }
    // Longer texts are held rather than laid out in the field.
    static constexpr qsizetype longTextLength = 64 * 1024;
    void setRich(const QTextDocument& doc);
    const std::optional<QByteArray>& image() const { return m_image; }
    void setImage(std::optional<QByteArray> png);
    // The attachment line's "×": drops the picture (and the failure line about it).
    void removeImage();
    const std::optional<QString>& failure() const { return m_failure; }
    bool draftLoaded() const { return m_draftLoaded; }
    bool externalMonitor() const { return m_externalMonitor; }
    bool showMonitorControls() const { return m_showMonitorControls; }
    bool importing() const { return m_importing; }
    QString draftFileName() const;

    RichEditor* editor() const;
    OstrelRadialFace* face() const { return m_face; }
    ComposerCard* card() const { return m_card; }
    SyncSwitch* syncSwitch() const { return m_syncSwitch; }
    QAction* sendAction() const { return m_sendAction; }

    QSize sizeHint() const override { return QSize(FaceSize, FaceSize); }

Q_SIGNALS:
    // Any key or mouse input inside the composer: the panel's idle watch starts again.
    void userActivity();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void loadDraft();
    void persistDraft();
    // Queued on the inbox's writer thread.
    void writeDraft(QByteArray json);
    // A text too long to lay out in the field between two frames (pasted, dropped or left in the
    // draft) is held here whole, and the field shows its first lines, read-only, until it is sent or
    // removed (Backspace or Delete). A pasted one is made ready on a pool thread, while the panel goes
    // on: its rich forms read, inserted into what the field holds (`atCaret`, in place of its
    // selection) or replacing it, with its plain text, RTFD and draft. One that turns out short
    // (markup around a little text) goes into the field as usual.
    void pasteLong(RichEditor::LongPaste pasted, bool atCaret);
    // `draft`: the draft's JSON, and the picture it was made with.
    void adoptPasted(int paste, QString plain, QByteArray rtfd,
                     std::pair<QByteArray, std::optional<QByteArray>> draft);
    void adoptPasted(int paste, std::unique_ptr<QTextDocument> doc);
    void holdLongText(QString plain, QByteArray rtfd);
    // `length` is the whole text's, or -1 while it is not known.
    void showLongTextPreview(const QString& head, qsizetype length);
    // Back to an empty field that takes typing; a paste still on its way is dropped.
    void dropLongText();
    // The hint line: the composer's keys, or what happens to a long text.
    void updateHint();
    // The plain text and RTFD of the editor's document, made again only when it changed.
    std::pair<QString, QByteArray> encoded();
    void setFailure(std::optional<QString> failure);
    void imageChanged();
    void toggleMonitorControls();
    bool anyExternalDisplay() const;
    void syncStateChanged();

    Inbox& m_inbox;
    const Platform m_platform;
    const bool m_embedded;
    std::function<void()> m_close;
    std::function<void()> m_openInbox;
    std::optional<QByteArray> m_image;
    QByteArray m_imageValue; // m_image as the draft's JSON value, encoded once per picture
    std::optional<QString> m_failure;
    bool m_importing = false;
    struct Encoded {
        const QTextDocument* doc = nullptr;
        int revision = -1;
        QString plain;
        QByteArray rtfd;
    };
    Encoded m_encoded;
    struct HeldText {
        QString plain;
        QByteArray rtfd;
    };
    std::optional<HeldText> m_long; // the text held in place of the field's own document
    int m_paste = 0;                // the latest paste; results of earlier ones are dropped
    qsizetype m_pasting = -1;       // a long paste on its way: its length (0: not known yet), or -1
    bool m_sendAfter = false;       // Return came while it was
    QString m_keysHint;             // the hint line's text when no long text is involved
    bool m_draftLoaded = false;
    bool m_externalMonitor = false;
    bool m_showMonitorControls = false;

    OstrelRadialFace* m_face = nullptr;
    ComposerCard* m_card = nullptr;
    SyncSwitch* m_syncSwitch = nullptr;
    QAction* m_sendAction = nullptr;
    QPointer<QWidget> m_activityStrip;
};
