/*
 * Plays one side of a TCP conversation, such as an FTP or SMTP server's, from a list of steps that
 * a test writes in advance. The builder calls append to steps_. advance(), run from the Qt event
 * loop, executes them in order through runStep() until one cannot complete; a new connection,
 * incoming bytes, a disconnect or the timer then calls advance() again and that step is retried.
 * Control bytes collect in ctlIn_ and are cut into lines, while data connections are kept in
 * dataConns_, where the last one is current. Departures from the script are collected in
 * problems_, which report() prints with the current position. Nothing moves unless the test keeps
 * the event loop running.
 */
#include "support/scripted_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QTcpSocket>
#include <sstream>

namespace testsupport {

namespace {

// Only this pair ends a line: a bare LF from the client stays inside the line that takeLine()
// returns.
const QByteArray kCrLf("\r\n");
// Not anchored here; expectMatch() and parsePort() add the anchors. Three digits admit values up
// to 999, so parsePort() checks the range itself.
const QRegularExpression kPortLine(
    QStringLiteral("PORT (\\d{1,3}),(\\d{1,3}),(\\d{1,3}),(\\d{1,3}),(\\d{1,3}),(\\d{1,3})"));

// The last line gets its CR LF too, and an empty list gives no bytes.
QByteArray withCrLf(const QStringList& lines) {
    QByteArray out;
    for (const QString& l : lines) out += l.toUtf8() + kCrLf;
    return out;
}

// SO_LINGER with a zero timeout makes the close send a reset instead of a FIN.
void closeWithReset(QTcpSocket* s) {
    // The option has to be set while the descriptor is still open, so it comes before abort().
    // Without a descriptor there is nothing to set and abort() runs alone.
    const qintptr fd = s->socketDescriptor();
    if (fd >= 0) {
        linger lg{1, 0};
        ::setsockopt(static_cast<int>(fd), SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    }
    s->abort();
}

// Makes bytes readable on one line of a message: CR, LF, tab, quote and backslash get
// two-character escapes, other control bytes a hex form, so byte 1 becomes \x01. Bytes from 0x80
// up pass through, which keeps UTF-8 text legible.
std::string escaped(const QByteArray& b) {
    std::string out;
    for (char c : b) {
        switch (c) {
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would count as
                // below 0x20 without the cast.
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                    char buf[8];
                    snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(c));
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    return out;
}

}  // namespace

// ---- DescriptorServer

DescriptorServer::~DescriptorServer() {
    // Connections still queued at this point end here, so their clients see them close.
    for (qintptr d : descriptors_) ::close(static_cast<int>(d));
}

// Keeps the bare descriptor instead of letting QTcpServer build a socket, so nothing is read from
// the connection until a step takes it. The client's connect succeeds meanwhile, and what it sends
// waits in the kernel.
void DescriptorServer::incomingConnection(qintptr descriptor) {
    // Stored before the signal, because advance() runs directly from it and looks for a descriptor
    // at once.
    descriptors_.append(descriptor);
    emit descriptorArrived();
}

// ---- construction

ScriptedServer::ScriptedServer(QObject* parent) : ScriptedServer(Family::IPv4, parent) {}

// Listens at once on a port the system chooses, so port() is usable as soon as the object exists.
// A failed listen is not thrown but noted in problems_.
ScriptedServer::ScriptedServer(Family family, QObject* parent)
    : QObject(parent),
      listenAddress_(family == Family::IPv6 ? QHostAddress::LocalHostIPv6
                                            : QHostAddress::LocalHost),
      control_(this) {
    // One timer serves pauses, chunked sends and condition polling; they can share it because only
    // the step at next_ is ever running.
    pauseTimer_.setSingleShot(true);
    connect(&pauseTimer_, &QTimer::timeout, this, [this] {
        pauseDone_ = true;
        advance();
    });
    connect(&control_, &DescriptorServer::descriptorArrived, this, [this] { advance(); });
    if (!control_.listen(listenAddress_, 0))
        problems_ << QStringLiteral("control listen failed: %1").arg(control_.errorString());
    // Every script begins with this step, so the first step a test adds waits until a client has
    // connected. It also counts in the step numbers of report().
    Step first{Kind::Accept};
    steps_.push_back(std::move(first));
}

ScriptedServer::~ScriptedServer() {
    pauseTimer_.stop();
    // Sockets are children; disconnect their signals first so that closing them does not
    // run the script while this object is half destroyed.
    for (QTcpSocket* s : findChildren<QTcpSocket*>()) {
        // This also cuts the lambdas connected with this object as their context, such as the
        // disconnected handlers that call advance().
        s->disconnect(this);
        s->abort();
    }
}

quint16 ScriptedServer::port() const {
    return control_.serverPort();
}

// ---- builders

ScriptedServer& ScriptedServer::add(Step step) {
    // Steps may be added after the script has run out: next_ then points at the new one and the
    // queued advance() goes on from there.
    steps_.push_back(std::move(step));
    scheduleAdvance();
    return *this;
}

ScriptedServer& ScriptedServer::greet(const QString& line) {
    return reply(line);
}
ScriptedServer& ScriptedServer::greet(const QStringList& lines) {
    return reply(lines);
}
ScriptedServer& ScriptedServer::reply(const QString& line) {
    return reply(QStringList{line});
}

// All lines form one Send step, so a multi-line reply leaves in a single write unless chunkBytes_
// is set. For example "230-Hi" and "230 Ok" become "230-Hi\r\n230 Ok\r\n".
ScriptedServer& ScriptedServer::reply(const QStringList& lines) {
    Step s{Kind::Send};
    s.bytes = withCrLf(lines);
    return add(std::move(s));
}

// Cuts the reply without regard to line ends: "220 Hi" is 8 bytes with its CR LF, and chunkBytes 3
// gives "220", " Hi" and "\r\n". This shows whether a client copes with replies that arrive in
// pieces.
ScriptedServer& ScriptedServer::replySplit(const QStringList& lines, int chunkBytes, int delayMs) {
    const QByteArray all = withCrLf(lines);
    QList<QByteArray> chunks;
    // At least 1, since a step of zero would keep the loop below from ever ending.
    const int n = qMax(1, chunkBytes);
    for (qsizetype i = 0; i < all.size(); i += n) chunks << all.mid(i, n);
    return sendChunks(chunks, delayMs);
}

ScriptedServer& ScriptedServer::sendChunks(const QList<QByteArray>& chunks, int delayMs) {
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        // Pauses stand between chunks, not before the first or after the last: three chunks become
        // five steps.
        if (i > 0) pause(delayMs);
        sendRaw(chunks[i]);
    }
    return *this;
}

// Adds no line ending, so a test can send half a line or malformed bytes.
ScriptedServer& ScriptedServer::sendRaw(const QByteArray& bytes) {
    Step s{Kind::Send};
    s.bytes = bytes;
    return add(std::move(s));
}

ScriptedServer& ScriptedServer::expect(const QString& line) {
    Step s{Kind::Expect};
    s.text = line;
    // The bytes are what matches() compares, without CR LF because takeLine() strips it; the text
    // is kept for describe().
    s.bytes = line.toUtf8();
    return add(std::move(s));
}

ScriptedServer& ScriptedServer::expectPrefix(const QString& prefix) {
    Step s{Kind::Expect};
    s.match = Match::Prefix;
    s.text = prefix;
    s.bytes = prefix.toUtf8();
    return add(std::move(s));
}

ScriptedServer& ScriptedServer::expectMatch(const QString& regex) {
    Step s{Kind::Expect};
    s.match = Match::Regex;
    s.text = regex;
    // The whole line has to match: "RETR" does not accept "RETR a.txt". An invalid pattern is
    // noted while the script is being built, and its step then matches no line.
    s.regex = QRegularExpression(QRegularExpression::anchoredPattern(regex));
    if (!s.regex.isValid()) problems_ << QStringLiteral("invalid regex: %1").arg(regex);
    return add(std::move(s));
}

ScriptedServer& ScriptedServer::expectPort() {
    // Takes the PORT form only. A script that awaits EPRT can use another expect call, because the
    // address is parsed from any line that an Expect step accepts.
    return expectMatch(kPortLine.pattern());
}

ScriptedServer& ScriptedServer::awaitClientClose() {
    return add(Step{Kind::AwaitClientClose});
}
ScriptedServer& ScriptedServer::nextConnection() {
    return add(Step{Kind::Accept});
}

ScriptedServer& ScriptedServer::pause(int ms) {
    Step s{Kind::Pause};
    s.ms = ms;
    return add(std::move(s));
}

ScriptedServer& ScriptedServer::stall() {
    // This step never completes, so steps added after it do not run.
    return add(Step{Kind::Stall});
}
ScriptedServer& ScriptedServer::close() {
    return add(Step{Kind::Close});
}
ScriptedServer& ScriptedServer::reset() {
    return add(Step{Kind::Reset});
}

ScriptedServer& ScriptedServer::then(std::function<void()> action) {
    Step s{Kind::Then};
    // The action runs inside advance(), and the next step waits until it returns.
    s.action = std::move(action);
    return add(std::move(s));
}

ScriptedServer& ScriptedServer::waitFor(std::function<bool()> condition) {
    Step s{Kind::WaitFor};
    s.condition = std::move(condition);
    return add(std::move(s));
}

ScriptedServer& ScriptedServer::pasv(const QString& replyTemplate) {
    // An empty template opens the listener without sending a reply; the port is then available
    // from dataPort().
    Step s{Kind::Pasv};
    s.text = replyTemplate;
    return add(std::move(s));
}

ScriptedServer& ScriptedServer::acceptData() {
    return add(Step{Kind::AcceptData});
}
ScriptedServer& ScriptedServer::connectData() {
    return add(Step{Kind::ConnectData});
}
ScriptedServer& ScriptedServer::awaitDataClose() {
    return add(Step{Kind::AwaitDataClose});
}

ScriptedServer& ScriptedServer::sendData(const QByteArray& bytes) {
    Step s{Kind::SendData};
    s.bytes = bytes;
    return add(std::move(s));
}

ScriptedServer& ScriptedServer::closeData() {
    return add(Step{Kind::CloseData});
}
ScriptedServer& ScriptedServer::resetData() {
    return add(Step{Kind::ResetData});
}
ScriptedServer& ScriptedServer::stallData() {
    return add(Step{Kind::StallData});
}
ScriptedServer& ScriptedServer::resumeData() {
    return add(Step{Kind::ResumeData});
}
ScriptedServer& ScriptedServer::closeDataListener() {
    return add(Step{Kind::CloseDataListener});
}
ScriptedServer& ScriptedServer::receiveMessage() {
    return add(Step{Kind::ReceiveMessage});
}

// ---- state

bool ScriptedServer::finished() const {
    // A stall counts as the end because it would wait forever; otherwise a test waiting for the
    // script to finish would hang on it.
    return next_ >= steps_.size() || steps_[next_].kind == Kind::Stall;
}

quint16 ScriptedServer::dataPort() const {
    return dataListener_ ? dataListener_->serverPort() : 0;
}

ScriptedServer::DataConn* ScriptedServer::currentData() {
    // Earlier connections stay in the list after they close, so their bytes remain available to
    // dataReceivedAll().
    return dataConns_.empty() ? nullptr : &dataConns_.back();
}

const ScriptedServer::DataConn* ScriptedServer::currentData() const {
    return dataConns_.empty() ? nullptr : &dataConns_.back();
}

bool ScriptedServer::dataClosedByClient() const {
    const DataConn* d = currentData();
    // Stays false when the script itself closed or reset the connection first.
    return d && d->clientClosed;
}

QByteArray ScriptedServer::dataReceived() const {
    const DataConn* d = currentData();
    return d ? d->in : QByteArray();
}

QList<QByteArray> ScriptedServer::dataReceivedAll() const {
    // One entry per data connection in the order they were attached, with an empty entry for one
    // that brought no bytes.
    QList<QByteArray> out;
    for (const DataConn& d : dataConns_) out << d.in;
    return out;
}

// ---- running the script

// Steps are run from the event loop, never inside the builder call, so a test can write
// its whole script before anything happens.
void ScriptedServer::scheduleAdvance() {
    // A chain of builder calls queues a single run: the first sets the flag and the rest return
    // here.
    if (advanceQueued_) return;
    advanceQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the run, so that a builder call made by an action during it can queue
            // another.
            advanceQueued_ = false;
            advance();
        },
        Qt::QueuedConnection);
}

