// The INI text in memory is what the file reader and writer work on: the same edits
// give the same bytes through TIniText as through TIniFile and its file.
#include "platform/ini_text.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <functional>

#include "platform/ini_file.h"

namespace {

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(IniTextTest, EditsInMemoryGiveTheBytesTheFileGets) {
    const QByteArray kinds[] = {
        "",
        "[CONFIGS]\r\nNightly=1\r\n\r\n[Other]\r\nx=y",  // CR LF, no end on the last line
        "; note\n[configs]\nnightly = 1\nNIGHTLY=2\n[CONFIGS]\nlater=3\n",  // doubled key, second
                                                                            // section
        "no section\nkey=value without one\n",
        "[CONFIGS]\n\xff\xfe=bytes\n",  // not UTF-8
    };
    const struct {
        const char* what;
        std::function<void(platform::TIniText&)> text;
        std::function<void(platform::TIniFile&)> file;
    } edits[] = {
        {"write an existing key",
         [](platform::TIniText& t) { t.WriteString("CONFIGS", "Nightly", "0"); },
         [](platform::TIniFile& f) { f.WriteString("CONFIGS", "Nightly", "0"); }},
        {"write a new key", [](platform::TIniText& t) { t.WriteString("CONFIGS", "New", "1"); },
         [](platform::TIniFile& f) { f.WriteString("CONFIGS", "New", "1"); }},
        {"write a new section", [](platform::TIniText& t) { t.WriteString("Fresh", "k", "v"); },
         [](platform::TIniFile& f) { f.WriteString("Fresh", "k", "v"); }},
        {"delete a key", [](platform::TIniText& t) { t.DeleteKey("CONFIGS", "nightly"); },
         [](platform::TIniFile& f) { f.DeleteKey("CONFIGS", "nightly"); }},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("quillon.ini");
    for (const QByteArray& kind : kinds) {
        platform::TIniText unchanged(kind);
        EXPECT_EQ(unchanged.Bytes(), kind) << "a text read and not changed stays byte for byte";
        for (const auto& edit : edits) {
            SCOPED_TRACE(kind.toStdString() + " / " + edit.what);
            QFile::remove(path);
            if (!kind.isEmpty()) {
                QFile f(path);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                ASSERT_EQ(f.write(kind), kind.size());
            }
            platform::TIniFile file(path);
            edit.file(file);
            platform::TIniText text(kind);
            edit.text(text);
            EXPECT_EQ(text.Bytes(),
                      kind.isEmpty() && !QFile::exists(path) ? QByteArray() : fileBytes(path));
            EXPECT_EQ(text.ReadSection("CONFIGS"), file.ReadSection("CONFIGS"));
        }
    }
}

// A header or a blank line may hold any Unicode blank, which reading trims as it trims
// spaces; a character that is no blank makes the line neither.
TEST(IniTextTest, EveryUnicodeBlankIsTrimmedBeforeAHeaderAndMakesABlankLine) {
    int blanks = 0;
    for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const bool blank = QChar::isSpace(c);
        blanks += blank ? 1 : 0;
        // Every blank, and for the contrast others of each length in UTF-8, beside them.
        static const QList<char32_t> kOthers{0xA1,   0xC0,   0x1681, 0x200B,
                                             0x2010, 0x2030, 0x3001, 0x1F600};
        if (!blank && !kOthers.contains(c)) continue;
        SCOPED_TRACE(QString::number(c, 16).toStdString());
        const QByteArray ch = QString::fromUcs4(&c, 1).toUtf8();

        const platform::TIniText headers("[Other]\nk=1\n" + ch + "[CONFIGS]\nname=1\n");
        EXPECT_EQ(headers.ReadSection("CONFIGS"), blank ? QStringList{"name"} : QStringList{});

        // A new key goes after the section's last line that is not blank.
        platform::TIniText text("[CONFIGS]\nname=1\n" + ch + "\n[Next]\n");
        text.WriteString("CONFIGS", "added", "2");
        EXPECT_EQ(text.Bytes(), blank ? "[CONFIGS]\nname=1\nadded=2\n" + ch + "\n[Next]\n"
                                      : "[CONFIGS]\nname=1\n" + ch + "\nadded=2\n[Next]\n");
    }
    EXPECT_EQ(blanks, 19) << "the Unicode blanks above ASCII";
}

}  // namespace
