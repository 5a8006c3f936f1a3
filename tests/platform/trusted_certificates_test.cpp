// The store of certificates trusted on purpose: which host names can name a file, a
// certificate kept and read back, and a directory private to the user.
#include "platform/trusted_certificates.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "support/test_certificates.h"

using namespace platform;

namespace {

// Pins down how a host and port become a file path, how a certificate survives the trip through
// that file, and how the folder is picked from the environment. The first two tests pass their own
// folder, so the user's settings play no part in them. The last two change XDG_CONFIG_HOME and
// HOME for the whole process, so they save the old values first and put them back at the end, a
// variable that was unset becoming unset again.
TEST(TrustedCertificates, FileNameIsTheHostInLowerCaseAndThePort) {
    const struct {
        const char* host;
        const char* file;  // empty: refused
    } cases[] = {
        {"ftp.Example.COM", "/d/ftp.example.com:21.pem"},
        {"127.0.0.1", "/d/127.0.0.1:21.pem"},
        {"::1", "/d/::1:21.pem"},
        {"", ""},
        {"../key", ""},
        {".hidden", ""},
        {"a/b", ""},
        {"host name", ""},
        {"h\xc3\xa9st", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        // Decoding as UTF-8 turns the two bytes \xc3\xa9 into one accented letter, so the last
        // case tests a non-ASCII host name.
        EXPECT_EQ(trustedCertificateFile("/d", QString::fromUtf8(c.host), 21),
                  QString::fromLatin1(c.file));
    }
}

TEST(TrustedCertificates, StoredCertificateReadsBackForItsHostAndPortOnly) {
    QTemporaryDir home;
    // Neither level of this path exists yet, so the store has to create both.
    const QString dir = home.filePath("quillon/trusted");
    QFile pem(testsupport::testCertificates().selfSigned().cert);
    ASSERT_TRUE(pem.open(QIODevice::ReadOnly));
    const auto cert = TTlsCertificate::FromPem(pem.readAll());
    ASSERT_TRUE(cert);

    EXPECT_FALSE(readTrustedCertificate(dir, "localhost", 21));
    QString problem;
    ASSERT_TRUE(storeTrustedCertificate(dir, "LocalHost", 21, *cert, problem))
        << problem.toStdString();
    const auto back = readTrustedCertificate(dir, "localhost", 21);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Der, cert->Der);
    EXPECT_EQ(back->Sha256, cert->Sha256);
    // The key is the name and the port as given: another port, or the loopback address in place of
    // "localhost", finds nothing.
    EXPECT_FALSE(readTrustedCertificate(dir, "localhost", 990));
    EXPECT_FALSE(readTrustedCertificate(dir, "127.0.0.1", 21));

    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(dir).constData(), &st), 0);
    // The mask drops the file type bits. A plain mkdir under umask 022 would give 0755 and fail
    // here.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    EXPECT_FALSE(storeTrustedCertificate(dir, "../escape", 21, *cert, problem));
    EXPECT_EQ(problem, "\"../escape\" cannot name a trusted certificate");
}

TEST(TrustedCertificates, DirectoryFollowsXdgConfigHome) {
    const bool wasSet = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    // qgetenv returns an empty array for an unset variable and for an empty one alike, hence the
    // separate wasSet.
    const QByteArray old = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", "/x/config");
    EXPECT_EQ(trustedCertificatesDirectory(), "/x/config/quillon/trusted");
    // A relative value is ignored and the default below the home directory is used.
    qputenv("XDG_CONFIG_HOME", "relative");
    EXPECT_EQ(trustedCertificatesDirectory(), QDir::homePath() + "/.config/quillon/trusted");
    if (wasSet)
        qputenv("XDG_CONFIG_HOME", old);
    else
        qunsetenv("XDG_CONFIG_HOME");
}

// Without HOME (some service managers, env -i) the folder is the one the key is in: in
// the home directory of the user's account, not "//.config/quillon/trusted".
TEST(TrustedCertificates, WithoutHomeIsInTheHomeDirectoryOfTheUsersAccount) {
    const struct passwd* entry = ::getpwuid(::geteuid());
    // A failed ASSERT leaves the test at once, so both stand before the environment is changed.
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(entry->pw_dir[0], '\0');
    // Copied now because getpwuid returns static storage that a later call may overwrite.
    const QString expected = QFile::decodeName(entry->pw_dir) + "/.config/quillon/trusted";
    const bool xdgWasSet = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    const QByteArray savedXdg = qgetenv("XDG_CONFIG_HOME");
    const bool homeWasSet = qEnvironmentVariableIsSet("HOME");
    const QByteArray savedHome = qgetenv("HOME");
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("HOME");
    EXPECT_EQ(trustedCertificatesDirectory(), expected) << "HOME unset";
    qputenv("HOME", "");
    EXPECT_EQ(trustedCertificatesDirectory(), expected) << "HOME empty";
    if (homeWasSet)
        qputenv("HOME", savedHome);
    else
        qunsetenv("HOME");
    if (xdgWasSet)
        qputenv("XDG_CONFIG_HOME", savedXdg);
    else
        qunsetenv("XDG_CONFIG_HOME");
}

}  // namespace