void ScriptedServer::advance() {
    // Socket calls inside a step can emit signals that lead back here; the outer call
    // then simply goes round once more.
    if (advancing_) {
        again_ = true;
        return;
    }
    advancing_ = true;
    do {
        again_ = false;
        // A step that returns false keeps its place and is called again from its beginning on the
        // next event. That is why steps with a one-time part, such as starting a timer, guard it
        // with step.started.
        while (next_ < steps_.size()) {
            if (!runStep(steps_[next_])) break;
            ++next_;
        }
        // Lines that arrive after the last step have no Expect to take them, so they are collected
        // here.
        if (finished()) drainAfterEnd();
    } while (again_);
    advancing_ = false;
}

// Takes one complete line and leaves the rest: "USER bob\r\nPA" yields "USER bob" and keeps "PA"
// until more bytes come. Without a full line neither the buffer nor the argument changes.
bool ScriptedServer::takeLine(QByteArray& line) {
    const qsizetype end = ctlIn_.indexOf(kCrLf);
    if (end < 0) return false;
    line = ctlIn_.left(end);
    ctlIn_.remove(0, end + kCrLf.size());
    return true;
}

// A command line for the script; the one chosen by setCloseOnCommand() is recorded and
// answered by closing the connection instead.
bool ScriptedServer::takeCommand(QByteArray& line) {
    if (dropped_ || !takeLine(line)) return false;
    ++commandCount_;
    // With closeOnCommand_ at 3, two lines pass and the third ends the connection. The Accept step
    // does not restart the count, and message lines read by ReceiveMessage are not part of it.
    if (commandCount_ != closeOnCommand_) return true;
    record(line);
    dropped_ = true;
    ctlIn_.clear();
    if (ctl_) {
        // Set before the disconnect, whose signal may come from inside the call; otherwise the
        // handler would take this for the client's close.
        closingControl_ = true;
        ctl_->disconnectFromHost();
    }
    return false;
}

