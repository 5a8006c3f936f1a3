// Whole batches against pyftpdlib and aiosmtpd: what arrives on the server, what the
// log list shows, which error lines the report carries, and the mail as received.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>

#include "batch_fixture.h"
#include "config/user_key.h"
#include "job/report_text.h"
#include "support/fifo_release.h"
#include "support/ftp_scripts.h"
#include "support/scripted_server.h"
#include "support/test_bytes.h"
#include "support/test_clock.h"
#include "support/vsftpd_batch.h"
#include "ui/run_ftp_job.h"

namespace batchtest {
namespace {

using testsupport::randomBytes;

// Both texts are compared as whole lines with the report body, so the time has to come from the
// fixed clock. The one run on the real clock compares just the part in front of the time.
const QString kSuccessLine = "FTP Transfers successfully completed at 14:03:07";
const QString kFailureLine = "FTP Transfers failed.  Error Log follows.";

// The commands of a run without their arguments, as the server saw them in order.
QStringList verbs(const QStringList& commands) {
    // Field 0 up to the first space is the verb: "STOR a.txt" gives "STOR", and a command without
    // an argument, such as "QUIT", comes back whole.
    QStringList out;
    for (const QString& c : commands) out << c.section(' ', 0, 0);
    return out;
}

// Comparing digests keeps a failure message to two 32-digit strings where the contents would fill
// the output with a megabyte of random bytes.
std::string md5(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toStdString();
}

// The largest block the log shows: the growth from one "Transferred N bytes" line to the
// next within a file (a file's count starts again from 0).
qint64 largestBlock(const QStringList& lines) {
    // The anchors let only complete progress lines match, so a line that merely contains such a
    // text is not counted. The expression is static and so is compiled once.
    static const QRegularExpression transferred(QStringLiteral("^Transferred (\\d+) bytes$"));
    qint64 previous = 0, largest = 0;
    for (const QString& line : lines) {
        const QRegularExpressionMatch m = transferred.match(line);
        if (!m.hasMatch()) continue;
        const qint64 count = m.captured(1).toLongLong();
        // A count below the previous one belongs to a new file and only sets the new base. Counts
        // of 65536, 131072 and 24 give growths of 65536 and 65536; the 24 is not measured against
        // the file before it.
        if (count >= previous) largest = std::max(largest, count - previous);
        previous = count;
    }
    return largest;
}

// A scripted server stands in for pyftpdlib where a test needs replies it does not
// give. The batch logs in there as the fixture's user.
testsupport::ScriptedServer& scriptBatchLogin(testsupport::ScriptedServer& srv) {
    // The reference to the server is handed back, so that a test can go on chaining expectations
    // to the login.
    return testsupport::scriptLogin(srv, "bob", "secret");
}

// What the batch sends after the login: binary type, then into the upload directory.
testsupport::ScriptedServer& scriptBinaryIntoUpload(testsupport::ScriptedServer& srv) {
    // The slash after "upload" is part of what the batch sends, so the expectation has to carry
    // it. Tests that want a refused TYPE cannot use this helper and script that step themselves.
    return srv.expect("TYPE I").reply("200 Type set to I").expect("CWD upload/").reply("250 OK");
}

// The parameter is the passive mode setting: true makes the batch ask with PASV, false makes it
// announce its own port with PORT.
class BatchUpload : public BatchRun, public ::testing::WithParamInterface<bool> {};

TEST_P(BatchUpload, SendsEveryFileByteForByteInNameOrderAndReportsSuccess) {
    cfg.SetPassiveMode(GetParam());
    // 1 MiB + 17 bytes is sixteen full blocks of 64 KiB and a rest of 17 bytes, so both a full
    // block and a short last one are sent.
    const QByteArray binary = randomBytes(1024 * 1024 + 17);
    // CR LF pairs and a 0x1A byte are what a text mode transfer or a text mode read could change,
    // so this content shows whether the bytes pass through untouched.
    const QByteArray crlfText = "line one\r\nline two\r\n\x1a\r\n";
    // The files are created as b, A, c, so an upload in creation order would not match the order
    // A, b, c expected below.
    writeLocal("b.txt", crlfText);
    writeLocal("A.txt", binary);
    // An empty file has no data block at all, yet it must get its own STOR and exist on the server
    // afterwards.
    writeLocal("c.txt", "");
    run();

    EXPECT_EQ(md5(ftp->readFile("upload/A.txt")), md5(binary));
    EXPECT_EQ(ftp->readFile("upload/b.txt"), crlfText) << "TYPE I keeps CR LF";
    // Equality checks both sides: no block is larger than 65536 bytes, and the large file really
    // is sent in blocks of that size.
    EXPECT_EQ(largestBlock(logLines()), 64 * 1024) << "the batch sends 64 KiB blocks";
    EXPECT_TRUE(QFileInfo::exists(ftp->filePath("upload/c.txt")));
    EXPECT_TRUE(errors().isEmpty()) << errors().join('\n').toStdString();

    const QString dataCommand = GetParam() ? "PASV" : "PORT";
    // Login, TYPE and CWD come once for the batch, while each file needs a data connection of its
    // own: three files make three pairs of data command and STOR before the single QUIT.
    EXPECT_EQ(verbs(commands()), QStringList({"USER", "PASS", "TYPE", "CWD", dataCommand, "STOR",
                                              dataCommand, "STOR", dataCommand, "STOR", "QUIT"}));
    QStringList stored;
    for (const QString& c : commands())
        if (c.startsWith("STOR ")) stored << c.mid(5);
    // mid(5) has cut off "STOR " with its space, so the bare names are left, in the order the
    // server saw them.
    EXPECT_EQ(stored, QStringList({"A.txt", "b.txt", "c.txt"}));
    EXPECT_TRUE(commands().contains("TYPE I"));
    EXPECT_TRUE(commands().contains("CWD upload/"));
    EXPECT_TRUE(commands().contains("PASS ***"));
    // The command list already shows PASS with a mask, so the real password is searched for in the
    // window's log, where it could still have appeared.
    EXPECT_FALSE(logLines().join('\n').contains(ftp->password())) << "no password in the log";

    // What the window shows once its paced draw has come: a report that takes less than
    // one pacing interval ends before that draw.
    frm->FlushDisplay();
    EXPECT_EQ(frm->pbrTotalJob->maximum(), 3);
    EXPECT_EQ(frm->pbrTotalJob->value(), 3);
    EXPECT_EQ(frm->lblCurrentFileName->text(), "Completed Job: Sending Log");
    // The empty second line closes the section on the transfers. A run with deletion switched on
    // puts its result after that line.
    EXPECT_EQ(body(), QStringList({kSuccessLine, ""}));
    // Everything that reads the received mail needs a message to be there, so the wait is an
    // ASSERT: a missing mail ends the test here.
    ASSERT_TRUE(smtp->waitForMessages(1));
    EXPECT_EQ(receivedBody(), QStringList({kSuccessLine, ""}));
    EXPECT_TRUE(stderrText.isEmpty()) << stderrText.toStdString();
}

// With bandwidth control the batch's block is cut to one sampling period's allowance, so
// the limit holds as it does with the component's own block, and every byte arrives.
TEST_P(BatchUpload, WithBandwidthControlNoBlockExceedsOnePeriodsAllowance) {
    cfg.SetPassiveMode(GetParam());
    // The limit has to be set on the client itself, so the hook is stored before run() and
    // receives the client there.
    adjustFtpClient = [](ftp::TFtpClient& client) {
        client.SetOptions({ftp::ftpAcceptLF, ftp::ftpBandwidthControl});
        client.SetBandwidthLimit(2'000'000);  // 20,000 bytes in each period of 10 ms
        client.SetBandwidthSampling(10);
    };
    // 307,205 bytes at 20,000 a block are fifteen full blocks and a rest of 7,205, so the limit is
    // met many times and the end of the file is still a short block.
    const QByteArray bytes = randomBytes(300 * 1024 + 5);
    writeLocal("paced.bin", bytes);
    run();

    EXPECT_TRUE(errors().isEmpty()) << errors().join('\n').toStdString();
    EXPECT_EQ(md5(ftp->readFile("upload/paced.bin")), md5(bytes));
    // The batch's usual block of 65536 bytes would be more than three periods' allowance. An exact
    // 20,000 shows that the block was cut to the allowance and no further.
    EXPECT_EQ(largestBlock(logLines()), 20'000);
}

// Every test of the suite runs once for each value. The generator puts "Passive" or "Active" in
// the test's name where googletest would otherwise put an index.
INSTANTIATE_TEST_SUITE_P(DataConnections, BatchUpload, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Passive" : "Active"; });

// vsftpd reads a STOR sent behind its PASV only after answering the PASV, and holds it
// until the data connection comes: every file still arrives whole, in both modes.
class BatchUploadVsftpd : public BatchUpload {};

TEST_P(BatchUploadVsftpd, SendsEveryFileByteForByte) {
    const auto vsftpd = testsupport::startVsftpdForBatch(cfg);
    // Without a server there is nothing to check, so the test ends here before any file is
    // written.
    if (!vsftpd) return;
    cfg.SetFTPRemoteDirectory("/upload");
    cfg.SetPassiveMode(GetParam());
    // The sizes cover the block edges: many blocks with a short rest, no block at all, exactly one
    // block where the data ends on the boundary, and less than one block.
    const QList<QPair<QString, QByteArray>> files = {{"big.bin", randomBytes(1024 * 1024 + 17)},
                                                     {"empty.bin", ""},
                                                     {"one-block.bin", randomBytes(64 * 1024)},
                                                     {"small.bin", randomBytes(4096)}};
    for (const auto& [name, bytes] : files) writeLocal(name, bytes);
    run();

    EXPECT_TRUE(errors().isEmpty())
        << errors().join('\n').toStdString() << vsftpd->log().toStdString();
    for (const auto& [name, bytes] : files) {
        QFile arrived(QDir(vsftpd->uploadDirectory()).filePath(name));
        // A file that did not arrive stops the test with its name, before an empty read could be
        // compared as if it were the content.
        ASSERT_TRUE(arrived.open(QIODevice::ReadOnly)) << name.toStdString();
        EXPECT_EQ(md5(arrived.readAll()), md5(bytes)) << name.toStdString();
    }
    EXPECT_EQ(body(), QStringList({kSuccessLine, ""}));
}

// A second server's SIZE: vsftpd counts what it stored, and the batch deletes a file
// only on that count.
TEST_P(BatchUploadVsftpd, DeletesEachFileOnTheServersSize) {
    const auto vsftpd = testsupport::startVsftpdForBatch(cfg);
    if (!vsftpd) return;
    cfg.SetFTPRemoteDirectory("/upload");
    cfg.SetPassiveMode(GetParam());
    cfg.SetDeleteLocalFiles(true);
    // 71,683 bytes are one full block of 65536 and a rest of 6,147, so the size the server reports
    // must be the total and not that of one block.
    writeLocal("a.bin", randomBytes(70 * 1024 + 3));
    writeLocal("empty.bin", "");
    run();

    EXPECT_TRUE(errors().isEmpty())
        << errors().join('\n').toStdString() << vsftpd->log().toStdString();
    EXPECT_FALSE(QFileInfo::exists(localPath("a.bin")));
    // For an empty file the server's answer is 0. That is a valid size equal to the local one, so
    // the file must go like the other.
    EXPECT_FALSE(QFileInfo::exists(localPath("empty.bin")));
    // This line would say that the server gave no size. Its absence shows that both deletions rest
    // on a count from the server.
    EXPECT_EQ(logLines().count(job::kSizeUnknown), 0);
}

// A suite derived from BatchUpload does not take over its instantiation or its tests, so the two
// modes are listed again for the tests defined on this class.
INSTANTIATE_TEST_SUITE_P(DataConnections, BatchUploadVsftpd, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Passive" : "Active"; });

TEST_F(BatchRun, HiddenFilesAndSubdirectoriesStayHome) {
    writeLocal("visible.txt", "v");
    writeLocal(".hidden", "h");
    // The subdirectory must exist first, because a file inside it is written next.
    ASSERT_TRUE(QDir().mkpath(localPath("sub")));
    writeLocal("sub/inner.txt", "i");
    run();
    // Hidden entries and directories are listed as well, so a hidden file or a directory made on
    // the server would show up here and break the comparison.
    EXPECT_EQ(QDir(remoteDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"visible.txt"});
    EXPECT_TRUE(errors().isEmpty());
}

TEST_F(BatchRun, AfterTheListingTheLocalDirectoryIsCurrent) {
    writeLocal("a.txt", "a");
    runFtpPhase();
    // Both sides are made canonical because the same directory can be reached through a symbolic
    // link, and then the plain path strings would differ.
    EXPECT_EQ(QFileInfo(QDir::currentPath()).canonicalFilePath(),
              QFileInfo(localDir).canonicalFilePath());
}

// With nothing to send there is no data command and no STOR, but the session is still opened,
// entered and closed in order. An empty batch counts as a success and not as an error.
TEST_F(BatchRun, AnEmptyLocalDirectoryUploadsNothingButQuitsAndReportsSuccess) {
    run();
    EXPECT_EQ(verbs(commands()), QStringList({"USER", "PASS", "TYPE", "CWD", "QUIT"}));
    EXPECT_EQ(frm->pbrTotalJob->maximum(), 0);
    EXPECT_EQ(body(), QStringList({kSuccessLine, ""}));
    ASSERT_TRUE(smtp->waitForMessages(1));
}

TEST_F(BatchRun, OneRefusedFileOfThreeFailsTheReportAndKeepsTheLocalFiles) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) writeLocal(name, name);
    // A directory of the same name on the server refuses the STOR of b.txt.
    ASSERT_TRUE(QDir().mkpath(QDir(remoteDir).filePath("b.txt")));
    // Deletion is switched on so that the files left at the end prove something: they are kept
    // because of the failure and not because nobody asked for their deletion.
    cfg.SetDeleteLocalFiles(true);
    run();

    // The server's reply follows the file's line.
    const QStringList failed{"File b.txt not transferred successfully.",
                             "Reason: 550 Is a directory."};
    EXPECT_EQ(errors(), failed);
    EXPECT_EQ(ftp->readFile("upload/c.txt"), "c.txt") << "the batch goes on after a failure";
    // A failure report is built in this order: the failure line, the error lines as they were
    // collected, an empty line, and then the note that the local files stay.
    EXPECT_EQ(body(), QStringList{kFailureLine} + failed +
                          QStringList({"", "Local Files not Deleted as files not transferred."}));
    // a.txt and c.txt did arrive, but one failed file holds back the deletion of the whole batch.
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        EXPECT_TRUE(QFileInfo::exists(localPath(name))) << name;
    ASSERT_TRUE(smtp->waitForMessages(1));
    EXPECT_EQ(receivedBody(), body());
}

TEST_F(BatchRun, ACleanBatchDeletesTheLocalFilesWhenConfigured) {
    for (const char* name : {"a.txt", "b.txt"}) writeLocal(name, name);
    cfg.SetDeleteLocalFiles(true);
    run();
    EXPECT_EQ(body(), QStringList({kSuccessLine, "", "Local Files successfully deleted."}));
    // Gone locally and present on the server: the deletion alone would also pass for a file that
    // was lost, so the server's copy is read as well.
    EXPECT_FALSE(QFileInfo::exists(localPath("a.txt")));
    EXPECT_FALSE(QFileInfo::exists(localPath("b.txt")));
    EXPECT_EQ(ftp->readFile("upload/a.txt"), "a.txt");
    EXPECT_TRUE(logLines().contains("Local Files successfully deleted."));
    // Each file was deleted on the server's word for its size: one MLSD listing, read
    // once every upload was done, since the server offers it.
    EXPECT_EQ(commands().filter(QRegularExpression("^(STOR|SIZE|FEAT|MLSD)")),
              QStringList({"STOR a.txt", "STOR b.txt", "FEAT", "MLSD"}));
}

TEST_F(BatchRun, AFileThatCannotBeDeletedIsReportedAndTheOthersGo) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) writeLocal(name, name);
    cfg.SetDeleteLocalFiles(true);
    // Running the two phases separately gives the test a moment between upload and deletion, since
    // the deletion belongs to the report phase.
    runFtpPhase();
    ASSERT_TRUE(errors().isEmpty()) << errors().join('\n').toStdString();
    // Between upload and deletion b.txt went away, so its deletion fails.
    ASSERT_TRUE(QFile::remove(localPath("b.txt")));
    runReportPhase();

