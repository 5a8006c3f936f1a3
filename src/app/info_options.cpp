/*
 * Recognises the two informational options and writes their text to standard output. main calls
 * infoOption on the split arguments before it creates the QApplication, and for anything but None
 * returns printInfo's result as the process status, so nothing here may rely on an application
 * object.
 */
#include "app/info_options.h"

#include <cstdio>

namespace app {

namespace {

constexpr int kExitPrinted = 0;
constexpr int kExitNotPrinted = 1;

const QString kHelpOption = QStringLiteral("--help");
const QString kVersionOption = QStringLiteral("--version");

}  // namespace

InfoOption infoOption(const QStringList& arguments) {
    // first() needs a non-empty list, so this check has to stay ahead of the comparisons.
    if (arguments.isEmpty()) return InfoOption::None;
    if (arguments.first() == kHelpOption) return InfoOption::Help;
    if (arguments.first() == kVersionOption) return InfoOption::Version;
    return InfoOption::None;
}

QString helpText() {
    return QStringLiteral(
        "Usage: quillon                           open the configuration editor\n"
        "       quillon /run:<ConfigurationName>  run the batch of that configuration\n"
        "       quillon --help | --version        print this text, or the version\n"
        "\n"
        "Quillon uploads the files of one local directory to an FTP server and mails a\n"
        "report of each batch. The editor needs a display; a batch runs with or without\n"
        "one.\n"
        "\n"
        "Only the first argument counts, and /run: is written exactly so, in lower case.\n"
        "The configuration name is the name of its file, looked for in the current\n"
        "directory: start the editor and the batch in the directory that holds the\n"
        "configurations. quillon@<name>.service runs <name> in\n"
        "$XDG_CONFIG_HOME/quillon/jobs (~/.config/quillon/jobs). Quote a name with\n"
        "spaces as one argument: quillon \"/run:Test Configuration One\".\n"
        "The list of names and the password key are in $XDG_CONFIG_HOME/quillon\n"
        "(~/.config/quillon). quillon-config-tool writes configurations without the\n"
        "editor.\n"
        "\n"
        "More in the manual: man quillon\n");
}

QString versionText() {
    // QUILLON_VERSION must expand to a string literal, because QStringLiteral builds its text at
    // compile time.
    return QStringLiteral("quillon ") + QStringLiteral(QUILLON_VERSION) + u'\n';
}

int printInfo(InfoOption option) {
    QString text;
    switch (option) {
        case InfoOption::Help:
            text = helpText();
            break;
        case InfoOption::Version:
            text = versionText();
            break;
        case InfoOption::None:
            // main filters None out beforehand; a direct call with it prints nothing and returns
            // 1.
            return kExitNotPrinted;
    }
    const QByteArray bytes = text.toLocal8Bit();
    const bool written = std::fwrite(bytes.constData(), 1, bytes.size(), stdout) ==
                         static_cast<size_t>(bytes.size());
    // stdout may be buffered, so a full disk or closed pipe can show up only at the flush. The
    // flush stands first in the condition so that it runs even after a short write. With SIGPIPE
    // ignored by main, a reader that has gone gives status 1 instead of ending the process.
    return std::fflush(stdout) == 0 && written ? kExitPrinted : kExitNotPrinted;
}

}  // namespace app
