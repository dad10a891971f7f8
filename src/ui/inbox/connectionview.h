#pragma once

#include "core/records.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class Inbox;
class DevicesModel;
class ConfirmationDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// The devices-and-history sheet's content: status and error, pairing code, joining, the devices of
// the line, pause/resume, clearing and resetting. Every operation is the Inbox's; this view adds the
// busy guard (one pairing, join, disconnect, clear or reset at a time) and the confirmations.
class OstrelConnectionView : public QWidget {
    Q_OBJECT
public:
    explicit OstrelConnectionView(Inbox& inbox, QWidget* parent = nullptr);
    ~OstrelConnectionView() override;

    bool busy() const { return m_busy; }
    const QString& confirmation() const { return m_confirmation; }
    const std::optional<OstrelDevice>& selectedDevice() const { return m_selectedDevice; }
    QString code() const;
    ConfirmationDialog* confirmationDialog() const { return m_dialog; }

    static QString confirmationTitle(const QString& action);
    // The title with what the action takes from this device's history: the items it discards and
    // this device's items not yet on the line.
    QString confirmationText(const QString& action) const;
    static QString confirmationButton(const QString& action);

Q_SIGNALS:
    void dismissRequested();
    void busyChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void perform(std::function<QCoro::Task<void>()> operation);
    void setBusy(bool busy);
    void ask(const QString& action);
    void confirm();
    void rebuildDevices();
    void refreshState();

    Inbox& m_inbox;
    DevicesModel* m_devices;
    bool m_busy = false;
    QPointer<QWidget> m_focusBeforeBusy; // where the focus was when a request began
    QString m_confirmation;
    std::optional<OstrelDevice> m_selectedDevice;

    QLabel* m_status;
    QLabel* m_error;
    QLineEdit* m_labelField;
    QPushButton* m_rename;
    bool m_watching = false; // told the inbox that the devices list is shown
    QPushButton* m_create;
    QLabel* m_pairingCode;
    QPushButton* m_copyCode;
    QLabel* m_codeNote;
    QLineEdit* m_codeField;
    QPushButton* m_connect;
    QVBoxLayout* m_deviceRows;
    QList<QPushButton*> m_disconnects;
    QPushButton* m_refresh;
    QPushButton* m_toggle;
    QPushButton* m_clear;
    QPushButton* m_reset;
    QPushButton* m_done;
    ConfirmationDialog* m_dialog;
};