    // The heading is followed by one line for each file that stayed, made of the name and the
    // system's reason.
    const QStringList expectedTail{"Errors in deleting the following local files:",
                                   "b.txt - No such file or directory"};
    // The success line stays, because the transfers did succeed. A failed deletion adds its lines
    // at the end without turning the run into a failed one.
    EXPECT_EQ(body(), QStringList({kSuccessLine, ""}) + expectedTail);
    EXPECT_FALSE(QFileInfo::exists(localPath("a.txt")));
    EXPECT_FALSE(QFileInfo::exists(localPath("c.txt")));
    // Taking two lines from the heading on checks that the log has the file's line directly after
    // it, and not just somewhere.
    EXPECT_EQ(logLines().mid(logLines().indexOf(expectedTail[0]), 2), expectedTail);
    EXPECT_FALSE(logLines().contains("Local Files successfully deleted."));
}

// A file still being written when the batch runs: what the server got is not what the
// directory holds, so deleting it would lose the rest.
struct LateChange {
    // It becomes the last part of the test's name, so it has to be unique in the list and made of
    // letters and digits.
    const char* name;
    // Called with the path of the local file to change. It returns nothing because the ASSERT
    // macros inside these functions can only leave a void function.
    void (*change)(const QString& path);
};

// googletest finds this by the type's namespace and shows the case by its name. Without it the
// struct would be printed as raw bytes.
void PrintTo(const LateChange& c, std::ostream* os) {
    *os << c.name;
}

class BatchRunLateChange : public BatchRun, public ::testing::WithParamInterface<LateChange> {};

TEST_P(BatchRunLateChange, AFileThatChangedAfterItsUploadIsKeptAndReported) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) writeLocal(name, name);
    cfg.SetDeleteLocalFiles(true);
    // The upload is finished and without errors before the change is made, so what follows tests
    // only the check before the deletion.
    runFtpPhase();
    ASSERT_TRUE(errors().isEmpty()) << errors().join('\n').toStdString();
    GetParam().change(localPath("b.txt"));
    runReportPhase();

    const QStringList expectedTail{"Errors in deleting the following local files:",
                                   "b.txt - Changed since its upload, so it was kept"};
    // The upload keeps its success line and the other two files are deleted. Only the changed file
    // is held back, with its own reason.
    EXPECT_EQ(body(), QStringList({kSuccessLine, ""}) + expectedTail);
    EXPECT_TRUE(QFileInfo::exists(localPath("b.txt")));
    EXPECT_FALSE(QFileInfo::exists(localPath("a.txt")));
    EXPECT_FALSE(QFileInfo::exists(localPath("c.txt")));
    EXPECT_EQ(logLines().mid(logLines().indexOf(expectedTail[0]), 2), expectedTail);
}

