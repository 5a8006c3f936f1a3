#include "platform/ini_file.h"

#include <sys/types.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>

#include "platform/ini_text.h"
#include "platform/whole_file.h"

namespace platform {

namespace {

// A new list file: the user's own, like everything beside the key.
constexpr mode_t kNewListMode = 0600;

struct Document {
    TIniText text;
    bool unreadable = false;  // the file exists but could not be read
};

Document readDocument(const QString& fileName) {
    Document doc;
    QFile file(fileName);
    if (!file.exists()) return doc;
    if (!file.open(QIODevice::ReadOnly)) {
        doc.unreadable = true;
        return doc;
    }
    doc.text = TIniText(file.readAll());
    return doc;
}

// The new file is written whole beside the old one and renamed over it, so a failed
// write (a full disk) never leaves an empty or half list behind. On failure problem says
// why.
bool writeDocument(const QString& fileName, const Document& doc, QString& problem) {
    const QString path = QFileInfo(fileName).absoluteFilePath();
    // Writing what could not be read would replace the file with a nearly empty one.
    if (doc.unreadable) {
        problem = QStringLiteral("Unable to write to %1: it could not be read").arg(path);
        return false;
    }
    // A file the user made read-only stays unchanged, as a profile writer would leave it.
    const QFileInfo info(fileName);
    if (info.exists() && !info.isWritable()) {
        problem = QStringLiteral("Unable to write to %1: %2").arg(path, systemErrorReason(EACCES));
        return false;
    }
    return writeWholeFile(path, doc.text.Bytes(), kNewListMode, TExisting::Replace, problem);
}

}  // namespace

TIniFile::TIniFile(const QString& fileName) : FFileName(fileName) {}

QStringList TIniFile::ReadSection(const QString& section) const {
    return readDocument(FFileName).text.ReadSection(section);
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
    return readDocument(FFileName).text.ReadString(section, key, def);
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    Document doc = readDocument(FFileName);
    doc.text.WriteString(section, key, value);
    QString problem;
    if (!writeDocument(FFileName, doc, problem)) throw EIniFileException(problem.toStdString());
}

bool TIniFile::DeleteKey(const QString& section, const QString& key, QString* problem) {
    Document doc = readDocument(FFileName);
    if (!doc.text.DeleteKey(section, key)) return true;
    QString why;
    const bool written = writeDocument(FFileName, doc, why);
    if (!written && problem) *problem = why;
    return written;
}

}  // namespace platform
