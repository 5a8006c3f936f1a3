#include "config/config_class.h"

#include <sys/stat.h>

#include <QFile>
#include <cerrno>
#include <cstring>
#include <optional>

#include "config/password_protection.h"
#include "config/regular_file.h"
#include "config/user_key.h"
#include "platform/buffered_file_stream.h"

namespace config {

namespace {

using platform::EFOpenError;
using platform::TBufferedFileStream;

constexpr char kFlagSet = 'Y';
constexpr char kFlagCleared = 'N';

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
    field.Length = 1;
    field.Chars[0] = value ? kFlagSet : kFlagCleared;
}

// An existing entry that is not a directory.
bool fileExists(const QString& name) {
    struct stat st {};
    return ::stat(QFile::encodeName(name).constData(), &st) == 0 && !S_ISDIR(st.st_mode);
}

QString unreadableText(const char* shownAs, const QString& reason) {
    return QStringLiteral("The %1 password of this configuration cannot be read: %2.")
        .arg(QLatin1String(shownAs), reason);
}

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

bool TConfigClass::Save() {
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
                return false;
            }
            key = got.Key;
        }
        const auto protectedField =
            protectPassword(*key, slot.Name, QByteArray(field.Chars, length));
        if (!protectedField) {
            FPasswordProblem = QStringLiteral(
                "The passwords cannot be protected, so nothing was saved: no random bytes.");
            FSaveProblem = FPasswordProblem;
            return false;
        }
        field = *protectedField;
    }

    const bool existed = fileExists(FileName);
    try {
        TBufferedFileStream file(
            FileName,
            existed ? platform::fmOpenReadWrite | platform::fmShareDenyWrite : platform::fmCreate);
        const bool written = file.Write(&onDisk, sizeof onDisk) == int(sizeof onDisk);
        const bool flushed = written && file.Flush();
        const int err = errno;
        std::memset(&onDisk, 0, sizeof onDisk);
        if (!flushed)
            FSaveProblem = QStringLiteral("Cannot write file \"%1\". %2")
                               .arg(FileName, QString::fromLocal8Bit(std::strerror(err)));
        return flushed;
    } catch (const EFOpenError& e) {
        FSaveProblem = QString::fromStdString(e.what());
        return false;
    }
}

bool TConfigClass::Load() {
    FPasswordProblem.clear();
    for (auto& unreadable : FUnreadable) unreadable.reset();
    FReadProblem.clear();
    if (!fileExists(FileName)) {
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
    std::memset(&read, 0, sizeof read);
    return true;
}

}  // namespace config
