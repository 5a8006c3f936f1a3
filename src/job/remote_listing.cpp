#include "job/remote_listing.h"

namespace job {

namespace {

// A fact "name=value"; fact names are not case sensitive.
bool factIs(QStringView fact, QLatin1String name, QStringView& value) {
    const qsizetype eq = fact.indexOf(u'=');
    if (eq < 0 || fact.left(eq).compare(name, Qt::CaseInsensitive) != 0) return false;
    value = fact.mid(eq + 1);
    return true;
}

std::optional<std::int64_t> sizeValue(QStringView text) {
    if (text.isEmpty()) return std::nullopt;
    for (const QChar c : text)
        if (c < u'0' || c > u'9') return std::nullopt;
    bool ok = false;
    const std::int64_t value = text.toLongLong(&ok);
    return ok ? std::optional<std::int64_t>(value) : std::nullopt;
}

}  // namespace

QHash<QString, RemoteEntry> parseMlsdListing(const QStringList& lines) {
    QHash<QString, RemoteEntry> entries;
    for (const QString& line : lines) {
        // The facts hold no space; the name may hold any, so the first space ends them.
        const qsizetype space = line.indexOf(u' ');
        if (space < 0 || space + 1 == line.size()) continue;
        RemoteEntry entry;
        // Read in place: a listing of many entries makes no copy of each fact.
        for (const QStringView fact :
             QStringView(line).left(space).split(u';', Qt::SkipEmptyParts)) {
            QStringView value;
            if (factIs(fact, QLatin1String("type"), value))
                entry.isFile = value.compare(QLatin1String("file"), Qt::CaseInsensitive) == 0;
            else if (factIs(fact, QLatin1String("size"), value))
                entry.size = sizeValue(value);
        }
        entries.insert(line.mid(space + 1), entry);
    }
    return entries;
}

QList<QStringList> caseOnlyDifferences(const QStringList& names) {
    QList<QStringList> groups;
    QHash<QString, qsizetype> groupOf;  // folded name -> index in groups
    for (const QString& name : names) {
        const QString folded = name.toCaseFolded();
        const auto found = groupOf.constFind(folded);
        if (found == groupOf.constEnd()) {
            groupOf.insert(folded, groups.size());
            groups << QStringList{name};
        } else {
            groups[*found] << name;
        }
    }
    QList<QStringList> differing;
    for (const QStringList& group : groups)
        if (group.size() > 1) differing << group;
    return differing;
}

}  // namespace job
