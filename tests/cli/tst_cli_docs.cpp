// The manual page, the shell completion and the installed layout, as a user meets them.

#include "clirunner.h"
#include "core/historystore.h"
#include "testsupport.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {
// With OSTREL_SOURCE_DIR unset this gives a path from the root, such as /docs/ostrel.1, so the
// variable must name the source tree.
QString source(const QString& relative) {
    return qEnvironmentVariable("OSTREL_SOURCE_DIR") + u'/' + relative;
}

// The command names `ostrel help` lists.
QStringList commandNames() {
    QStringList names;
    // Nothing counts until a line that is exactly "Commands:". From there each line indented by
    // two spaces gives its first word, and the first line without that indent, an empty one
    // included, ends the scan. Without the heading the result is an empty list.
    bool inCommands = false;
    for (const QByteArray& line : ostrel({u"help"_qs}).out.split('\n')) {
        if (line == "Commands:")
            inCommands = true;
        else if (inCommands && line.startsWith("  "))
            names << QString::fromUtf8(line.trimmed().split(' ').first());
        else if (inCommands)
            break;
    }
    return names;
}

// What bash's completion function offers for the words typed so far (the last one being completed).
QStringList completeInBash(const QStringList& words) {
    // The words reach bash as positional parameters and are not pasted into the script, so quotes
    // or spaces in a word cannot change it. $1 is the completion file and the words start at $2:
    // for "ostrel", "s" the array is ( "${2}" "${3}" ). The braces keep ${10} and above from
    // reading as $1 and a digit.
    QString script = u"source \"$1\"; COMP_WORDS=("_qs;
    for (qsizetype i = 0; i < words.size(); ++i)
        script += u" \"${"_qs + QString::number(i + 2) + u"}\""_qs;
    // COMP_CWORD counts from 0, so the last of two words is 1. Only this piece goes through arg(),
    // which leaves %s alone because it is no numbered place.
    script += u"); COMP_CWORD=%1; _ostrel; printf '%s\\n' \"${COMPREPLY[@]}\""_qs.arg(words.size() - 1);
    // After -c and the script, bash takes the next argument as $0; the extra "bash" fills that
    // place so that the completion file becomes $1.
    QStringList args{u"-c"_qs, script, u"bash"_qs, source(u"docs/completion/ostrel.bash"_qs)};
    args += words;
    // The completion runs `ostrel` from the PATH, as in a shell where it is installed.
    const QByteArray path = qgetenv("PATH");
    // The folder goes in front, so the program under test wins over an installed one. The change
    // is to the whole test process and is put back right after the run.
    qputenv("PATH", QFileInfo(ostrelProgram()).absolutePath().toUtf8() + ':' + path);
    CliOptions options;
    const CliRun r = runCli(u"/bin/bash"_qs, args, options);
    qputenv("PATH", path);
    // With no offers, printf still prints one blank line, which is dropped here so that the list
    // comes out empty.
    QStringList offered = QString::fromUtf8(r.out).split(u'\n', Qt::SkipEmptyParts);
    // The order of the offers is not under test; the expected rows are written in sorted order to
    // match.
    offered.sort();
    return offered;
}

// The same from zsh's completion system, on Tab in an interactive zsh (tests/cli/zshcomplete.zsh).
QStringList completeInZsh(const QStringList& words) {
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFileInfo(ostrelProgram()).absolutePath().toUtf8() + ':' + path);
    // The -f keeps zsh from reading the person's own startup files, which could change what Tab
    // offers.
    const CliRun r = runCli(
        u"zsh"_qs,
        QStringList{u"-f"_qs, source(u"tests/cli/zshcomplete.zsh"_qs), source(u"docs/completion"_qs)} + words,
        CliOptions{});
    qputenv("PATH", path);
    // A failed helper comes back as a single made-up offer, so the comparison fails and shows the
    // helper's error.
    if (r.code != 0)
        return {u"zshcomplete failed: "_qs + QString::fromUtf8(r.err)};
    QStringList offered = QString::fromUtf8(r.out).split(u'\n', Qt::SkipEmptyParts);
    offered.sort();
    return offered;
}

// A history of three items, two of whose ids start alike.
void putThreeItems(const TempStorage& storage) {
    // The ids are fixed so that the rows can spell them out: "AAAA" fits the first two and "BB"
    // only the third.
    OstrelItem first = makeItem(u"one"_qs, 1);
    first.id = QUuid::fromString(u"AAAA1111-0000-4000-8000-000000000001"_qs);
    OstrelItem second = makeItem(u"two"_qs, 2);
    second.id = QUuid::fromString(u"AAAA2222-0000-4000-8000-000000000002"_qs);
    OstrelItem third = makeItem(u"three"_qs, 3);
    third.id = QUuid::fromString(u"BBBB3333-0000-4000-8000-000000000003"_qs);
    storage.put(HistoryStore::historyFile, OstrelItems::toJson({third, second, first}));
}

