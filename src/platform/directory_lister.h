#pragma once
// The batch's directory lister: the regular files of a directory, without hidden
// (leading ".") files and without directories, in ascending order compared without
// regard to case, as names without a path. Setting the directory also makes it the
// process's current directory.

#include <QString>
#include <QStringList>
#include <stdexcept>

namespace platform {

// Raised when the directory cannot be entered; the message is the system's text.
class EInOutError : public std::runtime_error {
public:
    EInOutError(const QString& msg, int code)
        : std::runtime_error(msg.toStdString()), FErrorCode(code) {}
    int ErrorCode() const { return FErrorCode; }

private:
    int FErrorCode;
};

class TFileListBox {
public:
    // Change the current directory to dir and list it. Throws EInOutError.
    void SetDirectory(const QString& dir);
    const QString& Directory() const { return FDirectory; }

    // Names of the listed files.
    const QStringList& Items() const { return FItems; }
    int Count() const { return FItems.size(); }

    void Update();  // list the current directory again

private:
    QString FDirectory;
    QStringList FItems;
};

}  // namespace platform
