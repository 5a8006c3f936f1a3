/*
 * Checks the encodings that carry mail text: encoded words and folding in headers,
 * quoted-printable and Base64 in bodies, and the doubling of leading full stops. Several of the
 * functions share one pattern: they take the whole text and a position, return one piece and move
 * the position on, so that the caller loops until the end of the text. Short results are compared
 * byte by byte; long ones are checked by their line lengths and by decoding them back. The guard
 * counters end a loop whose position stops moving.
 */
#include "smtp/mime_encoding.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "qt_print.h"

namespace smtp {
namespace {

// Decodes quoted-printable chunks (soft breaks removed) to check round trips.
QByteArray decodeQuotedPrintable(const QByteArray& qp) {
    QByteArray out;
    for (int i = 0; i < qp.size(); ++i) {
        if (qp[i] != '=') {
            out += qp[i];
        } else if (i + 2 < qp.size()) {
            // Reads the two digits after the equals sign as one byte, and the next line steps over
            // them. An equals sign with fewer than two characters after it is dropped, so soft
            // breaks have to be removed by the caller.
            out += static_cast<char>(qp.mid(i + 1, 2).toInt(nullptr, 16));
            i += 2;
        }
    }
    return out;
}

TEST(RequiresEncoding, OnlyCharactersOutsidePrintableAsciiAndLineControlsNeedIt) {
    // Characters 32 to 126 pass, as do tab, CR and LF. The row with a zero byte gives its length,
    // because a plain literal would end at that byte.
    struct Case {
        QByteArray text;
        bool expected;
    } cases[] = {
        {"", false},
        {"Nightly upload 03/05/2024", false},
        {"tab\tCR\rLF\n ~", false},
        {"caf\xe9", true},              // above 126
        {QByteArray("a\0b", 3), true},  // control below 32
        {"bell\x07", true},
        {"del\x7f", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RequiresEncoding(c.text), c.expected) << c.text.toHex().constData();
}

TEST(TakeNextLine, CutsAtTheDelimiterAndMovesPastIt) {
    const QByteArray text = "first\r\nsecond\r\n\r\nlast";
    int pos = 0;
    EXPECT_EQ(TakeNextLine(text, pos, "\r\n", {}, {}, kNoLimit), "first");
    EXPECT_EQ(TakeNextLine(text, pos, "\r\n", {}, {}, kNoLimit), "second");
    EXPECT_EQ(TakeNextLine(text, pos, "\r\n", {}, {}, kNoLimit), "");
    EXPECT_EQ(TakeNextLine(text, pos, "\r\n", {}, {}, kNoLimit), "last");
    // After the last piece the position lies beyond the end, not on it, so a loop has to test for
    // less than the size, not for equality.
    EXPECT_GT(pos, text.size());
}

TEST(TakeNextLine, ComparesTheDelimiterWithoutCase) {
    const QByteArray text = "oneENDtwoendthree";
    int pos = 0;
    EXPECT_EQ(TakeNextLine(text, pos, "end", {}, {}, kNoLimit), "one");
    EXPECT_EQ(TakeNextLine(text, pos, "end", {}, {}, kNoLimit), "two");
    EXPECT_EQ(TakeNextLine(text, pos, "end", {}, {}, kNoLimit), "three");
}

// The arguments after the position are the delimiter, the characters after which a piece may be
// cut, the quote characters and the limit. Here the first ten characters end in a blank, which
// stays with the first piece; the nine that remain are within the limit and come out whole.
TEST(TakeNextLine, PastTheLimitEndsWithTheLastBreakIncluded) {
    const QByteArray text = "aaaa bbbb cccc dddd";
    int pos = 0;
    EXPECT_EQ(TakeNextLine(text, pos, "\r\n", " ", {}, 10), "aaaa bbbb ");
    EXPECT_EQ(pos, 10);
    EXPECT_EQ(TakeNextLine(text, pos, "\r\n", " ", {}, 10), "cccc dddd");
}

// The limit is where cutting may begin, not a maximum: with a limit of 4 the first piece has 17
// characters, because its first blank is the seventeenth.
TEST(TakeNextLine, WithoutABreakScanningGoesOnPastTheLimit) {
    const QByteArray text = "abcdefghijklmnop qr";
    int pos = 0;
    EXPECT_EQ(TakeNextLine(text, pos, "\r\n", " ", {}, 4), "abcdefghijklmnop ");
    EXPECT_EQ(TakeNextLine(text, pos, "\r\n", " ", {}, 4), "qr");
}

// If the comma at the start could end the piece, the first result would be that comma alone.
TEST(TakeNextLine, ABreakAtTheFirstCharacterDoesNotEndThePiece) {
    const QByteArray text = ",abc,def";
    int pos = 0;
    EXPECT_EQ(TakeNextLine(text, pos, "\r\n", ",", {}, 1), ",abc,");
    EXPECT_EQ(TakeNextLine(text, pos, "\r\n", ",", {}, 1), "def");
}

// With a limit of 1 a piece ends at the first separator outside quotes, which makes the function a
// splitter for address lists. The separator stays at the end of its item and the blank after it
// begins the next, so both are left for the caller to remove.
TEST(TakeNextLine, AddressItemsEndAtCommasAndSemicolonsOutsideQuotes) {
    const QByteArray text = "\"Doe, John\" <j@x.example>; 'O;Neil' <o@x.example>,c@x.example";
    int pos = 0;
    QList<QByteArray> items;
    while (pos < text.size()) items << TakeNextLine(text, pos, "\r\n", ",;", "\"'", 1);
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0], "\"Doe, John\" <j@x.example>;");
    EXPECT_EQ(items[1], " 'O;Neil' <o@x.example>,");
    EXPECT_EQ(items[2], "c@x.example");
}

TEST(FoldHeaderIntoLines, AShortLineStaysOneLine) {
    EXPECT_EQ(FoldHeaderIntoLines("Subject: hello"), QList<QByteArray>{"Subject: hello"});
}

// The first line comes to 64 characters. The blank after its last comma is not left at the end;
// the tab that begins the continuation stands in its place.
TEST(FoldHeaderIntoLines, ALongLineIsCutAfterBreaksIntoTabbedContinuations) {
    const QByteArray line =
        "To: alpha@one.example, bravo@two.example, charlie@three.example, "
        "delta@four.example, echo@five.example";
    const QList<QByteArray> lines = FoldHeaderIntoLines(line);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "To: alpha@one.example, bravo@two.example, charlie@three.example,");
    EXPECT_EQ(lines[1], "\tdelta@four.example, echo@five.example");
}

