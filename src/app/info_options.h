#pragma once
// --help and --version: the two arguments that print something about the program and
// end at once, with exit status 0. They are answered before the framework starts, so
// they work the same with a display, without one, or with one that cannot be reached,
// and print nothing but their text.
//
// Like /run:, they count only as the first argument and only exactly as written:
// "quillon /run:Nightly --help" runs Nightly, and -h, --HELP or --help=x open the
// editor as any other first argument does.

#include <QString>
#include <QStringList>

namespace app {

enum class InfoOption { None, Help, Version };

InfoOption infoOption(const QStringList& arguments);

QString helpText();
QString versionText();  // "quillon <version>"

// Prints the option's text on standard output; returns the exit status.
int printInfo(InfoOption option);

}  // namespace app
