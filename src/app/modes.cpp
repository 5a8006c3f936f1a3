// The editor runs in its modal window until it is closed; the batch runs in its status
// window. Both carry the program's icon.
#include "app/modes.h"

#include <QApplication>
#include <cerrno>
#include <cstdio>

#include "config/regular_file.h"
#include "job/report_text.h"
#include "job/run_lock.h"
#include "platform_ui/message_box.h"
#include "ui/program_picture.h"
#include "ui/run_config_editor.h"
#include "ui/run_ftp_job.h"

namespace {

constexpr int kEditorClosed = 0;

void writeErrorLine(const QString& text) {
    std::fflush(stdout);
    const QByteArray line = (text + u'\n').toUtf8();
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
    std::fflush(stderr);
}

}  // namespace

int runEditorMode() {
    QApplication::setWindowIcon(ui::programIcon());
    ui::RunConfigEditor();
    return kEditorClosed;
}

// The lock is taken before anything else, so a second run opens no window, no
// connection and no file of the local directory.
job::TRunOutcome runJobMode(const QString& configurationName) {
    const job::TRunLock lock(configurationName);
    switch (lock.State()) {
        case job::TRunLock::TState::RunByAnother:
            writeErrorLine(
                job::kRunByAnother.arg(configurationName, QString::number(lock.HolderPid())));
            return job::TRunOutcome::NotRun;
        case job::TRunLock::TState::LockedByAnother:
            platform_ui::showSelfClosingErrorBox(
                job::kConfigUnreadable.arg(configurationName, config::kLockedByAnotherProcess));
            return job::TRunOutcome::NotRun;
        case job::TRunLock::TState::Held:
        case job::TRunLock::TState::NotOpened:
            break;
    }
    QApplication::setWindowIcon(ui::programIcon());
    const job::TRunOutcome outcome = ui::RunFTPJob(configurationName, lock.Descriptor());
    // The file went between the entry's look and the lock: the run had no configuration,
    // whatever its report of an empty one did.
    if (lock.State() == job::TRunLock::TState::NotOpened && lock.OpenError() == ENOENT)
        return job::TRunOutcome::NotRun;
    return outcome;
}
