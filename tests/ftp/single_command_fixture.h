#pragma once
// A connected client and the scripted server for the single-command requests: the test
// scripts the server after the greeting, opens, and runs one request after another,
// each waited for until it is reported.

#include <gtest/gtest.h>

#include "recording_ftp_client.h"

namespace ftptest {

class SingleCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        cli.useServer(srv);
        srv.greet("220 Ready");
    }

    // Opens the control connection; the reports and displays start empty afterwards.
    void open() {
        cli.OpenAsync();
        ASSERT_TRUE(cli.waitReports(1)) << srv.report();
        ASSERT_EQ(cli.reports[0].code, 0) << cli.ErrorMessage().toStdString();
        cli.reports.clear();
        cli.displays.clear();
    }

    // Runs one request and waits for its report.
    template <typename F>
    RequestReport run(F&& request) {
        const int before = cli.reports.size();
        cli.call(request);
        EXPECT_TRUE(cli.waitReports(before + 1)) << srv.report();
        return cli.reports.size() > before ? cli.reports[before]
                                           : RequestReport{ftpNone, 0xFFFF, fssDisconnected, false};
    }

    testsupport::ScriptedServer srv;
    RecordingFtpCli cli;
};

}  // namespace ftptest
