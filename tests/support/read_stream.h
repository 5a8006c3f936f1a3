#pragma once
// Reads back what the code under test wrote to a stream of the test's own (a tmpfile()
// given as the echo of a log, say).

#include <cstdio>
#include <string>

namespace testsupport {

// Everything in the stream, from its start.
inline std::string readAll(std::FILE* f) {
    std::rewind(f);
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    return text;
}

}  // namespace testsupport
