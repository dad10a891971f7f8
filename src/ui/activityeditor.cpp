/*
 * Edits one activity in a window-modal dialog and reports how it was closed as the dialog's result
 * code. load() keeps the activity it is given and copies its values into the widgets; draft() lays
 * what the widgets hold over that kept copy. Between the two, a change to the name, the
 * destination or the checkbox runs updateFields(), which adapts the fields and decides whether
 * Save can be pressed. The buttons end the dialog through done(), so a listener to finished() can
 * read draft() after Saved.
 */
#include "ui/activityeditor.h"

#include "ui/style/style.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// The placeholder doubles as the accessible name, because the field has no visible label beside
// it.
QLineEdit* field(const QString& placeholder, const QString& objectName, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setPlaceholderText(placeholder);
    edit->setAccessibleName(placeholder);
    edit->setObjectName(objectName);
    return edit;
}

bool isHorizontalSpace(QChar c) {
    // A tab is a control character in Unicode, not a space separator, so it is tested apart. A
    // no-break space is a separator and counts; a line feed is neither.
    return c == u'\t' || c.category() == QChar::Separator_Space;
}
} // namespace

OstrelActivityEditor::OstrelActivityEditor(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("activityEditor"));
    setWindowModality(Qt::WindowModal);
    setMinimumWidth(280);
    resize(380, sizeHint().height());

    auto* column = new QVBoxLayout(this);
    column->setSpacing(14);
    column->setContentsMargins(24, 24, 24, 24);

    m_title = new QLabel(this);
    QFont titleFont = m_title->font();
    titleFont.setPointSizeF(17);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    column->addWidget(m_title);

    m_name = field(QStringLiteral("Name"), QStringLiteral("activityName"), this);
    column->addWidget(m_name);
    m_command = new QCheckBox(QStringLiteral("Run a shell command"), this);
    m_command->setObjectName(QStringLiteral("activityCommand"));
    column->addWidget(m_command);
    m_destination = field(QString(), QStringLiteral("activityDestination"), this);
    column->addWidget(m_destination);
    m_stop = field(QStringLiteral("Stop command (optional)"), QStringLiteral("activityStop"), this);
    column->addWidget(m_stop);
    m_status = field(QStringLiteral("Status command (exit 0 means running)"),
                     QStringLiteral("activityStatus"), this);
    column->addWidget(m_status);

    auto* help =
        new QLabel(QStringLiteral("Tap to run. Long-press or right-click an activity to edit it."), this);
    QFont caption = help->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    help->setFont(caption);
    QPalette secondary = help->palette();
    secondary.setColor(QPalette::WindowText, OstrelStyle::muted());
    help->setPalette(secondary);
    help->setWordWrap(true);
    column->addWidget(help);

    auto* row = new QHBoxLayout;
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_remove = new QPushButton(QStringLiteral("Remove"), this);
    m_save = new QPushButton(QStringLiteral("Save"), this);
    // Buttons in a dialog are auto-default unless told otherwise, and one with the focus would
    // then take the Enter key from Save.
    m_save->setDefault(true);
    m_cancel->setAutoDefault(false);
    m_remove->setAutoDefault(false);
    row->addWidget(m_cancel);
    row->addWidget(m_remove);
    row->addStretch(1);
    row->addWidget(m_save);
    column->addLayout(row);

    // Escape ends a dialog with Rejected, which has the same value as Cancelled, so both ways out
    // look alike to the listener.
    connect(m_cancel, &QPushButton::clicked, this, [this] { done(Cancelled); });
    connect(m_remove, &QPushButton::clicked, this, [this] { done(Removed); });
    connect(m_save, &QPushButton::clicked, this, [this] {
        if (canSave(m_name->text(), m_destination->text()))
            done(Saved);
    });
    connect(m_name, &QLineEdit::textChanged, this, &OstrelActivityEditor::updateFields);
    connect(m_destination, &QLineEdit::textChanged, this, &OstrelActivityEditor::updateFields);
    connect(m_command, &QCheckBox::toggled, this, &OstrelActivityEditor::updateFields);
    load(OstrelActivity{}, false);
}

void OstrelActivityEditor::load(const OstrelActivity& draft, bool existing) {
    m_draft = draft;
    m_title->setText(existing ? QStringLiteral("Edit activity") : QStringLiteral("Add activity"));
    setWindowTitle(m_title->text());
    m_name->setText(draft.name);
    m_destination->setText(draft.destination);
    m_stop->setText(draft.stop);
    m_status->setText(draft.status);
    m_command->setChecked(draft.command);
    m_remove->setVisible(existing);
    // Called outright because the setters above signal only on a change: the first load of an
    // empty activity into empty fields must still give the destination its placeholder.
    updateFields();
    m_name->setFocus();
}

OstrelActivity OstrelActivityEditor::draft() const {
    // As typed, without trimming; switching the command off keeps the hidden stop and status.
    OstrelActivity a = m_draft;
    a.name = m_name->text();
    a.destination = m_destination->text();
    a.stop = m_stop->text();
    a.status = m_status->text();
    a.command = m_command->isChecked();
    return a;
}

// Two indexes close in from both ends. For a tab, a space, "Lamp" and two spaces (8 characters),
// begin stops at 2 and end at 6, so mid(2, 4) gives "Lamp". If the whole text is space, begin
// meets end and the result is empty.
QString OstrelActivityEditor::trimmedHorizontally(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isHorizontalSpace(text[begin]))
        ++begin;
    while (end > begin && isHorizontalSpace(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

// Both texts are needed in either mode; the stop and status commands are not asked for. Trimming
// serves the test only.
bool OstrelActivityEditor::canSave(const QString& name, const QString& destination) {
    return !trimmedHorizontally(name).isEmpty() && !trimmedHorizontally(destination).isEmpty();
}

void OstrelActivityEditor::updateFields() {
    const bool command = m_command->isChecked();
    const QString placeholder =
        command ? QStringLiteral("Start command") : QStringLiteral("URL or Shortcut URL");
    m_destination->setPlaceholderText(placeholder);
    m_destination->setAccessibleName(placeholder);
    m_stop->setVisible(command);
    m_status->setVisible(command);
    m_save->setEnabled(canSave(m_name->text(), m_destination->text()));
}

#include "moc_activityeditor.cpp" // in this object: a program takes only the classes it uses
