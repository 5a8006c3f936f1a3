#pragma once
// The job configuration record: 719 bytes, packed, no header, no trailer. Each text is
// a length byte followed by single-byte (Latin-1) characters in a field of fixed
// capacity; the bytes after the text carry no meaning, and files we write have them
// zero.

#include <QString>
#include <cstddef>
#include <cstdint>

namespace config {

#pragma pack(push, 1)
template <int Capacity>
struct TShortString {
    std::uint8_t Length;
    char Chars[Capacity];

    static constexpr int kCapacity = Capacity;
};

struct TConfigRecord {
    TShortString<50> FTPHostName;
    TShortString<50> FTPRemoteDirectory;
    TShortString<50> FTPUserName;
    TShortString<50> FTPPassword;  // protected form on disk, see password_protection.h
    TShortString<50> SMTPHostName;
    TShortString<50> SMTPEMailAddress;
    TShortString<50> SMTPSubject;
    TShortString<50> SMTPUserName;
    TShortString<50> SMTPPassword;  // protected form on disk
    TShortString<255> LocalDirectory;
    TShortString<1> PassiveMode;       // "Y" or "N"
    TShortString<1> DeleteLocalFiles;  // "Y" or "N"
};
#pragma pack(pop)

constexpr std::size_t kConfigRecordSize = 719;

static_assert(sizeof(TConfigRecord) == kConfigRecordSize);
static_assert(offsetof(TConfigRecord, FTPHostName) == 0);
static_assert(offsetof(TConfigRecord, FTPRemoteDirectory) == 51);
static_assert(offsetof(TConfigRecord, FTPUserName) == 102);
static_assert(offsetof(TConfigRecord, FTPPassword) == 153);
static_assert(offsetof(TConfigRecord, SMTPHostName) == 204);
static_assert(offsetof(TConfigRecord, SMTPEMailAddress) == 255);
static_assert(offsetof(TConfigRecord, SMTPSubject) == 306);
static_assert(offsetof(TConfigRecord, SMTPUserName) == 357);
static_assert(offsetof(TConfigRecord, SMTPPassword) == 408);
static_assert(offsetof(TConfigRecord, LocalDirectory) == 459);
static_assert(offsetof(TConfigRecord, PassiveMode) == 715);
static_assert(offsetof(TConfigRecord, DeleteLocalFiles) == 717);

// The text of a field; a length byte beyond the capacity (a damaged file) reads as
// far as the field goes.
template <int N>
QString readShortString(const TShortString<N>& field) {
    const int length = field.Length <= N ? field.Length : N;
    return QString::fromLatin1(field.Chars, length);
}

// Stores the first N characters of text, the rest of the field zero. Characters
// outside Latin-1 become "?".
template <int N>
void writeShortString(TShortString<N>& field, const QString& text) {
    const QByteArray bytes = text.left(N).toLatin1();
    field = TShortString<N>{};
    field.Length = static_cast<std::uint8_t>(bytes.size());
    for (int i = 0; i < bytes.size(); ++i) field.Chars[i] = bytes[i];
}

}  // namespace config
