#pragma once
// Reads back what the code under test wrote to a stream of the test's own (a tmpfile()
// given as the echo of a log, say).

#include <sys/stat.h>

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

// How many bytes the stream's file holds: what reached it, not what the stream still
// buffers.
inline long long bytesInFile(std::FILE* f) {
    struct stat st {};
    return ::fstat(::fileno(f), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

}  // namespace testsupport