void ScriptedServer::record(const QByteArray& line) {
    // Bytes that are not valid UTF-8 are replaced in this text; receivedBytes_ keeps them as they
    // came.
    received_ << QString::fromUtf8(line);
}

void ScriptedServer::recordUnexpected(const QByteArray& line, const QString& awaiting) {
    record(line);
    unexpected_ << QString::fromUtf8(line);
    problems_
        << QStringLiteral("unexpected \"%1\" while %2").arg(QString::fromUtf8(line), awaiting);
    // Answering lets a client that waits for a reply go on, so the test can end on the mismatch
    // and not on a timeout. This reply is not split by chunkBytes_.
    if (!unexpectedReply_.isEmpty()) writeControl(unexpectedReply_.toUtf8() + kCrLf);
}

// Lines that arrive when the script has run out: recorded, and unexpected unless the
// script ended in a stall.
void ScriptedServer::drainAfterEnd() {
    if (!ctl_) return;
    // advance() calls this only when finished() is true, so a step that is still left can only be
    // a stall.
    const bool stalled = next_ < steps_.size();
    QByteArray line;
    while (takeCommand(line)) {
        if (stalled)
            record(line);
        else
            recordUnexpected(line, QStringLiteral("the script had ended"));
    }
}

bool ScriptedServer::matches(const Step& step, const QByteArray& line) const {
    // Exact and prefix compare raw bytes and are case-sensitive; the regex sees the line decoded
    // from UTF-8.
    switch (step.match) {
        case Match::Exact:
            return line == step.bytes;
        case Match::Prefix:
            return line.startsWith(step.bytes);
        case Match::Regex:
            return step.regex.match(QString::fromUtf8(line)).hasMatch();
    }
    return false;
}

