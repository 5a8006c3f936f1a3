#pragma once
// A local file with a read/write buffer, 64-bit size and position, and share modes.
// Share modes are enforced with flock(2), never blocking: deny-write and exclusive
// take an exclusive lock, the others a shared one, so a file another process holds
// exclusively cannot be opened.

#include <QString>
#include <cstdint>
#include <stdexcept>

namespace platform {

// Open modes and share flags (the flag words of the file-open call).
constexpr unsigned fmCreate = 0xFFFF;
constexpr unsigned fmOpenRead = 0x0000;
constexpr unsigned fmOpenWrite = 0x0001;
constexpr unsigned fmOpenReadWrite = 0x0002;
constexpr unsigned fmShareCompat = 0x0000;
constexpr unsigned fmShareExclusive = 0x0010;
constexpr unsigned fmShareDenyWrite = 0x0020;
constexpr unsigned fmShareDenyRead = 0x0030;
constexpr unsigned fmShareDenyNone = 0x0040;

constexpr int kDefaultFileBufferSize = 65536;

// Raised when a file cannot be opened or created; the message names the file and the
// system's reason.
class EFOpenError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class TBufferedFileStream {
  public:
    // mode: fmCreate, or fmOpenRead / fmOpenWrite / fmOpenReadWrite or'ed with a share
    // flag. fmCreate creates (or truncates) the file and holds it exclusively.
    TBufferedFileStream(const QString& fileName, unsigned mode,
                        int bufferSize = kDefaultFileBufferSize);
    ~TBufferedFileStream();  // flushes and closes
    TBufferedFileStream(const TBufferedFileStream&) = delete;
    TBufferedFileStream& operator=(const TBufferedFileStream&) = delete;

    std::int64_t Size();
    // The size the file had when it was opened, before the lock was taken (and, for
    // fmCreate, before it was truncated): what an upload announces, without another
    // fstat per file. Size() tells what it is now.
    std::int64_t OpenedSize() const { return FOpenedSize; }
    std::int64_t Position() const;

    // Seek from the beginning to a 32-bit offset; returns the new position, or -1.
    std::int64_t Seek(std::int32_t offset);
    // Seek from the beginning to a 64-bit offset; returns the new position, or -1.
    std::int64_t Seek64(std::int64_t offset);

    // Read up to n bytes; returns the count read, 0 at the end, -1 on error.
    int Read(void* buffer, int n);
    // Write all n bytes; returns n, or -1 on error.
    int Write(const void* buffer, int n);
    // Write out what the buffer holds; false when the system refused it. The
    // destructor flushes too, but cannot report a failure.
    bool Flush();

    const QString& FileName() const { return FFileName; }

  private:
    bool flushWrite();
    void dropReadBuffer();  // forget read-ahead, keeping the position

    QString FFileName;
    int FFd = -1;
    char* FBuffer = nullptr;
    int FBufferSize = 0;
    int FBufLen = 0;            // valid bytes in FBuffer
    int FBufPos = 0;            // read cursor within FBuffer
    bool FDirty = false;        // FBuffer holds unwritten bytes
    std::int64_t FFilePos = 0;  // file offset of FBuffer[0]
    std::int64_t FOpenedSize = 0;
};

}  // namespace platform
