/*
 * Checks the choice of a transfer encoding for a message body and the line layout of plain text.
 * ChooseBodyEncoding weighs the text against the settings: it keeps the encoding asked for if the
 * lines can carry the text, and otherwise turns to 8bit or quoted-printable. PlainTextLayout shows
 * the trimmed lines whose lengths matter for that choice.
 */
#include "smtp/body_encoding.h"

#include <gtest/gtest.h>

#include "qt_print.h"

namespace smtp {
namespace {

TEST(ChooseBodyEncoding, PlainTextGoesPlainOnlyWhenPlainLinesCanCarryIt) {
    const QByteArray ascii = "FTP Transfers failed.  Error Log follows.\r\n\r\n";
    const QByteArray latin1 = "File caf\xe9.txt not transferred successfully.\r\n";
    const BodySettings plain{};  // the batch's: 7bit asked, 8bit allowed, no wrapping
    // Each variant copies an earlier one and changes one field, so two rows with the same text and
    // different results point to that field. In eightBitRefused the transport still takes 8bit and
    // just the permission is missing.
    BodySettings eightBit = plain;
    eightBit.eightBitTransport = true;
    BodySettings eightBitRefused = eightBit;
    eightBitRefused.allow8bit = false;
    BodySettings wrapped = plain;
    wrapped.wrap = true;
    BodySettings base64 = plain;
    base64.asked = smtpEncBase64;
    BodySettings askedQp = plain;
    askedQp.asked = smtpEncQuotedPrintable;
    BodySettings asked8bit = plain;
    asked8bit.asked = smtpEnc8bit;
    // Far more than the 998 characters a line may have, but with blanks where wrapping can cut.
    // The run of 1200 letters below has none, so wrapping does not help it.
    const QByteArray words = QByteArray("word ").repeated(250) + "\r\n";  // 1250 characters

    const struct {
        const char* name;
        QByteArray text;
        BodySettings settings;
        TSmtpDefaultEncoding expected;
    } cases[] = {
        {"ascii stays as asked", ascii, plain, smtpEnc7bit},
        {"ascii with an 8-bit transport too", ascii, eightBit, smtpEnc7bit},
        {"8bit asked for ascii stays 8bit", ascii, asked8bit, smtpEnc8bit},
        {"latin-1 without 8BITMIME", latin1, plain, smtpEncQuotedPrintable},
        {"8bit asked without 8BITMIME", latin1, asked8bit, smtpEncQuotedPrintable},
        {"latin-1 with 8BITMIME", latin1, eightBit, smtpEnc8bit},
        {"latin-1 with 8BITMIME but 8bit not allowed", latin1, eightBitRefused,
         smtpEncQuotedPrintable},
        {"a control character never goes 8bit", "bell\x07\r\n", eightBit, smtpEncQuotedPrintable},
        {"998 characters fit", QByteArray(998, 'a') + "\r\n", plain, smtpEnc7bit},
        {"999 do not", QByteArray(999, 'a') + "\r\n", plain, smtpEncQuotedPrintable},
        {"nor with 8BITMIME", QByteArray(999, 'a') + "\r\n", eightBit, smtpEncQuotedPrintable},
        {"blanks trimmed off do not count", "   " + QByteArray(998, 'a') + "  \r\n", plain,
         smtpEnc7bit},
        {"long words wrapped fit", words, wrapped, smtpEnc7bit},
        {"long words unwrapped do not", words, plain, smtpEncQuotedPrintable},
        {"an unbroken run wrapped does not", QByteArray(1200, 'b') + "\r\n", wrapped,
         smtpEncQuotedPrintable},
        {"base64 stays", latin1, base64, smtpEncBase64},
        {"quoted-printable stays", ascii, askedQp, smtpEncQuotedPrintable},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChooseBodyEncoding(c.text, c.settings), c.expected) << c.name;
}

TEST(PlainTextLayout, TheLinesAReaderGetsTrimmedEachEndedByCrLf) {
    EXPECT_EQ(PlainTextLayout("  one \r\n\r\n\ttwo\t\r\n", false), "one\r\n\r\ntwo\r\n");
    // A last line without a line break gets one.
    EXPECT_EQ(PlainTextLayout("aaa bbb ccc", false), "aaa bbb ccc\r\n");
}

}  // namespace
}  // namespace smtp
