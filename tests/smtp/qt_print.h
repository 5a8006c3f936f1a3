#pragma once
// Readable Qt strings in failure messages: the printers live with the scripted server.
#include <QList>
#include <ostream>

#include "support/scripted_server.h"

inline void PrintTo(const QList<QByteArray>& list, std::ostream* os) {
    *os << "{";
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i) *os << ", ";
        PrintTo(list[i], os);
    }
    *os << "}";
}

// Qt strings in the messages streamed after a failed check.
inline std::ostream& operator<<(std::ostream& os, const QString& s) {
    return os << s.toStdString();
}
inline std::ostream& operator<<(std::ostream& os, const QByteArray& b) {
    return os << b.toStdString();
}
