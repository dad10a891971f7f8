#pragma once

#include "cli/commands.h"

#include <QString>

// One line of progress on standard error, rewritten in place, for long work a person watches: only
// when standard error is this process's own terminal, never in a pipe, a file or a command that the
// running application carries out.
class CliProgress {
public:
    explicit CliProgress(CliIo io);
    ~CliProgress(); // clears the line
    CliProgress(const CliProgress&) = delete;
    CliProgress& operator=(const CliProgress&) = delete;

    bool shown() const { return m_terminal; }
    void show(const QString& line);
    void clear();

    // "1,800": counts as people read them.
    static QString count(qint64 n);
    // "2.4 MB", "512 KB", "80 bytes".
    static QString size(qint64 bytes);

private:
    QTextStream& m_err;
    bool m_terminal = false;
    bool m_showing = false;
};