// What both shells' completions offer.
void completionRows() {
    // In "words" the first entry is the command and the last the word being completed. "offered"
    // is the whole sorted answer, so one offer too many fails as well.
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QStringList>("offered");
    QTest::newRow("commands") << QStringList{u"ostrel"_qs, u"s"_qs}
                              << QStringList{u"search"_qs, u"send"_qs,   u"setup"_qs,
                                             u"show"_qs,   u"status"_qs, u"sync"_qs};
    QTest::newRow("help's command") << QStringList{u"ostrel"_qs, u"help"_qs, u"di"_qs}
                                    << QStringList{u"disconnect"_qs};
    QTest::newRow("formats") << QStringList{u"ostrel"_qs, u"show"_qs, u"latest"_qs, u"--format"_qs, u"r"_qs}
                             << QStringList{u"rtf"_qs, u"rtfd"_qs};
    // These ids come from the stored history, so putThreeItems() has to run before the completion
    // does.
    QTest::newRow("item ids") << QStringList{u"ostrel"_qs, u"show"_qs, u"AAAA"_qs}
                              << QStringList{u"AAAA1111-0000-4000-8000-000000000001"_qs,
                                             u"AAAA2222-0000-4000-8000-000000000002"_qs};
    QTest::newRow("latest") << QStringList{u"ostrel"_qs, u"delete"_qs, u"la"_qs} << QStringList{u"latest"_qs};
    QTest::newRow("confirmation") << QStringList{u"ostrel"_qs, u"clear"_qs, u"--y"_qs}
                                  << QStringList{u"--yes"_qs};
    // A bare "--" asks for all the options, so an option added to the list command has to be added
    // here too.
    QTest::newRow("list's option") << QStringList{u"ostrel"_qs, u"list"_qs, u"--"_qs}
                                   << QStringList{u"--device"_qs, u"--grep"_qs,  u"--help"_qs,
                                                  u"--json"_qs,   u"--limit"_qs, u"--since"_qs};
    QTest::newRow("search's option") << QStringList{u"ostrel"_qs, u"search"_qs, u"cafe"_qs, u"--l"_qs}
                                     << QStringList{u"--limit"_qs};
    // The option before the word must not be taken for the item, or no id would be offered.
    QTest::newRow("copy's item") << QStringList{u"ostrel"_qs, u"copy"_qs, u"--foreground"_qs, u"BB"_qs}
                                 << QStringList{u"BBBB3333-0000-4000-8000-000000000003"_qs};
}
} // namespace

class TestCliDocs : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void manPageRendersAndNamesEveryCommand() {
        QProcess man;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A fixed width keeps the line breaks independent of the terminal the tests run in.
        env.insert(u"MANWIDTH"_qs, u"80"_qs);
        // An empty value switches this off even where the caller has it set, so man writes plain
        // text in which the headings can be found.
        env.insert(u"MAN_KEEP_FORMATTING"_qs, u""_qs);
        man.setProcessEnvironment(env);
        // With -l man reads the given file instead of searching the installed manuals, and
        // --warnings sends formatting complaints to standard error, which must stay empty.
        man.start(u"man"_qs, {u"--warnings"_qs, u"-l"_qs, source(u"docs/ostrel.1"_qs)});
        QVERIFY(man.waitForFinished(60000));
        const QByteArray warnings = man.readAllStandardError();
        const QString page = QString::fromUtf8(man.readAllStandardOutput());
        QCOMPARE(man.exitCode(), 0);
        QVERIFY2(warnings.isEmpty(), warnings.constData());
        for (const char* section : {"SYNOPSIS", "EXIT STATUS", "JSON OUTPUT", "ENVIRONMENT"})
            QVERIFY2(page.contains(QLatin1StringView(section)), section);
        TempStorage storage;
        const QStringList names = commandNames();
        // Guards the loop below, which would pass without checking anything if the list were
        // empty.
        QVERIFY(names.contains(u"export"_qs));
        // The match needs a line start, exactly seven spaces and then the name, so a mention
        // inside running text does not count.
        for (const QString& name : names)
            QVERIFY2(page.contains(u"\n       "_qs + name), qPrintable(name)); // a paragraph of its own
    }

    void bashCompletion_data() { completionRows(); }
    void bashCompletion() {
        QFETCH(QStringList, words);
        TempStorage storage;
        putThreeItems(storage);
        QTEST(completeInBash(words), "offered");
    }

    // Through zsh's own completion system, as on Tab in a person's zsh.
    void zshCompletion_data() { completionRows(); }
    void zshCompletion() {
        QFETCH(QStringList, words);
        // A missing zsh fails the row with a hint instead of skipping it.
        QVERIFY2(!QStandardPaths::findExecutable(u"zsh"_qs).isEmpty(),
                 "zsh is not installed (scripts/setup)");
        TempStorage storage;
        putThreeItems(storage);
        QTEST(completeInZsh(words), "offered");
    }

    // `cmake --install` puts ostrel on the PATH's bin/, with its manual page and completions.
    void installs() {
        QTemporaryDir prefix;
        QProcess install;
        // Installing does not build, so OSTREL_BINARY_DIR must name a tree that is already built.
        // The prefix keeps the installed files inside the temporary folder.
        install.start(u"cmake"_qs, {u"--install"_qs, qEnvironmentVariable("OSTREL_BINARY_DIR"),
                                    u"--prefix"_qs, prefix.path()});
        QVERIFY(install.waitForFinished(120000));
        QVERIFY2(install.exitCode() == 0, install.readAllStandardError().constData());
        for (const char* file :
             {"bin/ostrel", "share/man/man1/ostrel.1.gz", "share/bash-completion/completions/ostrel",
              "share/zsh/site-functions/_ostrel"})
            QVERIFY2(QFileInfo::exists(prefix.filePath(QString::fromLatin1(file))), file);
        // Runs the installed copy, not the one in the build tree, to show that it starts from its
        // new place.
        const CliRun version = runCli(prefix.filePath(u"bin/ostrel"_qs), {u"--version"_qs});
        QCOMPARE(version.code, 0);
        QVERIFY(version.out.startsWith("ostrel "));
    }
};

QTEST_GUILESS_MAIN(TestCliDocs)
#include "tst_cli_docs.moc"
