#include "config/config_class.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "config/configuration_name.h"
#include "config/password_protection.h"
#include "config/regular_file.h"
#include "config/user_key.h"
#include "platform/buffered_file_stream.h"
#include "platform/name_bytes.h"
#include "platform/whole_file.h"

namespace config {

namespace {

using platform::EFOpenError;
using platform::TBufferedFileStream;

constexpr char kFlagSet = 'Y';
constexpr char kFlagCleared = 'N';

// Ties a slot to its place in the record. Field reaches the password in whichever record is at
// hand, FRecord or the copy Save makes, while Offset lets Load tell whether a short file got as
// far as this field.
struct PasswordSlot {
    TPasswordSlot Slot;
    TPasswordField TConfigRecord::*Field;
    std::size_t Offset;
    QByteArray Name;      // bound into the protected form
    const char* ShownAs;  // in problem texts
};

const PasswordSlot kPasswordSlots[] = {
    {TPasswordSlot::FTP, &TConfigRecord::FTPPassword, offsetof(TConfigRecord, FTPPassword),
     "FTPPassword", "FTP"},
    {TPasswordSlot::SMTP, &TConfigRecord::SMTPPassword, offsetof(TConfigRecord, SMTPPassword),
     "SMTPPassword", "SMTP"},
};

bool readFlag(const TShortString<1>& field) {
    return field.Length == 1 && field.Chars[0] == kFlagSet;
}

void writeFlag(TShortString<1>& field, bool value) {
    // The length has to be set along with the character: a zeroed field has length 0, which
    // readFlag takes as cleared whatever the character is.
    field.Length = 1;
    field.Chars[0] = value ? kFlagSet : kFlagCleared;
}

// A new configuration file may be read by others, as files the user makes are; its
// passwords are protected with the user's key.
constexpr mode_t kNewConfigurationMode = 0666;

// Whether anything is there under that name: a file, a folder, a pipe.
bool entryExists(const QString& name) {
    struct stat st {};
    return ::stat(platform::encodeNameBytes(name).constData(), &st) == 0;
}

bool isDirectory(const QString& name) {
    struct stat st {};
    return ::stat(platform::encodeNameBytes(name).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

QString unreadableText(const char* shownAs, const QString& reason) {
    return QStringLiteral("The %1 password of this configuration cannot be read: %2.")
        .arg(QLatin1String(shownAs), reason);
}

// Both passwords can fail in one Load, so texts are joined with a space instead of the second
// replacing the first.
void addProblem(QString& problems, const QString& text) {
    if (!problems.isEmpty()) problems += u' ';
    problems += text;
}

}  // namespace

QString TConfigClass::FTPHostName() const {
    return readShortString(FRecord.FTPHostName);
}
void TConfigClass::SetFTPHostName(const QString& v) {
    writeShortString(FRecord.FTPHostName, v);
}

QString TConfigClass::FTPRemoteDirectory() const {
    const QString stored = readShortString(FRecord.FTPRemoteDirectory);
    // A full field survives a round trip: 50 characters without a final slash read as 51, and the
    // setter cuts the added slash off again.
    return stored.endsWith(u'/') ? stored : stored + u'/';
}
void TConfigClass::SetFTPRemoteDirectory(const QString& v) {
    writeShortString(FRecord.FTPRemoteDirectory, v);
}

QString TConfigClass::FTPUserName() const {
    return readShortString(FRecord.FTPUserName);
}
void TConfigClass::SetFTPUserName(const QString& v) {
    writeShortString(FRecord.FTPUserName, v);
}

QString TConfigClass::FTPPassword() const {
    return readShortString(FRecord.FTPPassword);
}
void TConfigClass::SetFTPPassword(const QString& v) {
    writeShortString(FRecord.FTPPassword, v);
}

QString TConfigClass::SMTPHostName() const {
    return readShortString(FRecord.SMTPHostName);
}
void TConfigClass::SetSMTPHostName(const QString& v) {
    writeShortString(FRecord.SMTPHostName, v);
}

QString TConfigClass::SMTPEMailAddress() const {
    return readShortString(FRecord.SMTPEMailAddress);
}
void TConfigClass::SetSMTPEMailAddress(const QString& v) {
    writeShortString(FRecord.SMTPEMailAddress, v);
}

QString TConfigClass::SMTPSubject() const {
    return readShortString(FRecord.SMTPSubject);
}
void TConfigClass::SetSMTPSubject(const QString& v) {
    writeShortString(FRecord.SMTPSubject, v);
}

QString TConfigClass::SMTPUserName() const {
    return readShortString(FRecord.SMTPUserName);
}
void TConfigClass::SetSMTPUserName(const QString& v) {
    writeShortString(FRecord.SMTPUserName, v);
}

QString TConfigClass::SMTPPassword() const {
    return readShortString(FRecord.SMTPPassword);
}
void TConfigClass::SetSMTPPassword(const QString& v) {
    writeShortString(FRecord.SMTPPassword, v);
}

QString TConfigClass::LocalDirectory() const {
    return readShortString(FRecord.LocalDirectory);
}
void TConfigClass::SetLocalDirectory(const QString& v) {
    // This field takes 255 characters, the most its one length byte can count, where the other
    // text fields take 50.
    writeShortString(FRecord.LocalDirectory, v);
}

bool TConfigClass::PassiveMode() const {
    return readFlag(FRecord.PassiveMode);
}
void TConfigClass::SetPassiveMode(bool v) {
    writeFlag(FRecord.PassiveMode, v);
}

bool TConfigClass::DeleteLocalFiles() const {
    return readFlag(FRecord.DeleteLocalFiles);
}
void TConfigClass::SetDeleteLocalFiles(bool v) {
    writeFlag(FRecord.DeleteLocalFiles, v);
}

bool TConfigClass::Save(bool keepBytesBeyondRecord) {
    const std::optional<QByteArray> record = StoredRecord();
    return record && WriteFile(*record, keepBytesBeyondRecord);
}

std::optional<QByteArray> TConfigClass::StoredRecord() {
    FPasswordProblem.clear();
    FSaveProblem.clear();
    TConfigRecord onDisk = FRecord;
    std::optional<TUserKey> key;
    for (const PasswordSlot& slot : kPasswordSlots) {
        TPasswordField& field = onDisk.*slot.Field;
        if (const auto& kept = FKept[static_cast<int>(slot.Slot)]) {
            field = *kept;  // stays as stored: nobody here can read it
            continue;
        }
        const int length =
            field.Length <= TPasswordField::kCapacity ? field.Length : TPasswordField::kCapacity;
        if (length == 0) {
            field = TPasswordField{};  // nothing to protect, and no key needed for it
            continue;
        }
        if (!key) {
            TUserKeyResult got = readOrCreateUserKey();
            if (!got.Key) {
                FPasswordProblem =
                    QStringLiteral("The passwords cannot be protected, so nothing was saved: %1.")
                        .arg(got.Problem);
                FSaveProblem = FPasswordProblem;
                return std::nullopt;
            }
            key = got.Key;
        }
        const auto protectedField =
            protectPassword(*key, slot.Name, QByteArray(field.Chars, length));
        if (!protectedField) {
            FPasswordProblem = QStringLiteral(
                "The passwords cannot be protected, so nothing was saved: no random bytes.");
            FSaveProblem = FPasswordProblem;
            return std::nullopt;
        }
        field = *protectedField;
    }

    QByteArray record(reinterpret_cast<const char*>(&onDisk), sizeof onDisk);
    std::memset(&onDisk, 0, sizeof onDisk);
    return record;
}

// The record goes to a new file that replaces the old one only once it is whole on disk,
// so a full disk or a failing device leaves the old file as it was. An existing file is
// locked against other writers meanwhile (the batch that runs it holds such a lock) and
// keeps its bytes beyond the record, as when the record was written over its start.
bool TConfigClass::WriteFile(const QByteArray& record, bool keepBytesBeyondRecord) {
    auto refuse = [this](const QString& why) {
        FSaveProblem = QStringLiteral("Unable to write to %1: %2").arg(FileName, why);
        return false;
    };
    if (const QString reserved = reservedFileProblem(FileName); !reserved.isEmpty())
        return refuse(reserved);
    QByteArray bytes = record;
    struct stat st {};
    const bool exists = ::stat(platform::encodeNameBytes(FileName).constData(), &st) == 0;
    std::optional<TRegularFile> old;
    if (exists && !S_ISDIR(st.st_mode)) {
        // A file the user made read-only is not replaced behind their back.
        if (::access(platform::encodeNameBytes(FileName).constData(), W_OK) != 0)
            return refuse(platform::systemErrorReason(errno));
        old.emplace(FileName);
        if (!old->LockAgainstWriters()) return refuse(old->Problem());
        if (keepBytesBeyondRecord && st.st_size > static_cast<off_t>(record.size())) {
            QByteArray all(static_cast<qsizetype>(st.st_size), '\0');
            const int got = old->ReadUpTo(all.data(), static_cast<int>(all.size()));
            if (got < 0) return refuse(old->Problem());
            if (got > record.size()) bytes += all.mid(record.size(), got - record.size());
        }
    }
    // A file with other hard links stays the one file they all lead to: written over in
    // place, within its old size, where a full disk cannot cut the write short.
    if (old && st.st_nlink > 1 && st.st_size >= static_cast<off_t>(record.size()))
        return WriteInPlace(*old, record);
    return platform::writeWholeFile(FileName, bytes, kNewConfigurationMode,
                                    platform::TExisting::Replace, FSaveProblem);
}

bool TConfigClass::WriteInPlace(const TRegularFile& locked, const QByteArray& record) {
    const int fd = ::open(platform::encodeNameBytes(FileName).constData(), O_WRONLY | O_CLOEXEC);
    int err = fd < 0 ? errno : 0;
    struct stat opened {};
    // The name must still lead to the locked file.
    if (fd >= 0 && (::fstat(fd, &opened) != 0 || !locked.IsSameFile(opened))) err = EAGAIN;
    qsizetype done = 0;
    while (err == 0 && done < record.size()) {
        const ssize_t w = ::pwrite(fd, record.constData() + done,
                                   static_cast<std::size_t>(record.size() - done), done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) err = w < 0 ? errno : EIO;
        if (w > 0) done += w;
    }
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (fd >= 0 && ::close(fd) != 0 && err == 0) err = errno;
    if (err == 0) return true;
    FSaveProblem =
        QStringLiteral("Unable to write to %1: %2").arg(FileName, platform::systemErrorReason(err));
    return false;
}

bool TConfigClass::Load() {
    ForgetLastLoad();
    if (isDirectory(FileName)) {
        FReadProblem = platform::systemErrorReason(EISDIR);
        return true;
    }
    if (!entryExists(FileName)) {
        try {
            TBufferedFileStream created(FileName, platform::fmCreate);
        } catch (const EFOpenError&) {
        }
        return false;
    }
    TConfigRecord read{};
    // Read access only, so a file marked read-only still loads; other writers are kept
    // out while it is read, as a deny-write share mode would.
    std::optional<TRegularFile> opened;
    if (LockedDescriptor >= 0)
        opened.emplace(LockedDescriptor);
    else
        opened.emplace(FileName);
    TRegularFile& file = *opened;
    const int count = file.LockAgainstWriters() ? file.ReadUpTo(&read, sizeof read) : -1;
    if (count < 0) {
        FReadProblem = file.Problem();
        return true;
    }
    TakeRecord(read, count);
    std::memset(&read, 0, sizeof read);
    return true;
}

void TConfigClass::LoadFromBytes(const QByteArray& bytes) {
    ForgetLastLoad();
    TConfigRecord read{};
    const int count = static_cast<int>(std::min<qsizetype>(bytes.size(), sizeof read));
    std::memcpy(&read, bytes.constData(), static_cast<std::size_t>(count));
    TakeRecord(read, count);
    std::memset(&read, 0, sizeof read);
}

void TConfigClass::ForgetLastLoad() {
    FPasswordProblem.clear();
    for (auto& unreadable : FUnreadable) unreadable.reset();
    FReadProblem.clear();
}

void TConfigClass::TakeRecord(const TConfigRecord& read, int count) {
    // A short file replaces only the leading bytes; the rest stays as it was.
    std::memcpy(&FRecord, &read, static_cast<std::size_t>(count));

    std::optional<TUserKeyResult> key;
    for (const PasswordSlot& slot : kPasswordSlots) {
        if (static_cast<std::size_t>(count) <= slot.Offset) continue;  // not read
        TPasswordField& field = FRecord.*slot.Field;
        const TPasswordFieldForm form = passwordFieldForm(field);
        if (form == TPasswordFieldForm::Plain) continue;
        const TPasswordField stored = field;
        field = TPasswordField{};
        auto& unreadable = FUnreadable[static_cast<int>(slot.Slot)];
        unreadable = stored;  // until it is read below
        if (form == TPasswordFieldForm::Damaged) {
            addProblem(FPasswordProblem,
                       unreadableText(slot.ShownAs, QStringLiteral("its field is damaged")));
            continue;
        }
        if (!key) key = readUserKey();
        if (!key->Key) {
            addProblem(FPasswordProblem, unreadableText(slot.ShownAs, key->Problem));
            continue;
        }
        const auto clear = unprotectPassword(*key->Key, slot.Name, stored);
        if (!clear) {
            addProblem(FPasswordProblem,
                       unreadableText(slot.ShownAs,
                                      QStringLiteral("it was protected with another key than %1, "
                                                     "or the file is damaged")
                                          .arg(userKeyFilePath())));
            continue;
        }
        unreadable.reset();
        field.Length = static_cast<std::uint8_t>(clear->size());
        std::memcpy(field.Chars, clear->constData(), static_cast<std::size_t>(clear->size()));
    }
}

}  // namespace config
