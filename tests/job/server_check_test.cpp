// The last look at the server before local files are deleted, against the scripted
// server: an MLSD listing where FEAT offers it, else SIZE; a server that keeps two names
// differing only in letter case as one file; a file cut short or replaced after its
// upload. Every case ends with the report it earned, and a file is deleted only where
// the server holds it under its name with its size.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QRegularExpression>

#include "job_fixture.h"
#include "support/closed_port.h"

namespace {

using jobtest::kFailureLine;
using jobtest::kSuccessLine;
using testsupport::ScriptedServer;

const QString kNotDeleted = "Local Files not Deleted as files not transferred.";
const QString kDeleted = "Local Files successfully deleted.";
const QStringList kFeatWithMlst{"211-Features:", " MLST type*;size*;modify*;", " SIZE", "211 End"};
const QStringList kFeatWithoutMlst{"211-Features:", " SIZE", "211 End"};

class ServerCheck : public jobtest::FtpJobTest {
  protected:
    void SetUp() override {
        FtpJobTest::SetUp();
        cfg.SetDeleteLocalFiles(true);
        testsupport::scriptLogin(ftp);
        ftp.expect("TYPE I").reply("200 Type set to I");
        ftp.expect("CWD upload/").reply("250 Directory changed");
    }

    // A passive listing: PASV, the command, the lines on the data connection, 226.
    void scriptListing(const QString& command, const QByteArray& lines) {
        ftp.expect("PASV")
            .pasv()
            .expect(command)
            .acceptData()
            .reply("150 Here comes the listing")
            .sendData(lines)
            .closeData()
            .reply("226 Listing sent");
    }

