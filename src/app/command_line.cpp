/*
 * Rebuilds one text from argv and cuts it into arguments again, so one quoting rule holds whatever
 * the shell did first. splitCommandLine takes the text that rawCommandLine returns.
 */
#include "app/command_line.h"

#include <algorithm>

namespace app {

namespace {

constexpr char16_t kQuote = u'"';
constexpr char16_t kLastSeparator = 32;  // space and every control character

bool isSeparator(QChar c) {
    return c.unicode() <= kLastSeparator;
}

}  // namespace

QStringList splitCommandLine(const QString& commandLine) {
    QStringList arguments;
    const qsizetype n = commandLine.size();
    qsizetype i = 0;
    for (;;) {
        for (;;) {
            while (i < n && isSeparator(commandLine[i])) ++i;
            // An empty pair adds no argument; the loop then skips separators again, so "" /run:x
            // gives only /run:x.
            if (i + 1 < n && commandLine[i] == kQuote && commandLine[i + 1] == kQuote)
                i += 2;
            else
                break;
        }
        if (i >= n) break;
        QString argument;
        while (i < n && !isSeparator(commandLine[i])) {
            if (commandLine[i] != kQuote) {
                argument += commandLine[i++];
                continue;
            }
            // A quote may open in mid-argument: /run:"A B"C gives /run:A BC.
            ++i;
            while (i < n && commandLine[i] != kQuote) argument += commandLine[i++];
            if (i < n) ++i;  // the closing quote
        }
        arguments << argument;
    }
    return arguments;
}

QString rawCommandLine(int argc, const char* const* argv) {
    QStringList parts;
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        const bool heldTogether = std::any_of(argument.begin(), argument.end(), isSeparator);
        // There is no escape for a quote, so in a wrapped argument the first inner quote would end
        // the stretch early.
        if (heldTogether && !argument.contains(kQuote))
            parts << QString(kQuote) + argument + QString(kQuote);
        else
            parts << argument;
    }
    return parts.join(u' ');
}

}  // namespace app
