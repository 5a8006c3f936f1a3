#pragma once
// A host setting of a configuration may carry a port: "ftp.example.com:2121" or
// "127.0.0.1:2525" (and "[::1]:2121" or "[::1]" for an IPv6 address). The record has no port field,
// and servers on other than the well-known ports are common.

#include <QString>

namespace job {

struct HostPort {
    QString host;
    QString port;  // a service name ("ftp", "smtp") or a number, as the clients take it
};

// Splits "host:port" when the text after the last colon is a port number (1 to 65535)
// and the host before it is not empty; "[v6]:port" and "[v6]" give the address without
// its brackets. Anything else, including a bare IPv6 address, is all host, with
// defaultPort, so a setting without a port reaches the protocol's own.
HostPort splitHostPort(const QString& setting, const QString& defaultPort);

// TLS is asked for in the host setting itself, so it fits the record and the editor as
// they are: a scheme in front of the host.
enum class TlsChoice {
    None,      // plain text, as a bare host always was
    Explicit,  // plain connect, then STARTTLS (mail) or AUTH TLS (FTP) before anything else
    Implicit   // TLS from the first byte
};

struct ServerSetting {
    HostPort server;
    TlsChoice tls = TlsChoice::None;
};

// The mail server: "starttls://host[:port]" (port 587 unless given), "smtps://host[:port]"
// (465), or a bare "host[:port]" (plainDefaultPort). The scheme is read without regard
// to case.
ServerSetting mailServerSetting(const QString& setting, const QString& plainDefaultPort);

// The FTP server: "ftpes://host[:port]" (21), "ftps://host[:port]" (990), or a bare
// "host[:port]" (plainDefaultPort).
ServerSetting ftpServerSetting(const QString& setting, const QString& plainDefaultPort);

}  // namespace job