// HdrEncodeInLine returns several encoded words in just this form, with CR LF and a tab between
// them, so its cuts survive the folding and no second tab is added.
TEST(FoldHeaderIntoLines, AnExistingFoldIsKeptAsALineOfItsOwn) {
    const QList<QByteArray> lines = FoldHeaderIntoLines("Subject: =?a?Q?x?=\r\n\t=?a?Q?y?=");
    EXPECT_EQ(lines, (QList<QByteArray>{"Subject: =?a?Q?x?=", "\t=?a?Q?y?="}));
}

TEST(QuotedPrintableChunk, BodyTextBecomesLinesOfAtMost75WithSoftBreaks) {
    QByteArray text;
    // The literal is split after \xdf because a hex escape takes in all the hex digits that
    // follow, and the letter e is one.
    for (int i = 0; i < 30; ++i)
        text +=
            "Gr\xfc\xdf"
            "e=ok ";
    text += "\r\nline two\r\n";
    int pos = 0;
    QList<QByteArray> chunks;
    for (int guard = 0; pos < text.size() && guard < 100; ++guard)
        chunks << QuotedPrintableChunk(text, 75, {}, true, pos, false);
    ASSERT_GT(chunks.size(), 2);
    QByteArray joined;
    for (int i = 0; i < chunks.size(); ++i) {
        EXPECT_LE(chunks[i].size(), 75) << i;
        const bool last = i == chunks.size() - 1;
        // Each chunk but the last ends in the equals sign of a soft break. It counts towards the
        // 75 characters and is chopped off before the chunks are joined.
        EXPECT_EQ(chunks[i].endsWith('='), !last) << chunks[i].constData();
        joined += last ? chunks[i] : chunks[i].chopped(1);
    }
    EXPECT_TRUE(joined.contains("Gr=FC=DFe=3Dok "));
    // Line breaks of the text are encoded like other control characters here, while
    // QuotedPrintableLine further down keeps them as real line ends.
    EXPECT_TRUE(joined.endsWith("=0D=0Aline two=0D=0A"));
    EXPECT_EQ(decodeQuotedPrintable(joined), text);
}

// The blank is among the specials in the first call, yet it becomes an underscore and not =20,
// because the last argument is true. With false and no specials it stays a blank.
TEST(QuotedPrintableChunk, SpecialsAndUnderscoreSpaces) {
    int pos = 0;
    EXPECT_EQ(QuotedPrintableChunk("a b?c", 100, " ?", true, pos, true), "a_b=3Fc");
    pos = 0;
    EXPECT_EQ(QuotedPrintableChunk("a b", 100, {}, true, pos, false), "a b");
}

