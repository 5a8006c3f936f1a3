#pragma once
// How many FTP sessions a run uploads with. The configuration file is a fixed record of
// 719 bytes that older versions read too, with no room for another field, so the number
// comes from the environment: QUILLON_SESSIONS=N, from 1 to kMaxSessions. One session is
// the default; a value that is not such a number is named once and ignored.

#include <QByteArray>
#include <QString>

namespace job {

constexpr int kMaxSessions = 8;
inline constexpr const char* kSessionsVariable = "QUILLON_SESSIONS";

struct SessionCount {
    int count = 1;
    QString problem;  // the line that names an ignored value; empty when none
};

// The count a value of the variable asks for; unset (null) or empty means one session.
SessionCount sessionCountFrom(const QByteArray& value);

// The count of this process's environment; an ignored value is named on standard error
// the first time only.
int requestedSessionCount();

}  // namespace job
