#pragma once
// One job configuration: the 719-byte record and the name of its file, with typed
// access to the fields and the two file operations. The passwords are held in the
// clear in memory only; on disk they are always in the protected form of
// password_protection.h, and a field written as plain characters still loads.

#include <QByteArray>
#include <QString>
#include <optional>

#include "config/config_record.h"

namespace config {

class TRegularFile;

using TPasswordField = TShortString<50>;

// The two password fields of a record.
enum class TPasswordSlot { FTP, SMTP };
constexpr int kPasswordSlotCount = 2;

class TConfigClass {
  public:
    // The configuration file; a relative name resolves against the current directory.
    QString FileName;
    // An open descriptor of FileName that this process holds locked already (a batch
    // holds its configuration so for its whole run), or -1. Load then reads through a
    // duplicate of it, since a lock taken on a new opening of the file would conflict
    // with the one held.
    int LockedDescriptor = -1;

    QString FTPHostName() const;
    void SetFTPHostName(const QString& value);
    // The stored text with "/" appended unless it already ends in one, so an empty
    // value reads "/" and reading then writing back never grows the setting.
    QString FTPRemoteDirectory() const;
    void SetFTPRemoteDirectory(const QString& value);
    QString FTPUserName() const;
    void SetFTPUserName(const QString& value);
    QString FTPPassword() const;
    void SetFTPPassword(const QString& value);
    QString SMTPHostName() const;
    void SetSMTPHostName(const QString& value);
    QString SMTPEMailAddress() const;
    void SetSMTPEMailAddress(const QString& value);
    QString SMTPSubject() const;
    void SetSMTPSubject(const QString& value);
    QString SMTPUserName() const;
    void SetSMTPUserName(const QString& value);
    QString SMTPPassword() const;
    void SetSMTPPassword(const QString& value);
    QString LocalDirectory() const;
    void SetLocalDirectory(const QString& value);

    // Set only when the field holds exactly "Y".
    bool PassiveMode() const;
    void SetPassiveMode(bool value);
    bool DeleteLocalFiles() const;
    void SetDeleteLocalFiles(bool value);

    // Writes the record as the first 719 bytes of the file (made when missing), whole or
    // not at all: a new file takes the old one's place only once it is written, so a
    // failed write leaves the old file as it was. An existing file is locked against
    // other writers meanwhile and, with keepBytesBeyondRecord, keeps its bytes beyond the
    // record (false: a file being replaced by a new configuration). Returns whether it
    // was written; otherwise SaveProblem() says why: a password that cannot be protected
    // (no key can be had), a lock held by another process, a file marked read-only, the
    // system's reason, or a path that is Quillon's list file, key or trusted-certificate
    // folder. An empty password is stored as an empty field.
    bool Save(bool keepBytesBeyondRecord = true);

    // Reads up to 719 bytes of the file into the record, denying other writers
    // meanwhile; a missing file is created empty. Returns whether the file existed. A
    // protected password that cannot be read (key missing or different, field damaged)
    // reads empty and PasswordProblem() says why. A file that exists but cannot be
    // read (a folder, a pipe, locked, no permission) leaves the record as it was and
    // ReadProblem() says why.
    bool Load();

    // Save and Load without the file, for a caller that holds the bytes: the record as
    // Save writes it (its passwords protected), or nothing when a password cannot be
    // protected (SaveProblem() says why); and the record read from the first 719 bytes
    // of `bytes` (fewer replace only the leading ones) as Load reads the file's, its
    // passwords unprotected the same way and PasswordProblem() set the same way.
    std::optional<QByteArray> StoredRecord();
    void LoadFromBytes(const QByteArray& bytes);

    // Why the last Load could not read a file that exists: the system's reason
    // ("Permission denied"), a lock held by another process, or an entry that is no
    // regular file (a FIFO would block the read for ever). The record is then left as
    // it was. Empty when the file was read, or did not exist and was created.
    const QString& ReadProblem() const { return FReadProblem; }

    // Why a password of the last Load could not be read or the last Save could not
    // protect one; empty when nothing went wrong. Never holds a password or the key.
    const QString& PasswordProblem() const { return FPasswordProblem; }

    // Why the last Save did not write the record: the password problem, or "Unable to
    // write to <file>: <reason>". Empty after a Save that wrote it.
    const QString& SaveProblem() const { return FSaveProblem; }

    // A password field the last Load could not read, in the form it is stored in; nothing
    // when it was read (or is empty, or plain). Someone who saves the configuration again
    // without a new password can hand it to KeepStoredPassword, so that opening and
    // saving a configuration never wipes a password it could not read.
    const std::optional<TPasswordField>& UnreadablePassword(TPasswordSlot slot) const {
        return FUnreadable[static_cast<int>(slot)];
    }
    // Save writes this stored field as it is in place of the slot's clear password.
    void KeepStoredPassword(TPasswordSlot slot, const TPasswordField& stored) {
        FKept[static_cast<int>(slot)] = stored;
    }

    // The record as held in memory: the password fields hold the clear text.
    const TConfigRecord& Record() const { return FRecord; }

  private:
    void ForgetLastLoad();
    // The first `count` bytes of `read` replace the record's; the passwords are unprotected.
    void TakeRecord(const TConfigRecord& read, int count);
    bool WriteFile(const QByteArray& record, bool keepBytesBeyondRecord);
    bool WriteInPlace(const TRegularFile& locked, const QByteArray& record);

    TConfigRecord FRecord{};
    QString FPasswordProblem;
    QString FReadProblem;
    QString FSaveProblem;
    std::optional<TPasswordField> FUnreadable[kPasswordSlotCount];
    std::optional<TPasswordField> FKept[kPasswordSlotCount];
};

}  // namespace config
