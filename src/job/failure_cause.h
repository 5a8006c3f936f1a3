#pragma once
// Why the FTP phase could not get going. The lines that follow from such a failure
// ("FTP component not connected" for every request, the system's bare "No such file or
// directory") do not tell the reader what to mend, so the cause goes before them once:
// which server or directory, and what went wrong there.

#include <QString>

#include "job/host_port.h"

namespace job {

inline const QString kFtpConnectFailed = QStringLiteral("Could not connect to %1: %2");
inline const QString kFtpLoginRefused = QStringLiteral("Could not log in to %1 as %2: %3");
inline const QString kLocalDirectoryCause = QStringLiteral("Local directory %1: %2");

// "host:port" as a person reads it: a service name ("ftp") is shown as its well-known
// number, an IPv6 address in brackets.
QString serverLabel(const HostPort& server, const QString& service, int wellKnownPort);

// The reason in a failed connection's error message: the socket failure's text without
// the client's own code and error number ("500 Connection refused (Winsock error #10061)"
// gives "Connection refused"); any other message stays whole ("426 Timeout").
QString connectFailureReason(const QString& errorMessage);

// A server's text as a report may show it: every occurrence of the password (when there
// is one) written as "***", since a server may echo what it was sent.
QString withoutSecret(const QString& text, const QString& secret);

}  // namespace job
