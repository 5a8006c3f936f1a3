// Passwords in configuration files: never on disk in the clear, readable only with the
// user's key, plain fields of older files still loaded, and a clear reason when a
// password cannot be read.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "config/config_class.h"
#include "config/password_protection.h"
#include "config/user_key.h"
#include "config_test_support.h"

using namespace config;
using configtest::ConfigFileTest;
using configtest::ScopedEnv;

namespace {

// Drives TConfigClass through saving and loading and inspects the raw record it leaves on disk.
// The record has a fixed size, so the offsets below let a test build an old file, damage one field
// or compare stored bytes directly. The usual path is saveWithPasswords, which also makes the user
// key when a password is not empty, then a change to the file, the key or the environment, then
// load and a look at the passwords and PasswordProblem. The tests at the end check key paths and
// length bytes without the fixture.
constexpr int kRecordSize = 719;
// Each is the offset of a field's length byte, with the text after it. A password field takes 51
// bytes, the length byte and 50 more, so the FTP password covers offsets 153 to 203.
constexpr int kFTPHostName = 0, kFTPPassword = 153, kSMTPPassword = 408;

// The names given to FileName are relative, so the files land in the work directory that SetUp
// made current. Both helpers return values and therefore use EXPECT, as the ASSERT macros work
// only in void functions.
class PasswordTest : public ConfigFileTest {
  protected:
    // Saves a configuration with both passwords; returns the file's bytes.
    QByteArray saveWithPasswords(const QString& ftp, const QString& smtp,
                                 const QString& name = "Nightly") {
        TConfigClass c;
        c.FileName = name;
        c.SetFTPHostName("ftp.example.org");
        c.SetFTPPassword(ftp);
        c.SetSMTPPassword(smtp);
        EXPECT_TRUE(c.Save()) << c.PasswordProblem().toStdString();
        return readBytes(name);
    }
    TConfigClass load(const QString& name = "Nightly") {
        TConfigClass c;
        c.FileName = name;
        EXPECT_TRUE(c.Load());
        return c;
    }
};

TEST_F(PasswordTest, PlainPasswordsOfAnOlderFileLoadAndAreSavedProtected) {
    QByteArray image(kRecordSize, '\0');
    putText(image, kFTPHostName, "ftp.example.org");
    putText(image, kFTPPassword, "ftp-secret");
    putText(image, kSMTPPassword, "smtp-secret");
    writeBytes("Old", image);

    TConfigClass c = load("Old");
    EXPECT_EQ(c.FTPPassword(), "ftp-secret");
    EXPECT_EQ(c.SMTPPassword(), "smtp-secret");
    EXPECT_TRUE(c.PasswordProblem().isEmpty());
    EXPECT_FALSE(QFile::exists(keyPath())) << "loading plain fields needs no key";

    ASSERT_TRUE(c.Save());
    const QByteArray file = readBytes("Old");
    EXPECT_FALSE(file.contains("ftp-secret"));
    EXPECT_FALSE(file.contains("smtp-secret"));
    EXPECT_EQ(passwordFieldForm(
                  reinterpret_cast<const TPasswordField&>(*(file.constData() + kFTPPassword))),
              TPasswordFieldForm::Protected);
    // One length byte, 0x0F, and 15 characters make the 16 bytes. The literal is split because the
    // f of ftp is a hex digit and would otherwise be read as part of the escape.
    EXPECT_EQ(file.mid(kFTPHostName, 16),
              "\x0F"
              "ftp.example.org");

    TConfigClass again = load("Old");
    EXPECT_EQ(again.FTPPassword(), "ftp-secret");
    EXPECT_EQ(again.SMTPPassword(), "smtp-secret");
}

TEST_F(PasswordTest, FirstSaveMakesAPrivateKeyAndLaterSavesKeepIt) {
    saveWithPasswords("pw", "");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(keyPath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, kUserKeySize);
    ASSERT_EQ(::stat(QFile::encodeName(home.filePath("quillon")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const QByteArray key = readBytes(keyPath());
    // This save has to find and reuse the key: a new one would leave the Nightly file unreadable,
    // which the load at the end would show.
    saveWithPasswords("other", "x", "Second");
    EXPECT_EQ(readBytes(keyPath()), key);
    EXPECT_EQ(load("Nightly").FTPPassword(), "pw");
}

TEST_F(PasswordTest, EmptyPasswordsNeedNoKeyAndStayEmptyFields) {
    const QByteArray file = saveWithPasswords("", "");
    EXPECT_FALSE(QFile::exists(keyPath()));
    // The whole field is compared, so an empty password leaves no nonce or tag behind, although
    // nonceLengthFor(0) and tagLengthFor(0) give 8 and 16.
    EXPECT_EQ(file.mid(kFTPPassword, 51), QByteArray(51, '\0'));
    EXPECT_EQ(file.mid(kSMTPPassword, 51), QByteArray(51, '\0'));
}

TEST_F(PasswordTest, EveryLengthRoundTripsAndNeverAppearsInTheFile) {
    // Many of the lengths sit where nonce and tag begin to give way: 26 is the longest password
    // that leaves room for both in full, 50 fills the field, and 60 must be cut to 50.
    for (int length : {1, 3, 25, 26, 27, 33, 34, 42, 46, 49, 50, 60}) {
        SCOPED_TRACE(length);
        QString password;
        // Gives printable ASCII from "!" (33) to "z" (122). Because 11 and 90 share no factor, no
        // character repeats within the 60 places.
        for (int i = 0; i < length; ++i) password += QChar(u'!' + (i * 11) % 90);
        const QString smtp = password.left(length / 2 + 1) + "#";
        const QByteArray file = saveWithPasswords(password, smtp);
        ASSERT_EQ(file.size(), kRecordSize);
        const QString stored = password.left(50);
        // One or two bytes could turn up by chance among ciphertext, nonce and tag, so the search
        // starts at three.
        if (stored.size() >= 3) {
            EXPECT_FALSE(file.contains(stored.toLatin1()));
        }
        // A plain char may be signed, and a byte with the marker in it would then read as
        // negative, so it is made unsigned before comparing.
        EXPECT_EQ(static_cast<unsigned char>(file[kFTPPassword]), kProtectedMarker + stored.size());
        TConfigClass back = load();
        EXPECT_EQ(back.FTPPassword(), stored);
        EXPECT_EQ(back.SMTPPassword(), smtp.left(50));
        EXPECT_TRUE(back.PasswordProblem().isEmpty()) << back.PasswordProblem().toStdString();
    }
}

TEST_F(PasswordTest, EachSaveUsesAFreshNonce) {
    const QByteArray first = saveWithPasswords("same password", "");
    const QByteArray second = saveWithPasswords("same password", "");
    EXPECT_NE(first.mid(kFTPPassword, 51), second.mid(kFTPPassword, 51));
}

TEST_F(PasswordTest, NonceAndTagShrinkOnlyAsTheFieldFillsUp) {
    // The 50 bytes after the length byte hold password, nonce and tag. At length 27 there are 23
    // left: the nonce keeps its 8 and the tag drops to 15. At 34 the 16 left are split 8 and 8,
    // and beyond that both shrink, as at 42 with 4 and 4. At 49 the single byte left goes to the
    // tag.
    const struct {
        int length, nonce, tag;
    } cases[] = {{0, 8, 16}, {26, 8, 16}, {27, 8, 15}, {34, 8, 8},
                 {42, 4, 4}, {46, 2, 2},  {49, 0, 1},  {50, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(nonceLengthFor(c.length), c.nonce);
        EXPECT_EQ(tagLengthFor(c.length), c.tag);
        EXPECT_LE(c.length + c.nonce + c.tag, 50);
    }
}

TEST_F(PasswordTest, AnotherUsersKeyReadsEmptyPasswordsAndSaysWhy) {
    saveWithPasswords("ftp-secret", "smtp-secret");
    QTemporaryDir otherHome;
    ScopedEnv other("XDG_CONFIG_HOME", QFile::encodeName(otherHome.path()));
    // Without this save the other home would hold no key, and the load would report a missing key
    // instead of another one.
    saveWithPasswords("unrelated", "", "TheirOwn");  // gives that home a key of its own

    TConfigClass c = load();
    EXPECT_EQ(c.FTPHostName(), "ftp.example.org");  // everything else still loads
    EXPECT_EQ(c.FTPPassword(), "");
    EXPECT_EQ(c.SMTPPassword(), "");
    const QString why = c.PasswordProblem();
    EXPECT_TRUE(why.contains("FTP password")) << why.toStdString();
    EXPECT_TRUE(why.contains("SMTP password")) << why.toStdString();
    EXPECT_TRUE(why.contains("another key")) << why.toStdString();
    EXPECT_FALSE(why.contains("secret"));
}

TEST_F(PasswordTest, MissingKeyReadsEmptyAndIsNotMadeByLoad) {
    saveWithPasswords("ftp-secret", "");
    ASSERT_TRUE(QFile::remove(keyPath()));
    TConfigClass c = load();
    EXPECT_EQ(c.FTPPassword(), "");
    EXPECT_TRUE(c.PasswordProblem().contains("does not exist"))
        << c.PasswordProblem().toStdString();
    EXPECT_TRUE(c.PasswordProblem().contains(keyPath()));
    // A key made by loading could not read the stored password, and would turn the clear report of
    // a missing key into one about another key.
    EXPECT_FALSE(QFile::exists(keyPath()));
}

TEST_F(PasswordTest, DamagedKeyFileIsReported) {
    saveWithPasswords("ftp-secret", "");
    writeBytes(keyPath(), "short");
    TConfigClass c = load();
    EXPECT_EQ(c.FTPPassword(), "");
    EXPECT_TRUE(c.PasswordProblem().contains("damaged")) << c.PasswordProblem().toStdString();
}

TEST_F(PasswordTest, AlteredFieldsAreRefused) {
    const QByteArray good = saveWithPasswords("ftp-secret", "smtp-secret");
    // ftp-secret has 10 characters, so from offset 153 the field runs: length byte, 10 bytes of
    // ciphertext, 8 of nonce, then the tag. The first case hits offset 154 and the second 153 + 1
    // + 10 + 8 = 172, the first tag byte. The swap leaves both fields intact in themselves, so
    // refusing it shows that a field is tied to its slot. Length byte 51 is one past the longest
    // plain password.
    const struct {
        const char* what;
        std::function<void(QByteArray&)> alter;
    } cases[] = {
        {"a ciphertext byte flipped", [](QByteArray& f) { f[kFTPPassword + 1] ^= 0x01; }},
        {"a tag byte flipped", [](QByteArray& f) { f[kFTPPassword + 1 + 10 + 8] ^= 0x40; }},
        {"the length changed", [](QByteArray& f) { f[kFTPPassword] = char(kProtectedMarker + 9); }},
        {"the two fields swapped",
         [](QByteArray& f) {
             const QByteArray ftp = f.mid(kFTPPassword, 51);
             f.replace(kFTPPassword, 51, f.mid(kSMTPPassword, 51));
             f.replace(kSMTPPassword, 51, ftp);
         }},
        {"a length byte neither plain nor protected",
         [](QByteArray& f) { f[kFTPPassword] = char(51); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray file = good;
        c.alter(file);
        writeBytes("Nightly", file);
        // Load still returns true here, which the helper checks: a refused password reads as empty
        // and sets the problem text without failing the whole file.
        TConfigClass loaded = load();
        EXPECT_EQ(loaded.FTPPassword(), "");
        EXPECT_FALSE(loaded.PasswordProblem().isEmpty());
    }
}

// The record's bytes held in memory read as the file holding them reads, and what
// StoredRecord gives is what Save writes: short and long images, plain, protected and
// damaged passwords.
TEST_F(PasswordTest, TheRecordInMemoryReadsAndStoresAsItsFileDoes) {
    const QByteArray saved = saveWithPasswords("ftp-secret", "smtp-secret");
    QByteArray plain(kRecordSize, '\0');
    putText(plain, kFTPHostName, "ftp.example.org");
    putText(plain, kFTPPassword, "ftp-plain");
    putText(plain, kSMTPPassword, "smtp-plain");
    QByteArray damaged = saved;
    damaged[kFTPPassword + 1] ^= 0x01;
    // The long image has 719 + 81 = 800 bytes. The cut one ends at 300, after the FTP password
    // (153 to 203) and before the SMTP password at 408.
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"protected passwords", saved},
        {"plain passwords, bytes beyond the record", plain + QByteArray(81, 'x')},
        {"cut before the SMTP password", plain.left(300)},
        {"a damaged FTP password", damaged},
        {"empty", QByteArray()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes("Image", c.bytes);
        const TConfigClass fromFile = load("Image");
        TConfigClass fromBytes;
        fromBytes.LoadFromBytes(c.bytes);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(&fromBytes.Record()), kRecordSize),
                  QByteArray(reinterpret_cast<const char*>(&fromFile.Record()), kRecordSize));
        EXPECT_EQ(fromBytes.PasswordProblem(), fromFile.PasswordProblem());
        EXPECT_EQ(fromBytes.UnreadablePassword(TPasswordSlot::FTP).has_value(),
                  fromFile.UnreadablePassword(TPasswordSlot::FTP).has_value());

        const std::optional<QByteArray> stored = fromBytes.StoredRecord();
        ASSERT_TRUE(stored) << fromBytes.SaveProblem().toStdString();
        EXPECT_EQ(stored->size(), kRecordSize);
        EXPECT_FALSE(stored->contains("-plain") || stored->contains("-secret"));
        TConfigClass again;
        again.LoadFromBytes(*stored);
        EXPECT_EQ(again.FTPPassword(), fromFile.FTPPassword());
        EXPECT_EQ(again.SMTPPassword(), fromFile.SMTPPassword());
        EXPECT_EQ(again.FTPHostName(), fromFile.FTPHostName());
    }
}

// Opening and saving a configuration whose password this user cannot read (another
// key, no key, a damaged field) must not wipe that password.
TEST_F(PasswordTest, AnUnreadablePasswordKeptOnSaveComesBackWithTheRightKey) {
    const QByteArray original = saveWithPasswords("ftp-secret", "smtp-secret");
    const QByteArray key = readBytes(keyPath());
    ASSERT_TRUE(QFile::remove(keyPath()));

    TConfigClass loaded = load();
    ASSERT_TRUE(loaded.UnreadablePassword(TPasswordSlot::FTP).has_value());
    ASSERT_TRUE(loaded.UnreadablePassword(TPasswordSlot::SMTP).has_value());

    // The FTP password is kept as stored; a new SMTP password replaces the other.
    TConfigClass saved;
    // This object never loaded the file, so the unreadable FTP password reaches it only through
    // KeepStoredPassword. Because the key is gone, protecting new-smtp makes a second one.
    saved.FileName = "Nightly";
    saved.SetFTPHostName("changed.example.org");
    saved.SetSMTPPassword("new-smtp");
    saved.KeepStoredPassword(TPasswordSlot::FTP, *loaded.UnreadablePassword(TPasswordSlot::FTP));
    ASSERT_TRUE(saved.Save()) << saved.SaveProblem().toStdString();
    EXPECT_EQ(readBytes("Nightly").mid(kFTPPassword, 51), original.mid(kFTPPassword, 51));

    // With the first key back, the kept FTP field opens again, while the SMTP field would need the
    // key just overwritten.
    writeBytes(keyPath(), key);  // the old key, whose password the new key cannot read
    TConfigClass again = load();
    EXPECT_EQ(again.FTPHostName(), "changed.example.org");
    EXPECT_EQ(again.FTPPassword(), "ftp-secret");
    EXPECT_EQ(again.SMTPPassword(), "") << "protected with the key made by the last save";
    EXPECT_FALSE(again.UnreadablePassword(TPasswordSlot::FTP).has_value());
    EXPECT_TRUE(again.UnreadablePassword(TPasswordSlot::SMTP).has_value());
}

TEST_F(PasswordTest, ReadableEmptyAndPlainPasswordsAreNeverUnreadable) {
    QByteArray image(kRecordSize, '\0');
    putText(image, kFTPPassword, "plain");
    writeBytes("Old", image);
    saveWithPasswords("ftp-secret", "");
    for (const char* name : {"Old", "Nightly"}) {
        SCOPED_TRACE(name);
        TConfigClass c = load(name);
        EXPECT_FALSE(c.UnreadablePassword(TPasswordSlot::FTP).has_value());
        EXPECT_FALSE(c.UnreadablePassword(TPasswordSlot::SMTP).has_value());
    }
    // A damaged field is unreadable too, and a later load that reads forgets it.
    QByteArray damaged = readBytes("Nightly");
    damaged[kFTPPassword + 1] ^= 0x01;
    writeBytes("Damaged", damaged);
    // One object does both loads, unlike the helper, which starts with a new one each time, so the
    // second load must clear what the first remembered.
    TConfigClass c;
    c.FileName = "Damaged";
    c.Load();
    EXPECT_TRUE(c.UnreadablePassword(TPasswordSlot::FTP).has_value());
    c.FileName = "Nightly";
    c.Load();
    EXPECT_FALSE(c.UnreadablePassword(TPasswordSlot::FTP).has_value());
}

TEST_F(PasswordTest, SaveWithoutAPossibleKeyWritesNothing) {
    saveWithPasswords("old", "", "Existing");
    const QByteArray before = readBytes("Existing");
    // A configuration home below a regular file can never hold a key.
    writeBytes(home.filePath("blocker"), "x");
    ScopedEnv blocked("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("blocker/sub")));

    TConfigClass c;
    // Save must find out that no key can be had before it changes the file; otherwise Existing
    // would be left altered, and the byte comparison below would show it.
    c.FileName = "Existing";
    c.SetFTPPassword("new secret");
    EXPECT_FALSE(c.Save());
    EXPECT_TRUE(c.PasswordProblem().contains("nothing was saved"))
        << c.PasswordProblem().toStdString();
    EXPECT_EQ(c.SaveProblem(), c.PasswordProblem());
    EXPECT_EQ(readBytes("Existing"), before);

    c.SetFTPPassword("");
    EXPECT_TRUE(c.Save()) << "without a password no key is needed";
    EXPECT_TRUE(c.PasswordProblem().isEmpty());
    EXPECT_TRUE(c.SaveProblem().isEmpty());
}

TEST(UserKeyPathTest, FollowsXdgConfigHomeOrFallsBackToHome) {
    ScopedEnv home("HOME", QByteArray("/home/someone"));
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", QByteArray("/etc/xdg-here"));
        EXPECT_EQ(userKeyFilePath(), "/etc/xdg-here/quillon/key");
    }
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
        EXPECT_EQ(userKeyFilePath(), "/home/someone/.config/quillon/key");
    }
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", QByteArray("relative/dir"));  // not absolute: ignored
        EXPECT_EQ(userKeyFilePath(), "/home/someone/.config/quillon/key");
    }
}

// Some service managers start programs without HOME; the key is then looked for in the
// passwd entry's home directory, not at "//.config/quillon/key".
TEST(UserKeyPathTest, WithoutHomeThePasswdEntrysHomeDirectoryIsUsed) {
    const struct passwd* entry = ::getpwuid(::geteuid());
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(entry->pw_dir[0], '\0');
    const QString expected = QFile::decodeName(entry->pw_dir) + "/.config/quillon/key";
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    // The first optional holds nothing, so ScopedEnv unsets HOME; the second holds an empty array,
    // so HOME is set to an empty text. Both must lead to the passwd entry.
    for (const std::optional<QByteArray>& home :
         {std::optional<QByteArray>(), std::optional<QByteArray>(QByteArray())}) {
        ScopedEnv unsetHome("HOME", home);
        EXPECT_EQ(userKeyFilePath().toStdString(), expected.toStdString())
            << (home ? "HOME empty" : "HOME unset");
    }
}

TEST(PasswordFieldFormTest, LengthByteTellsTheForms) {
    // The rows are the edges of four ranges: 0 to 50 plain, 51 to 127 damaged, 128 to 178
    // protected, 179 to 255 damaged. 0x80 + 50 is 178, the length byte of the longest protected
    // password.
    const struct {
        int lengthByte;
        TPasswordFieldForm form;
    } cases[] = {
        {0, TPasswordFieldForm::Plain},           {50, TPasswordFieldForm::Plain},
        {51, TPasswordFieldForm::Damaged},        {0x7F, TPasswordFieldForm::Damaged},
        {0x80, TPasswordFieldForm::Protected},    {0x80 + 50, TPasswordFieldForm::Protected},
        {0x80 + 51, TPasswordFieldForm::Damaged}, {0xFF, TPasswordFieldForm::Damaged}};
    for (const auto& c : cases) {
        TPasswordField field{};
        field.Length = static_cast<std::uint8_t>(c.lengthByte);
        EXPECT_EQ(passwordFieldForm(field), c.form) << c.lengthByte;
    }
    EXPECT_EQ(toString(TPasswordFieldForm::Protected), "Protected");
}

}  // namespace
