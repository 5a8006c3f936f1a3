// The refused port of the connection tests: refused, and still refused while other
// tests start servers of their own.

#include "support/closed_port.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

TEST(ClosedPort, RefusesAConnectionAndIsGivenToNoServer) {
    const quint16 port = testsupport::closedPort();
    ASSERT_NE(port, 0);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_FALSE(socket.waitForConnected(5000));
    EXPECT_EQ(socket.error(), QAbstractSocket::ConnectionRefusedError)
        << socket.errorString().toStdString();

    // A server that asks for this very port is turned away, so it cannot answer for it.
    QTcpServer server;
    EXPECT_FALSE(server.listen(QHostAddress::LocalHost, port));
    EXPECT_NE(testsupport::closedPort(), port);
}

}  // namespace