// A file that holds "b.txt" grows from 5 bytes to 18, so its size alone gives the change away. A
// failed ASSERT here ends only this function; the calling test goes on.
void appendTo(const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write(" and the rest");
}

// Same size, new file: a writer that saves by renaming a fresh copy into place.
void replaceBySameSize(const QString& path) {
    const QString fresh = path + ".new";
    QFile f(fresh);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // "B.TXT" has five bytes just like the "b.txt" it replaces, so a comparison of sizes alone
    // would see no difference.
    f.write("B.TXT");
    // Closing writes out the buffered bytes. The rename must come after it, so that the complete
    // copy is what appears under the old name.
    f.close();
    // The system call replaces an existing target in one step, whereas QFile::rename refuses when
    // the target exists.
    ASSERT_EQ(::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()),
              0);
}

void becomeADirectory(const QString& path) {
    // The file has to go first, because no directory can be made under a name that is taken. The
    // inner directory keeps the new one from being empty, so it could not be removed as an empty
    // directory either.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkpath(path + "/inside"));
}

INSTANTIATE_TEST_SUITE_P(Changes, BatchRunLateChange,
                         ::testing::Values(LateChange{"Appended", appendTo},
                                           LateChange{"ReplacedBySameSize", replaceBySameSize},
                                           LateChange{"BecameADirectory", becomeADirectory}),
                         [](const auto& info) { return std::string(info.param.name); });

// A file that changes between the listing and the end of its upload: the server may
// hold a cut-off copy, so the run is a failure and nothing is deleted. The change is made
// while the first file, a.bin, is on its way: at its first progress event, or at the one
// that counts its whole listed size (after its last read, when the end of its data has
// gone out with its last bytes).
struct ChangeDuringTheBatch {
    const char* name;
    // The file that is changed need not be the one being sent: the moment comes from a.bin's
    // progress, the change may hit b.txt.
    const char* changedFile;
    void (*change)(const QString& path);
    // False makes the change at the first progress event of a.bin; true waits for the event whose
    // count equals the listed size.
    bool atWholeSize = false;
};

void PrintTo(const ChangeDuringTheBatch& c, std::ostream* os) {
    *os << c.name;
}

// A suite has one parameter type, so these cases need a class of their own beside the one for
// changes made after the upload.
class BatchRunChangeDuringUpload : public BatchRun,
                                   public ::testing::WithParamInterface<ChangeDuringTheBatch> {};