// The code =E9 needs three characters and the limit is 2. Taking it anyway moves the position on;
// otherwise a caller's loop would not end. The second call reaches the end of the text and so adds
// no soft break.
TEST(QuotedPrintableChunk, ALimitTooSmallStillTakesOneCharacter) {
    const QByteArray text = "\xe9\xe9";
    int pos = 0;
    EXPECT_EQ(QuotedPrintableChunk(text, 2, {}, true, pos, false), "=E9=");
    EXPECT_EQ(pos, 1);
    EXPECT_EQ(QuotedPrintableChunk(text, 2, {}, true, pos, false), "=E9");
    EXPECT_EQ(pos, 2);
}

TEST(HdrEncodeInLine, QEncodesSpecialsSpacesAndEightBitCharacters) {
    // The character set name comes out in lower case, and the full stop is encoded because it is
    // one of the specials.
    EXPECT_EQ(HdrEncodeInLine("Gr\xfc\xdf"
                              "e an J.",
                              kRfc822Specials, 'Q', true, 66, "ISO-8859-1"),
              "=?iso-8859-1?Q?Gr=FC=DFe_an_J=2E?=");
}

// Without folding a chunk may hold no more characters than the text has, so encoded
// characters push the rest into a further word; the words still decode to the text.
TEST(HdrEncodeInLine, QWithoutFoldingSplitsWhereTheEncodingOutgrowsTheText) {
    // The text has 11 characters, and the first five letters and the blank already take 10 once
    // encoded, so the rest moves to a second word.
    EXPECT_EQ(HdrEncodeInLine("Gr\xfc\xdf"
                              "e an J.",
                              kRfc822Specials, 'Q', false, 66, "ISO-8859-1"),
              "=?iso-8859-1?Q?Gr=FC=DFe_?=\r\n\t=?iso-8859-1?Q?an_J=2E?=");
    // One character of text allows a chunk of one, but the code of a character is not cut, so all
    // three characters of =E9 appear.
    EXPECT_EQ(HdrEncodeInLine("\xe9", kRfc822Specials, 'Q', false, 66, "iso-8859-1"),
              "=?iso-8859-1?Q?=E9?=");
}

TEST(HdrEncodeInLine, BEncodesTheWholeTextInOneWordWithoutFolding) {
    // Four bytes become eight Base64 characters and still stay in one word, unlike the Q form
    // above.
    EXPECT_EQ(HdrEncodeInLine("caf\xe9", kRfc822Specials, 'B', false, 66, "iso-8859-1"),
              "=?iso-8859-1?B?Y2Fm6Q==?=");
}

TEST(HdrEncodeInLine, FoldingSplitsIntoWordsThatFitTheColumn) {
    QByteArray text;
    for (int i = 0; i < 40; ++i) text += "\xe9t\xe9 ";
    for (char type : {'B', 'Q'}) {
        const QByteArray encoded =
            HdrEncodeInLine(text, kRfc822Specials, type, true, 40, "iso-8859-1");
        const QList<QByteArray> words = encoded.split('\n');
        ASSERT_GT(words.size(), 2) << type;
        for (QByteArray w : words) {
            // Splitting at LF leaves a CR at the end of a word and the tab of the fold at the
            // start of the next. Both are removed first, so the 40 characters are measured on the
            // encoded word alone.
            if (w.endsWith('\r')) w.chop(1);
            if (w.startsWith('\t')) w.remove(0, 1);
            EXPECT_TRUE(w.startsWith(QByteArray("=?iso-8859-1?") + type + "?")) << w.constData();
            EXPECT_TRUE(w.endsWith("?=")) << w.constData();
            EXPECT_LE(w.size(), 40) << w.constData();
        }
    }
}