// Remembers where the client listens for data, for ConnectData. The Expect step calls it for each
// line it accepts and ignores the result, so an ordinary command simply leaves the last address in
// place.
bool ScriptedServer::parsePort(const QByteArray& line) {
    // EPRT <d><proto><d><address><d><port><d> (RFC 2428)
    static const QRegularExpression kEprtLine(
        QStringLiteral("^EPRT (.)([12])\\1([^ ]+)\\1([0-9]{1,5})\\1$"));
    // For "EPRT |2|::1|5282|" the groups are the delimiter "|", protocol 2, address "::1" and port
    // 5282. The back-references require the same delimiter throughout.
    const QRegularExpressionMatch e = kEprtLine.match(QString::fromUtf8(line));
    if (e.hasMatch()) {
        portAddress_ = QHostAddress(e.captured(3));
        portPort_ = static_cast<quint16>(e.captured(4).toUInt());
        return !portAddress_.isNull();
    }
    const QRegularExpressionMatch m =
        QRegularExpression(QRegularExpression::anchoredPattern(kPortLine.pattern()))
            .match(QString::fromUtf8(line));
    if (!m.hasMatch()) return false;
    int v[6];
    for (int i = 0; i < 6; ++i) {
        v[i] = m.captured(i + 1).toInt();
        // Returns before anything is stored, so a number such as 256 leaves the previous address
        // and port untouched.
        if (v[i] > 255) return false;
    }
    portAddress_ =
        QHostAddress(QStringLiteral("%1.%2.%3.%4").arg(v[0]).arg(v[1]).arg(v[2]).arg(v[3]));
    // The port comes as high and low byte: "PORT 127,0,0,1,20,162" gives 20 * 256 + 162 = 5282.
    portPort_ = static_cast<quint16>(v[4] * 256 + v[5]);
    return true;
}

