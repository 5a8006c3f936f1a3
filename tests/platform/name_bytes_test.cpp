// File names as bytes: valid UTF-8 decodes as usual, every other byte survives the trip
// through the text and comes back as itself.
#include "platform/name_bytes.h"

#include <gtest/gtest.h>

#include <QList>

namespace {

QString standIn(unsigned char byte) {
    return QString(QChar(static_cast<char16_t>(0xDC00 + byte)));
}

struct NameCase {
    const char* what;
    QByteArray bytes;
    QString text;  // what decodeNameBytes gives
};

TEST(NameBytes, DecodesValidUtf8AsTextAndEveryOtherByteAsItsStandInAndBack) {
    const NameCase cases[] = {
        {"ascii", "plain.txt", "plain.txt"},
        {"utf-8",
         "Gr\xc3\xbc\xc3\x9f"
         "e \xe6\x97\xa5.txt",
         QString::fromUtf8("Grüße 日.txt")},
        {"four-byte utf-8", "\xf0\x9f\x98\x80", QString::fromUtf8("\xf0\x9f\x98\x80")},
        {"latin-1", "caf\xe9.bin", "caf" + standIn(0xe9) + ".bin"},
        {"stray continuation", "\x80", standIn(0x80)},
        {"overlong slash", "\xc0\xaf", standIn(0xc0) + standIn(0xaf)},
        {"encoded surrogate", "\xed\xa0\x80", standIn(0xed) + standIn(0xa0) + standIn(0x80)},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80",
         standIn(0xf4) + standIn(0x90) + standIn(0x80) + standIn(0x80)},
        {"cut off at the end", "a\xe2\x82", "a" + standIn(0xe2) + standIn(0x82)},
        {"lead byte then ascii", "\xe2z", standIn(0xe2) + "z"},
        {"0xff", "\xff", standIn(0xff)},
        // A byte order mark is a name's first character like any other, kept on the trip.
        {"leading byte order mark",
         "\xef\xbb\xbf"
         "a.txt",
         QChar(0xFEFF) + QStringLiteral("a.txt")},
        {"empty", "", ""},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.what);
        const QString text = platform::decodeNameBytes(c.bytes);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(platform::encodeNameBytes(text), c.bytes);
    }
}

// A character beyond the first plane whose low half is a stand-in's code unit
// (U+10080 is D800 DC80) is a character, not a byte.
TEST(NameBytes, ASurrogatePairIsNeverTakenForAStandIn) {
    const QByteArray bytes("\xf0\x90\x82\x80\xe9", 5);
    const QString text = platform::decodeNameBytes(bytes);
    // Two units for the pair and one for the stray E9. The encoder has to recognise the pair
    // first; judged alone, its second unit DC80 would come out as the byte 0x80.
    ASSERT_EQ(text.size(), 3);
    EXPECT_EQ(text.left(2), QString::fromUtf8("\xf0\x90\x82\x80"));
    EXPECT_EQ(platform::encodeNameBytes(text), bytes);
}

TEST(NameBytes, EveryByteAloneAndAfterAnyLeadByteComesBackAsItself) {
    for (int lead = 0x80; lead <= 0xff; ++lead)
        for (int b = 0; b <= 0xff; ++b) {
            const QByteArray bytes{static_cast<char>(lead), static_cast<char>(b)};
            ASSERT_EQ(platform::encodeNameBytes(platform::decodeNameBytes(bytes)), bytes)
                << lead << " " << b;
        }
}

TEST(NameBytes, ALoneSurrogateThatIsNoStandInGoesOutAsTheReplacementCharacter) {
    EXPECT_EQ(platform::encodeNameBytes(QString(QChar(char16_t(0xD800))) + "a"),
              QByteArray("\xef\xbf\xbd"
                         "a"));
    EXPECT_EQ(platform::encodeNameBytes(standIn(0x41)), QByteArray("\xef\xbf\xbd"))
        << "no ASCII byte has a stand-in";
}

TEST(NameBytes, OnlyTheStandInsOfBytesFrom0x80UpTellAByte) {
    EXPECT_FALSE(platform::escapedNameByte(u'a'));
    EXPECT_FALSE(platform::escapedNameByte(0xDC7F));
    // The accepted range runs from DC80 to DCFF, and the byte is the distance from DC00. Units
    // outside it give a result that tests as false.
    EXPECT_EQ(platform::escapedNameByte(0xDC80), 0x80);
    EXPECT_EQ(platform::escapedNameByte(0xDCFF), 0xFF);
    EXPECT_FALSE(platform::escapedNameByte(0xDD00));
}

}  // namespace