// Same size, a new modification time: a writer that rewrote the file in place.
void touchLater(const QString& path) {
    // The first entry is the access time, which UTIME_OMIT leaves alone; the second is the
    // modification time. Moving it 100 seconds ahead makes it differ from the listed time even
    // where a file system stores times coarsely.
    const timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 100, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

TEST_P(BatchRunChangeDuringUpload, IsAnErrorLineAndNothingIsDeleted) {
    // 262,244 bytes are four blocks of 65536 and a rest of 100. Several progress events therefore
    // come before the one that reports the whole size.
    constexpr std::int64_t kListedSize = 256 * 1024 + 100;  // its last block is short
    writeLocal("a.bin", randomBytes(kListedSize));
    writeLocal("b.txt", "steady");
    cfg.SetDeleteLocalFiles(true);
    cfg.FileName = configPath();
    ASSERT_TRUE(cfg.Save());
    // The window is set up by hand here, because the progress handler has to be in place after the
    // window exists and before the FTP phase starts.
    frm = std::make_unique<ui::TfrmRunFTPJob>();
    frm->SetLogEcho(nullptr);
    frm->Job().SetClock(fixedNow);
    bool changed = false;
    ui::TfrmRunFTPJob* window = frm.get();
    const QString changedPath = localPath(GetParam().changedFile);
    // This takes the place of the client's progress handler, so it must pass each event on to the
    // window; otherwise the window would no longer learn of the progress.
    frm->Job().FtpMain().OnLargeProgress = [&, window](ftp::TCustomFtpCli* sender,
                                                       std::int64_t count, bool& abort) {
        // The flag makes the change happen once, however many events follow, and the name check
        // keeps the events of b.txt from triggering it.
        if (!changed && window->Job().CurrentFile() == "a.bin" &&
            (!GetParam().atWholeSize || count == kListedSize)) {
            changed = true;
            GetParam().change(changedPath);
        }
        window->ftpMainProgress(sender, count, abort);
    };
    frm->Job().RunFtpPhase(configPath());
    // If the change was never made, the checks below would judge an undisturbed batch, so the test
    // stops here.
    ASSERT_TRUE(changed) << "no progress event during the upload";
    runReportPhase();

    const QString line = QStringLiteral(
                             "File %1 changed while it was uploaded; the server may hold an "
                             "incomplete copy.")
                             .arg(GetParam().changedFile);
    // Exactly one line: the change is reported for the changed file alone, and the other file adds
    // no error.
    EXPECT_EQ(errors(), QStringList{line});
    EXPECT_EQ(body(), QStringList({kFailureLine, line, "",
                                   "Local Files not Deleted as files not transferred."}));
    EXPECT_TRUE(QFileInfo::exists(localPath("a.bin")));
    EXPECT_TRUE(QFileInfo::exists(localPath("b.txt")));
    ASSERT_TRUE(smtp->waitForMessages(1));
    EXPECT_EQ(receivedBody(), body());
}

// In the first two cases a.bin changes while it is being read; in the third it grows once the
// listed size has been counted. In the last one b.txt changes after the listing but before its own
// upload, so its listed state is already out of date when its turn comes.
INSTANTIATE_TEST_SUITE_P(
    Changes, BatchRunChangeDuringUpload,
    ::testing::Values(ChangeDuringTheBatch{"GrownWhileItIsSent", "a.bin", appendTo},
                      ChangeDuringTheBatch{"RewrittenWhileItIsSent", "a.bin", touchLater},
                      ChangeDuringTheBatch{"GrownAfterItsLastRead", "a.bin", appendTo, true},
                      ChangeDuringTheBatch{"RewrittenBeforeItsTurn", "b.txt", touchLater}),
    [](const auto& info) { return std::string(info.param.name); });

// A listed file replaced by a FIFO before its turn: opening it must not wait for a writer
// (the whole batch would stand still, its time-out with it), so that file fails on its
// own and the next one still goes. The guard lets a blocked open go after a few seconds,
// which keeps the test bounded where the open does wait.
TEST_F(BatchRun, AFileReplacedByAFifoFailsAloneAndTheBatchGoesOn) {
    // Four blocks of data give progress events while a.bin is being sent, and those are the moment
    // at which b.txt can be swapped before its turn.
    writeLocal("a.bin", randomBytes(256 * 1024));
    writeLocal("b.txt", "b");
    writeLocal("c.txt", "c");
    cfg.SetDeleteLocalFiles(true);
    cfg.FileName = configPath();
    ASSERT_TRUE(cfg.Save());
    frm = std::make_unique<ui::TfrmRunFTPJob>();
    frm->SetLogEcho(nullptr);
    frm->Job().SetClock(fixedNow);
    // Empty until the swap has been made, so it also serves as the sign that it was done. It is
    // declared outside the handler because it has to live until the FTP phase has returned.
    std::unique_ptr<testsupport::FifoRelease> guard;
    ui::TfrmRunFTPJob* window = frm.get();
    frm->Job().FtpMain().OnLargeProgress = [&, window](ftp::TCustomFtpCli* sender,
                                                       std::int64_t count, bool& abort) {
        if (!guard && window->Job().CurrentFile() == "a.bin") {
            // The order matters: the name must be free before the FIFO can be made there, and the
            // guard needs the FIFO to exist.
            ASSERT_TRUE(QFile::remove(localPath("b.txt")));
            ASSERT_TRUE(testsupport::makeFifo(localPath("b.txt")));
            guard = std::make_unique<testsupport::FifoRelease>(localPath("b.txt"));
        }
        window->ftpMainProgress(sender, count, abort);
    };
    frm->Job().RunFtpPhase(configPath());
    ASSERT_TRUE(guard) << "no progress event during the upload";
    // If the guard had to step in, the open was waiting for a writer. The batch would then have
    // gone on only because of the test's help.
    EXPECT_FALSE(guard->released()) << "opening the FIFO waited for a writer";
    runReportPhase();

    // The local reason follows the file's line.
    const QStringList failed{
        "File b.txt not transferred successfully.",
        "Reason: Unable to open local file b.txt: Cannot open file \"b.txt\". Not a regular file"};
    EXPECT_EQ(errors(), failed);
    EXPECT_TRUE(logLines().contains(
        "! Unable to open local file b.txt: Cannot open file \"b.txt\". Not a regular file"))
        << logLines().join('\n').toStdString();
    // The file is refused on the local side, so the server must not be left with an empty file of
    // that name.
    EXPECT_FALSE(QFileInfo::exists(ftp->filePath("upload/b.txt")));
    EXPECT_EQ(ftp->readFile("upload/c.txt"), "c");
    EXPECT_EQ(body(), QStringList{kFailureLine} + failed +
                          QStringList({"", "Local Files not Deleted as files not transferred."}));
    EXPECT_TRUE(QFileInfo::exists(localPath("a.bin")));
    EXPECT_TRUE(QFileInfo::exists(localPath("c.txt")));
}

// A stop that comes after the uploads, before the report is written, still makes the
// run a failure: the deletion must not run on a batch that was told to stop.
TEST_F(BatchRun, AStopBeforeTheReportIsWrittenFailsTheRunAndDeletesNothing) {
    writeLocal("a.txt", "a");
    cfg.SetDeleteLocalFiles(true);
    runFtpPhase();
    ASSERT_TRUE(errors().isEmpty()) << errors().join('\n').toStdString();
    // The handler is called directly with the signal's number, so no real signal reaches the test
    // process. The upload is already complete and free of errors at this point.
    frm->StopSignalReceived(SIGTERM);
    runReportPhase();
    EXPECT_EQ(body(), QStringList({kFailureLine, "Interrupted by SIGTERM", "",
                                   "Local Files not Deleted as files not transferred."}));
    EXPECT_TRUE(QFileInfo::exists(localPath("a.txt")));
    EXPECT_TRUE(logLines().contains("Interrupted by SIGTERM"));
    ASSERT_TRUE(smtp->waitForMessages(1));
}

TEST_F(BatchRun, AnErrorEventAloneAlsoBlocksTheDeletion) {
    writeLocal("a.txt", "a");
    cfg.SetDeleteLocalFiles(true);
    runFtpPhase();
    QString msg = "FTP component not ready";
    // The event is raised by hand after a clean upload, with the client as its sender. No transfer
    // has failed, so the error line alone must turn the result into a failure and keep the file.
    frm->Job().FtpMain().OnError(&frm->Job().FtpMain(), msg);
    runReportPhase();
    EXPECT_EQ(body(), QStringList({kFailureLine, "FTP component not ready", "",
                                   "Local Files not Deleted as files not transferred."}));
    EXPECT_TRUE(QFileInfo::exists(localPath("a.txt")));
}

TEST_F(BatchRun, ARefusedLoginIsNamedOnceAndFailsEveryFile) {
    for (const char* name : {"a.txt", "b.txt"}) writeLocal(name, name);
    cfg.SetFTPPassword("wrong");
    cfg.SetDeleteLocalFiles(true);
    run();
    ASSERT_FALSE(errors().isEmpty());
    // The first line names the address, the user and the server's own answer, so the reader of the
    // report can tell a wrong password from a server that could not be reached.
    EXPECT_EQ(errors().first(), QStringLiteral("Could not log in to 127.0.0.1:%1 as bob: 530 "
                                               "Authentication failed.")
                                    .arg(ftp->port()));
    // filter() picks lines that contain the text. One match means the cause is not repeated for
    // each file, while each file still gets its own failure line.
    EXPECT_EQ(errors().filter("Could not").size(), 1) << errors().join('\n').toStdString();
    EXPECT_EQ(errors().filter("not transferred successfully."),
              QStringList({"File a.txt not transferred successfully.",
                           "File b.txt not transferred successfully."}));
    // Without a login nothing may have been created on the server, not even an empty file.
    EXPECT_TRUE(QDir(remoteDir).isEmpty());
    EXPECT_EQ(body().first(), kFailureLine);
    EXPECT_TRUE(QFileInfo::exists(localPath("a.txt")));
    ASSERT_TRUE(smtp->waitForMessages(1));
}

// The cause comes once, first; the lines that follow from it stay as they were.
TEST_F(BatchRun, NoFtpServerAtAllIsNamedOnceThenReportedForTheDirectoryAndEachFile) {
    for (const char* name : {"a.txt", "b.txt"}) writeLocal(name, name);
    const quint16 port = closedPort();
    // The first case is a port where nobody listens, whose reason is known exactly. The second is
    // a name under .invalid, a domain reserved so that it never resolves; the wording of that
    // reason depends on the resolver, so only the start of the line is compared. A host given
    // without a port is shown with 21.
    const struct {
        QString setting;
        QString cause;
    } cases[] = {
        {QStringLiteral("127.0.0.1:%1").arg(port),
         QStringLiteral("Could not connect to 127.0.0.1:%1: Connection refused").arg(port)},
        {QStringLiteral("no-such-host.invalid"),
         QStringLiteral("Could not connect to no-such-host.invalid:21: ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting.toStdString());
        cfg.SetFTPHostName(c.setting);
        run();
        ASSERT_FALSE(errors().isEmpty());
        EXPECT_TRUE(errors().first().startsWith(c.cause)) << errors().first().toStdString();
        EXPECT_GT(errors().first().size(),
                  QStringLiteral("Could not connect to : ").size() + c.setting.size())
            << "a reason follows";
        EXPECT_EQ(errors().filter("Could not connect").size(), 1);
        // Two files and the change of directory make three. More are accepted, since only the
        // lowest number matters here.
        EXPECT_GE(errors().count("FTP component not connected"), 3)
            << "once for CWD and once per file: " << errors().join('\n').toStdString();
        EXPECT_EQ(body().mid(0, 2), QStringList({kFailureLine, errors().first()}));
        // The window of this case goes away before the next run builds its own.
        frm.reset();
    }
    // Two cases, two mails: a failed FTP phase does not stop the report from being sent.
    ASSERT_TRUE(smtp->waitForMessages(2)) << "the report still goes out";
}

TEST_F(BatchRun, AMissingLocalDirectoryIsNamedAndEndsTheFtpPhaseWithoutQuit) {
    const QString missing = work.filePath("no such directory");
    cfg.SetLocalDirectory(missing);
    run();
    // The first line names the directory together with the reason, the second is the system's text
    // alone. The report carries both, in this order.
    const QStringList expected{"Local directory " + missing + ": No such file or directory",
                               "No such file or directory"};
    EXPECT_EQ(errors(), expected);
    EXPECT_FALSE(commands().contains("QUIT"));
    // The last line is empty and no note about kept files follows, because this test does not
    // switch deletion on.
    EXPECT_EQ(body(), QStringList({kFailureLine}) + expected + QStringList{""});
}

TEST_F(BatchRun, AnEmptyLocalDirectorySettingUploadsNothingFromTheCurrentDirectory) {
    // The configuration file's own directory is current, as it is when the job starts.
    writeLocal("a.txt", "a");
    // In Qt an empty directory name means the current directory. Making the configuration's
    // directory current shows what could be sent and deleted if the empty setting were taken that
    // way.
    ASSERT_TRUE(QDir::setCurrent(work.path()));
    cfg.SetLocalDirectory("");
    cfg.SetDeleteLocalFiles(true);
    run();
    EXPECT_EQ(errors(), QStringList{"No local directory is configured."});
    EXPECT_TRUE(QDir(remoteDir).isEmpty());
    EXPECT_FALSE(commands().join('\n').contains("STOR"));
    EXPECT_TRUE(QFileInfo::exists(configPath())) << "the configuration file stays";
    // The batch must not change the current directory either when it has no local directory to
    // enter.
    EXPECT_EQ(QDir::currentPath(), work.path());
}

// A local directory of "." run from the configurations' own directory: the
// configuration, with its passwords, must neither reach the server nor be deleted, under
// its own name or another one that leads to it.
TEST_F(BatchRun, TheConfigurationInTheLocalDirectoryIsNeitherUploadedNorDeleted) {
    ASSERT_TRUE(QDir::setCurrent(work.path()));
    cfg.SetLocalDirectory(".");
    cfg.SetDeleteLocalFiles(true);
    cfg.FileName = configPath();
    // The configuration has to be on disk before the run, because the second name is linked to it
    // next.
    ASSERT_TRUE(cfg.Save());
    // A hard link is a second name for the same file: it has no target path to follow, and its
    // name differs from the configuration's. Comparing names would not find it; comparing the
    // identity of the file does.
    ASSERT_EQ(::link(QFile::encodeName(configPath()).constData(),
                     QFile::encodeName(work.filePath("Nightly-copy")).constData()),
              0);
    // An ordinary file beside the two protected names shows that the batch still does its work in
    // this directory: it is uploaded and then deleted.
    QFile other(work.filePath("a.txt"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("a");
    other.close();
    run();

    EXPECT_TRUE(errors().isEmpty()) << errors().join('\n').toStdString();
    EXPECT_EQ(QDir(remoteDir).entryList(QDir::Files), QStringList{"a.txt"});
    EXPECT_TRUE(QFileInfo::exists(configPath()));
    EXPECT_TRUE(QFileInfo::exists(work.filePath("Nightly-copy")));
    EXPECT_FALSE(QFileInfo::exists(work.filePath("a.txt")));
    EXPECT_EQ(
        logLines().filter("is not uploaded"),
        QStringList({"Nightly is not uploaded: it is the configuration of this batch.",
                     "Nightly-copy is not uploaded: it is the configuration of this batch."}));
    // Leaving out the configuration is not an error, so the report is that of a clean run and the
    // skipped names appear in the log only.
    EXPECT_EQ(body(), QStringList({kSuccessLine, "", "Local Files successfully deleted."}));
}

TEST_F(BatchRun, ThePasswordKeyInTheLocalDirectoryIsNeitherUploadedNorDeleted) {
    // The directory of the key file itself becomes the local directory, so the key is among the
    // files the batch lists.
    const QString keyDir = QFileInfo(config::userKeyFilePath()).path();
    cfg.SetLocalDirectory(keyDir);
    cfg.SetDeleteLocalFiles(true);
    cfg.FileName = configPath();
    ASSERT_TRUE(cfg.Save());  // the password makes the key
    ASSERT_TRUE(QFileInfo::exists(config::userKeyFilePath()));
    QFile other(QDir(keyDir).filePath("a.txt"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();
    run();

    EXPECT_TRUE(errors().isEmpty()) << errors().join('\n').toStdString();
    EXPECT_EQ(QDir(remoteDir).entryList(QDir::Files), QStringList{"a.txt"});
    EXPECT_TRUE(QFileInfo::exists(config::userKeyFilePath()));
    EXPECT_EQ(logLines().filter("is not uploaded"),
              QStringList{"key is not uploaded: it is the key of the stored passwords."});
}

TEST_F(BatchRun, ARemoteDirectoryThatCannotBeEnteredEndsTheFtpPhaseWithQuit) {
    writeLocal("a.txt", "a");
    cfg.SetFTPRemoteDirectory("missing");
    run();
    // Exactly one error: the files are not reported one by one when the directory could not be
    // entered. The ASSERT also makes sure that first() has a line to return.
    ASSERT_EQ(errors().size(), 1);
    EXPECT_TRUE(errors().first().startsWith("Remote directory missing/ could not be entered: 550"))
        << errors().first().toStdString();
    // Unlike a missing local directory, a refused remote one is met in a working session, so the
    // batch still takes its leave with QUIT.
    EXPECT_EQ(verbs(commands()), QStringList({"USER", "PASS", "TYPE", "CWD", "QUIT"}));
    EXPECT_FALSE(QFileInfo::exists(ftp->filePath("a.txt"))) << "nothing in the login directory";
    EXPECT_EQ(body().first(), kFailureLine);
}

TEST_F(BatchRun, ARefusedBinaryTypeEndsTheFtpPhaseBeforeAnyUpload) {
    writeLocal("a.txt", "a\r\n");
    testsupport::ScriptedServer srv;
    scriptBatchLogin(srv);
    srv.expect("TYPE I").reply("504 Type not implemented");
    // QUIT follows the refused TYPE directly. Any CWD or PASV in between would not fit the script.
    srv.expect("QUIT").reply("221 Bye").closeAfter();
    cfg.SetFTPHostName(QStringLiteral("127.0.0.1:%1").arg(srv.port()));
    cfg.SetDeleteLocalFiles(true);
    run();
    EXPECT_TRUE(srv.finished()) << srv.report();
    // The scripted server keeps the password as it was sent, so PASS is compared in full here and
    // not with a mask.
    EXPECT_EQ(srv.received(), QStringList({"USER bob", "PASS secret", "TYPE I", "QUIT"}));
    EXPECT_EQ(errors(), QStringList{"Binary transfer type could not be set, nothing was "
                                    "uploaded: 504 Type not implemented"});
    EXPECT_TRUE(QFileInfo::exists(localPath("a.txt")));
}

// RFC 959 lets a server answer PASS with 202 ("superfluous"): the session is logged in
// and must not upload in ASCII.
TEST_F(BatchRun, APasswordAnsweredSuperfluousStillGetsBinaryTypeBeforeTheUpload) {
    writeLocal("a.txt", "line\r\n");
    testsupport::ScriptedServer srv;
    srv.greet("220 Ready");
    srv.expect("USER bob").reply("331 Need password");
    srv.expect("PASS secret").reply("202 Already logged in");
    scriptBinaryIntoUpload(srv);
    testsupport::scriptPassiveStore(srv, "a.txt");
    srv.expect("QUIT").reply("221 Bye").closeAfter();
    cfg.SetFTPHostName(QStringLiteral("127.0.0.1:%1").arg(srv.port()));
    run();
    EXPECT_TRUE(srv.finished()) << srv.report();
    // The CR LF arrives as it stands in the file, which is the visible result of the binary type.
    EXPECT_EQ(srv.dataReceived(), QByteArray("line\r\n"));
    EXPECT_TRUE(errors().isEmpty()) << errors().join('\n').toStdString();
}

// A server that answers PASV with another code gave no data address: the file it was
// meant for never arrived and must be kept, even though the file before it went well.
TEST_F(BatchRun, APassiveRequestAnsweredWithoutA227FailsThatFileAndDeletesNothing) {
    writeLocal("a.txt", "a");
    writeLocal("b.txt", "b");
    testsupport::ScriptedServer srv;
    scriptBatchLogin(srv);
    scriptBinaryIntoUpload(srv);
    testsupport::scriptPassiveStore(srv, "a.txt");
    // The code is a success code, but it carries no address to connect to. No STOR for b.txt may
    // follow, so the script goes straight on to QUIT.
    srv.expect("PASV").reply("200 PASV fine");
    srv.expect("QUIT").reply("221 Bye").closeAfter();
    cfg.SetFTPHostName(QStringLiteral("127.0.0.1:%1").arg(srv.port()));
    cfg.SetDeleteLocalFiles(true);
    run();
    EXPECT_TRUE(srv.finished()) << srv.report();
    // The single data connection is the one for a.txt.
    EXPECT_EQ(srv.dataConnectionCount(), 1);
    const QStringList failed{"File b.txt not transferred successfully.", "Reason: 200 PASV fine"};
    EXPECT_EQ(errors(), failed);
    EXPECT_EQ(body(), QStringList{kFailureLine} + failed +
                          QStringList({"", "Local Files not Deleted as files not transferred."}));
    EXPECT_TRUE(QFileInfo::exists(localPath("a.txt")));
    EXPECT_TRUE(QFileInfo::exists(localPath("b.txt")));
}

// A server that completes the login on USER (vsftpd's anonymous login without a
// password) asks for nothing more: no PASS, no ACCT, and a clean report.
TEST_F(BatchRun, ALoginCompletedOnUserUploadsReportsSuccessAndDeletes) {
    writeLocal("a.txt", "a");
    testsupport::ScriptedServer srv;
    srv.greet("220 Ready");
    srv.expect("USER bob").reply("230 Login successful.");
    scriptBinaryIntoUpload(srv);
    testsupport::scriptPassiveStore(srv, "a.txt");
    // Without a feature list there is no MLSD to use, so the batch has to ask for each file with
    // SIZE. The answer "213 1" matches the one byte of a.txt, and on that word the file is
    // deleted.
    srv.expect("FEAT").reply("500 Unknown command");
    srv.expect("SIZE a.txt").reply("213 1");
    srv.expect("QUIT").reply("221 Bye").closeAfter();
    cfg.SetFTPHostName(QStringLiteral("127.0.0.1:%1").arg(srv.port()));
    cfg.SetDeleteLocalFiles(true);
    run();
    EXPECT_TRUE(srv.finished()) << srv.report();
    // A PASS or ACCT sent after the completed login would be listed here.
    EXPECT_TRUE(srv.unexpected().isEmpty()) << srv.report();
    EXPECT_EQ(srv.dataReceived(), QByteArray("a"));
    EXPECT_TRUE(errors().isEmpty()) << errors().join('\n').toStdString();
    EXPECT_EQ(body().first(), kSuccessLine);
    EXPECT_FALSE(QFileInfo::exists(localPath("a.txt")));
}

TEST_F(BatchRun, AStalledUploadFailsThatFileAtTheTimeOutAndTheBatchStillReports) {
    writeLocal("a.txt", "a");
    writeLocal("b.txt", "b");
    testsupport::ScriptedServer srv;
    scriptBatchLogin(srv);
    scriptBinaryIntoUpload(srv);
    srv.expect("PASV").pasv();
    // The 150 lets the client start sending, and then the final reply never comes. Only the
    // client's own time-out can end this wait.
    srv.expect("STOR a.txt").reply("150 Opening data connection").stall();
    cfg.SetFTPHostName(QStringLiteral("127.0.0.1:%1").arg(srv.port()));
    ftpTimeout = 1;
    {
        // The seconds of the time-outs pass on the test clock, once the server has stalled.
        testsupport::TestClock ticks;
        // The clock moves only after the server has played its last step, so the time-out cannot
        // run off during the login or the first commands. The inner block ends the test clock
        // before the report phase starts.
        ticks.advanceWhile([&] { return srv.finished(); }, 250);
        runFtpPhase();
    }
    runReportPhase();
    EXPECT_TRUE(srv.finished()) << srv.report();
    // The script has no further step for b.txt, so the second file fails as well. Each file gets
    // its own line and the report is still sent.
    EXPECT_EQ(errors().filter("not transferred successfully."),
              QStringList({"File a.txt not transferred successfully.",
                           "File b.txt not transferred successfully."}))
        << errors().join('\n').toStdString();
    EXPECT_EQ(body().first(), kFailureLine);
    ASSERT_TRUE(smtp->waitForMessages(1));
}

TEST_F(BatchRun, AFileNameWithALineBreakIsNotSentAndTheOthersAre) {
    writeLocal("a.txt", "a");
    // Sent as it is, this name would end the STOR line early and the rest would reach the server
    // as a command of its own, DELE a.txt.
    writeLocal("bad\r\nDELE a.txt", "x");
    writeLocal("c.txt", "c");
    run();
    EXPECT_TRUE(errors().contains("File bad\r\nDELE a.txt not transferred successfully."))
        << errors().join('|').toStdString();
    EXPECT_EQ(ftp->readFile("upload/a.txt"), "a");
    EXPECT_EQ(ftp->readFile("upload/c.txt"), "c");
    EXPECT_FALSE(commands().contains("DELE a.txt"));
    EXPECT_EQ(QDir(remoteDir).entryList(QDir::Files), QStringList({"a.txt", "c.txt"}));
    ASSERT_TRUE(smtp->waitForMessages(1));
    // The error list keeps the real line break, while the mail shows it as the characters \r\n.
    // The name therefore stays on one line and cannot look like an extra line of the report.
    EXPECT_TRUE(receivedBody().contains("File bad\\r\\nDELE a.txt not transferred successfully."))
        << receivedBody().join('|').toStdString();
}

// ---- names: a file name is bytes, and it keeps them from the listing to the server's
// directory and to the deletion

// The names in a directory as the system holds them.
QList<QByteArray> namesIn(const QString& dir) {
    // Names are kept as bytes, since turning them into a QString could change those that are not
    // valid UTF-8.
    QList<QByteArray> names;
    // The deleter closes the directory on every way out. It is not called for a null pointer,
    // which is what a failed opendir gives.
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(QFile::encodeName(dir).constData()),
                                          &::closedir);
    // A directory that cannot be opened gives the same empty list as one without entries.
    if (!d) return names;
    while (const dirent* e = ::readdir(d.get()))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names << QByteArray(e->d_name);
    // readdir gives no particular order, so the names are sorted by bytes and can be compared with
    // a sorted list.
    std::sort(names.begin(), names.end());
    return names;
}

QByteArray readAt(const QString& dir, const QByteArray& name) {
    QFile f;
    // The name is added as raw bytes and opened by the system call, so no conversion through
    // QString stands between the test and the file.
    const int fd = ::open((QFile::encodeName(dir) + '/' + name).constData(), O_RDONLY);
    // AutoCloseHandle hands the descriptor to the QFile, which closes it at the end. A file that
    // cannot be opened reads as empty.
    if (fd < 0 || !f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) return {};
    return f.readAll();
}

void writeAt(const QString& dir, const QByteArray& name, const QByteArray& bytes) {
    const int fd =
        ::open((QFile::encodeName(dir) + '/' + name).constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0) << name.toStdString();
    // write returns the number of bytes it took, so a partial write fails the test as well as an
    // error does.
    ASSERT_EQ(::write(fd, bytes.constData(), bytes.size()), bytes.size());
    ::close(fd);
}

const struct {
    // Not part of any file; it only tells in a failure message which kind of name was at work.
    const char* family;
    // The bytes on disk. The UTF-8 name is split into two literals because a hex escape takes
    // every hex digit that follows, and the "e" after \x9f is one. The long names are exactly 255
    // bytes, the usual limit for a name on Linux: 126 two-byte characters and "abc" make 252 + 3.
    QByteArray name;
    // Valid UTF-8 is shown as text, a byte that is not part of it as \xE9, and a backslash
    // doubled. Null marks names that are too long to write out here; the loop over the commands
    // skips them.
    const char* shown;  // in the log and the report
} kNames[] = {
    {"utf-8",
     "Gr\xc3\xbc\xc3\x9f"
     "e \xe6\x97\xa5\xe6\x9c\xac.txt",
     "Grüße 日本.txt"},
    {"latin-1", "caf\xe9.bin", "caf\\xE9.bin"},
    {"spaces", " two  spaces ", " two  spaces "},
    {"leading dash", "-rf", "-rf"},
    {"backslash", "back\\slash", "back\\\\slash"},
    {"255 ascii bytes", QByteArray(255, 'n'), nullptr},
    {"255 bytes of utf-8", QByteArray("\xc3\xa9").repeated(126) + "abc", nullptr},
    {"255 latin-1 bytes", QByteArray("\xe9").repeated(255), nullptr},
};

class BatchRunNames : public BatchRun {
  protected:
    // The server stores what it is sent, bytes that are not UTF-8 included.
    void useServerThatKeepsNameBytes() {
        // This replaces the fixture's server with a new one that has its own home directory and
        // port. The remote directory and the host setting must follow it, so the call has to come
        // before a test uses either of them.
        ftp.emplace(testsupport::FtpPeer::Options{.keepNameBytes = true});
        remoteDir = QDir(ftp->home()).filePath("upload");
        ASSERT_TRUE(QDir().mkpath(remoteDir));
        cfg.SetFTPHostName(QStringLiteral("127.0.0.1:%1").arg(ftp->port()));
    }
};

TEST_F(BatchRunNames, EveryNameArrivesUnderItsOwnBytesAndIsDeletedByThem) {
    useServerThatKeepsNameBytes();
    QList<QByteArray> names;
    for (const auto& n : kNames) {
        // The content is made from the name, so two files stored under each other's names would be
        // noticed.
        writeAt(localDir, n.name, "content of " + n.name);
        names << n.name;
    }
    std::sort(names.begin(), names.end());
    cfg.SetDeleteLocalFiles(true);
    run();

    EXPECT_TRUE(errors().isEmpty()) << errors().join('\n').toStdString();
    // Both lists are sorted by bytes, so equality means that each name arrived unchanged and that
    // nothing else was created.
    EXPECT_EQ(namesIn(remoteDir), names);
    for (const auto& n : kNames)
        EXPECT_EQ(readAt(remoteDir, n.name), "content of " + n.name) << n.family;
    EXPECT_TRUE(namesIn(localDir).isEmpty()) << "each file was deleted under its own name";
    EXPECT_EQ(body(), QStringList({kSuccessLine, "", "Local Files successfully deleted."}));
    for (const auto& n : kNames) {
        if (!n.shown) continue;
        EXPECT_TRUE(commands().contains(QStringLiteral("STOR ") + n.shown))
            << n.family << "\n"
            << commands().join('\n').toStdString();
    }
    // This is the longest shown form: 255 bytes of four characters each make 1,020 characters, and
    // the log must not shorten them.
    EXPECT_TRUE(commands().contains("STOR " + QString("\\xE9").repeated(255)));
}

// A name that is not UTF-8 in the report and the log: each such byte as \xE9, a
// backslash as \\, escaped once.
TEST_F(BatchRunNames, ARefusedLatin1NameIsReportedWithItsBytesEscaped) {
    useServerThatKeepsNameBytes();
    writeAt(localDir, "caf\xe9.bin", "x");
    writeAt(localDir, "back\\slash", "y");
    // A directory of that name on the server refuses the STOR.
    ASSERT_EQ(::mkdir((QFile::encodeName(remoteDir) + "/caf\xe9.bin").constData(), 0755), 0);
    run();

    ASSERT_TRUE(smtp->waitForMessages(1));
    EXPECT_EQ(receivedBody(),
              QStringList({kFailureLine, "File caf\\xE9.bin not transferred successfully.",
                           "Reason: 550 Is a directory.", ""}));
    EXPECT_TRUE(logLines().contains("> STOR caf\\xE9.bin")) << logLines().join('\n').toStdString();
    EXPECT_TRUE(logLines().contains("> STOR back\\\\slash"));
    // Only the shown form has the doubled backslash. On the server the file has the one backslash
    // of its real name.
    EXPECT_EQ(readAt(remoteDir, "back\\slash"), "y");
}

TEST_F(BatchRunNames, ADeletionFailureShowsTheNameEscapedOnceInTheReportAndTheLog) {
    // One name holds both things that get escaped, a backslash and a byte that is not UTF-8, so
    // escaping it a second time on the way to the log or the report would be visible.
    writeAt(localDir, "back\\slash \xe9", "y");
    cfg.SetDeleteLocalFiles(true);
    runFtpPhase();
    ASSERT_TRUE(errors().isEmpty()) << errors().join('\n').toStdString();
    // The file is gone after its upload, so its deletion fails and the error line has to show the
    // name.
    ASSERT_EQ(::unlink((QFile::encodeName(localDir) + "/back\\slash \xe9").constData()), 0);
    runReportPhase();
    const QString line = "back\\\\slash \\xE9 - No such file or directory";
    EXPECT_EQ(body().last(), line);
    EXPECT_TRUE(logLines().contains(line)) << logLines().join('\n').toStdString();
}

TEST_F(BatchRun, AnUnreadablePasswordIsReportedInsteadOfBeingSentEmptySilently) {
    writeLocal("a.txt", "a");
    cfg.FileName = configPath();
    // Saving comes first because it makes the key. The key is then removed, and the phases are
    // started by hand so that no further save in this test can make a new one.
    ASSERT_TRUE(cfg.Save());
    // Another user's key, or none: the password the file holds cannot be read.
    ASSERT_TRUE(QFile::remove(config::userKeyFilePath()));
    frm = std::make_unique<ui::TfrmRunFTPJob>();
    frm->SetLogEcho(nullptr);
    frm->Job().SetClock(fixedNow);
    frm->Job().RunFtpPhase(configPath());
    runReportPhase();
    ASSERT_FALSE(errors().isEmpty());
    EXPECT_TRUE(
        errors().first().startsWith("The FTP password of this configuration cannot be read"))
        << errors().first().toStdString();
    // The message is about the password, so it is checked that the password itself does not appear
    // in it.
    EXPECT_FALSE(errors().first().contains(ftp->password()));
    EXPECT_EQ(body().first(), kFailureLine);
}

TEST_F(BatchRun, AVanishedConfigurationFileIsReportedWithAnEmptyConfiguration) {
    frm = std::make_unique<ui::TfrmRunFTPJob>();
    frm->SetLogEcho(nullptr);
    // No file was ever written under this path, so loading the configuration is the first thing
    // that fails.
    frm->Job().RunFtpPhase(work.filePath("Gone"));
    EXPECT_EQ(errors(), QStringList{"Configuration file " + work.filePath("Gone") + " not found"});
    // No host is known without a configuration, so the server must not have seen a single command.
    EXPECT_TRUE(commands().isEmpty());
}

// ---- the report's SMTP conversation

QStringList requestDoneLines(const QStringList& log) {
    // The lines stay in the order of the log, so comparing the whole list also checks the order of
    // the requests.
    return log.filter("RequestDone ");
}

TEST_F(BatchRun, ABlankSmtpUserNameMeansHeloAndNoLogin) {
    // A name made only of spaces counts as none. One with spaces around other characters is kept
    // as it is, which a later test checks.
    cfg.SetSMTPUserName("   ");
    run();
    // Compared with the run that logs in, Rq=1 stands here in the place of Rq=10 and Rq=11, and
    // the rest of the sequence is the same.
    EXPECT_EQ(requestDoneLines(logLines()),
              QStringList({"RequestDone Rq=0 Error=0", "RequestDone Rq=1 Error=0",
                           "RequestDone Rq=2 Error=0", "RequestDone Rq=4 Error=0",
                           "RequestDone Rq=5 Error=0", "RequestDone Rq=6 Error=0"}));
    ASSERT_TRUE(smtp->waitForMessages(1));
    EXPECT_TRUE(smtp->envelope(1)["auth_login"].isNull());
    EXPECT_EQ(smtp->envelope(1)["mail_from"].toString(), "ops@example.com");
    EXPECT_EQ(smtp->envelope(1)["rcpt_tos"].toArray().toVariantList(),
              QVariantList{"ops@example.com"});
}

TEST_F(BatchRun, ASmtpUserNameMeansEhloAndAuthWithTheStoredName) {
    // This server takes mail only after a login, so a received message is in itself proof that the
    // login worked.
    useSmtp({.user = "mailer", .password = "pw-123", .requireAuth = true});
    cfg.SetSMTPUserName("mailer");
    cfg.SetSMTPPassword("pw-123");
    run();
    EXPECT_EQ(requestDoneLines(logLines()),
              QStringList({"RequestDone Rq=0 Error=0", "RequestDone Rq=10 Error=0",
                           "RequestDone Rq=11 Error=0", "RequestDone Rq=2 Error=0",
                           "RequestDone Rq=4 Error=0", "RequestDone Rq=5 Error=0",
                           "RequestDone Rq=6 Error=0"}));
    ASSERT_TRUE(smtp->waitForMessages(1));
    EXPECT_EQ(smtp->envelope(1)["auth_login"].toString(), "mailer");
    EXPECT_FALSE(logLines().join('\n').contains("pw-123"));
}

TEST_F(BatchRun, ASmtpUserNameWithSurroundingSpacesIsSentWithThem) {
    useSmtp({.user = " mailer ", .password = "pw-123", .requireAuth = true});
    cfg.SetSMTPUserName(" mailer ");
    cfg.SetSMTPPassword("pw-123");
    run();
    // The name reaches the SMTP client untrimmed, and the envelope below shows that it also went
    // over the wire that way.
    EXPECT_EQ(frm->Job().SmtpMain().Username, " mailer ");
    ASSERT_TRUE(smtp->waitForMessages(1)) << logLines().join('\n').toStdString();
    EXPECT_EQ(smtp->envelope(1)["auth_login"].toString(), " mailer ");
}

TEST_F(BatchRun, TheReportIsAddressedToAndFromTheConfiguredAddressWithTheDatedSubject) {
    run();
    ASSERT_TRUE(smtp->waitForMessages(1));
    // The date in the subject follows the configured job name. It is fixed because the test run
    // has a fixed clock.
    EXPECT_EQ(receivedHeader("Subject"), "Nightly upload 03/05/2024");
    EXPECT_TRUE(receivedHeader("From").contains("ops@example.com"));
    EXPECT_TRUE(receivedHeader("To").contains("ops@example.com"));
    EXPECT_TRUE(receivedHeader("Content-Type").startsWith("text/plain"));
    EXPECT_TRUE(receivedHeader("Content-Type").contains("iso-8859-1"));
}

TEST_F(BatchRun, ARefusedSenderEndsWithQuitAndTheErrorBoxNamesTheRefusal) {
    useSmtp({.user = "mailer", .password = "pw-123", .requireAuth = true});
    run();  // no login configured, so the server refuses the mail
    const QStringList done = requestDoneLines(logLines());
    // Rq=4 and Rq=5 are missing: after the refusal at Rq=2 the conversation goes straight to its
    // end. The count is asserted first because the lines are then read by index.
    ASSERT_EQ(done.size(), 4) << done.join('\n').toStdString();
    EXPECT_TRUE(done[2].startsWith("RequestDone Rq=2 Error=530 ")) << done[2].toStdString();
    EXPECT_EQ(done.last(), "RequestDone Rq=6 Error=0");
    // The server's wording is cut out of the log line and expected again in the error box. The
    // test thus checks that both carry the same text without fixing that text itself.
    const QString refusal = done[2].mid(QStringLiteral("RequestDone Rq=2 Error=").size());
    EXPECT_EQ(stderrText,
              "Error: ErrorLog not successfully sent because of error: " + refusal + "\n");
    EXPECT_EQ(smtp->messageCount(), 0);
}

// A real server that refuses the recipient, or the message at its end: the error box
// carries the server's own line.
TEST_F(BatchRun, ARecipientOrMessageRefusedByTheServerEndsWithTheErrorBox) {
    // Each row names what the server refuses, the reply it gives, and the start of the log line in
    // which that reply has to appear.
    const struct {
        const char* refuse;
        const char* reply;
        const char* logPrefix;
    } cases[] = {
        {"rcpt", testsupport::SmtpPeer::kRefusedRcptReply, "RequestDone Rq=4 Error="},
        {"data", testsupport::SmtpPeer::kRefusedDataReply, "RequestDone Rq=5 Error="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refuse);
        // Each case gets a server of its own, so the count of messages below starts from nothing.
        useSmtp({.refuse = c.refuse});
        run();
        const QStringList done = requestDoneLines(logLines());
        EXPECT_TRUE(done.contains(QString(c.logPrefix) + c.reply)) << done.join('\n').toStdString();
        EXPECT_EQ(done.last(), "RequestDone Rq=6 Error=0");
        EXPECT_EQ(stderrText,
                  QStringLiteral("Error: ErrorLog not successfully sent because of error: %1\n")
                      .arg(c.reply));
        EXPECT_EQ(smtp->messageCount(), 0);
        frm.reset();
    }
}

TEST_F(BatchRun, AWrongSmtpPasswordIsNamedByTheServersOwnAnswer) {
    useSmtp({.user = "mailer", .password = "pw-123", .requireAuth = true});
    cfg.SetSMTPUserName("mailer");
    cfg.SetSMTPPassword("wrong");
    run();
    const QStringList done = requestDoneLines(logLines());
    // The space after the number keeps a longer number that starts with 11 from matching.
    const QStringList auth = done.filter("RequestDone Rq=11 ");
    ASSERT_EQ(auth.size(), 1) << done.join('\n').toStdString();
    EXPECT_TRUE(auth[0].startsWith("RequestDone Rq=11 Error=535 ")) << auth[0].toStdString();
    // The server's answer must be passed on, and not a general text saying that the cause is
    // unknown.
    EXPECT_FALSE(auth[0].contains("could not be determined")) << auth[0].toStdString();
    const QString refusal = auth[0].mid(QStringLiteral("RequestDone Rq=11 Error=").size());
    EXPECT_EQ(stderrText,
              "Error: ErrorLog not successfully sent because of error: " + refusal + "\n");
    EXPECT_EQ(smtp->messageCount(), 0);
}

TEST_F(BatchRun, AFailedSmtpConnectionShowsItsCauseAndEndsWithTheErrorBox) {
    const quint16 port = closedPort();
    cfg.SetSMTPHostName(QStringLiteral("127.0.0.1:%1").arg(port));
    run();
    // There is a single line, because without a connection no later request is made, not even the
    // one that ends a conversation.
    EXPECT_EQ(requestDoneLines(logLines()),
              QStringList{"RequestDone Rq=0 Error=10061 Connection refused"});
    // The cause and its consequence stand in one error box: the first line has the address and the
    // reason, the second says what became of the report.
    EXPECT_EQ(stderrText, QStringLiteral("Error: Mail server 127.0.0.1:%1: Connection refused\n"
                                         "ErrorLog not successfully sent because of error: "
                                         "SMTP component not connected\n")
                              .arg(port));
    EXPECT_FALSE(frm->Job().Sending());
}

TEST_F(BatchRun, AMailServerNameThatIsNotFoundIsNamedWithTheWellKnownPort) {
    cfg.SetSMTPHostName("no-such-host.invalid");
    run();
    // The setting has no port, so 25 is shown. The text between this start and the end checked
    // below comes from the resolver and is left open.
    EXPECT_TRUE(stderrText.startsWith("Error: Mail server no-such-host.invalid:25: "))
        << stderrText.toStdString();
    EXPECT_TRUE(
        stderrText.endsWith("\nErrorLog not successfully sent because of error: "
                            "SMTP component not connected\n"))
        << stderrText.toStdString();
}

TEST_F(BatchRun, AStalledMailServerEndsTheReportPhaseAtTheTimeLimit) {
    useSmtp({.stall = true});
    reportTimeLimit = 2;
    // The FTP phase runs before the test clock exists, so the time moved forward below counts for
    // the mail alone.
    runFtpPhase();
    // The time limit passes on the test clock, only while the client waits for the
    // greeting that does not come.
    testsupport::TestClock ticks;
    ticks.advanceWhile([&] { return frm->Job().SmtpMain().State() == smtp::smtpWaitingBanner; },
                       250);
    const std::uint32_t start = ticks.now();
    // A second clock measures real time. It shows that the wait ended because the test clock moved
    // on, and that the test does not hang.
    QElapsedTimer clock;
    clock.start();
    runReportPhase();
    EXPECT_TRUE(stderrText.contains("ErrorLog not successfully sent because of error: Timeout"))
        << stderrText.toStdString();
    EXPECT_LT(clock.elapsed(), 8000);
    // The limit of 2 seconds is 2,000 ticks on the test clock. The difference of two unsigned
    // values stays right even if the counter wraps in between.
    EXPECT_GE(ticks.now() - start, 2000u) << "not before the time limit";
    EXPECT_LT(ticks.now() - start, 3000u) << "nor long after it";
    EXPECT_FALSE(frm->Job().Sending());
    EXPECT_EQ(frm->Job().SmtpMain().State(), smtp::smtpReady) << "the client was aborted";
}

TEST_F(BatchRun, RunFTPJobRunsTheWholeBatchAndReturnsWithTheWindowGone) {
    writeLocal("a.txt", "a");
    cfg.FileName = configPath();
    ASSERT_TRUE(cfg.Save());
    ::testing::internal::CaptureStdout();
    // This call builds its own window and runs both phases, so the fixture's window is not used
    // and the result can only be seen from outside: the files, the mail, the output and the return
    // value.
    const job::TRunOutcome outcome = ui::RunFTPJob(configPath());
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(ftp->readFile("upload/a.txt"), "a");
    ASSERT_TRUE(smtp->waitForMessages(1));
    // The job runs on the real clock here, so the time in the line is not known. The first 39
    // characters end with the word "at", just in front of it.
    EXPECT_EQ(receivedBody().first().left(39), kSuccessLine.left(39));
    EXPECT_NE(out.find("> STOR a.txt"), std::string::npos) << "headless runs echo the log";
    EXPECT_NE(out.find("RequestDone Rq=6 Error=0"), std::string::npos);
    EXPECT_EQ(outcome, job::TRunOutcome::Success);
    // No window of this type may be left among the top-level widgets, which shows that the call
    // cleaned up after itself before it returned.
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_EQ(dynamic_cast<ui::TfrmRunFTPJob*>(w), nullptr);
}

}  // namespace
}  // namespace batchtest
