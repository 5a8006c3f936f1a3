#pragma once
// A scripted FTP/SMTP server for protocol tests, running in the test's own event loop.
//
// It listens on 127.0.0.1 (or ::1, ScriptedServer(Family::IPv6)), port 0 (see port()),
// and plays a script: a flat list of steps
// run strictly in order, so a test reads top to bottom like the exchange it checks.
//
//   ScriptedServer srv;
//   srv.greet("220 Ready");
//   srv.expect("USER bob").reply("331 Need password");
//   srv.expect("PASS secret").reply("230 Logged in");
//   srv.expect("CWD pub").reply("250 OK").closeAfter();
//   ... connect the client to srv.host():srv.port() and let it run, bounded by waitUntil ...
//   EXPECT_TRUE(srv.finished()) << srv.report();
//   EXPECT_EQ(srv.received(), (QStringList{"USER bob", "PASS secret", "CWD pub"}));
//
// Every builder call appends one step (or a few) and returns the server, so chains are
// only a way of writing; `expect("X").reply("Y")` is two steps. Steps that wait (expect,
// pause, acceptData, awaitDataClose, ...) hold the script until their event; nothing
// blocks, so a client that misbehaves leaves the script unfinished and the test's
// bounded wait fails instead of hanging.
//
// Control connection
//   The script starts when the first client connects. nextConnection() waits for the
//   next one (a reconnect); later steps act on it.
//   Lines are cut at CR LF only: a lone LF stays inside the line, so a client that ends a
//   line wrongly shows up as a mismatch. received() lists the command lines the script
//   has read (CR LF stripped, UTF-8); receivedBytes() every byte of the control
//   connections as it arrived.
//   A line that does not match the awaited expect() is recorded in unexpected() (and in
//   received()), answered with "500 unexpected" (setUnexpectedReply("") answers nothing),
//   and the script keeps waiting for the expected line. After the script has run out,
//   every further line counts as unexpected too, except after stall().
//
// Data connection (FTP)
//   pasv() opens a data listener on the control address, port 0, and answers 227 with
//   its port (kEpsvTemplate: 229); the reply template can carry another address text
//   for tests of address handling. For PORT (or EPRT), expectPort() (or any expect
//   matching the PORT or EPRT line) then connectData() connects out to the address the
//   client announced. acceptData()/connectData() make the data
//   connection; until acceptData() runs, a connection waits unaccepted in the kernel and
//   nothing reads it. Bytes of a data connection are collected in dataReceived() until
//   the client closes it; awaitDataClose() waits for that close. Place reply("150 ...")
//   and reply("226 ...") before or after these steps to choose the order of events.
//
// Whole-script variations
//   setReplyChunking(1, 0) splits every write of a script at every byte;
//   setCloseOnCommand(n) drops the connection when the n-th command arrives. A test that
//   runs its script once per n (and once split) checks every step of a client at once.
//
// SMTP
//   The same expect/reply; receiveMessage() reads the message after the 354 reply up to
//   the line holding a single dot; messages() keeps each one as sent on the wire (dot
//   stuffing intact, every line with its CR LF, without the final dot line).

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTimer>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

class QTcpSocket;

namespace testsupport {

// A QTcpServer that only takes the descriptor of an incoming connection; the socket
// object (and with it any reading) is made when the script asks for the connection.
class DescriptorServer : public QTcpServer {
    Q_OBJECT
  public:
    using QTcpServer::QTcpServer;
    ~DescriptorServer() override;
    bool hasDescriptor() const { return !descriptors_.isEmpty(); }
    qintptr takeDescriptor() { return descriptors_.takeFirst(); }
  signals:
    void descriptorArrived();

  protected:
    void incomingConnection(qintptr descriptor) override;

  private:
    QList<qintptr> descriptors_;
};

class ScriptedServer : public QObject {
    Q_OBJECT
  public:
    static constexpr const char* kUnexpectedReply = "500 unexpected";
    // %1 becomes "p1,p2" (the data port's high and low byte), %2 the port in decimal.
    static constexpr const char* kPasvTemplate = "227 Entering Passive Mode (127,0,0,1,%1)";
    static constexpr const char* kEpsvTemplate = "229 Entering Extended Passive Mode (|||%2|)";
    enum class Family { IPv4, IPv6 };  // listens on 127.0.0.1 or on ::1
    static constexpr int kChunkDelayMs = 2;
    static constexpr int kWaitForPollMs = 5;

