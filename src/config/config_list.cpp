#include "config/config_list.h"

#include <unistd.h>

#include <QFile>
#include <QFileInfo>

#include "config/user_key.h"
#include "platform/ini_file.h"
#include "platform/name_bytes.h"
#include "platform/private_directory.h"

namespace config {

namespace {

// The bytes one name takes in the listing buffer: its characters and a zero byte.
int listedSize(const QString& name) {
    return static_cast<int>(platform::encodeNameBytes(name).size()) + 1;
}

bool isListed(const QStringList& names, const QString& name) {
    return names.contains(name, Qt::CaseInsensitive);
}

}  // namespace

QString configListFilePath() {
    return QFileInfo(userKeyFilePath()).path() + u'/' + kConfigListFileName;
}

QStringList ListConfigurations() {
    const QStringList keys =
        platform::TIniFile(configListFilePath()).ReadSection(kConfigListSection);
    QStringList names;
    int used = 1;  // the final zero byte
    for (const QString& key : keys) {
        used += listedSize(key);
        if (used > kConfigListBufferSize) break;
        names << key;
    }
    return names;
}

void RegisterConfiguration(const QString& name) {
    const QString path = configListFilePath();
    // A directory that cannot be made shows as the failed write below.
    int ignored = 0;
    platform::makePrivateDirectories(QFileInfo(path).path(), ignored);
    platform::TIniFile(path).WriteString(kConfigListSection, name, name);
}

QString RemoveConfiguration(const QString& name) {
    if (!isListed(ListConfigurations(), name)) return QString();
    QString problem;
    if (!platform::TIniFile(configListFilePath()).DeleteKey(kConfigListSection, name, &problem))
        return problem;
    // Only a listed name's file goes, and only after its key is gone from the list, so a
    // list that cannot be written never keeps a name whose file was deleted. Whether the
    // deletion itself worked is not looked at.
    ::unlink(platform::encodeNameBytes(name).constData());
    return QString();
}

}  // namespace config
