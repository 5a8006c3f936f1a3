#pragma once
// File contents for the transfer tests: bytes that a careless transfer (a lost block, a
// converted line end, a stray byte) would change.

#include <QByteArray>
#include <QRandomGenerator>

namespace testsupport {

// n bytes of every value, the same for the same seed.
inline QByteArray randomBytes(int n, quint32 seed = 7) {
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    for (int i = 0; i < n; ++i) b[i] = static_cast<char>(gen.bounded(256));
    return b;
}

// Bytes that differ from one offset to the next, so a misplaced block shows.
inline QByteArray patternBytes(int size) {
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i) b[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return b;
}

}  // namespace testsupport
