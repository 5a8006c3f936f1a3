// The store of reports that could not be sent: each one whole, private, named by time
// and configuration, the newest ten kept; and the report phase that fills it when the
// mail server cannot be reached, with the whole text on standard error too.
#include "job/unsent_reports.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "job/ftp_job.h"
#include "job/state_directory.h"
#include "support/closed_port.h"

namespace {

// Gives -1 when the path can't be examined, so a missing file fails any comparison with a mode.
// The mask drops the file type bits and keeps setuid, setgid and sticky beside the permissions: a
// regular file of mode 0100600 comes back as 0600.
int modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
}

// The marker for an unreadable file makes it differ from one that exists but is empty.
QByteArray contentOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Only the minute varies, so it must stay within 0 to 59; utc(3) is the moment that file names
// show as 20240305T130307Z.
QDateTime utc(int minute) {
    return QDateTime(QDate(2024, 3, 5), QTime(13, minute, 7), Qt::UTC);
}

class UnsentStore : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(work.isValid()); }
    // Nothing below the temporary folder exists at first, so keepUnsentReport has to make all
    // three levels unless the test makes them itself.
    QString dir() const { return work.filePath("state/quillon/unsent"); }
    QTemporaryDir work;
};

TEST(StateDirectory, FollowsXdgStateHomeOnlyWhenItIsAbsolute) {
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    const QString home = QDir::homePath();
    const struct {
        const char* value;  // nullptr: unset
        QString expected;
    } cases[] = {
        {"/srv/state", "/srv/state/quillon"},
        {nullptr, home + "/.local/state/quillon"},
        {"", home + "/.local/state/quillon"},
        {"relative/state", home + "/.local/state/quillon"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        // A null value removes the variable, while "" leaves it set but empty; both have to end in
        // the home directory, as a relative path does.
        if (c.value)
            qputenv("XDG_STATE_HOME", c.value);
        else
            qunsetenv("XDG_STATE_HOME");
        EXPECT_EQ(job::quillonStateDirectory(), c.expected);
    }
    qputenv("XDG_STATE_HOME", saved);
}

// Tried under cron-like conditions (env -i without HOME): the unsent report and the run
// record went to "//.local/state/quillon", under the root of the file system, while the
// key was rightly looked for in the home directory of the user's account.
TEST(StateDirectory, WithoutHomeIsInTheHomeDirectoryOfTheUsersAccount) {
    const struct passwd* entry = ::getpwuid(::geteuid());
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(entry->pw_dir[0], '\0');
    // Copied out at once, because getpwuid returns static storage that a later lookup, perhaps
    // inside the function under test, may overwrite.
    const QString expected = QFile::decodeName(entry->pw_dir) + "/.local/state/quillon";
    // qgetenv gives an empty array both for an unset variable and for an empty one, so whether
    // each was set is noted separately for an exact restore.
    const bool stateWasSet = qEnvironmentVariableIsSet("XDG_STATE_HOME");
    const QByteArray savedState = qgetenv("XDG_STATE_HOME");
    const bool homeWasSet = qEnvironmentVariableIsSet("HOME");
    const QByteArray savedHome = qgetenv("HOME");
    // An absolute XDG_STATE_HOME would decide the result before the home directory mattered, so it
    // has to go as well.
    qunsetenv("XDG_STATE_HOME");
    qunsetenv("HOME");
    EXPECT_EQ(job::quillonStateDirectory(), expected) << "HOME unset";
    qputenv("HOME", "");
    EXPECT_EQ(job::quillonStateDirectory(), expected) << "HOME empty";
    if (homeWasSet)
        qputenv("HOME", savedHome);
    else
        qunsetenv("HOME");
    if (stateWasSet)
        qputenv("XDG_STATE_HOME", savedState);
    else
        qunsetenv("XDG_STATE_HOME");
}

TEST(UnsentReportName, IsTheTimeInUtcThenTheConfigurationsFileName) {
    // Passed as local time, so in any zone other than UTC the expected names come out only if the
    // function converts back to UTC.
    const QDateTime local = utc(3).toLocalTime();
    const struct {
        const char* configuration;
        const char* name;
    } cases[] = {
        {"Nightly", "20240305T130307Z-Nightly.txt"},
        {"/home/ops/jobs/Nightly", "20240305T130307Z-Nightly.txt"},
        {"Test Configuration One", "20240305T130307Z-Test_Configuration_One.txt"},
        {".hidden", "20240305T130307Z-_hidden.txt"},
        {"a:b*c", "20240305T130307Z-a_b_c.txt"},
        {"Über-Nacht_2", "20240305T130307Z-Über-Nacht_2.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.configuration);
        EXPECT_EQ(job::unsentReportFileName(QString::fromUtf8(c.configuration), local),
                  QString::fromUtf8(c.name));
    }
}

TEST(UnsentReportText, CarriesAddressSubjectAndBodyWithoutAnyPassword) {
    // The first password stands in both the refusal and the body, and each place must show ***.
    // The empty entry must mask nothing: replacing an empty string would put asterisks between all
    // the characters. The empty body line has to survive as a blank line.
    const QString text = job::unsentReportText(
        "ops@example.com", "Nightly 03/05/2024", "550 relay denied for s3cret!",
        {"FTP Transfers failed.  Error Log follows.", "530 User bob password s3cret! refused", "",
         "Local Files not Deleted as files not transferred."},
        {"s3cret!", "", "mail-pw"});
    EXPECT_EQ(text,
              "To: ops@example.com\nSubject: Nightly 03/05/2024\n"
              "Not sent: 550 relay denied for ***\n\n"
              "FTP Transfers failed.  Error Log follows.\n530 User bob password *** refused\n\n"
              "Local Files not Deleted as files not transferred.\n");
}

TEST_F(UnsentStore, AReportIsKeptWholeAndPrivateInAFolderOnlyTheUserEnters) {
    const job::TKeptReport kept = job::keepUnsentReport(dir(), "Nightly", utc(3), "report\n");
    ASSERT_TRUE(kept.problem.isEmpty()) << kept.problem.toStdString();
    EXPECT_EQ(kept.path, dir() + "/20240305T130307Z-Nightly.txt");
    EXPECT_EQ(contentOf(kept.path), "report\n");
    EXPECT_EQ(modeOf(kept.path), 0600);
    EXPECT_EQ(modeOf(dir()), 0700);
    EXPECT_EQ(modeOf(work.filePath("state/quillon")), 0700);
    // Hidden files are listed too, so a leftover whose name starts with a dot would also show.
    EXPECT_EQ(QDir(dir()).entryList(QDir::Files | QDir::Hidden),
              QStringList{kept.path.section('/', -1)})
        << "no temporary file is left";
}

TEST_F(UnsentStore, ASecondReportInTheSameSecondKeepsTheFirst) {
    // Same configuration and same second give the same file name, so the second report has to find
    // a free one; the number goes before the extension.
    const job::TKeptReport first = job::keepUnsentReport(dir(), "Nightly", utc(3), "first\n");
    const job::TKeptReport second = job::keepUnsentReport(dir(), "Nightly", utc(3), "second\n");
    EXPECT_EQ(second.path, dir() + "/20240305T130307Z-Nightly-2.txt");
    EXPECT_EQ(contentOf(first.path), "first\n");
    EXPECT_EQ(contentOf(second.path), "second\n");
}

TEST_F(UnsentStore, OnlyTheNewestTenStayAndOtherFilesAreLeftAlone) {
    ASSERT_TRUE(QDir().mkpath(dir()));
    QFile notes(dir() + "/notes.txt");
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.close();
    // Thirteen reports, even minutes as Weekly and odd ones as Nightly. The limit counts both
    // together: kept per configuration, the seven and the six would all stay under ten.
    for (int minute = 0; minute < 13; ++minute)
        ASSERT_TRUE(job::keepUnsentReport(dir(), minute % 2 ? "Nightly" : "Weekly", utc(minute),
                                          QByteArray::number(minute))
                        .problem.isEmpty());
    QStringList expected;
    // Minutes 0, 1 and 2 are the oldest three and go, leaving 3 to 12. Minute 3 is padded to "03",
    // giving 20240305T130307Z-Nightly.txt.
    for (int minute = 3; minute < 13; ++minute)
        expected << "20240305T13" + QString::number(minute).rightJustified(2, u'0') + "07Z-" +
                        (minute % 2 ? "Nightly" : "Weekly") + ".txt";
    // Comes last because the list is sorted by name and digits precede letters; it is an eleventh
    // file, not counted among the ten.
    expected << "notes.txt";
    EXPECT_EQ(QDir(dir()).entryList(QDir::Files, QDir::Name), expected);
}

TEST_F(UnsentStore, AFolderThatCannotBeMadeIsNamedAndNothingIsWritten) {
    QFile blocker(work.filePath("state"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));  // a file where a folder must go
    blocker.close();
    const job::TKeptReport kept = job::keepUnsentReport(dir(), "Nightly", utc(3), "report\n");
    EXPECT_TRUE(kept.path.isEmpty());
    // The system's own text for a path that runs through a regular file.
    EXPECT_EQ(kept.problem, "Not a directory");
}

// The report phase itself, with no mail server to take the report.
class LostReportView : public job::TJobView {
  public:
    void ShowStatus() override {}
    void SetCurrentFileName(const QString&) override {}
    void SetBytesTransferred(const QString&) override {}
    void SetJobRange(int) override {}
    void StepJobProgress() override {}
    void AddLogLine(const QString&) override {}
    void ShowTransferProgress(std::int64_t) override {}
    // Only this call and ShowUnsentReport are recorded, in one list, so their order can be checked
    // and progress or log calls don't disturb the count.
    void ShowError(const QString& text) override { calls << "error " + text; }
    void ShowUnsentReport(const QString& text) override { calls << "unsent " + text; }
    QStringList calls;
};

TEST(LostReport, GoesAfterTheErrorBoxToStandardErrorAndIntoTheStore) {
    QTemporaryDir state;
    ASSERT_TRUE(state.isValid());
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    // Set before the job exists, so that the report lands in the temporary folder and not in the
    // user's own store.
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    LostReportView view;
    const quint16 port = testsupport::closedPort();
    {
        // The block ends the job before XDG_STATE_HOME is put back.
        job::TFtpJob run(view);
        run.SetClock([] { return utc(3).toLocalTime(); });
        run.Config().FileName = "jobs/Nightly";
        run.Config().SetSMTPHostName(QStringLiteral("127.0.0.1:%1").arg(port));
        run.Config().SetSMTPEMailAddress("ops@example.com");
        // The trailing space separates the subject from the date that is added to it: "Nightly
        // 03/05/2024".
        run.Config().SetSMTPSubject("Nightly ");
        run.Config().SetFTPPassword("ftp-secret");
        run.Config().SetSMTPUserName("mailer");
        run.Config().SetSMTPPassword("mail-secret");
        // Puts an error in the log, so the report is one of failed transfers, and carries the FTP
        // password, so the masking is tried through the whole phase.
        run.HandleFtpError("530 Password ftp-secret is wrong for bob");
        run.SetReportTimeLimit(5);
        run.RunReportPhase();
        EXPECT_EQ(run.Outcome(), job::TRunOutcome::ReportNotSent);
    }
    qputenv("XDG_STATE_HOME", saved);

    const QString path = state.filePath("quillon/unsent/20240305T130307Z-Nightly.txt");
    const QString text =
        "To: ops@example.com\nSubject: Nightly 03/05/2024\n"
        "Not sent: Mail server 127.0.0.1:" +
        QString::number(port) +
        ": Connection refused (SMTP component not connected)\n\n"
        "FTP Transfers failed.  Error Log follows.\n530 Password *** is wrong for bob\n\n";
    // Stops the test here on a wrong count, since the next lines index both entries.
    ASSERT_EQ(view.calls.size(), 2) << view.calls.join('\n').toStdString();
    EXPECT_TRUE(view.calls[0].startsWith("error ")) << view.calls[0].toStdString();
    EXPECT_EQ(view.calls[1], "unsent The report that could not be sent follows; it is kept in " +
                                 path + "\n" + text);
    // The file holds the bare report; the sentence naming its path belongs to the standard error
    // copy alone.
    EXPECT_EQ(contentOf(path), text.toUtf8());
    EXPECT_EQ(modeOf(path), 0600);
    EXPECT_EQ(modeOf(state.filePath("quillon/unsent")), 0700);
}

}  // namespace
