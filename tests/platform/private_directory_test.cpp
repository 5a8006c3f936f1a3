// The configuration folder is private to the user whoever makes it first, and an
// existing one that others may write to is named, not changed.
#include "platform/private_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>

#include "platform/trusted_certificates.h"
#include "support/test_certificates.h"

using namespace platform;

namespace {

mode_t modeOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 07777;
}

// A umask that lets the group write, as many systems give their users.
class GroupUmask {
  public:
    GroupUmask() : FOld(::umask(002)) {}
    ~GroupUmask() { ::umask(FOld); }

  private:
    mode_t FOld;
};

// As written, `quillon-config-tool trust` before any configuration made the folder 0775
// under umask 002, and the key made later inherited a folder the group could write to.
TEST(PrivateDirectory, TheTrustStoreMakesTheConfigurationFolderPrivateUnderAGroupUmask) {
    QTemporaryDir home;
    GroupUmask umask;
    QFile pem(testsupport::testCertificates().selfSigned().cert);
    ASSERT_TRUE(pem.open(QIODevice::ReadOnly));
    const auto cert = TTlsCertificate::FromPem(pem.readAll());
    ASSERT_TRUE(cert);
    QString problem;
    ASSERT_TRUE(storeTrustedCertificate(home.filePath("config/quillon/trusted"), "localhost", 21,
                                        *cert, problem))
        << problem.toStdString();
    EXPECT_EQ(modeOf(home.filePath("config")), 0700u);
    EXPECT_EQ(modeOf(home.filePath("config/quillon")), 0700u);
    EXPECT_EQ(modeOf(home.filePath("config/quillon/trusted")), 0700u);
}

TEST(PrivateDirectory, AnExistingFolderIsLeftAsItIsAndNamedWhenOthersMayWriteToIt) {
    QTemporaryDir home;
    const QString dir = home.filePath("quillon");
    int err = 0;
    ASSERT_TRUE(makePrivateDirectories(dir, err));
    EXPECT_EQ(modeOf(dir), 0700u);
    EXPECT_EQ(writableByOthersWarning(dir), "");
    for (const mode_t mode : {0755, 0775, 0757, 0777}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), mode), 0);
        ASSERT_TRUE(makePrivateDirectories(dir, err));
        EXPECT_EQ(modeOf(dir), mode) << "never changed behind the user's back";
        const QString warning = writableByOthersWarning(dir);
        if (mode == 0755) {
            EXPECT_EQ(warning, "");
        } else {
            EXPECT_TRUE(warning.contains(dir)) << warning.toStdString();
            EXPECT_TRUE(warning.contains(QStringLiteral("mode 0%1").arg(mode, 0, 8)))
                << warning.toStdString();
            EXPECT_TRUE(warning.contains("chmod 700 " + dir)) << warning.toStdString();
        }
    }
    EXPECT_EQ(writableByOthersWarning(home.filePath("missing")), "");
}

TEST(PrivateDirectory, SomethingElseInThePlaceOfAFolderIsReported) {
    QTemporaryDir home;
    QFile file(home.filePath("quillon"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    int err = 0;
    EXPECT_FALSE(makePrivateDirectories(home.filePath("quillon/trusted"), err));
    EXPECT_EQ(err, ENOTDIR);
}

}  // namespace