// A reader decodes each encoded word on its own: a word in UTF-8 never ends inside a
// character, and the words together give the text back.
TEST(HdrEncodeInLine, Utf8WordsHoldWholeCharacters) {
    // U+017C takes two bytes in UTF-8, so the text has 62 bytes. That is too much for one word in
    // either form, and a careless cut could fall between the two bytes of a character.
    const QByteArray text = QString("ab" + QString(30, QChar(0x17C))).toUtf8();
    for (const char type : {'Q', 'B'}) {
        SCOPED_TRACE(type);
        QByteArray joined;
        const QByteArray words = HdrEncodeInLine(text, kRfc822Specials, type, true, 66, "utf-8");
        for (QByteArray w : words.split('\n')) {
            w = w.trimmed();
            // These two have to be fatal, because the payload is then cut out by position: the
            // opening has 10 characters and the closing 2, which makes the 12 taken from the size.
            ASSERT_TRUE(w.startsWith(QByteArray("=?utf-8?") + type + "?")) << w.constData();
            ASSERT_TRUE(w.endsWith("?=")) << w.constData();
            const QByteArray payload = w.mid(10, w.size() - 12);
            // Percent decoding with an equals sign as its marker reads the Q form. It would leave
            // underscores alone, but this text has no blanks that could become one.
            const QByteArray bytes = type == 'B' ? Base64DecodeText(payload)
                                                 : QByteArray::fromPercentEncoding(payload, '=');
            // Half a character would decode to the replacement character, and encoding that again
            // gives other bytes.
            EXPECT_EQ(QString::fromUtf8(bytes).toUtf8(), bytes) << w.constData();
            joined += bytes;
        }
        EXPECT_EQ(joined, text);
    }
}

// The refusal is a std::runtime_error whose text names the function and the rejected value.
// ADD_FAILURE reports a call that returns normally, which the catch block alone would let pass.
TEST(HdrEncodeInLine, RefusesAShortCharSetAndAnUnknownType) {
    try {
        HdrEncodeInLine("x", {}, 'Q', false, 66, "abc");
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Function 'HdrEncodeInLine', invalid CharSet: abc");
    }
    try {
        HdrEncodeInLine("x", {}, 'X', false, 66, "utf-8");
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Function 'HdrEncodeInLine', invalid EncType: X");
    }
}

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
    // One byte left over after the groups of three gives two padding signs, two bytes give one,
    // and a full group gives none.
    const struct {
        QByteArray plain, encoded;
    } cases[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"},
                 {QByteArray("\0\xff\x10", 3), "AP8Q"}};
    for (const auto& c : cases) {
        EXPECT_EQ(Base64EncodeText(c.plain), c.encoded);
        EXPECT_EQ(Base64DecodeText(c.encoded), c.plain) << c.encoded.constData();
    }
}

TEST(Base64, DamagedTextDecodesToWhatItsValidPartGives) {
    EXPECT_EQ(Base64DecodeText("Zm9v\r\nYmFy"), "foobar");  // line break skipped
    EXPECT_EQ(Base64DecodeText("Zm9v!!YmFy"), "foobar");    // foreign characters skipped
    EXPECT_EQ(Base64DecodeText("Zm9vYmE"), "fooba");        // missing padding
    EXPECT_EQ(Base64DecodeText("Zm==Zm9v"), "ffoo");        // "=" ends its group
    EXPECT_EQ(Base64DecodeText("Z"), "");                   // one character holds no byte
    // Bytes from 0x80 up are negative where char is signed, so they must count as foreign
    // characters before any table is indexed with them.
    EXPECT_EQ(Base64DecodeText(QByteArray("\x80\xff", 2)), "");
}

// 76 characters are 19 groups of four and carry 57 bytes. Of the 102 bytes 45 are left, which make
// 15 groups or 60 characters.
TEST(Base64EncodeChunk, AHundredCharacterLineWithItsBreakGives76And60) {
    const QByteArray text = QByteArray(100, 'x') + "\r\n";
    int pos = 0;
    const QByteArray first = Base64EncodeChunk(text, 76, pos);
    const QByteArray second = Base64EncodeChunk(text, 76, pos);
    EXPECT_EQ(first.size(), 76);
    EXPECT_EQ(second.size(), 60);
    EXPECT_GE(pos, text.size());
    EXPECT_EQ(Base64DecodeText(first + second), text);
}

// Every line QuotedPrintableLine gives for text, from the start to the end.
QList<QByteArray> quotedPrintableLines(const QByteArray& text, int maxLength = 76) {
    QList<QByteArray> lines;
    int pos = 0;
    for (int guard = 0; pos < text.size() && guard < 10000; ++guard)
        lines << QuotedPrintableLine(text, pos, maxLength);
    return lines;
}

