#pragma once

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QStringList>
#include <optional>

class OstrelDelegate;

// "--verify-ui": about two seconds after launch, renders the panel, the inbox window and a widget
// preview into PNG files and writes a three-line report, into the folder of the verifyUIDir setting.
// The application runs on unchanged.
class SelfCheck : public QObject {
    Q_OBJECT

public:
    SelfCheck(OstrelDelegate& delegate, QObject* parent = nullptr);

    void verifyUIIfRequested(const QStringList& arguments);
    // The capture itself, into `folder` (tests call it directly).
    void capture(const QString& folder);
    bool verified() const { return m_verified; }

    // The folder used when the setting is empty.
    static QString defaultFolder();
    // The report's three lines.
    static QString report(bool visible, const std::optional<QRect>& frame, QPoint pointer);

private:
    OstrelDelegate& m_delegate;
    bool m_verified = false;
};
