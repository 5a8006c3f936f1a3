#pragma once
// A client talking to the scripted server, with every event it raises written down in
// the order it came, so a test reads as the conversation it checks.

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "job/report_chain.h"
#include "qt_print.h"
#include "smtp/smtp_client.h"
#include "support/closed_port.h"
#include "support/scripted_server.h"
#include "support/wait_until.h"

namespace smtp {

struct Report {
    TSmtpRequest rq;
    int code;
    QString errorMessage;  // ErrorMessage when the report arrived
    QString requestError;  // RequestErrorMessage when the report arrived
};

inline std::ostream& operator<<(std::ostream& os, const Report& r) {
    return os << toString(r.rq) << " " << r.code << " \"" << r.errorMessage.toStdString() << "\"";
}

// The lines of a message as the server received it, without their CR LF.
inline QStringList messageLines(const QByteArray& message) {
    QStringList lines = QString::fromLatin1(message).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

// Starts the request of the batch's report chain that follows `ended`. True when the
// chain is over: QUIT has ended.
inline bool startNextReportRequest(TCustomSmtpClient& client, TSmtpRequest ended, int code) {
    const job::ReportStep step =
        job::nextReportStep(ended, client.AuthType != smtpAuthNone,
                            static_cast<std::uint16_t>(code), client.Tls != smtpTlsNone);
    if (step.next) job::startReportRequest(client, *step.next);
    return step.finished;
}

class SmtpClientTest : public ::testing::Test {
  protected:
    static constexpr const char* kGreeting = "220 mail.test ESMTP ready";
    static constexpr const char* kSignOn = "client.test";

    SmtpClientTest() {
        client.Host = server.host();
        client.Port = QString::number(server.port());
        client.SignOn = kSignOn;
        client.OnRequestDone = [this](TCustomSmtpClient*, TSmtpRequest rq, std::uint16_t code) {
            reports.push_back({rq, code, client.ErrorMessage(), client.RequestErrorMessage()});
            events << QStringLiteral("done %1 %2").arg(toString(rq)).arg(code);
            if (onDone) onDone(rq, code);
        };
        client.OnDisplay = [this](TCustomSmtpClient*, const QString& m) { display << m; };
        client.OnCommand = [this](TCustomSmtpClient*, const QString& m) { commands << m; };
        client.OnResponse = [this](TCustomSmtpClient*, const QString& m) { responses << m; };
        client.OnSessionConnected = [this](TCustomSmtpClient*, std::uint16_t e) {
            events << QStringLiteral("connected %1").arg(e);
        };
        client.OnSessionClosed = [this](TCustomSmtpClient*, std::uint16_t e) {
            events << QStringLiteral("closed %1").arg(e);
        };
    }

    bool waitReports(size_t count, int timeoutMs = 5000) {
        return testsupport::waitUntil([&] { return reports.size() >= count; }, timeoutMs);
    }

    // Starts a request and waits for its report.
    Report run(const std::function<void()>& request) {
        const size_t before = reports.size();
        request();
        if (!waitReports(before + 1)) {
            ADD_FAILURE() << "no report; server: " << server.report();
            return {smtpCustom, -1, {}, {}};
        }
        return reports.back();
    }

    // Greets and connects; the record of events starts afresh after it.
    void connectClient(const char* greeting = kGreeting) {
        server.greet(QString::fromLatin1(greeting));
        const Report r = run([&] { client.Connect(); });
        ASSERT_EQ(r.rq, smtpConnect);
        ASSERT_EQ(r.code, 0) << r;
        clearRecords();
    }

    // Connects and sends EHLO, answered with the given lines.
    void ehloWith(const QStringList& replyLines) {
        ASSERT_NO_FATAL_FAILURE(connectClient());
        server.expect(QStringLiteral("EHLO client.test")).reply(replyLines);
        const Report r = run([&] { client.Ehlo(); });
        ASSERT_EQ(r.code, 0) << r;
        clearRecords();
    }

    void clearRecords() {
        reports.clear();
        events.clear();
        display.clear();
        commands.clear();
        responses.clear();
    }

    // The message the server received, line by line.
    QStringList receivedMessage(int index = 0) const {
        const QList<QByteArray> all = server.messages();
        return index < all.size() ? messageLines(all[index]) : QStringList{};
    }

    testsupport::ScriptedServer server;
    TSmtpCli client;
    std::vector<Report> reports;
    QStringList events;  // session events and reports, in order
    QStringList display, commands, responses;
    std::function<void(TSmtpRequest, int)> onDone;  // chains the next request
};

}  // namespace smtp
