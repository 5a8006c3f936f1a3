// MODE Z data: the whole local file as one zlib stream, and back.
#include "ftp/ftp_compression.h"

#include <gtest/gtest.h>

#include <QBuffer>

#include "platform/buffered_file_stream.h"
#include "support/file_bytes.h"
#include "upload_test_support.h"

namespace {

using ftptest::LocalFiles;
using ftptest::randomBytes;
using platform::TBufferedFileStream;
using testsupport::fileBytes;

// Takes an empty file, random bytes that hardly shrink and repetitive text through both functions,
// so the end of the stream is met with no data, with poorly packed data and with well packed data.
TEST(FtpCompression, DeflateThenInflateGivesTheFileBack) {
    LocalFiles files;
    QByteArray text;
    for (int i = 0; i < 30000; ++i) text += "record " + QByteArray::number(i % 97) + "\n";
    for (const QByteArray& content : {QByteArray(), randomBytes(200000), text}) {
        SCOPED_TRACE(content.size());
        const QString in = files.write("in", content);
        QBuffer z;
        z.open(QIODevice::ReadWrite);
        {
            TBufferedFileStream src(in, platform::fmOpenRead | platform::fmShareDenyNone);
            ftp::deflateStream(src, z);
        }
        // Guards the two reads of the header bytes below. Even empty content must give a complete
        // zlib stream, not an empty buffer.
        ASSERT_GE(z.size(), 2);
        EXPECT_EQ(static_cast<unsigned char>(z.data()[0]), 0x78);  // deflate, 32 KiB window
        // The two bytes read as one big-endian number must divide by 31: 0x78 0x9C, for example,
        // is 120 * 256 + 156 = 30876 = 31 * 996.
        EXPECT_EQ((static_cast<unsigned char>(z.data()[0]) * 256 +
                   static_cast<unsigned char>(z.data()[1])) %
                      31,
                  0);  // header check bits
        // Writing left the buffer's position at its end, so without this inflateStream would find
        // nothing to read.
        z.seek(0);
        const QString out = files.path("out");
        {
            TBufferedFileStream dst(out, platform::fmCreate);
            ftp::inflateStream(z, dst);
        }
        EXPECT_EQ(fileBytes(out), content);
    }
}

TEST(FtpCompression, CompressesFromTheCurrentPosition) {
    LocalFiles files;
    const QString in = files.write("in", "skip this|keep this");
    TBufferedFileStream src(in, platform::fmOpenRead | platform::fmShareDenyNone);
    // The ten bytes of "skip this|" are passed over, and deflateStream must not rewind to the
    // start.
    ASSERT_EQ(src.Seek(10), 10);
    QBuffer z;
    z.open(QIODevice::ReadWrite);
    ftp::deflateStream(src, z);
    z.seek(0);
    const QString out = files.path("out");
    {
        TBufferedFileStream dst(out, platform::fmCreate);
        ftp::inflateStream(z, dst);
    }
    EXPECT_EQ(fileBytes(out), "keep this");
}

TEST(FtpCompression, DamagedOrShortDataIsAnError) {
    LocalFiles files;
    const QString out = files.path("out");
    // The first sample fails in the header. The second has a valid header (0x78 * 256 + 1 = 30721
    // = 31 * 991) and then stops, so a stream cut short must throw instead of giving an empty
    // file.
    for (const QByteArray& bad : {QByteArray("not zlib at all"), QByteArray("\x78\x01", 2)}) {
        QBuffer z;
        z.setData(bad);
        z.open(QIODevice::ReadOnly);
        TBufferedFileStream dst(out, platform::fmCreate);
        EXPECT_THROW(ftp::inflateStream(z, dst), ftp::ECompressionError);
    }
}

}  // namespace