void ScriptedServer::writeControl(const QByteArray& bytes) {
    // Sending to a client that has gone is noted as a problem and the script carries on, so
    // report() can show the cause.
    if (!ctl_ || ctl_->state() != QAbstractSocket::ConnectedState) {
        problems_ << QStringLiteral("cannot send \"%1\": no open control connection")
                         .arg(QString::fromStdString(escaped(bytes)));
        return;
    }
    ctl_->write(bytes);
    // Hands the bytes to the system now instead of on a later pass of the event loop, which keeps
    // separate sends apart and gets them out before a following reset.
    ctl_->flush();
}

void ScriptedServer::onControlReadable() {
    // The handler serves every control connection, past ones included, and sender() tells which
    // one has data. It therefore works only when called through the signal.
    auto* s = qobject_cast<QTcpSocket*>(sender());
    if (!s) return;
    const QByteArray bytes = s->readAll();
    receivedBytes_ += bytes;
    // Bytes from a connection the script has left are kept in receivedBytes_ but never reach the
    // current dialogue.
    if (s == ctl_) {
        ctlIn_ += bytes;
        advance();
    }
}

void ScriptedServer::attachData(QTcpSocket* socket) {
    // As a child of the server the socket is found and aborted by the destructor. This matters for
    // sockets that were created elsewhere.
    socket->setParent(this);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    DataConn d;
    d.socket = socket;
    dataConns_.push_back(d);
    if (dataStalled_) {
        // A stall set earlier also holds for new connections: with room for one byte the socket
        // stops draining the kernel, and the client is held back once the buffers between them are
        // full.
        socket->setReadBufferSize(1);
    }
    connect(socket, &QTcpSocket::readyRead, this, &ScriptedServer::onDataReadable);
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        for (DataConn& c : dataConns_) {
            if (c.socket != socket) continue;
            // Collects bytes that came just before the end, so the record is complete when a
            // waiting step sees the close. During a stall they are left unread.
            if (!dataStalled_) c.in += socket->readAll();
            // The closing flag is set when the script ends the connection, which keeps its own
            // close from counting as the client's.
            if (!c.closing) c.clientClosed = true;
        }
        advance();
    });
}

void ScriptedServer::onDataReadable() {
    auto* s = qobject_cast<QTcpSocket*>(sender());
    if (!s || dataStalled_) return;
    for (DataConn& c : dataConns_)
        if (c.socket == s) c.in += s->readAll();
    advance();
}

