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
    // Change the current directory to dir and list it. Throws EInOutError. An empty
    // text changes nothing (neither the directory nor the list). Links to regular
    // files are listed; pipes, devices and sockets are not.
    void SetDirectory(const QString& dir);
    // The absolute path of the directory last set.
    const QString& Directory() const { return FDirectory; }

    // Names of the listed files.
    const QStringList& Items() const { return FItems; }
    int Count() const { return FItems.size(); }

    void Update();  // list the process's current directory again. Throws EInOutError.

  private:
    QString FDirectory;
    QStringList FItems;
};

}  // namespace platform
