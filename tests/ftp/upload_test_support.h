#pragma once
// What the data connection and upload tests share: a recording client that also shows
// the data side's fields and records every progress count, a synchronous client that
// records the same, a login script for the scripted server, local files of random
// bytes, the data peer that tells a reset from an orderly end, the test clock, and the
// fixture of a test that logs in to the scripted server first.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <ostream>

#include "ftp/ftp_sync_client.h"
#include "platform/event_loop.h"
#include "recording_ftp_client.h"
#include "support/ftp_scripts.h"
#include "support/raw_data_peer.h"
#include "support/scripted_server.h"
#include "support/test_bytes.h"
#include "support/test_clock.h"
#include "support/wait_until.h"

namespace ftptest {

using namespace ftp;

constexpr int kBlock = 1460;
constexpr int kWaitMs = 8000;

// A regular file that opens and locks like any other, but every read of it fails (EIO:
// it reads the test process's memory from address 0, which is never mapped).
inline const QString kUnreadableFile = QStringLiteral("/proc/self/mem");

using testsupport::randomBytes;

// A directory of local files for one test.
class LocalFiles {
  public:
    QString path(const QString& name) const { return dir_.filePath(name); }
    QString write(const QString& name, const QByteArray& bytes) const {
        QFile f(path(name));
        if (!f.open(QIODevice::WriteOnly)) return QString();
        f.write(bytes);
        return path(name);
    }

  private:
    QTemporaryDir dir_;
};

// The data side's fields, readable by the tests; every progress count recorded.
class UploadCli : public RecordingFtpCli {
  public:
    UploadCli() {
        OnProgress = [this](TCustomFtpCli*, std::int32_t count, bool& abort) {
            progress << count;
            if (abortAt >= 0 && count >= abortAt) abort = true;
            if (onProgress) onProgress(count);
        };
    }

    void useLogin(const testsupport::ScriptedServer& srv) {
        useServer(srv);
        SetUserName("bob");
        SetPassWord("pw");
    }

    QStringList notices() const {  // the "! " lines
        QStringList out;
        for (const QString& d : displays)
            if (d.startsWith(QLatin1String("! "))) out << d;
        return out;
    }

    using TCustomFtpCli::BandwidthTimerTick;
    using TCustomFtpCli::BeginSequence;
    using TCustomFtpCli::DataSocketPutDataSent;
    using TCustomFtpCli::FBandwidth;
    using TCustomFtpCli::FBandwidthTimer;
    using TCustomFtpCli::FByteCount;
    using TCustomFtpCli::FDrainDeadline;
    using TCustomFtpCli::FLocalStream;
    using TCustomFtpCli::FNextDataPort;
    using TCustomFtpCli::FPassiveReply;
    using TCustomFtpCli::FTransfer;
    using TCustomFtpCli::FTransferStartTick;
    using TCustomFtpCli::FZBufferRole;
    using TCustomFtpCli::HandleDrainCheckMessage;
    using TCustomFtpCli::PassiveDataAddress;
    using TCustomFtpCli::UploadBlockSize;

    // Every message the hidden window handled, in order.
    void WindowProc(unsigned msg, std::intptr_t param) override {
        windowMessages << msg;
        RecordingFtpCli::WindowProc(msg, param);
    }

    QList<std::int32_t> progress;
    int abortAt = -1;  // set Abort once the count reaches this
    std::function<void(std::int32_t)> onProgress;
    QList<unsigned> windowMessages;
};

// The synchronous client, recording what its events show.
class SyncCli : public TFtpClient {
  public:
    SyncCli() {
        OnDisplay = [this](TCustomFtpCli*, QString& msg) { displays << msg; };
        OnError = [this](TCustomFtpCli*, QString& msg) { errors << msg; };
        OnProgress = [this](TCustomFtpCli*, std::int32_t count, bool&) {
            progress << count;
            if (onProgress) onProgress(count);
        };
        OnRequestDone = [this](TCustomFtpCli*, TFtpRequest rq, std::uint16_t code) {
            reports << qMakePair(rq, code);
        };
    }

    void useLogin(const testsupport::ScriptedServer& srv) {
        SetHostName(srv.host());
        SetPort(QString::number(srv.port()));
        SetUserName("bob");
        SetPassWord("pw");
    }

    using TCustomFtpCli::FActiveMode;
    using TCustomFtpCli::FLocalStream;
    using TCustomFtpCli::FTransferSocket;
    using TFtpClient::FWaitDeadline;

    QStringList displays;
    QStringList errors;
    QList<std::int32_t> progress;
    QList<QPair<TFtpRequest, std::uint16_t>> reports;
    std::function<void(std::int32_t)> onProgress;
};

// The login every upload conversation starts with, as bob with the password pw.
using testsupport::scriptLogin;

// A test whose conversation with the scripted server begins with that login: the script
// holds it from the start, and login() runs it.
template <class Cli = UploadCli, class Base = ::testing::Test>
class ScriptedLoginTest : public Base {
  protected:
    void SetUp() override {
        cli.useLogin(srv);
        scriptLogin(srv);
    }
    // Connects and logs in; true when the login reported success.
    bool login() {
        cli.ConnectAsync();
        return cli.waitReports(1) && cli.reports[0].code == 0;
    }

    testsupport::ScriptedServer srv;
    Cli cli;
    LocalFiles files;
};

using testsupport::DataEnd;
using testsupport::RawDataPeer;

using testsupport::TestClock;

}  // namespace ftptest
