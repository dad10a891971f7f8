#pragma once

#include <QString>
#include <QStringList>
#include <QTextStream>
#include <qcoro/qcorotask.h>

// One `ostrel` command: a thin layer over Inbox and the settings. Output goes to `out`, errors to
// `err`; the result is the process exit status.
struct CliIo {
    QTextStream& out;
    QTextStream& err;
};

struct CliCommand {
    const char* name;
    const char* usage;
    bool writes;   // takes the storage folder lock for the whole run
    bool needsGui; // needs a QGuiApplication (fonts, images)
    QCoro::Task<int> (*run)(QStringList args, CliIo io);
};

// Local history
QCoro::Task<int> cmdList(QStringList args, CliIo io);
QCoro::Task<int> cmdPath(QStringList args, CliIo io);