// Runs one step; returns true when it is complete and the next may run.
bool ScriptedServer::runStep(Step& step) {
    switch (step.kind) {
        case Kind::Accept: {
            if (!control_.hasDescriptor()) return false;
            // Lines still unread on the previous connection are recorded before it is left.
            if (ctl_) {
                QByteArray line;
                while (takeLine(line))
                    recordUnexpected(line, QStringLiteral("moving to the next connection"));
                // Drops an unfinished line, which would otherwise be joined to the first command
                // of the new connection.
                ctlIn_.clear();
            }
            auto* s = new QTcpSocket(this);
            if (!s->setSocketDescriptor(control_.takeDescriptor())) {
                problems_ << QStringLiteral("control accept failed: %1").arg(s->errorString());
                delete s;
                return false;
            }
            s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            ctl_ = s;
            // Each connection starts afresh, so AwaitClientClose concerns the current client and
            // not the one before.
            clientClosed_ = false;
            closingControl_ = false;
            ++connectionCount_;
            connect(s, &QTcpSocket::readyRead, this, &ScriptedServer::onControlReadable);
            connect(s, &QTcpSocket::disconnected, this, [this, s] {
                // A former connection may end at any later time; it must not mark the new one as
                // closed.
                if (s == ctl_) {
                    if (!closingControl_) clientClosed_ = true;
                    advance();
                }
            });
            return true;
        }
        case Kind::Send: {
            if (chunkBytes_ <= 0) {
                writeControl(step.bytes);
                return true;
            }
            // Every write split into pieces with a pause between them.
            if (!step.started) {
                step.started = true;
                // With 8 bytes and chunkBytes_ 3 the writes start at offsets 0, 3 and 6, with a
                // pause after the first two. The step completes on the last write, without a pause
                // behind it.
                step.offset = 0;
            } else if (!pauseDone_) {
                // Other events also lead here before the timer has fired, and they must not send
                // the next piece early.
                return false;
            }
            writeControl(step.bytes.mid(step.offset, chunkBytes_));
            step.offset += chunkBytes_;
            if (step.offset >= step.bytes.size()) return true;
            pauseDone_ = false;
            pauseTimer_.start(chunkDelayMs_);
            return false;
        }
        case Kind::Expect: {
            QByteArray line;
            while (takeCommand(line)) {
                if (matches(step, line)) {
                    record(line);
                    // Must come before the step completes, since the next one may be the
                    // ConnectData that uses the address.
                    parsePort(line);
                    return true;
                }
                recordUnexpected(line, QStringLiteral("awaiting %1").arg(describe(step)));
            }
            return false;
        }
        case Kind::Pause:
            if (!step.started) {
                step.started = true;
                // The flag may still be set from an earlier use of the timer, which would end this
                // pause at the first unrelated event.
                pauseDone_ = false;
                pauseTimer_.start(step.ms);
                return false;
            }
            return pauseDone_;
        case Kind::Stall:
            return false;
        case Kind::WaitFor:
            if (step.condition()) return true;
            // The condition is tested on each event and otherwise at this interval. There is no
            // limit of its own: a condition that never holds keeps the script here.
            pauseTimer_.start(kWaitForPollMs);
            return false;
        case Kind::Close:
            if (ctl_) {
                closingControl_ = true;
                // Bytes already written are still sent before the connection ends, and the script
                // goes on without waiting for that.
                ctl_->disconnectFromHost();
            }
            return true;
        case Kind::Reset:
            if (ctl_) {
                closingControl_ = true;
                closeWithReset(ctl_);
            }
            return true;
        case Kind::AwaitClientClose:
            // Completes at once if the client left before this step was reached.
            return clientClosed_;
        case Kind::Then:
            if (step.action) step.action();
            return true;
        case Kind::Pasv: {
            // Deleted later and not here, because this step may be running inside a signal of that
            // same listener.
            if (dataListener_) dataListener_->deleteLater();
            dataListener_ = new DescriptorServer(this);
            connect(dataListener_, &DescriptorServer::descriptorArrived, this,
                    [this] { advance(); });
            // Listening starts before the reply is sent, so the client can connect as soon as it
            // reads the port.
            if (!dataListener_->listen(listenAddress_, 0)) {
                problems_
                    << QStringLiteral("data listen failed: %1").arg(dataListener_->errorString());
                return false;
            }
            if (!step.text.isEmpty()) {
                const quint16 p = dataListener_->serverPort();
                QString text = step.text;
                // The template's %1 becomes the two port bytes and %2 the plain port number: for
                // port 5282 they are "20,162" and "5282". This serves both 227 and 229 replies.
                text.replace(QStringLiteral("%1"),
                             QStringLiteral("%1,%2").arg(p >> 8).arg(p & 0xff));
                text.replace(QStringLiteral("%2"), QString::number(p));
                writeControl(text.toUtf8() + kCrLf);
            }
            return true;
        }
        case Kind::AcceptData: {
            if (!dataListener_) {
                // Noted once, although the step is tried again on each event.
                if (!step.started) problems_ << QStringLiteral("acceptData without pasv()");
                step.started = true;
                return false;
            }
            if (!dataListener_->hasDescriptor()) return false;
            auto* s = new QTcpSocket(this);
            if (!s->setSocketDescriptor(dataListener_->takeDescriptor())) {
                problems_ << QStringLiteral("data accept failed: %1").arg(s->errorString());
                delete s;
                return false;
            }
            attachData(s);
            return true;
        }
        case Kind::ConnectData: {
            // The first call begins the connection and later calls only test whether it is up. If
            // it fails, the problem is noted and the script stays at this step.
            if (!step.started) {
                step.started = true;
                if (portPort_ == 0) {
                    problems_ << QStringLiteral("connectData without a PORT line");
                    return false;
                }
                auto* s = new QTcpSocket(this);
                // Attached before connecting, so the check on a later call finds this socket as
                // the current one.
                attachData(s);
                connect(s, &QTcpSocket::connected, this, [this] { advance(); });
                connect(s, &QTcpSocket::errorOccurred, this, [this, s] {
                    // An error on a connection that is already up is not a failed connect and is
                    // left out.
                    if (s->state() != QAbstractSocket::ConnectedState)
                        problems_ << QStringLiteral("data connect to %1:%2 failed: %3")
                                         .arg(portAddress_.toString())
                                         .arg(portPort_)
                                         .arg(s->errorString());
                });
                s->connectToHost(portAddress_, portPort_);
                return false;
            }
            const DataConn* d = currentData();
            return d && d->socket->state() == QAbstractSocket::ConnectedState;
        }
        case Kind::AwaitDataClose: {
            const DataConn* d = currentData();
            return d && d->clientClosed;
        }
        case Kind::SendData: {
            DataConn* d = currentData();
            if (!d || d->socket->state() != QAbstractSocket::ConnectedState) {
                // Reported but treated as complete, so the rest of the script still runs.
                problems_ << QStringLiteral("sendData without an open data connection");
                return true;
            }
            d->socket->write(step.bytes);
            d->socket->flush();
            return true;
        }
        case Kind::CloseData: {
            DataConn* d = currentData();
            if (!d) {
                problems_ << QStringLiteral("closeData without a data connection");
                return true;
            }
            // The close is begun once, then the step waits for the socket to be fully
            // disconnected. A final reply placed after it therefore goes out when the data has
            // ended.
            if (!step.started) {
                step.started = true;
                if (d->socket->state() != QAbstractSocket::UnconnectedState) {
                    // If the client closed first, that fact stands and this close claims nothing.
                    d->closing = !d->clientClosed;
                    d->socket->disconnectFromHost();
                }
            }
            return d->socket->state() == QAbstractSocket::UnconnectedState;
        }
        case Kind::ResetData: {
            DataConn* d = currentData();
            if (d) {
                d->closing = !d->clientClosed;
                // Data not yet sent is thrown away, and the client sees an error instead of a
                // normal end of file.
                closeWithReset(d->socket);
            }
            return true;
        }
        case Kind::StallData:
            // Applies to the current connection and to those attached later, until ResumeData.
            dataStalled_ = true;
            if (DataConn* d = currentData()) {
                d->socket->setReadBufferSize(1);
            }
            return true;
        case Kind::ResumeData:
            dataStalled_ = false;
            if (DataConn* d = currentData()) {
                // Zero lifts the limit. What the socket already holds is taken on the next line,
                // and the rest arrives through onDataReadable(), which works again because the
                // flag was cleared first.
                d->socket->setReadBufferSize(0);
                d->in += d->socket->readAll();
            }
            return true;
        case Kind::CloseDataListener:
            if (dataListener_) {
                // New connections are refused from here on, while a data connection already
                // accepted continues. dataPort() returns 0 again.
                dataListener_->close();
                dataListener_->deleteLater();
                dataListener_ = nullptr;
            }
            return true;
        case Kind::ReceiveMessage: {
            QByteArray line;
            // Uses takeLine(), so message lines appear neither in received_ nor in the command
            // count. A partial message waits in messageIn_ between calls.
            while (takeLine(line)) {
                // A line holding just a dot ends the message and is not stored: "Hi\r\n.\r\n"
                // gives "Hi\r\n". Dots doubled by the client are kept as sent.
                if (line == ".") {
                    messages_ << messageIn_;
                    messageIn_.clear();
                    return true;
                }
                messageIn_ += line + kCrLf;
            }
            return false;
        }
    }
    return false;
}

