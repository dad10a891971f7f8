#pragma once

// Other X clients on the clipboard: xclip reading what this process owns (while our event loop
// keeps serving the selection to it), and another owner offering what this process reads.

#include <QByteArray>
#include <QClipboard>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

struct ServedRun {
    int exitCode = -1; // -1: crashed or timed out
    QByteArray out;
};

// Runs a process while our event loop keeps serving the clipboard to it.
inline ServedRun runServing(const QString& program, const QStringList& args, int timeoutMs = 15000) {
    QProcess p;
    p.start(program, args);
    QEventLoop loop;
    QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (p.state() != QProcess::NotRunning)
        loop.exec();
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput()};
}

// What another client reads from the CLIPBOARD selection as `type`.
inline ServedRun xclipRead(const QString& type) {
    return runServing(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"),
                                                QStringLiteral("clipboard"), QStringLiteral("-t"), type});
}

// Another X client that takes the clipboard and offers data until stopped (or destroyed): xclip
// offering one type, or a program of the test's that offers several.
class ClipboardOwner {
public:
    ClipboardOwner() = default;
    ClipboardOwner(const ClipboardOwner&) = delete;
    ClipboardOwner& operator=(const ClipboardOwner&) = delete;
    ~ClipboardOwner() { stop(); }

    // A file in the owner's own folder holding `bytes`; empty when it cannot be written.
    QString store(const QString& name, const QByteArray& bytes) {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (!m_dir.isValid() || !f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return {};
        return path;
    }

    // xclip offers `bytes` as `type`. True once our process sees the offer.
    bool offer(const QString& type, const QByteArray& bytes) {
        const QString file = store(QStringLiteral("offer"), bytes);
        if (file.isEmpty())
            return false;
        return start(QStringLiteral("xclip"),
                     {QStringLiteral("-i"), QStringLiteral("-quiet"), QStringLiteral("-selection"),
                      QStringLiteral("clipboard"), QStringLiteral("-t"), type, file},
                     type);
    }

    // `program` takes the clipboard and offers `firstType` among others. True once our process
    // sees the offer.
    bool start(const QString& program, const QStringList& arguments, const QString& firstType) {
        stop();
        // Ours first, so that nothing a previous owner offered can be mistaken for this offer.
        QGuiApplication::clipboard()->setText(QStringLiteral("placeholder"));
        m_process = std::make_unique<QProcess>();
        m_process->start(program, arguments);
        if (!m_process->waitForStarted())
            return false;
        const QString probe = firstType == u"UTF8_STRING" ? QStringLiteral("text/plain") : firstType;
        return QTest::qWaitFor(
            [&] {
                const QMimeData* d = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
                return !QGuiApplication::clipboard()->ownsClipboard() && d && d->formats().contains(probe);
            },
            10000);
    }

    void stop() {
        if (!m_process)
            return;
        m_process->kill();
        m_process->waitForFinished();
        m_process.reset();
    }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
};