TEST(QuotedPrintableLine, LineBreaksStayLineBreaksAndLongLinesGetSoftBreaks) {
    // With 74 letters before it, =E9 would end at column 77, so the line closes with a soft break
    // at 75 and the whole code moves to the next one.
    const QByteArray a74(74, 'a');
    const struct {
        const char* name;
        QByteArray text;
        // The equals sign of a soft break counts towards the 76 characters: 77 letters therefore
        // give 75 and the sign, then 2. A blank or tab at the end of a line is encoded because
        // mail transport may strip it, but one followed by a soft break is not at the end.
        QList<QByteArray> lines;
    } cases[] = {
        {"hard breaks", "caf\xe9 au lait\r\nsecond line\r\n", {"caf=E9 au lait", "second line"}},
        {"empty lines", "\r\n\r\nx\r\n", {"", "", "x"}},
        {"equals sign and controls", "a=b\x01\x7f\r\n", {"a=3Db=01=7F"}},
        {"blank before a break", "end \r\ntab\t\r\nmid dle\r\n", {"end=20", "tab=09", "mid dle"}},
        {"blank at the end of the text", "last ", {"last=20"}},
        {"exactly 76", QByteArray(76, 'x') + "\r\n", {QByteArray(76, 'x')}},
        {"77 gets a soft break", QByteArray(77, 'x') + "\r\n", {QByteArray(75, 'x') + "=", "xx"}},
        {"200 in three",
         QByteArray(200, 'q') + "\r\n",
         {QByteArray(75, 'q') + "=", QByteArray(75, 'q') + "=", QByteArray(50, 'q')}},
        {"an =XX is never cut",
         a74 + "\xe9"
               "b\r\n",
         {a74 + "=", "=E9b"}},
        {"a blank before a soft break stays",
         QByteArray(74, 'c') + " " + "dd\r\n",
         {QByteArray(74, 'c') + " =", "dd"}},
    };
    for (const auto& c : cases) {
        const QList<QByteArray> lines = quotedPrintableLines(c.text);
        EXPECT_EQ(lines, c.lines) << c.name;
        for (const QByteArray& l : lines) EXPECT_LE(l.size(), 76) << c.name;
    }
}

// Each line here is longer than the limit of 2, since a code is neither cut nor held back.
TEST(QuotedPrintableLine, ALimitTooSmallForOneCharacterStillMakesProgress) {
    EXPECT_EQ(quotedPrintableLines("\xe9\xe9", 2), (QList<QByteArray>{"=E9=", "=E9"}));
}

// A fold at a blank moves that blank to the next line, while a fold after a comma or at the limit
// adds a new one. The blank right after the field name is not used, as the rows with To and X-Long
// show, so the first line keeps part of the value.
TEST(FoldToLineLimit, FoldsBeforeABlankElseAfterASeparatorElseAtTheLimit) {
    const struct {
        const char* name;
        QByteArray line;
        QList<QByteArray> lines;
    } cases[] = {
        {"short enough", "Subject: twenty chr", {"Subject: twenty chr"}},
        {"exactly the limit", "Subject: twenty char", {"Subject: twenty char"}},
        {"before the last blank that fits",
         "Subject: one two three four",
         {"Subject: one two", " three four"}},
        {"a tab is a blank too", "Subject: abcdefghijk\tlmn", {"Subject: abcdefghijk", "\tlmn"}},
        {"after a comma between addresses",
         "To: a@x.example,b@y.example,c@z.example",
         {"To: a@x.example,", " b@y.example,", " c@z.example"}},
        {"at the limit when nothing else",
         "X-Long: abcdefghijklmnopqrstuvwxyz",
         {"X-Long: abcdefghijkl", " mnopqrstuvwxyz"}},
    };
    for (const auto& c : cases) {
        const QList<QByteArray> lines = FoldToLineLimit(c.line, 20);
        EXPECT_EQ(lines, c.lines) << c.name;
        for (const QByteArray& l : lines) EXPECT_LE(l.size(), 20) << c.name;
    }
}

TEST(FoldToLineLimit, UnfoldingALineFoldedAtBlanksGivesItBack) {
    QByteArray line = "Subject:";
    // Gives a line of 3098 characters, enough for several folds at a limit of 998.
    for (int i = 0; i < 400; ++i) line += " word" + QByteArray::number(i);
    const QList<QByteArray> lines = FoldToLineLimit(line, 998);
    ASSERT_GT(lines.size(), 1);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        EXPECT_LE(lines[i].size(), 998);
        if (i > 0) {
            EXPECT_EQ(lines[i][0], ' ');
        }
    }
    EXPECT_EQ(lines.join(QByteArray()), line);
}

// In SMTP a line with a lone full stop ends the message, and the receiver removes one full stop
// from the start of other lines. Doubling the first one keeps the text whole.
TEST(DotStuffLine, DoublesOnlyALeadingFullStop) {
    EXPECT_EQ(DotStuffLine("."), "..");
    EXPECT_EQ(DotStuffLine(".hidden"), "..hidden");
    EXPECT_EQ(DotStuffLine("a.b."), "a.b.");
    EXPECT_EQ(DotStuffLine(""), "");
}

}  // namespace
}  // namespace smtp
