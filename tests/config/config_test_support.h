#pragma once
// What the configuration tests share: a private configuration home for the user key,
// a working directory for configuration files, and raw access to file bytes.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <optional>
#include <string>

namespace configtest {

// Sets an environment variable for the life of the object, then puts it back.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::optional<QByteArray>& value) : FName(name) {
        if (const char* old = std::getenv(name)) FOld = QByteArray(old);
        set(value);
    }
    ~ScopedEnv() { set(FOld); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    void set(const std::optional<QByteArray>& value) {
        if (value)
            ::setenv(FName, value->constData(), 1);
        else
            ::unsetenv(FName);
    }
    const char* FName;
    std::optional<QByteArray> FOld;
};

class ConfigFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid() && work.isValid());
        xdg.emplace("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
        previous = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(work.path()));
    }
    void TearDown() override {
        QDir::setCurrent(previous);
        xdg.reset();
    }

    QString keyPath() const { return home.filePath("quillon/key"); }

    static QByteArray readBytes(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static void writeBytes(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        ASSERT_EQ(f.write(bytes), bytes.size());
    }

    // A length-prefixed text placed at a field's offset of a raw record image.
    static void putText(QByteArray& image, int offset, const QByteArray& text) {
        image[offset] = static_cast<char>(text.size());
        image.replace(offset + 1, text.size(), text);
    }

    QTemporaryDir home;  // stands for the user's configuration home
    QTemporaryDir work;  // the current directory, holding the configuration files
    std::optional<ScopedEnv> xdg;
    QString previous;
};

}  // namespace configtest
