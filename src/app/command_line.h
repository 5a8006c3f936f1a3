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

// The command line after the program name, rebuilt from the arguments the shell (or
// cron) already split: an argument that holds a separator but no double quote was
// quoted by its caller as one piece, so it is wrapped in quotes to stay one piece; every
// other argument is passed as it came, so quotes that reached the program still follow
// the rule above.
QString rawCommandLine(int argc, const char* const* argv);

}  // namespace app
