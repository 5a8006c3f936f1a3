#pragma once
// A TCustomFtpCli that records what its events show (display lines, errors, state
// changes, request reports) and lets a test read the component's internal fields, so a
// test can read like the conversation it checks.

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <ostream>

#include "ftp/ftp_client.h"
#include "support/scripted_server.h"
#include "support/wait_until.h"

namespace ftp {
// Failure messages name the enumerators instead of printing numbers.
inline void PrintTo(TFtpSessionState s, std::ostream* os) {
    *os << toString(s);
}
inline void PrintTo(TFtpRequest r, std::ostream* os) {
    *os << toString(r);
}
inline void PrintTo(TFtpStep s, std::ostream* os) {
    *os << toString(s);
}
}  // namespace ftp

namespace ftptest {

using namespace ftp;

struct RequestReport {
    TFtpRequest rq;
    std::uint16_t code;
    TFtpSessionState stateWhenFired;
    bool insideStartingCall;  // fired while the call that started a request was running
};

class RecordingFtpCli : public TCustomFtpCli {
  public:
    RecordingFtpCli() {
        OnDisplay = [this](TCustomFtpCli*, QString& msg) { displays << msg; };
        OnError = [this](TCustomFtpCli*, QString& msg) { errors << msg; };
        OnStateChange = [this](TCustomFtpCli*) { states << FSessionState; };
        OnRequestDone = [this](TCustomFtpCli*, TFtpRequest rq, std::uint16_t code) {
            reports << RequestReport{rq, code, FSessionState, inCall};
            if (chain) chain(rq, code);
        };
    }

    // Point the client at a scripted server.
    void useServer(const testsupport::ScriptedServer& srv) {
        SetHostName(srv.host());
        SetPort(QString::number(srv.port()));
    }

    // Run a request operation, marking the call so a report inside it is seen.
    template <typename F>
    void call(F&& f) {
        inCall = true;
        try {
            f();
        } catch (...) {
            inCall = false;
            throw;
        }
        inCall = false;
    }

    bool waitReports(int n, int ms = 5000) {
        return testsupport::waitUntil([&] { return reports.size() >= n; }, ms);
    }
    bool waitErrors(int n, int ms = 5000) {
        return testsupport::waitUntil([&] { return errors.size() >= n; }, ms);
    }

    QStringList sentLines() const {  // what "> " display lines show
        QStringList out;
        for (const QString& d : displays)
            if (d.startsWith(QLatin1String("> "))) out << d.mid(2);
        return out;
    }

    // Internals a test may look at or drive.
    using TCustomFtpCli::FAcceptCodes;
    using TCustomFtpCli::FActiveMode;
    using TCustomFtpCli::FCommandSocket;
    using TCustomFtpCli::FControlConnected;
    using TCustomFtpCli::FCurrentStep;
    using TCustomFtpCli::FDoneReported;
    using TCustomFtpCli::FDrainTimeout;
    using TCustomFtpCli::FInSequence;
    using TCustomFtpCli::FNext;
    using TCustomFtpCli::FOptsArgument;
    using TCustomFtpCli::FPendingSteps;
    using TCustomFtpCli::FReplyReader;
    using TCustomFtpCli::FRequestedMode;
    using TCustomFtpCli::FResolvedAddr;
    using TCustomFtpCli::FSavedReplyCode;
    using TCustomFtpCli::FSessionState;
    using TCustomFtpCli::FShareFlags;
    using TCustomFtpCli::FTransferSocket;
    using TCustomFtpCli::FTransferType;
    using TCustomFtpCli::StartCommand;

    QStringList displays;
    QStringList errors;
    QList<TFtpSessionState> states;
    QList<RequestReport> reports;
    std::function<void(TFtpRequest, std::uint16_t)> chain;  // runs inside OnRequestDone
    bool inCall = false;
};

}  // namespace ftptest
