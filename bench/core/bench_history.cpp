// reload() + persist() of a large history, against two peers that decode and encode the same
// records in the same run: one on QJsonDocument, one on nlohmann/json.
//
// Each measurement runs in a child process of its own so that its peak memory is its own.
// Prints per dataset: times, peak resident memory ÷ file size, and "ratio <name>: <faster peer ÷ ours>".

#include "core/files.h"
#include "core/inbox.h"
#include "core/item.h"
#include "core/settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// Measures the CPU time, wall time and peak memory of loading a history file and writing it back.
// One executable plays both roles: the parent generates a dataset, and best() puts it in a
// temporary folder before each measure(), which forks and runs the program again with --child.
// That process makes one round trip in child() and sends its wall time back through a pipe, while
// CPU time and peak memory come from wait4(). The idle child has to be measured first, because
// best() subtracts its CPU time from the other results.
const QString historyFile = QStringLiteral("inbox.json");

// Any kind other than "images" gives the 20000 small records. The fields vary with the index: item
// 0 is from Pixel, not uploaded and received by two devices, while item 1 is from Mac, uploaded
// and received by none. No item gets richText, so the peers' richText branches stay idle on these
// datasets.
QList<OstrelItem> makeHistory(const QString& kind) {
    QList<OstrelItem> items;
    auto* rng = QRandomGenerator::global();
    const bool images = kind == u"images";
    const int count = images ? 200 : 20000;
    for (int i = 0; i < count; ++i) {
        OstrelItem item;
        item.id = QUuid::createUuid();
        item.text =
            QStringLiteral("Message %1 — see https://example.com/a/b?q=%1 for the notes, café ☕").arg(i);
        // Stamps rise by 1.5 per item, so the list is oldest first and the newest-first sort in
        // child() has to reverse it.
        item.created = 784111777.123 + i * 1.5;
        item.device = i % 3 ? QStringLiteral("Mac") : QStringLiteral("Pixel");
        item.uploaded = i % 2;
        if (i % 4 == 0)
            item.receivedBy = {QStringLiteral("Pixel"), QStringLiteral("iPad")};
        if (images) {
            // The buffer starts uninitialized and is filled in 4-byte words: 1,000,000 / 4 =
            // 250,000 words cover it exactly. A size that is not a multiple of 4 would leave its
            // last bytes unset. In base64 each picture grows to 1,333,336 characters, about 267 MB
            // for 200 of them.
            QByteArray bytes(1'000'000, Qt::Uninitialized);
            rng->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
            item.image = bytes;
        }
        items << item;
    }
    return items;
}

// ---- peer 1: QJsonDocument ----
QList<OstrelItem> qtDecode(const QByteArray& bytes) {
    QList<OstrelItem> items;
    // Lenient on bad input: bytes that do not parse give an empty array and so an empty list, and
    // a missing or mistyped field becomes its type's default.
    const QJsonArray array = QJsonDocument::fromJson(bytes).array();
    for (const QJsonValue& v : array) {
        const QJsonObject o = v.toObject();
        OstrelItem item;
        item.id = QUuid::fromString(o.value(u"id").toString());
        item.text = o.value(u"text").toString();
        if (o.contains(u"richText"))
            item.richText = QByteArray::fromBase64(o.value(u"richText").toString().toLatin1());
        if (o.contains(u"image"))
            item.image = QByteArray::fromBase64(o.value(u"image").toString().toLatin1());
        item.created = o.value(u"created").toDouble();
        item.device = o.value(u"device").toString();
        item.uploaded = o.value(u"uploaded").toBool();
        for (const QJsonValue& r : o.value(u"receivedBy").toArray())
            item.receivedBy << r.toString();
        items << item;
    }
    return items;
}

