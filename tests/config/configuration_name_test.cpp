// Which names the editor takes for a new configuration: every name that the list file,
// a file of the current directory and /run: each keep exactly as typed.
#include "config/configuration_name.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "config/config_list.h"
#include "config_test_support.h"
#include "platform/trusted_certificates.h"

namespace {

using config::configurationNameProblem;
using config::listedNameProblem;
using config::reservedFileProblem;

// Pins down three name checks that share one convention: an empty string accepts the name, and
// other text is the reason for refusing it. The first two tests run tables of accepted and refused
// names through configurationNameProblem. The reserved-name test needs the fixture, because its
// answer depends on which directory is current. The last test shows that listedNameProblem, for
// names already in the list, is looser than the check for new ones.
TEST(ConfigurationNameTest, NamesEveryPartKeepsAreTaken) {
    // Read this table against the refusals below: a;b, a#b and a[b] pass because those marks are
    // refused only at the start of a name, whereas a=b is refused for a mark in the middle.
    for (const QString& name :
         {QString("Nightly"), QString("Test Configuration One"), QString("in  between"),
          QString(".hidden"), QString("..."), QString("a.b"), QString("Übung"), QString("a;b"),
          QString("a#b"), QString("a[b]"), QString("x]"), QString(254, u'n'), QString(255, u'n'),
          // 127 two-byte characters and one more byte: 255 bytes.
          QString(127, QChar(0xE9)) + u'e', QString("key.bak"), QString("trusted2")}) {
        EXPECT_EQ(configurationNameProblem(name), "") << name.toStdString();
    }
}

TEST(ConfigurationNameTest, NamesSomePartWouldChangeAreRefusedWithTheReason) {
    // The zero is appended as a QChar because a string literal would end at it. The last two rows
    // show that the limit counts encoded bytes: 128 characters of two bytes each make 256, one too
    // many.
    const struct {
        QString name;
        const char* reason;
    } cases[] = {
        {QString(), "it is empty"},
        {".", "it names a folder"},
        {"..", "it names a folder"},
        {"a/b", "\"/\" would make it a path"},
        {"/etc/passwd", "\"/\" would make it a path"},
        {QString("a") + QChar(u'\0'), "zero character"},
        {"a\nb", "control character"},
        {"tab\tname", "control character"},
        {" Nightly ", "begins or ends with a blank"},
        {" Nightly", "begins or ends with a blank"},
        {"Nightly ", "begins or ends with a blank"},
        {QString("Nightly") + QChar(0x3000), "begins or ends with a blank"},
        {"a=b", "holds \"=\""},
        {"=", "holds \"=\""},
        {";weekly", "begins with \";\""},
        {"#x", "begins with \"#\""},
        {"[x]", "begins with \"[\""},
        {"say \"hi\"", "double quote"},
        {QString(256, u'n'), "256 bytes long, and a file name may have at most 255"},
        {QString(128, QChar(0xE9)), "256 bytes long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString problem = configurationNameProblem(c.name);
        EXPECT_TRUE(problem.startsWith("The name \"")) << problem.toStdString();
        EXPECT_TRUE(problem.contains(QString::fromUtf8(c.reason))) << problem.toStdString();
        EXPECT_FALSE(problem.contains(QChar(u'\0'))) << "a zero is shown, not written";
    }
}

// As written, New "key" in the configuration folder replaced the password key with a
// configuration record, and every stored password was lost.
class ReservedNameTest : public configtest::ConfigFileTest {};

TEST_F(ReservedNameTest, TheConfigurationFolderKeepsItsOwnFilesFromConfigurations) {
    const QString folder = home.filePath("quillon");
    ASSERT_TRUE(QDir().mkpath(folder));
    // mkpath must come first: canonicalPath gives an empty string for a folder that does not
    // exist, and every text contains the empty string, so the path check below would prove
    // nothing.
    const QString canonical = QDir(folder).canonicalPath();
    for (const QString& name : {QString("key"), QString("quillon.ini"), QString("trusted")})
        EXPECT_EQ(configurationNameProblem(name), "") << "elsewhere the names are free";
    ASSERT_TRUE(QDir::setCurrent(folder));
    // None of the three has been created in the folder, so the refusal rests on the name and the
    // current directory alone.
    for (const auto& [name, what] : {std::pair{"key", "the password key"},
                                     std::pair{"quillon.ini", "the list of configurations"},
                                     std::pair{"trusted", "the folder of trusted certificates"}}) {
        SCOPED_TRACE(name);
        const QString problem = configurationNameProblem(name);
        EXPECT_TRUE(problem.contains(canonical)) << problem.toStdString();
        EXPECT_TRUE(problem.contains(what)) << problem.toStdString();
        EXPECT_TRUE(reservedFileProblem(name).contains(what)) << "and Save refuses it too";
    }
    EXPECT_EQ(configurationNameProblem("Key"), "") << "another file";
    EXPECT_EQ(reservedFileProblem("Nightly"), "");
}

TEST(ConfigurationNameTest, ListEntriesThatNoFileHereCanHaveAreNamed) {
    // Padding and "=" pass here, though a new name with either is refused: a file can have such a
    // name.
    for (const QString& name : {QString("Nightly"), QString(" padded "), QString("a=b")})
        EXPECT_EQ(listedNameProblem(name), "") << name.toStdString();
    for (const QString& name :
         {QString(), QString("."), QString(".."), QString("../other"), QString("/etc/passwd")})
        EXPECT_NE(listedNameProblem(name), "") << name.toStdString();
}

}  // namespace
