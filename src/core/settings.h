#pragma once

#include <QString>

// The settings of one installation, as a value: the programs read them once at start
// (fromEnvironment) and hand them to what needs them; tests build them directly. No secret has a
// built-in value.
struct OstrelSettings {
    QString serviceURL;                    // OSTREL_SERVICE_URL      serviceURL
    QString publishableKey;                // OSTREL_PUBLISHABLE_KEY  publishableKey
    QString serviceDomain = defaultDomain; // OSTREL_SERVICE_DOMAIN  serviceDomain
    QString groupContainer;                // OSTREL_GROUP_CONTAINER  groupContainer
    QString caFile;                        // OSTREL_CA_FILE          caFile
    QString verifyUIDir;                   // OSTREL_VERIFY_UI_DIR    verifyUIDir
    // Empty: the label this device registered with, else this computer's name (DeviceLabels).
    QString deviceLabel; // OSTREL_DEVICE_LABEL     deviceLabel
    // Where the storage folder goes when the shared container is not usable ($XDG_DATA_HOME; empty
    // or relative: ~/.local/share).
    QString dataHome;
    // The file these were read from, named in the messages that say which setting to give.
    QString settingsFile = defaultFile();

    static inline const QString defaultDomain = QStringLiteral("supabase.co");

    // The storage folder "Ostrel Public": in the shared container when it is usable (an absolute
    // path that is not an existing non-folder), else in the data home. Never created here.
    QString storageFolder() const;

    // $XDG_CONFIG_HOME/Ostrel/settings.ini (default ~/.config), each value overridden by its
    // environment variable; an empty value takes the default. The programs' main()s call this once;
    // nothing else in the libraries reads the environment or the file.
    static OstrelSettings fromEnvironment();
    // ~/.config/Ostrel/settings.ini: where the file is when $XDG_CONFIG_HOME is not set.
    static QString defaultFile();

    bool operator==(const OstrelSettings&) const = default;
};
