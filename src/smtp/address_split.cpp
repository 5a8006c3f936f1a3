/*
 * Splits a mailbox text by its first character that is not a space and by whether it holds a "<".
 * A quote mark opens a name that runs to the same mark; otherwise the name runs to the "<" or,
 * without one, to the first space. Last, a name that holds "@" and has no address beside it
 * becomes the address.
 */
#include "smtp/address_split.h"

#include "smtp/text_trim.h"

namespace smtp {

namespace {

// The text from `from` up to the next `close` (or the end).
QString textUpTo(const QString& s, qsizetype from, QChar close) {
    // A length of -1 makes mid take the rest.
    const qsizetype end = s.indexOf(close, from);
    return s.mid(from, end < 0 ? -1 : end - from);
}

}  // namespace

SplitAddressResult SplitAddress(const QString& s) {
    SplitAddressResult r;
    const bool hasAngle = s.contains('<');
    qsizetype i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    if (i >= s.size()) return r;

    const QChar first = s[i];
    if (first == '"' || first == '\'') {
        const qsizetype close = s.indexOf(first, i + 1);
        r.friendlyName = textUpTo(s, i + 1, first);
        const qsizetype afterQuote = close < 0 ? s.size() : close + 1;
        if (!hasAngle) {
            r.address = trimBlank(s.mid(afterQuote));
        } else {
            // Searched from behind the quoted name, so a "<" inside the quotes does not count.
            const qsizetype open = s.indexOf('<', afterQuote);
            if (open >= 0) r.address = textUpTo(s, open + 1, '>');
        }
    } else if (!hasAngle) {
        const qsizetype space = s.indexOf(' ', i);
        r.friendlyName = trimBlank(s.mid(i, space < 0 ? -1 : space - i));
        if (space >= 0) r.address = trimBlank(s.mid(space + 1));
    } else {
        const qsizetype open = s.indexOf('<', i);
        r.friendlyName = trimBlank(s.mid(i, open - i));
        r.address = textUpTo(s, open + 1, '>');
    }

    if (r.address.isEmpty() && r.friendlyName.contains('@')) {
        r.address = r.friendlyName;
        r.friendlyName.clear();
    }
    return r;
}

}  // namespace smtp
