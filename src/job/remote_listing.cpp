#include "job/remote_listing.h"

#include <utility>
#include <vector>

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
    // A line gives one entry at the most: the table is made once, not grown as it fills.
    entries.reserve(lines.size());
    for (const QString& line : lines) {
        // The facts hold no space; the name may hold any, so the first space ends them.
        const qsizetype space = line.indexOf(u' ');
        if (space < 0 || space + 1 == line.size()) continue;
        RemoteEntry entry;
        // Read in place: a listing of many entries copies no fact, nor makes a list of
        // each line's facts.
        for (const QStringView fact :
             QStringView(line).first(space).tokenize(u';', Qt::SkipEmptyParts)) {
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
    // Each name's group by its folded form first; only the groups of two or more are then
    // made, so a listing of distinct names makes no list for each of them.
    QHash<QString, qsizetype> groupOf;  // folded name -> group, in the order of first members
    groupOf.reserve(names.size());
    std::vector<qsizetype> groupOfName;
    groupOfName.reserve(static_cast<std::size_t>(names.size()));
    std::vector<qsizetype> members;  // each group's count of names
    for (const QString& name : names) {
        QString folded = name.toCaseFolded();
        const auto found = groupOf.constFind(folded);
        qsizetype group = 0;
        if (found == groupOf.constEnd()) {
            group = static_cast<qsizetype>(members.size());
            groupOf.insert(std::move(folded), group);
            members.push_back(0);
        } else {
            group = *found;
        }
        ++members[static_cast<std::size_t>(group)];
        groupOfName.push_back(group);
    }
    QList<QStringList> differing;
    std::vector<qsizetype> placeOf(members.size(), -1);  // group -> its place in differing
    for (std::size_t group = 0; group < members.size(); ++group) {
        if (members[group] < 2) continue;
        placeOf[group] = differing.size();
        differing.emplaceBack().reserve(members[group]);
    }
    if (differing.isEmpty()) return differing;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const qsizetype place =
            placeOf[static_cast<std::size_t>(groupOfName[static_cast<std::size_t>(i)])];
        if (place >= 0) differing[place] << names[i];
    }
    return differing;
}

}  // namespace job
