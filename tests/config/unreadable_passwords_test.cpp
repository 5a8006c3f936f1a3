// The rule that keeps a password nobody here can read: a save of the configuration it
// was loaded from writes it back as stored, unless the user typed into its field.
#include "config/unreadable_passwords.h"

#include <gtest/gtest.h>

#include <functional>

#include "config/config_class.h"
#include "config_test_support.h"

using namespace config;
using configtest::ConfigFileTest;

namespace {

constexpr int kFTPPassword = 153, kSMTPPassword = 408, kFieldSize = 51;

enum class Saved { AsStored, Empty, Typed };

class UnreadablePasswordsTest : public ConfigFileTest {
  protected:
    void SetUp() override {
        ConfigFileTest::SetUp();
        TConfigClass c;
        c.FileName = "Nightly";
        c.SetFTPPassword("ftp-secret");
        c.SetSMTPPassword("smtp-secret");
        ASSERT_TRUE(c.Save()) << c.SaveProblem().toStdString();
        original = readBytes("Nightly");
        key = readBytes(keyPath());
    }
    // The file as first saved, and no key, so neither password can be read.
    TConfigClass loadWithoutKey() {
        writeBytes("Nightly", original);
        QFile::remove(keyPath());
        TConfigClass c;
        c.FileName = "Nightly";
        c.Load();
        return c;
    }
    QByteArray original;
    QByteArray key;
};

TEST_F(UnreadablePasswordsTest, ASaveKeepsAsStoredWhatWasNeitherReadNorTyped) {
    const struct {
        const char* what;
        const char* savedAs;  // the configuration saved
        std::function<void(TUnreadablePasswords&, TConfigClass&)> edit;
        Saved ftp, smtp;
    } cases[] = {
        {"nothing typed", "Nightly", [](TUnreadablePasswords&, TConfigClass&) {}, Saved::AsStored,
         Saved::AsStored},
        {"a new FTP password typed", "Nightly",
         [](TUnreadablePasswords& kept, TConfigClass& c) {
             kept.MarkTyped(TPasswordSlot::FTP);
             c.SetFTPPassword("new-ftp");
         },
         Saved::Typed, Saved::AsStored},
        {"the SMTP field typed into and emptied again", "Nightly",
         [](TUnreadablePasswords& kept, TConfigClass&) { kept.MarkTyped(TPasswordSlot::SMTP); },
         Saved::AsStored, Saved::Empty},
        {"a password set without typing (a program filling the field)", "Nightly",
         [](TUnreadablePasswords&, TConfigClass& c) { c.SetSMTPPassword("new-smtp"); },
         Saved::AsStored, Saved::Typed},
        {"saved under another name", "Other", [](TUnreadablePasswords&, TConfigClass&) {},
         Saved::Empty, Saved::Empty},
        {"forgotten before the save", "Nightly",
         [](TUnreadablePasswords& kept, TConfigClass&) { kept.Forget(); }, Saved::Empty,
         Saved::Empty},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TUnreadablePasswords kept;
        kept.Remember("Nightly", loadWithoutKey());
        TConfigClass cfg;  // what the fields show: the passwords read empty
        c.edit(kept, cfg);
        kept.KeepIn(cfg, c.savedAs);
        cfg.FileName = c.savedAs;
        ASSERT_TRUE(cfg.Save()) << cfg.SaveProblem().toStdString();

        const QByteArray file = readBytes(c.savedAs);
        TConfigClass back;  // with the key the save used, if it made one
        back.FileName = c.savedAs;
        back.Load();
        const struct {
            Saved expected;
            int offset;
            QString typed;
        } passwords[] = {{c.ftp, kFTPPassword, cfg.FTPPassword()},
                         {c.smtp, kSMTPPassword, cfg.SMTPPassword()}};
        for (const auto& s : passwords) {
            SCOPED_TRACE(s.offset);
            switch (s.expected) {
                case Saved::AsStored:
                    EXPECT_EQ(file.mid(s.offset, kFieldSize), original.mid(s.offset, kFieldSize));
                    break;
                case Saved::Empty:
                    EXPECT_EQ(file.at(s.offset), '\0');
                    break;
                case Saved::Typed:
                    EXPECT_NE(file.mid(s.offset, kFieldSize), original.mid(s.offset, kFieldSize));
                    EXPECT_EQ(s.offset == kFTPPassword ? back.FTPPassword() : back.SMTPPassword(),
                              s.typed);
                    break;
            }
        }
        QFile::remove("Other");
    }
}

// The kept field is the one that was stored: with the key that protected it, the old
// password reads again.
TEST_F(UnreadablePasswordsTest, AKeptPasswordReadsAgainWithItsKey) {
    TUnreadablePasswords kept;
    kept.Remember("Nightly", loadWithoutKey());
    TConfigClass cfg;
    cfg.SetFTPHostName("changed.example.org");
    kept.KeepIn(cfg, "Nightly");
    cfg.FileName = "Nightly";
    ASSERT_TRUE(cfg.Save()) << cfg.SaveProblem().toStdString();
    writeBytes(keyPath(), key);
    TConfigClass back;
    back.FileName = "Nightly";
    back.Load();
    EXPECT_EQ(back.FTPHostName(), "changed.example.org");
    EXPECT_EQ(back.FTPPassword(), "ftp-secret");
    EXPECT_EQ(back.SMTPPassword(), "smtp-secret");
}

// A load that read its passwords leaves nothing to keep: an emptied field is saved
// empty, as the user asked.
TEST_F(UnreadablePasswordsTest, ReadablePasswordsAreNeverKept) {
    TConfigClass loaded;
    loaded.FileName = "Nightly";
    loaded.Load();
    ASSERT_EQ(loaded.FTPPassword(), "ftp-secret");
    TUnreadablePasswords kept;
    kept.Remember("Nightly", loaded);
    TConfigClass cfg;
    kept.KeepIn(cfg, "Nightly");
    cfg.FileName = "Nightly";
    ASSERT_TRUE(cfg.Save());
    EXPECT_EQ(readBytes("Nightly").at(kFTPPassword), '\0');
    EXPECT_EQ(readBytes("Nightly").at(kSMTPPassword), '\0');
}

// Remembering a new load forgets what was typed for the last one.
TEST_F(UnreadablePasswordsTest, ANewLoadForgetsWhatWasTyped) {
    TUnreadablePasswords kept;
    kept.Remember("Nightly", loadWithoutKey());
    kept.MarkTyped(TPasswordSlot::FTP);
    kept.Remember("Nightly", loadWithoutKey());
    TConfigClass cfg;
    kept.KeepIn(cfg, "Nightly");
    cfg.FileName = "Nightly";
    ASSERT_TRUE(cfg.Save());
    EXPECT_EQ(readBytes("Nightly").mid(kFTPPassword, kFieldSize),
              original.mid(kFTPPassword, kFieldSize));
}

}  // namespace
