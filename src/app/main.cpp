// Program entry: starts the framework, picks the mode from the first argument, runs
// it, and ends. A job and both refusals end with exit status 0, unless
// QUILLON_EXIT_STATUS=1 asks for the job's outcome (exit_status.h); the editor ends
// with its own status, and with 1 where there is no display to show it on.
#include <QApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "app/command_line.h"
#include "app/entry_dispatch.h"
#include "app/exit_status.h"
#include "app/info_options.h"
#include "app/modes.h"
#include "app/platform_choice.h"
#include "platform_ui/message_box.h"

namespace {

constexpr int kExitDone = 0;
constexpr int kExitNoDisplay = 1;

// Without a display, or with one that cannot be reached, the offscreen platform
// keeps every window working, so a run neither fails to start nor waits for anyone.
void choosePlatform() {
    const QByteArray platforms = app::choosePlatforms(app::currentDisplayEnvironment());
    if (!platforms.isEmpty()) qputenv("QT_QPA_PLATFORM", platforms);
}

// Qt warns on every start without a session runtime directory (cron, ssh) that
// XDG_RUNTIME_DIR is not set. Nothing is wrong then, and under cron that line would
// land in every nightly mail, so it is the one notice dropped.
QtMessageHandler frameworkHandler = nullptr;

void filterFrameworkNotice(QtMsgType type, const QMessageLogContext& context, const QString& msg) {
    if (msg.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))) return;
    std::fflush(stdout);  // the log lines before the notice come before it
    if (frameworkHandler) {
        frameworkHandler(type, context, msg);
    } else {
        std::fprintf(stderr, "%s\n", qPrintable(msg));
    }
}

// A batch passes through the event loop with every block and every reply, and switches
// its sockets' notifiers on and off with every transfer. Qt's GLib event dispatcher
// wakes itself with a system call pair for each such switch (about ten calls per file
// of a batch of small files); the plain POSIX dispatcher, which serves the same sockets,
// timers and windows, needs none. The editor keeps Qt's default, which desktop
// integrations may rely on, and a QT_NO_GLIB set by the user stands.
void chooseEventDispatcher(app::EntryAction action) {
    if (action == app::EntryAction::Job && !qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
}

// A finished job has closed its files and connections and written its output; the
// framework's teardown would save nothing more. Without a display it would even load
// the fonts that the undrawn status window never needed, only to free them again.
[[noreturn]] void endFinishedJob(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

int refusedJobStatus() {
    return app::exitStatusOf(job::TRunOutcome::NotRun, app::exitStatusRequested());
}

int runEditorWhereItCanBeSeen() {
    if (!platform_ui::hasDisplay()) {
        std::fputs(
            "quillon: the configuration editor needs a display, and there is none "
            "(DISPLAY and WAYLAND_DISPLAY are not set, the display cannot be reached, or the "
            "offscreen platform is in use).\n"
            "quillon: to run a job without a display, use /run:<ConfigurationName>.\n",
            stderr);
        return kExitNoDisplay;
    }
    return runEditorMode();
}

}  // namespace

int main(int argc, char** argv) {
    // A reader of standard output that goes away (`| head`, a closed pager) must not end
    // the batch before its uploads and its report: a write to it then fails with EPIPE,
    // and the status window stops its echo.
    std::signal(SIGPIPE, SIG_IGN);
    // Taken before the framework starts, and the framework is given the program name
    // only: arguments such as -platform or -style are the job's, not Qt's.
    const QStringList arguments = app::splitCommandLine(app::rawCommandLine(argc, argv));
    // Answered before the framework starts, so they need no display and print only their text.
    if (const app::InfoOption info = app::infoOption(arguments); info != app::InfoOption::None)
        return app::printInfo(info);
    const app::EntryDecision decision = app::decideEntry(arguments);
    choosePlatform();
    chooseEventDispatcher(decision.Action);
    frameworkHandler = qInstallMessageHandler(filterFrameworkNotice);
    int frameworkArgc = 1;
    QApplication application(frameworkArgc, argv);

    switch (decision.Action) {
        case app::EntryAction::Editor:
            return runEditorWhereItCanBeSeen();
        // A job's command line comes from a scheduler as often as from a person, so its
        // refusals, like the job's own error boxes, never wait for ever.
        case app::EntryAction::Usage:
            platform_ui::showSelfClosingErrorBox(app::kUsageMessage);
            return refusedJobStatus();
        case app::EntryAction::MissingFile:
            platform_ui::showSelfClosingErrorBox(app::kMissingFileMessage);
            return refusedJobStatus();
        case app::EntryAction::Job:
            endFinishedJob(app::exitStatusOf(runJobMode(decision.ConfigurationName),
                                             app::exitStatusRequested()));
    }
    return kExitDone;
}
