#pragma once

#include "ui/inbox/inboxview.h"
#include "ui/style/style.h"

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

// Where the window benchmarks run: the offscreen platform unless QT_QPA_PLATFORM says otherwise,
// and settings in a folder of their own. Made before the application; once it exists, prepare()
// gives it the application's theme and marks the welcome seen, so that the inbox window opens on
// its pages.
class UiBench {
public:
    UiBench() {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    }
    static void prepare(QApplication& app) {
        OstrelStyle::applyDarkTheme(app);
        QSettings(QStringLiteral("Ostrel"), QStringLiteral("Ostrel"))
            .setValue(InboxView::onboardingKey(), true);
    }

private:
    QTemporaryDir m_config;
};
