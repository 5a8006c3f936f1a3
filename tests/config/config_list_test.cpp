// The list of configuration names: where it lives, what it lists, and what registering
// and removing a name do to the list and to the configuration files.
#include "config/config_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "config_test_support.h"
#include "platform/ini_file.h"

namespace {

using namespace config;
using configtest::ConfigFileTest;

// Checks the stored list of configuration names by registering, listing and removing names and
// then looking at the bytes and files left on disk. The list sits under the temporary home and
// configuration files in the temporary work directory, so what happens to a name can be told apart
// from what happens to its file. writeList prepares contents that registering alone would not
// produce, and touchConfiguration makes a one-byte file, since only its existence matters. A test
// starts with no list and no configurations.
class ConfigListTest : public ConfigFileTest {
  protected:
    QString listPath() const { return home.filePath("quillon/quillon.ini"); }
    QByteArray listBytes() const { return readBytes(listPath()); }
    void writeList(const QByteArray& bytes) {
        // The folder has to exist first, because opening a file for writing does not create its
        // parent. A failed ASSERT leaves only this helper, so the calling test runs on with the
        // failure recorded.
        ASSERT_TRUE(QDir().mkpath(home.filePath("quillon")));
        writeBytes(listPath(), bytes);
    }
    void touchConfiguration(const QString& name) { writeBytes(work.filePath(name), "x"); }
    bool configurationExists(const QString& name) const {
        return QFile::exists(work.filePath(name));
    }
};

TEST_F(ConfigListTest, LivesInTheQuillonFolderOfTheConfigurationHome) {
    EXPECT_EQ(configListFilePath(), listPath());

    QTemporaryDir otherHome;
    // With the variable unset, the path falls back to .config under HOME. These objects are
    // destroyed in reverse order, so the fixture's own XDG_CONFIG_HOME is back when the test ends.
    configtest::ScopedEnv noXdg("XDG_CONFIG_HOME", std::nullopt);
    configtest::ScopedEnv homeDir("HOME", QFile::encodeName(otherHome.path()));
    EXPECT_EQ(configListFilePath(), otherHome.filePath(".config/quillon/quillon.ini"));
    configtest::ScopedEnv relativeXdg("XDG_CONFIG_HOME", QByteArray("relative/dir"));
    EXPECT_EQ(configListFilePath(), otherHome.filePath(".config/quillon/quillon.ini"));
}

TEST_F(ConfigListTest, MissingFileOrSectionListsNothing) {
    EXPECT_TRUE(ListConfigurations().isEmpty());
    writeList("[Other]\nNightly=Nightly\n");
    EXPECT_TRUE(ListConfigurations().isEmpty());
}

TEST_F(ConfigListTest, FirstRegisterMakesAPrivateFolderAndTheSection) {
    RegisterConfiguration("Nightly");
    RegisterConfiguration("Test Configuration One");
    EXPECT_EQ(listBytes(),
              "[CONFIGS]\n"
              "Nightly=Nightly\n"
              "Test Configuration One=Test Configuration One\n");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(home.filePath("quillon")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(ListConfigurations(), QStringList({"Nightly", "Test Configuration One"}));
}

TEST_F(ConfigListTest, RegisteringANameAgainInAnyCaseLeavesOneLine) {
    RegisterConfiguration("Nightly");
    RegisterConfiguration("Nightly");
    RegisterConfiguration("NIGHTLY");
    EXPECT_EQ(ListConfigurations(), QStringList({"Nightly"}));
    EXPECT_EQ(listBytes().count("ightly="), 1) << listBytes().toStdString();
}

TEST_F(ConfigListTest, NamesComeInFileOrderAndOtherLinesStayAsTheyWere) {
    const QByteArray before =
        "; kept by hand\r\n"
        "[Other]\r\n"
        "Zeta=elsewhere\r\n"
        "\r\n"
        "[CONFIGS]\r\n"
        "Zulu=Zulu\r\n"
        "alpha=alpha\r\n"
        "\r\n"
        "[After]\r\n"
        "x=1\r\n";
    writeList(before);
    EXPECT_EQ(ListConfigurations(), QStringList({"Zulu", "alpha"}));

    // The new line goes after the last key of its section, before the blank line that precedes
    // [After], and takes the CRLF ending of its neighbours.
    RegisterConfiguration("Mike");
    EXPECT_EQ(ListConfigurations(), QStringList({"Zulu", "alpha", "Mike"}));
    QByteArray expected = before;
    expected.replace("alpha=alpha\r\n", "alpha=alpha\r\nMike=Mike\r\n");
    EXPECT_EQ(listBytes(), expected);

    RemoveConfiguration("zulu");
    expected.replace("Zulu=Zulu\r\n", "");
    EXPECT_EQ(listBytes(), expected);
}

// Each name takes its bytes and a zero byte of the 16384-byte buffer, which also ends
// with a zero byte: names that do not fit whole are not listed.
TEST_F(ConfigListTest, ListingStopsAtTheBufferLimit) {
    struct Case {
        const char* what;
        int firstLength;  // the second name is "b"
        QStringList listedAfterFirst;
    };
    const int fillsTheBuffer = kConfigListBufferSize - 2;  // + its zero + the final zero
    // With 16384 bytes, fillsTheBuffer is 16382. In the first case 16380 + 1 for the long name and
    // 1 + 1 for b make 16383, and the final zero makes 16384. In the second, 16382 + 1 + 1 uses
    // everything, so b is left out. In the third the long name would need 16385, and b is not
    // listed either, although it would fit alone: listing stops at the first name that does not
    // fit.
    for (const Case& c : {Case{"both fit", fillsTheBuffer - 2, {"b"}},
                          Case{"the first fills it", fillsTheBuffer, {}},
                          Case{"the first is too long", fillsTheBuffer + 1, {}}}) {
        SCOPED_TRACE(c.what);
        const QByteArray first(c.firstLength, 'a');
        writeList("[CONFIGS]\n" + first + "=x\nb=b\n");
        QStringList expected = c.listedAfterFirst;
        if (c.firstLength <= fillsTheBuffer) expected.prepend(QString::fromLatin1(first));
        EXPECT_EQ(ListConfigurations(), expected);
    }
}

TEST_F(ConfigListTest, RemovingAListedNameDeletesItsKeyAndThenItsFile) {
    RegisterConfiguration("Nightly");
    RegisterConfiguration("Weekly");
    touchConfiguration("Nightly");
    touchConfiguration("Weekly");

    RemoveConfiguration("Nightly");
    EXPECT_EQ(ListConfigurations(), QStringList({"Weekly"}));
    EXPECT_FALSE(configurationExists("Nightly"));
    EXPECT_TRUE(configurationExists("Weekly"));

    // A listed name without a file loses its key only.
    RegisterConfiguration("Monthly");
    RemoveConfiguration("Monthly");
    EXPECT_EQ(ListConfigurations(), QStringList({"Weekly"}));
    EXPECT_TRUE(configurationExists("Weekly"));
}

TEST_F(ConfigListTest, ListedNameMatchesWithoutCase) {
    RegisterConfiguration("Nightly");
    // The file is spelled like the argument below, not like the key: on a case-sensitive file
    // system this shows that the file deleted is the one under the name passed in.
    touchConfiguration("nightly");
    RemoveConfiguration("nightly");
    EXPECT_TRUE(ListConfigurations().isEmpty());
    EXPECT_FALSE(configurationExists("nightly"));
}

TEST_F(ConfigListTest, AnUnlistedNamesFileIsNeverDeleted) {
    touchConfiguration("Nightly");
    RemoveConfiguration("Nightly");
    EXPECT_TRUE(configurationExists("Nightly"));
    EXPECT_FALSE(QFile::exists(listPath())) << "nothing to remove, so nothing written";

    RegisterConfiguration("Weekly");
    RemoveConfiguration("Nightly");
    EXPECT_TRUE(configurationExists("Nightly"));
    EXPECT_EQ(ListConfigurations(), QStringList({"Weekly"}));
}

TEST_F(ConfigListTest, SameNamesFromAnotherDirectoryWhileFilesFollowTheCurrentOne) {
    RegisterConfiguration("Nightly");
    touchConfiguration("Nightly");

    QTemporaryDir elsewhere;
    // The list is found through the environment and the files through the current directory, so
    // only the files change here. TearDown returns to the earlier directory.
    ASSERT_TRUE(QDir::setCurrent(elsewhere.path()));
    EXPECT_EQ(ListConfigurations(), QStringList({"Nightly"}));
    QFile here(elsewhere.filePath("Nightly"));
    ASSERT_TRUE(here.open(QIODevice::WriteOnly));
    here.close();

    RemoveConfiguration("Nightly");
    EXPECT_FALSE(QFile::exists(elsewhere.filePath("Nightly")));
    EXPECT_TRUE(configurationExists("Nightly")) << "the other directory's file stays";
}

// A regular file where the folder should be stops every write, also for root.
TEST_F(ConfigListTest, AListThatCannotBeWrittenRaisesUnableToWriteWithTheFullPath) {
    writeBytes(home.filePath("quillon"), "not a folder");
    // The message is checked as well as the type, hence the try block. An exception of another
    // type would leave the test body and be reported as a failure.
    try {
        RegisterConfiguration("Weekly");
        ADD_FAILURE() << "no error raised";
    } catch (const platform::EIniFileException& e) {
        EXPECT_EQ(QString::fromStdString(e.what()),
                  "Unable to write to " + listPath() + ": Not a directory");
    }
    EXPECT_TRUE(ListConfigurations().isEmpty());
}

}  // namespace
