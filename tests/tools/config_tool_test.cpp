// The configuration tool, run as a script runs it. It stores every value exactly as
// given or refuses it: a value longer than its field or with a character outside
// Latin-1 is named with its field and limit, the exit status is 2, and nothing is
// written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "support/program_path.h"

namespace {

// Each call starts the built tool as a child process, and the tests judge it by exit status,
// captured output and the file it leaves behind. All calls of one test share the fixture's
// temporary directory, both as working directory and as the place of the configuration folder, so
// what one call writes a later "show" reads back. Passwords travel in the environment, built by
// passwords() and laid over a cleaned copy of the system environment. GoogleTest makes a new
// fixture object for each test, so no file passes from one test to the next.
constexpr int kRunTimeoutMs = 20000;
constexpr int kExitRefused = 2;

QString toolPath() {
    return testsupport::builtProgram(QStringLiteral("quillon-config-tool"));
}

// The exit code stays -1 when the tool did not start or finish, so a comparison with 0 or 2 fails
// too.
struct ToolRun {
    int exitCode = -1;
    QString out;
    QString err;
};

class ConfigTool : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(work.isValid()); }

    ToolRun tool(const QStringList& arguments,
                 const QProcessEnvironment& extra = QProcessEnvironment()) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The variables of the calling shell go first and extra is inserted last; the other way
        // round, this would drop the passwords a test passes.
        env.remove("QUILLON_FTP_PASSWORD");
        env.remove("QUILLON_SMTP_PASSWORD");
        // Keeps the tool out of the user's own configuration; the folder test looks for "quillon"
        // below this path.
        env.insert("XDG_CONFIG_HOME", work.filePath("config-home"));
        env.insert(extra);
        p.setProcessEnvironment(env);
        // Lets a test pass the bare name "Nightly" and find the file through fileBytes(), which
        // looks in the same directory.
        p.setWorkingDirectory(work.path());
        p.start(toolPath(), arguments);
        ToolRun r;
        if (!p.waitForStarted() || !p.waitForFinished(kRunTimeoutMs)) {
            p.kill();
            p.waitForFinished();
            ADD_FAILURE() << "quillon-config-tool did not finish";
            return r;
        }
        // An exit code means nothing after a crash, so the way the process ended is checked
        // separately.
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        r.exitCode = p.exitCode();
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    // A missing file and an empty one both give an empty array, so a caller that must tell them
    // apart also asks whether the file exists.
    QByteArray fileBytes(const QString& name) const {
        QFile f(work.filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir work;
};

// A null string leaves its variable unset; an empty string that is not null would set it to an
// empty value.
QProcessEnvironment passwords(const QString& ftp, const QString& smtp) {
    QProcessEnvironment env;
    if (!ftp.isNull()) env.insert("QUILLON_FTP_PASSWORD", ftp);
    if (!smtp.isNull()) env.insert("QUILLON_SMTP_PASSWORD", smtp);
    return env;
}

TEST_F(ConfigTool, AValueThatDoesNotFitItsFieldIsRefusedAndNothingIsWritten) {
    const QString fifty(50, u'h');
    // Stands outside the table because the error text of every run is searched for it, though only
    // the FTP password case passes it in.
    const QString secret75(75, u'p');
    // Lengths sit just past a limit where they can: "/" and 255 letters make 256 characters
    // against 255. The emoji takes two UTF-16 units in a QString, yet the message must quote it
    // whole. The messages for passwords give a length or a reason, never the character itself.
    const struct {
        const char* what;
        QStringList options;
        QProcessEnvironment env;
        QStringList expected;  // each a line of standard error
    } cases[] = {
        {"host of 51 characters",
         {"--ftp-host", fifty + "x"},
         {},
         {"--ftp-host (FTPHostName) is refused: it holds 51 characters; the field takes at "
          "most 50."}},
        {"subject of 60 characters",
         {"--smtp-subject", QString(60, u's')},
         {},
         {"--smtp-subject (SMTPSubject) is refused: it holds 60 characters; the field takes at "
          "most 50."}},
        {"directory of 256 characters",
         {"--local-directory", "/" + QString(255, u'd')},
         {},
         {"--local-directory (LocalDirectory) is refused: it holds 256 characters; the field "
          "takes at most 255."}},
        {"directory outside Latin-1",
         {"--local-directory", QStringLiteral("/srv/Zażółć")},
         {},
         {QStringLiteral("--local-directory (LocalDirectory) is refused: it holds \"ż\", which is "
                         "not Latin-1; the field takes Latin-1 characters only, at most 255.")}},
        {"character beyond the Basic Multilingual Plane",
         {"--smtp-user", QStringLiteral("ops\U0001F600")},
         {},
         {QStringLiteral("--smtp-user (SMTPUserName) is refused: it holds \"\U0001F600\", which "
                         "is not Latin-1; the field takes Latin-1 characters only, at most 50.")}},
        {"FTP password of 75 characters",
         {},
         passwords(secret75, QString()),
         {"QUILLON_FTP_PASSWORD (FTPPassword) is refused: it holds 75 characters; the field "
          "takes at most 50."}},
        {"SMTP password outside Latin-1",
         {},
         passwords(QString(), QStringLiteral("pa\u20ACss")),
         {"QUILLON_SMTP_PASSWORD (SMTPPassword) is refused: it holds a character that is not "
          "Latin-1; the field takes Latin-1 characters only, at most 50."}},
        {"two at once, each named",
         {"--ftp-user", QString(51, u'u'), "--ftp-remote-directory",
          QStringLiteral("über/straße€")},
         {},
         {"--ftp-remote-directory (FTPRemoteDirectory) is refused: it holds \"€\", which is not "
          "Latin-1; the field takes Latin-1 characters only, at most 50.",
          "--ftp-user (FTPUserName) is refused: it holds 51 characters; the field takes at most "
          "50."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(existing ? "over an existing file" : "no file yet");
            // All rounds share one directory, and the round over an existing file leaves "Nightly"
            // behind for the next case.
            QFile::remove(work.filePath("Nightly"));
            QByteArray before;
            if (existing) {
                // Asserted, since without a real first file the comparison at the end would only
                // set one empty array against another.
                ASSERT_EQ(tool({"write", "Nightly", "--ftp-host", "kept.example.com"}).exitCode, 0);
                before = fileBytes("Nightly");
                ASSERT_EQ(before.size(), 719);
            }
            const ToolRun r = tool(QStringList{"write", "Nightly"} + c.options, c.env);
            EXPECT_EQ(r.exitCode, kExitRefused) << r.err.toStdString();
            // Each line is looked for on its own, so the order of two refusals does not matter;
            // the prefix and the line end make sure that the whole line matches.
            for (const QString& line : c.expected)
                EXPECT_TRUE(r.err.contains("quillon-config-tool: " + line + "\n"))
                    << line.toStdString() << "\n"
                    << r.err.toStdString();
            EXPECT_TRUE(r.err.contains("nothing was written to Nightly.")) << r.err.toStdString();
            EXPECT_FALSE(r.err.contains(secret75)) << "a password is never shown";
            // Catches an empty file left by a refused write, which the comparison of bytes below
            // cannot tell from no file.
            EXPECT_EQ(QFile::exists(work.filePath("Nightly")), existing);
            EXPECT_EQ(fileBytes("Nightly"), before);
        }
    }
}

TEST_F(ConfigTool, ValuesThatFitExactlyAreStoredAsGiven) {
    const QString host(50, u'h');
    // One slash, 253 letters and "é" make 255 characters, exactly the limit. In UTF-8 they take
    // 256 bytes, so a tool that counted bytes would refuse this value.
    const QString directory = "/" + QString(253, u'd') + QStringLiteral("é");  // 255
    const QString password(50, u'p');
    // The space at the end of the subject is deliberate: the value has to come back with it, so
    // trimming would show up below.
    const ToolRun w = tool({"write", "Nightly", "--ftp-host", host, "--local-directory", directory,
                            "--smtp-subject", QStringLiteral("Café upload ")},
                           passwords(password, QString()));
    ASSERT_EQ(w.exitCode, 0) << w.err.toStdString();
    // The same size as for the short configuration in the test before: the file does not grow with
    // the length of its values.
    EXPECT_EQ(fileBytes("Nightly").size(), 719);

    // A second process has only the file to read from, so these lines show what was stored and not
    // what the first run was given.
    const ToolRun s = tool({"show", "Nightly"});
    ASSERT_EQ(s.exitCode, 0) << s.err.toStdString();
    EXPECT_TRUE(s.out.contains("ftp-host: " + host + "\n")) << s.out.toStdString();
    EXPECT_TRUE(s.out.contains("local-directory: " + directory + "\n")) << s.out.toStdString();
    EXPECT_TRUE(s.out.contains(QStringLiteral("smtp-subject: Café upload \n")));
    EXPECT_TRUE(s.out.contains("ftp-password: ***\n"));
}

// The tool makes the configuration folder private (its key lives there) and names an
// existing one that others may write to.
TEST_F(ConfigTool, TheConfigurationFolderIsPrivateAndAnOpenOneIsNamed) {
    const QString folder = work.filePath("config-home/quillon");
    const ToolRun made = tool({"write", "Nightly", "--ftp-host", "h"}, passwords("pw", QString()));
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so the mode must be 0700
    // with nothing added.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_FALSE(made.err.contains("Warning")) << made.err.toStdString();

    // Full rights for owner and group give 0770, the mode the warning has to name.
    ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner |
                                                  QFile::ExeOwner | QFile::ReadGroup |
                                                  QFile::WriteGroup | QFile::ExeGroup));
    const ToolRun warned = tool({"write", "Nightly", "--ftp-host", "h"});
    // An open folder brings a warning only; the write itself still succeeds.
    EXPECT_EQ(warned.exitCode, 0) << warned.err.toStdString();
    EXPECT_TRUE(warned.err.contains("quillon-config-tool: Warning: the folder " + folder +
                                    " may be written to by other users (mode 0770)"))
        << warned.err.toStdString();
}

// The colons inside the address, the brackets, the scheme and the port must all come back
// unchanged, in the FTP field as well as in the mail field.
TEST_F(ConfigTool, HostSettingsWithIPv6AddressesAreStoredAsGiven) {
    const ToolRun w = tool({"write", "Nightly", "--ftp-host", "ftpes://[2001:db8::21]:2121",
                            "--smtp-host", "[::1]:2525"});
    ASSERT_EQ(w.exitCode, 0) << w.err.toStdString();
    const ToolRun s = tool({"show", "Nightly"});
    ASSERT_EQ(s.exitCode, 0) << s.err.toStdString();
    EXPECT_TRUE(s.out.contains("ftp-host: ftpes://[2001:db8::21]:2121\n")) << s.out.toStdString();
    EXPECT_TRUE(s.out.contains("smtp-host: [::1]:2525\n")) << s.out.toStdString();
}

}  // namespace
