#include "app/entry_dispatch.h"

#include <sys/stat.h>

#include <QFile>

namespace app {

QString toString(EntryAction action) {
    switch (action) {
        case EntryAction::Editor:
            return QStringLiteral("Editor");
        case EntryAction::Usage:
            return QStringLiteral("Usage");
        case EntryAction::MissingFile:
            return QStringLiteral("MissingFile");
        case EntryAction::Job:
            return QStringLiteral("Job");
    }
    return QStringLiteral("EntryAction(%1)").arg(static_cast<int>(action));
}

bool configurationFileExists(const QString& name) {
    struct stat st {};
    return ::stat(QFile::encodeName(name).constData(), &st) == 0 && !S_ISDIR(st.st_mode);
}

EntryDecision decideEntry(const QStringList& arguments,
                          const std::function<bool(const QString&)>& fileExists) {
    if (arguments.isEmpty()) return {EntryAction::Editor, QString()};
    const QString& first = arguments.first();
    // Byte for byte and case-sensitive: /RUN:x, -run:x and /run open the editor.
    if (!first.startsWith(kJobPrefix, Qt::CaseSensitive)) return {EntryAction::Editor, QString()};
    if (first.size() == kJobPrefix.size()) return {EntryAction::Usage, QString()};
    // The name is taken as it stands: no trimming, no case change, used as a path.
    const QString name = first.mid(kJobPrefix.size());
    return {fileExists(name) ? EntryAction::Job : EntryAction::MissingFile, name};
}

}  // namespace app
