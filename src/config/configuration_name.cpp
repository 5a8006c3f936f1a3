#include "config/configuration_name.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

#include "config/config_list.h"
#include "config/user_key.h"
#include "platform/directory_lister.h"
#include "platform/name_bytes.h"
#include "platform/trusted_certificates.h"

namespace config {

namespace {

QString refused(const QString& name, const QString& why) {
    QString shown = name;
    shown.replace(QChar(u'\0'), QStringLiteral("\\0"));
    return QStringLiteral("The name \"%1\" cannot be used: %2.").arg(shown, why);
}

bool isControl(QChar c) {
    return c.category() == QChar::Other_Control;
}

// The files of the configuration folder that a configuration must never replace.
struct Reserved {
    QString path;
    const char* what;
};

QList<Reserved> reservedFiles() {
    return {{configListFilePath(), "the list of configurations"},
            {userKeyFilePath(), "the password key"},
            {platform::trustedCertificatesDirectory(), "the folder of trusted certificates"}};
}

// The name's file would be one of them: a file of that name exists there, or will.
QString reservedNameProblem(const QString& name) {
    const QString here = QDir::current().canonicalPath();
    for (const Reserved& r : reservedFiles()) {
        const QFileInfo reserved(r.path);
        const QString folder = QFileInfo(reserved.path()).canonicalFilePath();
        if (folder.isEmpty() || folder != here || reserved.fileName() != name) continue;
        return QStringLiteral("in this folder (%1) that file is %2")
            .arg(here, QLatin1String(r.what));
    }
    return QString();
}

}  // namespace

QString listedNameProblem(const QString& name) {
    if (name.isEmpty()) return refused(name, QStringLiteral("it is empty"));
    if (name == u"." || name == u"..") return refused(name, QStringLiteral("it names a folder"));
    if (name.contains(u'/'))
        return refused(name, QStringLiteral("a configuration is a file of the current folder, "
                                            "and \"/\" would make it a path"));
    if (name.contains(QChar(u'\0')))
        return refused(name, QStringLiteral("it holds a zero character"));
    return QString();
}

QString configurationNameProblem(const QString& name) {
    if (const QString problem = listedNameProblem(name); !problem.isEmpty()) return problem;
    if (std::any_of(name.begin(), name.end(), isControl))
        return refused(name, QStringLiteral("it holds a control character"));
    if (name.front().isSpace() || name.back().isSpace())
        return refused(name, QStringLiteral("it begins or ends with a blank, which the list of "
                                            "configurations would not keep"));
    if (name.contains(u'='))
        return refused(name, QStringLiteral("it holds \"=\", where the list of configurations "
                                            "would cut it"));
    if (name.front() == u';' || name.front() == u'#')
        return refused(name, QStringLiteral("it begins with \"%1\", which the list of "
                                            "configurations would take for a comment")
                                 .arg(name.front()));
    if (name.front() == u'[')
        return refused(name, QStringLiteral("it begins with \"[\", which the list of "
                                            "configurations would take for a new section"));
    if (name.contains(u'"'))
        return refused(name, QStringLiteral("it holds a double quote, so the batch could not "
                                            "be started with /run:"));
    const qsizetype bytes = platform::encodeNameBytes(name).size();
    if (bytes > kMaxFileNameBytes)
        return refused(name, QStringLiteral("its file name would be %1 bytes long, and a file "
                                            "name may have at most %2")
                                 .arg(bytes)
                                 .arg(kMaxFileNameBytes));
    if (const QString why = reservedNameProblem(name); !why.isEmpty()) return refused(name, why);
    return QString();
}

QString reservedFileProblem(const QString& path) {
    const QFileInfo file(path);
    const auto target = platform::fileIdentity(path);
    const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
    for (const Reserved& r : reservedFiles()) {
        const QFileInfo reserved(r.path);
        bool same = false;
        if (target) {
            same = platform::fileIdentity(r.path) == target;
        } else {
            // Not there yet: it would be made under the reserved name.
            const QString reservedFolder = QFileInfo(reserved.path()).canonicalFilePath();
            same = !folder.isEmpty() && folder == reservedFolder &&
                   file.fileName() == reserved.fileName();
        }
        if (same)
            return QStringLiteral("%1 is %2, not a configuration")
                .arg(file.absoluteFilePath(), QLatin1String(r.what));
    }
    return QString();
}

}  // namespace config
