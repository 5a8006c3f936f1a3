#pragma once
// A loopback port nobody listens on, for the tests of a refused connection.

#include <QHostAddress>
#include <QTcpServer>

namespace testsupport {

// The port of a loopback socket that was bound and closed again.
inline quint16 closedPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

}  // namespace testsupport