// ---- reporting

QString ScriptedServer::describe(const Step& step) const {
    // Escaped so that a reply of several lines still fits on one line of the report.
    const QString bytes = QString::fromStdString(escaped(step.bytes));
    switch (step.kind) {
        case Kind::Accept:
            return QStringLiteral("accept a control connection");
        case Kind::Send:
            return QStringLiteral("send \"%1\"").arg(bytes);
        case Kind::Expect:
            switch (step.match) {
                case Match::Exact:
                    return QStringLiteral("expect \"%1\"").arg(step.text);
                case Match::Prefix:
                    return QStringLiteral("expect a line beginning \"%1\"").arg(step.text);
                case Match::Regex:
                    return QStringLiteral("expect a line matching /%1/").arg(step.text);
            }
            break;
        case Kind::Pause:
            return QStringLiteral("pause %1 ms").arg(step.ms);
        case Kind::Stall:
            return QStringLiteral("stall");
        case Kind::Close:
            return QStringLiteral("close");
        case Kind::Reset:
            return QStringLiteral("reset");
        case Kind::AwaitClientClose:
            return QStringLiteral("await the client's close");
        case Kind::Then:
            return QStringLiteral("run an action");
        case Kind::WaitFor:
            return QStringLiteral("wait for a condition");
        case Kind::Pasv:
            return QStringLiteral("open a data listener, reply \"%1\"").arg(step.text);
        case Kind::AcceptData:
            return QStringLiteral("accept the data connection");
        case Kind::ConnectData:
            return QStringLiteral("connect out for data");
        case Kind::AwaitDataClose:
            return QStringLiteral("await the client's data close");
        case Kind::SendData:
            return QStringLiteral("send %1 data bytes").arg(step.bytes.size());
        case Kind::CloseData:
            return QStringLiteral("close the data connection");
        case Kind::ResetData:
            return QStringLiteral("reset the data connection");
        case Kind::StallData:
            return QStringLiteral("stall data reading");
        case Kind::ResumeData:
            return QStringLiteral("resume data reading");
        case Kind::CloseDataListener:
            return QStringLiteral("close the data listener");
        case Kind::ReceiveMessage:
            return QStringLiteral("receive a message up to \".\"");
    }
    return QStringLiteral("?");
}

