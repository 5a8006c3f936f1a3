// The scripted server driven by a plain QTcpSocket client, so its own behaviour is pinned
// independently of the project's socket class.
#include "support/scripted_server.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

#include "support/wait_until.h"

using testsupport::ScriptedServer;
using testsupport::waitUntil;

namespace {

// A minimal client: collects what arrives and counts the reads it took.
class Client {
  public:
    explicit Client(quint16 port) {
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [this] {
            const QByteArray b = socket.readAll();
            in += b;
            reads << b;
        });
        QObject::connect(&socket, &QTcpSocket::disconnected, &socket, [this] { closed = true; });
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    }
    void send(const QByteArray& line) {
        socket.write(line + "\r\n");
        socket.flush();
    }
    bool waitFor(const QByteArray& text, int ms = 5000) {
        return waitUntil([&] { return in.contains(text); }, ms);
    }
    bool waitClosed(int ms = 5000) {
        return waitUntil([&] { return closed; }, ms);
    }

    QTcpSocket socket;
    QByteArray in;
    QList<QByteArray> reads;
    bool closed = false;
};

// A data-side peer: connects to a port or listens for one connection, and collects bytes.
class DataPeer {
  public:
    void connectTo(quint16 port) {
        socket = std::make_unique<QTcpSocket>();
        hook();
        socket->connectToHost(QStringLiteral("127.0.0.1"), port);
    }
    quint16 listen() {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            socket.reset(server.nextPendingConnection());
            socket->setParent(nullptr);
            hook();
        });
        return server.serverPort();
    }
    bool connected() const { return socket && socket->state() == QAbstractSocket::ConnectedState; }

    QTcpServer server;
    std::unique_ptr<QTcpSocket> socket;
    QByteArray in;
    bool closed = false;

  private:
    void hook() {
        QObject::connect(socket.get(), &QTcpSocket::readyRead, socket.get(),
                         [this] { in += socket->readAll(); });
        QObject::connect(socket.get(), &QTcpSocket::disconnected, socket.get(),
                         [this] { closed = true; });
    }
};

}  // namespace

TEST(ScriptedServer, PlaysAConversationAndRecordsItsLines) {
    ScriptedServer srv;
    srv.greet("220 Ready");
    srv.expect("USER bob").reply("331 Need password");
    srv.expect("PASS secret").reply("230 Logged in");
    srv.expect("CWD pub").reply("250 OK").closeAfter();

    Client c(srv.port());
    ASSERT_TRUE(c.waitFor("220 Ready\r\n"));
    c.send("USER bob");
    ASSERT_TRUE(c.waitFor("331 Need password\r\n"));
    c.send("PASS secret");
    ASSERT_TRUE(c.waitFor("230 Logged in\r\n"));
    c.send("CWD pub");
    ASSERT_TRUE(c.waitClosed());

    EXPECT_EQ(c.in, "220 Ready\r\n331 Need password\r\n230 Logged in\r\n250 OK\r\n");
    EXPECT_TRUE(srv.finished()) << srv.report();
    EXPECT_EQ(srv.received(), (QStringList{"USER bob", "PASS secret", "CWD pub"}));
    EXPECT_TRUE(srv.unexpected().isEmpty());
    EXPECT_EQ(srv.receivedBytes(), "USER bob\r\nPASS secret\r\nCWD pub\r\n");
}