QByteArray qtEncode(const QList<OstrelItem>& items) {
    QJsonArray array;
    for (const OstrelItem& item : items) {
        QJsonObject o;
        o.insert(u"id", item.id.toString(QUuid::WithoutBraces).toUpper());
        o.insert(u"text", item.text);
        // Optional fields are left out when unset, which is what the contains() tests in the
        // decoders rely on.
        if (item.richText)
            o.insert(u"richText", QString::fromLatin1(item.richText.bytes().toBase64()));
        if (item.image)
            o.insert(u"image", QString::fromLatin1(item.image.bytes().toBase64()));
        o.insert(u"created", item.created);
        o.insert(u"device", item.device);
        o.insert(u"uploaded", item.uploaded);
        o.insert(u"receivedBy", QJsonArray::fromStringList(item.receivedBy));
        array.append(o);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// ---- peer 2: nlohmann/json ----
QList<OstrelItem> nlDecode(const QByteArray& bytes) {
    QList<OstrelItem> items;
    // Strict where qtDecode() is lenient: parse(), at() and get() throw on malformed text, a
    // missing key or a wrong type. Nothing here catches that, so the child dies and measure() ends
    // the benchmark.
    const auto doc = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size());
    for (const auto& o : doc) {
        OstrelItem item;
        item.id = QUuid::fromString(QString::fromStdString(o.at("id").get<std::string>()));
        item.text = QString::fromStdString(o.at("text").get<std::string>());
        if (o.contains("richText"))
            item.richText =
                QByteArray::fromBase64(QByteArray::fromStdString(o.at("richText").get<std::string>()));
        if (o.contains("image"))
            item.image = QByteArray::fromBase64(QByteArray::fromStdString(o.at("image").get<std::string>()));
        item.created = o.at("created").get<double>();
        item.device = QString::fromStdString(o.at("device").get<std::string>());
        item.uploaded = o.at("uploaded").get<bool>();
        for (const auto& r : o.at("receivedBy"))
            item.receivedBy << QString::fromStdString(r.get<std::string>());
        items << item;
    }
    return items;
}

QByteArray nlEncode(const QList<OstrelItem>& items) {
    // Made an array explicitly, since a default json value is null and an empty history would be
    // dumped as null instead of [].
    nlohmann::json array = nlohmann::json::array();
    for (const OstrelItem& item : items) {
        nlohmann::json obj;
        obj["id"] = item.id.toString(QUuid::WithoutBraces).toUpper().toStdString();
        obj["text"] = item.text.toStdString();
        if (item.richText)
            obj["richText"] = item.richText.bytes().toBase64().toStdString();
        if (item.image)
            obj["image"] = item.image.bytes().toBase64().toStdString();
        obj["created"] = item.created;
        obj["device"] = item.device.toStdString();
        obj["uploaded"] = item.uploaded;
        // Set before the loop so that an item nobody received still has the key. Without it
        // at("receivedBy") in nlDecode() would throw for three of every four generated items.
        obj["receivedBy"] = nlohmann::json::array();
        for (const QString& r : item.receivedBy)
            obj["receivedBy"].push_back(r.toStdString());
        // Moved, because a copy would duplicate the base64 text of the picture.
        array.push_back(std::move(obj));
    }
    // For a moment the whole document exists as the json tree, this string and the QByteArray
    // copied from it, and all three count towards the peak.
    const std::string text = array.dump();
    return QByteArray::fromStdString(text);
}

// One measured run inside a child: prints "<milliseconds>".
int child(const QString& who, const OstrelSettings& settings) {
    // Started after main() has made the application object and the settings, so wall time leaves
    // out process start-up. The CPU time from wait4() includes it, hence the idle child.
    QElapsedTimer timer;
    timer.start();
    if (who == u"idle") {
        // process start-up only
    } else if (who == u"ours") {
        Inbox inbox(settings, false, Transport{}); // construction reloads
        inbox.persist();
    } else {
        const QByteArray bytes = OstrelFiles::read(settings.storageFolder(), historyFile);
        // Any name other than idle, ours and qt ends up with the nlohmann peer.
        QList<OstrelItem> items = who == u"qt" ? qtDecode(bytes) : nlDecode(bytes);
        // Newest first; records with equal stamps keep their order in the file.
        std::stable_sort(items.begin(), items.end(),
                         [](const OstrelItem& a, const OstrelItem& b) { return a.created > b.created; });
        OstrelFiles::write(settings.storageFolder(), who == u"qt" ? qtEncode(items) : nlEncode(items),
                           historyFile);
    }
    // The number is in whole microseconds, and measure() divides it by 1000: 1,234,567 ns is
    // printed as 1234 and read back as 1.234 ms.
    std::printf("%lld\n", static_cast<long long>(timer.nsecsElapsed() / 1000));
    return 0;
}

struct Run {
    double ms;    // wall time of the work itself
    // measure() fills in the child's full CPU time; the idle share is taken off only in best().
    double cpuMs; // user + system time of the whole child, less an idle child's
    double peakMB;
};

// Runs one child to its end and collects its figures. A child that prints nothing, is killed by a
// signal or exits with a nonzero status stops the whole benchmark, so no ratio is computed from a
// failed run.
Run measure(const QString& self, const QString& who) {
    int pipeFd[2];
    if (pipe(pipeFd) != 0)
        std::abort();
    const pid_t pid = fork();
    if (pid == 0) {
        // The child's standard output becomes the pipe, so its printf reaches the parent.
        dup2(pipeFd[1], 1);
        close(pipeFd[0]);
        const QByteArray exe = self.toLocal8Bit();
        const QByteArray arg = who.toLocal8Bit();
        execl(exe.constData(), exe.constData(), "--child", arg.constData(), nullptr);
        // Reached only if execl() fails. _exit() skips the exit handlers and stdio buffers copied
        // from the parent, and the status 127 is reported as a failed child.
        _exit(127);
    }
    // The parent must give up its write end before reading, or read() would wait forever for a
    // child that died without printing.
    close(pipeFd[1]);
    char buf[64] = {};
    const ssize_t n = read(pipeFd[0], buf, sizeof buf - 1);
    close(pipeFd[0]);
    int status = 0;
    struct rusage usage {};
    // wait4() gives the usage of this one child, where getrusage(RUSAGE_CHILDREN) would add up all
    // those waited for so far.
    wait4(pid, &status, 0, &usage);
    if (n <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "child %s failed\n", qPrintable(who));
        std::exit(1);
    }
    const double cpu = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
                       (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    // ru_maxrss is in kilobytes on Linux, so this yields units of 1048576 bytes, the same as
    // fileMB in main().
    return {std::atof(buf) / 1000.0, cpu, usage.ru_maxrss / 1024.0};
}

// Three runs, keeping the lowest times and the highest peak. Each figure is chosen on its own, so
// the three may come from different runs.
Run best(const QString& self, const QString& folder, const QString& who, const QByteArray& pristine,
         double idleCpuMs) {
    Run result{1e18, 1e18, 0};
    for (int i = 0; i < 3; ++i) {
        // Each child overwrites the file with its own encoding, so it is restored to give every
        // run the same input bytes.
        OstrelFiles::write(folder, pristine, historyFile);
        const Run r = measure(self, who);
        result.ms = std::min(result.ms, r.ms);
        result.cpuMs = std::min(result.cpuMs, r.cpuMs - idleCpuMs);
        result.peakMB = std::max(result.peakMB, r.peakMB);
    }
    return result;
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 3 && QByteArrayView(argv[1]) == "--child") {
        return child(QString::fromLocal8Bit(argv[2]), OstrelSettings::fromEnvironment());
    }
    QTemporaryDir dir;
    // Has to be set before fromEnvironment() below and before the first fork, as the children
    // inherit it through execl().
    qputenv("OSTREL_GROUP_CONTAINER", dir.path().toUtf8()); // the children's folder
    const QString folder = OstrelSettings::fromEnvironment().storageFolder();
    const QString self = QCoreApplication::applicationFilePath();

    // The lowest of five, starting from a value that any real measurement undercuts. The idle
    // child touches no history, so no file is needed yet.
    double idleCpuMs = 1e18;
    for (int i = 0; i < 5; ++i)
        idleCpuMs = std::min(idleCpuMs, measure(self, QStringLiteral("idle")).cpuMs);

    for (const QString& kind : {QStringLiteral("text"), QStringLiteral("images")}) {
        // Encoded once per kind, so all three contenders decode identical bytes.
        const QByteArray pristine = OstrelItems::toJson(makeHistory(kind));
        const double fileMB = pristine.size() / 1048576.0;
        const Run ours = best(self, folder, QStringLiteral("ours"), pristine, idleCpuMs);
        const Run qt = best(self, folder, QStringLiteral("qt"), pristine, idleCpuMs);
        const Run nl = best(self, folder, QStringLiteral("nlohmann"), pristine, idleCpuMs);
        std::printf("history_%s: file %.1f MB\n", qPrintable(kind), fileMB);
        for (const auto& [name, r] :
             {std::pair{"ours", ours}, std::pair{"QJsonDocument", qt}, std::pair{"nlohmann", nl}})
            std::printf("  %-14s cpu %9.1f ms   wall %9.1f ms   peak RSS %7.1f MB = %.2f x file\n", name,
                        r.cpuMs, r.ms, r.peakMB, r.peakMB / fileMB);
        // CPU time: wall time on a shared machine mostly measures the neighbours and fsync latency.
        std::printf("ratio history_%s_reload_persist: %.2f\n", qPrintable(kind),
                    std::min(qt.cpuMs, nl.cpuMs) / ours.cpuMs);
        // Shows the text results before the long picture runs when the output is a pipe or a file,
        // and leaves nothing buffered for the next fork to copy.
        std::fflush(stdout);
    }
    return 0;
}
