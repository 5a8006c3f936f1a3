#pragma once
// MODE Z (draft-preston-ftpext-deflate): the data of a transfer as one zlib stream
// (RFC 1950 around RFC 1951 deflate). Uploads are compressed whole before sending;
// downloads are collected and inflated into the local file when it is closed.

#include <stdexcept>

class QIODevice;

namespace platform {
class TBufferedFileStream;
}

namespace ftp {

// zlib settings of an upload: fastest level, most memory, a 32 KiB window, zlib format.
constexpr int kDeflateLevel = 1;
constexpr int kDeflateMemLevel = 9;
constexpr int kDeflateWindowBits = 15;

// Raised when compressing or inflating fails; the message says why.
class ECompressionError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Compresses `in` from its current position to its end, appending to `out`.
void deflateStream(platform::TBufferedFileStream& in, QIODevice& out);

// Inflates `in` from its current position to its end, writing to `out`.
void inflateStream(QIODevice& in, platform::TBufferedFileStream& out);

}  // namespace ftp
