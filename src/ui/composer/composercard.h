#pragma once

#include <QAbstractButton>
#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

class QLabel;
class QPropertyAnimation;
class QScrollArea;
class QVBoxLayout;
class RichEditor;

// The small round button of the card's header that shows and hides the monitor controls.
class ChevronButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit ChevronButton(QWidget* parent = nullptr);
    void setOpen(bool open);
    bool isOpen() const { return m_open; }
    QSize sizeHint() const override { return QSize(22, 20); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_open = false;
};

// The small round "×" of the attachment line that takes the picture off the draft.
class RemoveImageButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit RemoveImageButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return QSize(16, 16); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The composer's centre card, 244 points wide, its height from its rows: the header, the editor
// with its placeholder, the attachment or hint line, the failure line and the monitor controls.
// It shows what it is given; the composer owns the state.
class ComposerCard : public QWidget {
    Q_OBJECT

public:
    static constexpr int Width = 244;
    static constexpr int Padding = 16;
    static constexpr int RowSpacing = 9;
    static constexpr int EditorHeight = 88;
    static constexpr qreal CornerRadius = 22;

    explicit ComposerCard(QWidget* parent = nullptr);

    RichEditor* editor() const { return m_editor; }
    ChevronButton* chevron() const { return m_chevron; }
    QLabel* placeholder() const { return m_placeholder; }
    QLabel* failureLabel() const { return m_failure; }
    QWidget* attachmentRow() const { return m_attachment; }
    QAbstractButton* removeImageButton() const { return m_removeImage; }
    QScrollArea* failureArea() const { return m_failureArea; }
    QLabel* hintLabel() const { return m_hint; }
    // The hint line's text, in the face that fits it.
    void setHint(const QString& text);
    QWidget* monitorSlot() const { return m_monitorSlot; }

    void setImage(const std::optional<QByteArray>& png);
    void setFailure(const std::optional<QString>& failure);
    // `external`: an external display is attached, so the controls always show and the chevron
    // is absent. `animated`: the 0.18 s ease-in-out of the chevron.
    void setMonitorState(bool external, bool open, bool animated);
    void setMonitorControls(QWidget* controls);
    bool monitorControlsShown() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // The failure line shows its whole text, wrapped; past this many lines it scrolls.
    static constexpr int FailureLines = 4;

Q_SIGNALS:
    // The attachment line's "×": the composer drops the picture.
    void removeImageRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    void updatePlaceholder();
    void fitFailure();

    QVBoxLayout* m_rows = nullptr;
    RichEditor* m_editor = nullptr;
    QLabel* m_placeholder = nullptr;
    ChevronButton* m_chevron = nullptr;
    QWidget* m_attachment = nullptr;
    QLabel* m_thumbnail = nullptr;
    QLabel* m_hint = nullptr;
    QAbstractButton* m_removeImage = nullptr;
    QScrollArea* m_failureArea = nullptr;
    QLabel* m_failure = nullptr;
    QString m_failureText;
    int m_failureCap = 0; // the failure line's most height, FailureLines lines
    QWidget* m_monitorSlot = nullptr;
    QPointer<QWidget> m_monitorControls;
    QPropertyAnimation* m_monitorAnimation = nullptr;
};
