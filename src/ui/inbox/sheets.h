#pragma once

#include <QDialog>
#include <QString>

class QPushButton;
class QLabel;

// A sheet over the inbox window: a window-modal dialog on the dark ground holding one content widget.
// Escape or the window's close button dismisses it; `dismissed` follows every way of closing.
class Sheet : public QDialog {
    Q_OBJECT
public:
    Sheet(const QString& objectName, const QString& title, QWidget* parent);
    void setContent(QWidget* content);
    void present(); // shows (or raises) it
    void done(int result) override;

Q_SIGNALS:
    void dismissed();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void fitScreen();
};

// A confirmation with a visible title, a destructive button (Return) and "Cancel" (Escape).
// `confirmed` or `cancelled` follows every way of closing it, exactly once.
class ConfirmationDialog : public QDialog {
    Q_OBJECT
public:
    ConfirmationDialog(const QString& objectName, QWidget* parent);
    // Shows the question as a dialog of `owner`'s window (the one it was asked from), active, with
    // the destructive button focused: `title` in its title bar and on it, whole; `detail` (when
    // given) below it.
    void ask(const QString& title, const QString& confirmButton, const QString& detail = {},
             QWidget* owner = nullptr);
    QString detail() const;
    QString title() const;
    QPushButton* confirmButton() const { return m_confirm; }
    QPushButton* cancelButton() const { return m_cancel; }
    void done(int result) override;

Q_SIGNALS:
    void confirmed();
    void cancelled();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_title;
    QLabel* m_detail;
    QPushButton* m_confirm;
    QPushButton* m_cancel;
};
