#pragma once
// What the program does with its arguments: open the editor, run the batch of a
// configuration, or refuse a bad batch argument. Only the first argument counts.

#include <QString>
#include <QStringList>
#include <functional>

namespace app {

// "/run:" (five characters, lower case) followed by the configuration name.
inline const QString kJobPrefix = QStringLiteral("/run:");

inline const QString kUsageMessage =
    QStringLiteral("JOB EXECUTION USAGE: \r\n  /run:<ConfigurationName>");
inline const QString kMissingFileMessage =
    QStringLiteral("The specified configuration file does not exist!");

enum class EntryAction { Editor, Usage, MissingFile, Job };
QString toString(EntryAction action);

struct EntryDecision {
    EntryAction Action = EntryAction::Editor;
    QString ConfigurationName;  // for Job and MissingFile
};

// An existing entry that is not a directory, resolved against the current directory.
bool configurationFileExists(const QString& name);

EntryDecision decideEntry(
    const QStringList& arguments,
    const std::function<bool(const QString&)>& fileExists = configurationFileExists);

}  // namespace app
