// What the editor checks and asks before it writes anything, so that nothing the user
// had is lost or stored other than as shown: every field against what its record field
// can store, a file changed on disk since it was loaded here, and an unlisted file of a
// new configuration's name. Each question defaults to No.
#include <sys/stat.h>

#include <QDir>
#include <QLabel>
#include <QTabWidget>
#include <algorithm>
#include <utility>
#include <vector>

#include "config/field_text.h"
#include "platform/name_bytes.h"
#include "platform_ui/message_box.h"
#include "ui/config_editor.h"
#include "ui/directory_edit.h"

namespace ui {

namespace {

const QString kFieldsRefused =
    QStringLiteral("The configuration %1 was not saved; nothing was written.\n%2");
const QString kReplaceQuestion =
    QStringLiteral("A file %1 already exists in %2. Replace it with a new configuration?");
const QString kNotAFile = QStringLiteral(
    "%1 in %2 is %3, not a file, so no configuration of that name can be made there.");
const QString kChangedQuestion = QStringLiteral(
    "The configuration file %1 in %2 was changed since it was loaded here (by another "
    "program, or by hand). Write over those changes?");
const QString kAppearedQuestion = QStringLiteral(
    "A file %1 appeared in %2 since the configuration was made here. Replace it with this "
    "configuration?");

bool isPlainFile(const QString& name, QString& kind) {
    struct stat st {};
    if (::stat(platform::encodeNameBytes(name).constData(), &st) != 0) {
        kind = QStringLiteral("a link that leads nowhere");  // when lstat finds it
        return false;
    }
    if (S_ISREG(st.st_mode)) return true;
    kind = S_ISDIR(st.st_mode) ? QStringLiteral("a folder")
                               : QStringLiteral("a pipe, device or socket");
    return false;
}

bool entryExists(const QString& name) {
    struct stat st {};
    return ::lstat(platform::encodeNameBytes(name).constData(), &st) == 0;
}

}  // namespace

bool TfrmQuillonConfig::FieldsFit(const QString& name) {
    // A value stored other than as shown (cut short, or "?" for a character outside
    // Latin-1) would run the batch somewhere else.
    const QStringList refusals = RefusedFields();
    if (refusals.isEmpty()) return true;
    platform_ui::showErrorBox(kFieldsRefused.arg(name, refusals.join(u'\n')), this);
    return false;
}

QStringList TfrmQuillonConfig::RefusedFields() const {
    // Listed as the user finds them: each page from the top, then the local directory.
    struct TRefusal {
        int Page;
        int Top;
        QString Text;
    };
    std::vector<TRefusal> found;
    for (const TField& field : FFields) {
        if (!field.Text) continue;  // a check box always fits
        const int page =
            field.Page ? pcMain->indexOf(const_cast<QWidget*>(field.Page)) : pcMain->count();
        // Named as the user sees it: the page, then the caption beside the field.
        const QString source = field.Page ? pcMain->tabText(page) + u' ' + field.Caption->text()
                                          : field.Caption->text();
        const QString refusal = config::fieldValueRefusal(source, field.RecordField, field.Capacity,
                                                          field.Text(), field.Secret);
        if (!refusal.isEmpty()) found.push_back({page, field.Control->y(), refusal});
    }
    std::stable_sort(found.begin(), found.end(), [](const TRefusal& a, const TRefusal& b) {
        return std::pair(a.Page, a.Top) < std::pair(b.Page, b.Top);
    });
    QStringList refusals;
    for (const TRefusal& r : found) refusals << r.Text;
    return refusals;
}

QString TfrmQuillonConfig::FolderRefusal(const QString& folder) const {
    for (const TField& field : FFields) {
        if (field.Control == txtDirectory)
            return config::fieldValueRefusal(QStringLiteral("The folder %1").arg(folder),
                                             field.RecordField, field.Capacity, folder, false);
    }
    return QString();
}

bool TfrmQuillonConfig::MayWriteOver(const QString& name) {
    const std::optional<platform::TFileStamp> now = platform::fileStamp(name);
    // Unchanged, or gone: nothing to lose. Something other than a file there: the save
    // itself refuses it, and says why.
    QString kind;
    if (!now || now == FStamp || !isPlainFile(name, kind)) return true;
    const QString folder = QDir::currentPath();
    const QString question =
        FStamp ? kChangedQuestion.arg(name, folder) : kAppearedQuestion.arg(name, folder);
    if (platform_ui::showConfirmBox(question, false, this) != platform_ui::MsgResult::Yes)
        return false;
    // What is there now was seen and given up: none of it is kept.
    FReplaceWhole = FReplaceWhole || !FStamp;
    return true;
}

bool TfrmQuillonConfig::MayMakeUnlisted(const QString& name, bool& replace) {
    // A file of that name that the list does not know (notes, a configuration made with
    // quillon-config-tool) is the user's: asked about, never silently replaced.
    const QString folder = QDir::currentPath();
    QString kind;
    if (isPlainFile(name, kind)) {
        if (platform_ui::showConfirmBox(kReplaceQuestion.arg(name, folder), false, this) !=
            platform_ui::MsgResult::Yes)
            return false;
        replace = true;
    } else if (entryExists(name)) {
        platform_ui::showErrorBox(kNotAFile.arg(name, folder, kind), this);
        return false;
    }
    return true;
}

}  // namespace ui
