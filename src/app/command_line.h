#pragma once
// The command line as the program reads it: one text, cut into arguments by the rule
// the About window's quoting advice relies on.
//
//   1. Characters with a code of 32 or less separate arguments; a run of them counts once.
//   2. A double quote opens a quoted stretch that runs to the next double quote or to the
//      end; inside it, spaces belong to the argument. The quotes themselves are dropped.
//   3. A pair of double quotes at the start of an argument is skipped.
//
// So /run:"Test Configuration One" and "/run:Test Configuration One" both give the one
// argument /run:Test Configuration One, while /run:Test Configuration One gives three.

#include <QString>
#include <QStringList>

namespace app {

QStringList splitCommandLine(const QString& commandLine);

// The command line after the program name: the arguments the system passed, joined
// with single spaces and quoted not at all, so the splitting above decides alone.
QString rawCommandLine(int argc, const char* const* argv);

}  // namespace app
