/*
 * Turns the environment's text into a session count that is always from 1 to kMaxSessions; a bad
 * value comes back as text for requestedSessionCount to print.
 */
#include "job/session_count.h"

#include <cstdio>

namespace job {

SessionCount sessionCountFrom(const QByteArray& value) {
    const QByteArray trimmed = value.trimmed();
    if (trimmed.isEmpty()) return {};
    bool ok = false;
    const int n = trimmed.toInt(&ok);
    // toInt clears ok for text such as "4x" or a number too large for an int; 8 passes, 0 and 9 do
    // not.
    if (ok && n >= 1 && n <= kMaxSessions) return {n, {}};
    return {1, QStringLiteral("%1=%2 is not a number of sessions from 1 to %3; the run uses 1.")
                   .arg(QLatin1String(kSessionsVariable), QString::fromLocal8Bit(value))
                   .arg(kMaxSessions)};
}

int requestedSessionCount() {
    static bool named = false;
    const SessionCount setting = sessionCountFrom(qgetenv(kSessionsVariable));
    if (!setting.problem.isEmpty() && !named) {
        named = true;
        std::fprintf(stderr, "%s\n", setting.problem.toLocal8Bit().constData());
        std::fflush(stderr);
    }
    return setting.count;
}

}  // namespace job