// Reads state without changing it, so a test can attach it to any failed assertion. Steps are
// numbered from 1 and the first is the built-in accept, which makes the test's own first step
// number 2.
std::string ScriptedServer::report() const {
    std::ostringstream os;
    if (next_ < steps_.size())
        os << "script at step " << next_ + 1 << " of " << steps_.size() << ": "
           << describe(steps_[next_]).toStdString() << "\n";
    else
        os << "script finished (" << steps_.size() << " steps)\n";
    os << "received:";
    for (const QString& l : received_) os << " \"" << escaped(l.toUtf8()) << '"';
    // Shows what no step has consumed, for instance a command whose CR LF never came.
    if (!ctlIn_.isEmpty()) os << "\nunread: \"" << escaped(ctlIn_) << '"';
    for (const QString& p : problems_) os << "\nproblem: " << p.toStdString();
    return os.str();
}

}  // namespace testsupport

// Stands in the global namespace, where QString is declared, because GoogleTest finds PrintTo by
// the namespace of its argument.
void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << testsupport::escaped(s.toUtf8()) << '"';
}

// The count is of the raw bytes, not of the escaped text: "a\r\n" is shown with 3 bytes.
void PrintTo(const QByteArray& b, std::ostream* os) {
    *os << '"' << testsupport::escaped(b) << "\" (" << b.size() << " bytes)";
}
