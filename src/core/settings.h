#pragma once

#include <QString>

// Settings, read once at start from $XDG_CONFIG_HOME/Ostrel/settings.ini; each one can be
// overridden by its environment variable. No secret has a built-in value.
struct OstrelSettings {
    QString serviceURL;     // OSTREL_SERVICE_URL      serviceURL
    QString publishableKey; // OSTREL_PUBLISHABLE_KEY  publishableKey
    QString serviceDomain;  // OSTREL_SERVICE_DOMAIN   serviceDomain   (supabase.co)
    QString groupContainer; // OSTREL_GROUP_CONTAINER  groupContainer
    QString caFile;         // OSTREL_CA_FILE          caFile
    QString verifyUIDir;    // OSTREL_VERIFY_UI_DIR    verifyUIDir
    QString deviceLabel;    // OSTREL_DEVICE_LABEL     deviceLabel     (Mac)

    static const OstrelSettings& current();
    // Reads the file and the environment again (start-up, and tests that change the environment).
    static void reload();
    static QString filePath();
};