    bool here(const QString& name) const {
        return QFileInfo::exists(QDir(localDir).filePath(name));
    }
    QStringList sizesAsked() const { return ftp.received().filter(QRegularExpression("^SIZE ")); }
};

// Windows servers keep "Report.csv" and "report.csv" as one file: both uploads pass, the
// second replaces the first, and the listing shows one entry. Both local files stay,
// whatever sizes say, and the report says why.
TEST_F(ServerCheck, TwoNamesTheServerKeepsAsOneAreBothKeptAndNamed) {
    writeLocal("Report.csv", "first");
    writeLocal("report.csv", "other");  // the same size: SIZE alone would pass both
    writeLocal("z.txt", "zed");
    for (int i = 0; i < 2; ++i) {
        ftp.expect("PASV").pasv().expectMatch("STOR [Rr]eport\\.csv").acceptData().reply("150 Ok");
        ftp.awaitDataClose().reply("226 Transfer complete");
    }
    testsupport::scriptPassiveStore(ftp, "z.txt");
    ftp.expect("FEAT").reply(kFeatWithMlst);
    scriptListing("MLSD",
                  "type=cdir;size=0; .\r\n"
                  "type=file;size=5;modify=20240305140307; Report.csv\r\n"
                  "type=file;size=3;modify=20240305140307; z.txt\r\n");
    ftp.expect("QUIT").reply("221 Bye").close();
    scriptPlainMail();
    run();

    EXPECT_TRUE(ftp.finished()) << ftp.report();
    EXPECT_TRUE(ftp.unexpected().isEmpty()) << ftp.report();
    ASSERT_EQ(job.ErrorLog().size(), 1) << job.ErrorLog().join('\n').toStdString();
    const QString line = job.ErrorLog().first();
    EXPECT_TRUE(line.startsWith("Files \"")) << line.toStdString();
    EXPECT_TRUE(line.contains("\"Report.csv\"") && line.contains("\"report.csv\""))
        << line.toStdString();
    EXPECT_TRUE(
        line.endsWith("differ only in letter case and the server keeps them as one; "
                      "both were kept."))
        << line.toStdString();
    for (const char* name : {"Report.csv", "report.csv", "z.txt"}) EXPECT_TRUE(here(name)) << name;
    EXPECT_TRUE(sizesAsked().isEmpty()) << "the listing said it all";
    ASSERT_TRUE(testsupport::waitUntil([&] { return mail.finished(); })) << mail.report();
    EXPECT_EQ(mailedBody(), QStringList({kFailureLine, line, "", kNotDeleted}));
}

// Without MLSD the names are looked for in NLST: such a server answers SIZE for both
// names with its one file, so only the name list tells.
TEST_F(ServerCheck, WithoutMlsdTheNameListTellsTheNamesApart) {
    struct Case {
        const char* what;
        QByteArray names;
        bool kept;
    } cases[] = {{"one file for both", "Report.csv\r\nz.txt\r\n", true},
                 {"a file for each", "Report.csv\r\nreport.csv\r\nz.txt\r\n", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer srv;
        testsupport::scriptLogin(srv);
        srv.expect("TYPE I").reply("200 Type set to I");
        srv.expect("CWD upload/").reply("250 Directory changed");
        QDir(localDir).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(localDir));
        writeLocal("Report.csv", "first");
        writeLocal("report.csv", "other");
        writeLocal("z.txt", "zed");
        for (int i = 0; i < 2; ++i) {
            srv.expect("PASV").pasv().expectMatch("STOR [Rr]eport\\.csv").acceptData();
            srv.reply("150 Ok").awaitDataClose().reply("226 Transfer complete");
        }
        testsupport::scriptPassiveStore(srv, "z.txt");
        srv.expect("FEAT").reply(kFeatWithoutMlst);
        srv.expect("PASV")
            .pasv()
            .expect("NLST")
            .acceptData()
            .reply("150 Here comes the list")
            .sendData(c.names)
            .closeData()
            .reply("226 Sent");
        if (!c.kept) {
            srv.expectMatch("SIZE [Rr]eport\\.csv").reply("213 5");
            srv.expectMatch("SIZE [Rr]eport\\.csv").reply("213 5");
        }
        srv.expect("SIZE z.txt").reply("213 3");
        srv.expect("QUIT").reply("221 Bye").close();
        cfg.SetFTPHostName(QStringLiteral("127.0.0.1:%1").arg(srv.port()));
        cfg.SetSMTPHostName(QStringLiteral("127.0.0.1:%1").arg(testsupport::closedPort()));
        cfg.FileName = work.filePath("Nightly");
        ASSERT_TRUE(cfg.Save());
        jobtest::RecordingView seen;
        job::TFtpJob batch(seen);
        batch.SetReportTimeLimit(5);
        batch.FtpMain().SetTimeout(5);
        batch.RunFtpPhase(cfg.FileName);
        EXPECT_TRUE(srv.finished()) << srv.report();
        EXPECT_TRUE(srv.unexpected().isEmpty()) << srv.report();
        EXPECT_EQ(batch.ErrorLog().filter("differ only in letter case").size(), c.kept ? 1 : 0)
            << batch.ErrorLog().join('\n').toStdString();
        EXPECT_EQ(batch.ErrorLog().size(), c.kept ? 1 : 0);
    }
}

// What an MLSD listing read after the last upload decides, file by file.
struct ListingCase {
    const char* name;
    QByteArray listing;
    QStringList sizeExchange;  // SIZE command, reply, ...: for names the listing lacks
    QStringList errors;
};

void PrintTo(const ListingCase& c, std::ostream* os) {
    *os << c.name;
}

class ServerCheckListing : public ServerCheck, public ::testing::WithParamInterface<ListingCase> {};

TEST_P(ServerCheckListing, DeletesOnlyWhatTheServerHoldsUnderItsNameAtItsSize) {
    const ListingCase& c = GetParam();
    writeLocal("a.txt", "alpha\r\n");
    writeLocal("b.bin", "123456789");
    testsupport::scriptPassiveStore(ftp, "a.txt");
    testsupport::scriptPassiveStore(ftp, "b.bin");
    ftp.expect("FEAT").reply(kFeatWithMlst);
    scriptListing("MLSD", c.listing);
    for (qsizetype i = 0; i + 1 < c.sizeExchange.size(); i += 2)
        ftp.expect(c.sizeExchange[i]).reply(c.sizeExchange[i + 1]);
    ftp.expect("QUIT").reply("221 Bye").close();
    scriptPlainMail();
    run();

    EXPECT_TRUE(ftp.finished()) << ftp.report();
    EXPECT_TRUE(ftp.unexpected().isEmpty()) << ftp.report();
    EXPECT_EQ(job.ErrorLog(), c.errors);
    const bool deleted = c.errors.isEmpty();
    EXPECT_EQ(here("a.txt"), !deleted);
    EXPECT_EQ(here("b.bin"), !deleted);
    ASSERT_TRUE(testsupport::waitUntil([&] { return mail.finished(); })) << mail.report();
    if (deleted)
        EXPECT_EQ(mailedBody(), QStringList({kSuccessLine, "", kDeleted}));
    else
        EXPECT_EQ(mailedBody(),
                  QStringList{kFailureLine} + c.errors + QStringList({"", kNotDeleted}));
}

INSTANTIATE_TEST_SUITE_P(
    Listings, ServerCheckListing,
    ::testing::Values(
        ListingCase{"BothWhole",
                    "type=file;size=7; a.txt\r\nTYPE=File;Size=9;modify=20240305140307; b.bin\r\n",
                    {},
                    {}},
        // Another run, or another client, sent b.bin again and the server cut it short
        // after this run's upload had ended.
        ListingCase{"CutShortSinceItsUpload",
                    "type=file;size=7; a.txt\r\ntype=file;size=4; b.bin\r\n",
                    {},
                    {"File b.bin arrived with 4 of 9 bytes."}},
        ListingCase{"ReplacedByADirectory",
                    "type=file;size=7; a.txt\r\ntype=dir;size=4096; b.bin\r\n",
                    {},
                    {"File b.bin is not a file in the server's listing."}},
        // A name the listing does not show as sent is asked for by that name.
        ListingCase{"NotListedButHeld", "type=file;size=7; a.txt\r\n", {"SIZE b.bin", "213 9"}, {}},
        ListingCase{"NotListedNorHeld",
                    "type=file;size=7; a.txt\r\n",
                    {"SIZE b.bin", "550 No such file"},
                    {"File b.bin could not be verified on the server: 550 No such file"}},
        ListingCase{"ListedWithoutItsSize",
                    "type=file; a.txt\r\ntype=file;size=9; b.bin\r\n",
                    {"SIZE a.txt", "213 7"},
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Without MLSD each file's SIZE is asked once all uploads are done, right before QUIT.
TEST_F(ServerCheck, WithoutMlsdEachSizeIsAskedAfterTheLastUpload) {
    writeLocal("a.txt", "alpha\r\n");
    writeLocal("b.bin", "123456789");
    testsupport::scriptPassiveStore(ftp, "a.txt");
    testsupport::scriptPassiveStore(ftp, "b.bin");
    ftp.expect("FEAT").reply("500 Unknown command");
    ftp.expect("SIZE a.txt").reply("213 7");
    ftp.expect("SIZE b.bin").reply("213 9");
    ftp.expect("QUIT").reply("221 Bye").close();
    scriptPlainMail();
    run();

    EXPECT_TRUE(ftp.finished()) << ftp.report();
    EXPECT_TRUE(ftp.unexpected().isEmpty()) << ftp.report();
    EXPECT_TRUE(job.ErrorLog().isEmpty()) << job.ErrorLog().join('\n').toStdString();
    EXPECT_FALSE(here("a.txt"));
    EXPECT_FALSE(here("b.bin"));
}

// Nothing is deleted after a failure, so there is nothing to look at.
TEST_F(ServerCheck, AfterAFailureTheServerIsNotAskedAgain) {
    writeLocal("a.txt", "alpha\r\n");
    writeLocal("b.bin", "123456789");
    testsupport::scriptPassiveStore(ftp, "a.txt");
    ftp.expect("PASV").pasv().expect("STOR b.bin").reply("552 Disk quota exceeded");
    ftp.expect("QUIT").reply("221 Bye").close();
    scriptPlainMail();
    run();

    EXPECT_TRUE(ftp.finished()) << ftp.report();
    EXPECT_TRUE(ftp.unexpected().isEmpty()) << ftp.report();
    EXPECT_EQ(job.ErrorLog(), QStringList({"File b.bin not transferred successfully.",
                                           "Reason: 552 Disk quota exceeded"}));
    EXPECT_TRUE(here("a.txt"));
}

}  // namespace
