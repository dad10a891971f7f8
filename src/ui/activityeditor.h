#pragma once

#include "core/activities.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The sheet in which an activity is added, changed or removed. It edits a copy; the strip decides
// what Save and Remove do to the list.
class OstrelActivityEditor : public QDialog {
    Q_OBJECT

public:
    enum Result { Cancelled = QDialog::Rejected, Saved = QDialog::Accepted, Removed = 2 };

    explicit OstrelActivityEditor(QWidget* parent = nullptr);

    // Fills the fields from `draft`; `existing` shows the title "Edit activity" and "Remove".
    void load(const OstrelActivity& draft, bool existing);
    // The loaded draft with the fields as typed (id and symbol kept).
    OstrelActivity draft() const;

    // Spaces, tabs and the other space separators at both ends do not count; line breaks do.
    static QString trimmedHorizontally(const QString& text);
    static bool canSave(const QString& name, const QString& destination);

    QLineEdit* nameField() const { return m_name; }
    QCheckBox* commandToggle() const { return m_command; }
    QLineEdit* destinationField() const { return m_destination; }
    QLineEdit* stopField() const { return m_stop; }
    QLineEdit* statusField() const { return m_status; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* removeButton() const { return m_remove; }
    QPushButton* cancelButton() const { return m_cancel; }
    QLabel* title() const { return m_title; }

private:
    void updateFields();

    OstrelActivity m_draft;
    QLabel* m_title = nullptr;
    QLineEdit* m_name = nullptr;
    QCheckBox* m_command = nullptr;
    QLineEdit* m_destination = nullptr;
    QLineEdit* m_stop = nullptr;
    QLineEdit* m_status = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_remove = nullptr;
    QPushButton* m_save = nullptr;
};
