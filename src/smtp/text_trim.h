#pragma once
// Trimming as the message composition needs it: every character up to and including the
// space counts as blank (control characters too), not only white space.

#include <QByteArray>
#include <QString>

namespace smtp {

inline bool isBlank(QChar c) {
    return c.unicode() <= ' ';
}
inline bool isBlank(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

template <typename Text>
Text trimBlank(const Text& s) {
    qsizetype b = 0, e = s.size();
    while (b < e && isBlank(s[b])) ++b;
    while (e > b && isBlank(s[e - 1])) --e;
    return s.mid(b, e - b);
}

template <typename Text>
Text trimLeftBlank(const Text& s) {
    qsizetype b = 0;
    while (b < s.size() && isBlank(s[b])) ++b;
    return s.mid(b);
}

}  // namespace smtp