    explicit ScriptedServer(QObject* parent = nullptr);
    explicit ScriptedServer(Family family, QObject* parent = nullptr);
    ~ScriptedServer() override;
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    QString host() const { return listenAddress_.toString(); }
    quint16 port() const;

    // ---- control connection: what the server says
    ScriptedServer& greet(const QString& line);
    ScriptedServer& greet(const QStringList& lines);
    ScriptedServer& reply(const QString& line);
    ScriptedServer& reply(const QStringList& lines);  // all lines (or replies) in one write
    // The lines, each with CR LF, written `chunkBytes` bytes at a time with a pause between.
    ScriptedServer& replySplit(const QStringList& lines, int chunkBytes = 1,
                               int delayMs = kChunkDelayMs);
    // Raw bytes in the given pieces, one write each, with a pause between.
    ScriptedServer& sendChunks(const QList<QByteArray>& chunks, int delayMs = kChunkDelayMs);
    // Raw bytes exactly as given (lone LF, CR CR LF, zero bytes, over-long lines...).
    ScriptedServer& sendRaw(const QByteArray& bytes);

    // ---- control connection: what the server waits for
    ScriptedServer& expect(const QString& line);          // the whole line, exactly
    ScriptedServer& expectPrefix(const QString& prefix);  // a line beginning so
    ScriptedServer& expectMatch(const QString& regex);    // a line the regex matches whole
    ScriptedServer& expectPort();        // "PORT h1,h2,h3,h4,p1,p2"; remembered for connectData()
    ScriptedServer& awaitClientClose();  // the client closes the control connection
    ScriptedServer& nextConnection();    // accept the next control connection

    // ---- timing and endings
    ScriptedServer& pause(int ms);  // a delay before the next step
    ScriptedServer& stall();        // from here on read and record, never answer
    ScriptedServer& close();        // graceful close (after everything written has gone)
    ScriptedServer& closeAfter() { return close(); }  // reads well after a reply
    ScriptedServer& reset();  // abortive close: the client sees a connection reset
    ScriptedServer& then(std::function<void()> action);  // run any code at this point
    // Holds the script until the condition holds, looked at every few milliseconds: a
    // reply that comes after a time on the test clock, say.
    ScriptedServer& waitFor(std::function<bool()> condition);

    // ---- data connection
    // Opens a new data listener on 127.0.0.1:0 and replies with the template
    // (see kPasvTemplate); an empty template opens the listener without replying.
    ScriptedServer& pasv(const QString& replyTemplate = kPasvTemplate);
    ScriptedServer& acceptData();      // wait for and accept the data connection
    ScriptedServer& connectData();     // connect out to the last PORT address
    ScriptedServer& awaitDataClose();  // wait until the client has closed the data connection
    ScriptedServer& sendData(const QByteArray& bytes);
    ScriptedServer& closeData();  // graceful close, waits until it is closed
    ScriptedServer& resetData();  // abortive close of the data connection
    // Stop reading the data connection (also one accepted later). The kernel's buffers
    // still take a few MiB on loopback before the sender is held up.
    ScriptedServer& stallData();
    ScriptedServer& resumeData();         // read it again
    ScriptedServer& closeDataListener();  // later connects to the data port are refused

    // ---- SMTP
    ScriptedServer& receiveMessage();  // after "354": read up to the line "."

    // ---- settings
    void setUnexpectedReply(const QString& line) { unexpectedReply_ = line; }
    // Splits every write of the control connection (replies, greetings, raw bytes) into
    // pieces of `chunkBytes` with a pause between; 0 writes whole. Run a whole script
    // with (1, 0) to check that a client copes with any split.
    void setReplyChunking(int chunkBytes, int delayMs = kChunkDelayMs) {
        chunkBytes_ = chunkBytes;
        chunkDelayMs_ = delayMs;
    }
    // The n-th command line (from 1) is recorded, then the connection is closed instead of
    // answering it, and the script stops there (dropped() turns true). Run a script once
    // for every n to check that a client fails cleanly at every step. 0: never.
    void setCloseOnCommand(int n) { closeOnCommand_ = n; }

