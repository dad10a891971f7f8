/*
 * Draws a progress line with terminal escape codes and formats the numbers for it; m_showing
 * records whether a line is on screen.
 */
#include "cli/progress.h"

#include <QFileDevice>
#include <QLocale>
#include <unistd.h>

CliProgress::CliProgress(CliIo io) : m_err(io.err) {
    const auto* file = qobject_cast<const QFileDevice*>(io.err.device());
    // A stream on a string or another kind of device makes the cast null, which counts as no
    // terminal.
    m_terminal = file && file->handle() >= 0 && ::isatty(file->handle());
}

CliProgress::~CliProgress() {
    clear();
}

void CliProgress::show(const QString& line) {
    if (!m_terminal)
        return;
    // Back to the line's start and erase it: a shorter line leaves nothing of a longer one.
    m_err << "\r\x1b[K" << line;
    m_err.flush();
    m_showing = true;
}

void CliProgress::clear() {
    if (!m_showing)
        return;
    m_err << "\r\x1b[K";
    m_err.flush();
    m_showing = false;
}

QString CliProgress::count(qint64 n) {
    QLocale english(QLocale::English, QLocale::UnitedStates);
    english.setNumberOptions({}); // group separators on
    return english.toString(n);
}

QString CliProgress::size(qint64 bytes) {
    if (bytes < 1000)
        return QString::number(bytes) + QStringLiteral(" bytes");
    // Units are decimal: 1500 bytes give "2 KB", 999,999 round up to "1000 KB", and 1,000,000 give
    // "1.0 MB".
    if (bytes < 1000 * 1000)
        return QString::number(qRound64(bytes / 1000.0)) + QStringLiteral(" KB");
    return QString::number(bytes / 1e6, 'f', 1) + QStringLiteral(" MB");
}
