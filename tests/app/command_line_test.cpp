// Cutting the command line into arguments, and what the first argument decides.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <vector>

#include "app/entry_dispatch.h"

using namespace app;

namespace {

TEST(CommandLineTest, SplitsAsTheQuotingAdviceExpects) {
    const struct {
        const char* line;
        QStringList arguments;
    } cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"/run:Nightly", {"/run:Nightly"}},
        {"  /run:Nightly   extra\targ  ", {"/run:Nightly", "extra", "arg"}},
        // A name with spaces needs quotes; either form gives the whole name.
        {"/run:\"Test Configuration One\"", {"/run:Test Configuration One"}},
        {"\"/run:Test Configuration One\"", {"/run:Test Configuration One"}},
        // Without them the name ends at the first space.
        {"/run:Test Configuration One", {"/run:Test", "Configuration", "One"}},
        // A quote that is never closed runs to the end of the line.
        {"/run:\"Test Configuration", {"/run:Test Configuration"}},
        // Quotes inside an argument join what they hold to it.
        {"a\"b c\"d e", {"ab cd", "e"}},
        {"a\"\"b", {"ab"}},
        // A pair of quotes at the start of an argument is skipped, however often.
        {"\"\"/run:x", {"/run:x"}},
        {"\"\" \"\"  \"\"/run:x", {"/run:x"}},
        {"x \"\"", {"x"}},
        // Every control character separates, as a space does.
        {"a\rb\nc\x01"
         "d",
         {"a", "b", "c", "d"}},
        // Beyond code 32 everything belongs to an argument.
        {"caf\xC3\xA9 \xC2\xA0x",
         {QString::fromUtf8("caf\xC3\xA9"), QString::fromUtf8("\xC2\xA0x")}},
        {"x \"", {"x", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(splitCommandLine(QString::fromUtf8(c.line)), c.arguments);
    }
}

TEST(CommandLineTest, RawCommandLineKeepsWhatTheShellHeldTogether) {
    const struct {
        std::vector<const char*> argv;
        const char* line;
        const char* first;
    } cases[] = {
        // quillon "/run:Test Configuration One" x
        {{"/run:Test Configuration One", "x"},
         "\"/run:Test Configuration One\" x",
         "/run:Test Configuration One"},
        // quillon /run:Test Configuration One (unquoted: three arguments)
        {{"/run:Test", "Configuration", "One"}, "/run:Test Configuration One", "/run:Test"},
        // quillon '/run:"Test Configuration One"': the quotes reach the program
        {{"/run:\"Test Configuration One\""},
         "/run:\"Test Configuration One\"",
         "/run:Test Configuration One"},
        {{}, "", nullptr},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv{"/usr/bin/quillon"};
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        const QString line = rawCommandLine(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(line, c.line);
        const QStringList split = splitCommandLine(line);
        if (c.first)
            EXPECT_EQ(split.value(0), c.first);
        else
            EXPECT_TRUE(split.isEmpty());
    }
}

TEST(EntryDispatchTest, FirstArgumentChoosesTheMode) {
    auto onlyNightly = [](const QString& name) { return name == "nightly"; };
    const struct {
        QStringList arguments;
        EntryAction action;
        QString name;
    } cases[] = {
        {{}, EntryAction::Editor, ""},
        {{"/RUN:nightly"}, EntryAction::Editor, ""},
        {{"-run:nightly"}, EntryAction::Editor, ""},
        {{"/run"}, EntryAction::Editor, ""},
        {{"/Run:nightly"}, EntryAction::Editor, ""},
        {{"nightly"}, EntryAction::Editor, ""},
        {{"/run:"}, EntryAction::Usage, ""},
        {{"/run:", "nightly"}, EntryAction::Usage, ""},
        {{"/run:nightly"}, EntryAction::Job, "nightly"},
        {{"/run:nightly", "/run:other"}, EntryAction::Job, "nightly"},
        {{"/run:Nightly"}, EntryAction::MissingFile, "Nightly"},
        {{"/run: nightly"}, EntryAction::MissingFile, " nightly"},
        {{"x", "/run:nightly"}, EntryAction::Editor, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(" | ").toStdString());
        const EntryDecision d = decideEntry(c.arguments, onlyNightly);
        EXPECT_EQ(toString(d.Action), toString(c.action));
        EXPECT_EQ(d.ConfigurationName, c.name);
    }
}

TEST(EntryDispatchTest, OnlyAnEntryThatIsNoDirectoryCountsAsAConfigurationFile) {
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    QFile(dir.filePath("Nightly")).open(QIODevice::WriteOnly);
    QDir(dir.path()).mkdir("Folder");
    QDir(dir.path()).mkdir("sub");
    QFile(dir.filePath("sub/Inner")).open(QIODevice::WriteOnly);

    EXPECT_TRUE(configurationFileExists("Nightly"));
    EXPECT_TRUE(configurationFileExists("sub/Inner"));  // a name may carry a directory part
    EXPECT_TRUE(configurationFileExists(dir.filePath("Nightly")));
    EXPECT_FALSE(configurationFileExists("Folder"));
    EXPECT_FALSE(configurationFileExists("nightly"));  // names are case-sensitive here
    EXPECT_FALSE(configurationFileExists("Missing"));
    QDir::setCurrent(previous);
}

}  // namespace
