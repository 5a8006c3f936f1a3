// MODE Z data: RFC 1950 (zlib format) and RFC 1951 (deflate), through zlib.
#include "ftp/ftp_compression.h"

#include <zlib.h>

#include <QIODevice>
#include <QString>
#include <array>

#include "platform/buffered_file_stream.h"

namespace ftp {

namespace {

// Copies a stream through zlib in fixed-size pieces, compressing a local file into a device or
// inflating a device into a local file. Both directions refill the input buffer, then drain zlib's
// output completely before reading again, so memory use does not grow with the size of the data.
// Failures leave as ECompressionError after the zlib state is freed; output already written stays
// where it is.
constexpr int kChunk = 65536;

[[noreturn]] void fail(const char* what, int code, const z_stream& zs) {
    // zlib leaves msg null for some errors, so the general text for the code stands in.
    throw ECompressionError(
        QStringLiteral("%1: %2")
            .arg(QString::fromLatin1(what), QString::fromLatin1(zs.msg ? zs.msg : zError(code)))
            .toStdString());
}

void writeAll(QIODevice& out, const char* data, qint64 n) {
    // deflate often holds its output back, so a count of zero is normal; a short write is a
    // failure.
    if (n > 0 && out.write(data, n) != n) throw ECompressionError("cannot store compressed data");
}

}  // namespace

void deflateStream(platform::TBufferedFileStream& in, QIODevice& out) {
    z_stream zs{};
    int rc = deflateInit2(&zs, kDeflateLevel, Z_DEFLATED, kDeflateWindowBits, kDeflateMemLevel,
                          Z_DEFAULT_STRATEGY);
    // A failed init leaves no zlib state to free, so this can throw outside the try block.
    if (rc != Z_OK) fail("deflateInit2", rc, zs);
    std::array<char, kChunk> input{};
    std::array<char, kChunk> output{};
    try {
        int flush = Z_NO_FLUSH;
        while (flush != Z_FINISH) {
            const int n = in.Read(input.data(), kChunk);
            if (n < 0) throw ECompressionError("cannot read the local file");
            // Only a read of 0 bytes finishes the stream, so an empty file still yields a valid
            // zlib stream.
            flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
            zs.next_in = reinterpret_cast<Bytef*>(input.data());
            zs.avail_in = static_cast<uInt>(n);
            do {
                zs.next_out = reinterpret_cast<Bytef*>(output.data());
                zs.avail_out = kChunk;
                rc = deflate(&zs, flush);
                // Z_BUF_ERROR passes: when the last output exactly filled the buffer, the extra
                // call finds nothing to do.
                if (rc == Z_STREAM_ERROR) fail("deflate", rc, zs);
                writeAll(out, output.data(), kChunk - zs.avail_out);
            } while (zs.avail_out == 0);
        }
    } catch (...) {
        deflateEnd(&zs);
        throw;
    }
    deflateEnd(&zs);
}

void inflateStream(QIODevice& in, platform::TBufferedFileStream& out) {
    z_stream zs{};
    int rc = inflateInit2(&zs, kDeflateWindowBits);
    if (rc != Z_OK) fail("inflateInit2", rc, zs);
    std::array<char, kChunk> input{};
    std::array<char, kChunk> output{};
    try {
        rc = Z_OK;
        while (rc != Z_STREAM_END) {
            const qint64 n = in.read(input.data(), kChunk);
            if (n < 0) throw ECompressionError("cannot read compressed data");
            // Input that runs out before Z_STREAM_END is a truncated stream, and so is an empty
            // one.
            if (n == 0) throw ECompressionError("compressed data ends early");
            zs.next_in = reinterpret_cast<Bytef*>(input.data());
            zs.avail_in = static_cast<uInt>(n);
            do {
                zs.next_out = reinterpret_cast<Bytef*>(output.data());
                zs.avail_out = kChunk;
                rc = inflate(&zs, Z_NO_FLUSH);
                if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR ||
                    rc == Z_STREAM_ERROR)
                    fail("inflate", rc, zs);
                // avail_out counts the unused space: 65000 left of 65536 means 536 bytes to write.
                const int got = kChunk - static_cast<int>(zs.avail_out);
                if (got > 0 && out.Write(output.data(), got) != got)
                    throw ECompressionError("cannot write the local file");
            } while (zs.avail_out == 0 && rc != Z_STREAM_END);
        }
    } catch (...) {
        inflateEnd(&zs);
        throw;
    }
    inflateEnd(&zs);
}

}  // namespace ftp