    // ---- what happened
    bool finished() const;  // the script has run out (or reached stall())
    QStringList received() const { return received_; }
    QByteArray receivedBytes() const { return receivedBytes_; }
    QStringList unexpected() const { return unexpected_; }
    QStringList problems() const { return problems_; }  // mismatches and failures, described
    int connectionCount() const { return connectionCount_; }
    bool clientClosed() const { return clientClosed_; }  // current control connection
    bool dropped() const { return dropped_; }            // setCloseOnCommand() struck

    quint16 dataPort() const;
    bool dataAccepted() const { return !dataConns_.empty(); }
    bool dataClosedByClient() const;            // the current data connection
    QByteArray dataReceived() const;            // bytes of the current data connection
    QList<QByteArray> dataReceivedAll() const;  // of every data connection, in order
    int dataConnectionCount() const { return static_cast<int>(dataConns_.size()); }
    QHostAddress portAddress() const { return portAddress_; }  // from the last PORT line
    quint16 portPort() const { return portPort_; }

    QList<QByteArray> messages() const { return messages_; }

    // Where the script stands and what it saw; for failure messages.
    std::string report() const;

  private:
    enum class Kind {
        Accept,
        Send,
        Expect,
        Pause,
        Stall,
        Close,
        Reset,
        AwaitClientClose,
        Then,
        WaitFor,
        Pasv,
        AcceptData,
        ConnectData,
        AwaitDataClose,
        SendData,
        CloseData,
        ResetData,
        StallData,
        ResumeData,
        CloseDataListener,
        ReceiveMessage,
    };
    enum class Match { Exact, Prefix, Regex };
    struct Step {
        explicit Step(Kind k) : kind(k) {}
        Kind kind;
        QByteArray bytes;
        QString text;
        Match match = Match::Exact;
        QRegularExpression regex;
        int ms = 0;
        std::function<void()> action;
        std::function<bool()> condition;
        bool started = false;
        qsizetype offset = 0;  // bytes already written of a split send
    };
    struct DataConn {
        QTcpSocket* socket = nullptr;
        QByteArray in;
        bool clientClosed = false;
        bool closing = false;  // we closed it
    };

    ScriptedServer& add(Step step);
    void scheduleAdvance();
    void advance();
    bool runStep(Step& step);  // true when the step is done
    bool takeLine(QByteArray& line);
    bool takeCommand(QByteArray& line);
    void record(const QByteArray& line);
    void recordUnexpected(const QByteArray& line, const QString& awaiting);
    void drainAfterEnd();
    void writeControl(const QByteArray& bytes);
    void onControlReadable();
    void onDataReadable();
    bool matches(const Step& step, const QByteArray& line) const;
    bool parsePort(const QByteArray& line);
    QString describe(const Step& step) const;
    void attachData(QTcpSocket* socket);
    DataConn* currentData();
    const DataConn* currentData() const;

    QHostAddress listenAddress_{QHostAddress::LocalHost};
    DescriptorServer control_;
    QTcpSocket* ctl_ = nullptr;
    QByteArray ctlIn_;
    bool clientClosed_ = false;
    bool closingControl_ = false;
    int connectionCount_ = 0;

    DescriptorServer* dataListener_ = nullptr;
    std::vector<DataConn> dataConns_;
    bool dataStalled_ = false;

    std::vector<Step> steps_;
    size_t next_ = 0;
    bool advancing_ = false;
    bool again_ = false;
    bool advanceQueued_ = false;
    QTimer pauseTimer_;
    bool pauseDone_ = false;

    QString unexpectedReply_ = QString::fromLatin1(kUnexpectedReply);
    int chunkBytes_ = 0;
    int chunkDelayMs_ = kChunkDelayMs;
    int closeOnCommand_ = 0;
    int commandCount_ = 0;
    bool dropped_ = false;
    QStringList received_;
    QByteArray receivedBytes_;
    QStringList unexpected_;
    QStringList problems_;
    QList<QByteArray> messages_;
    QByteArray messageIn_;
    QHostAddress portAddress_;
    quint16 portPort_ = 0;
};

}  // namespace testsupport

// GoogleTest prints Qt strings readably in failure messages (control bytes escaped).
void PrintTo(const QString& s, std::ostream* os);
void PrintTo(const QByteArray& b, std::ostream* os);
