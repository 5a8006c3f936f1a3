// The editor runs in its modal window until it is closed; the batch runs in its status
// window. Both carry the program's icon.
#include "app/modes.h"

#include <QApplication>

#include "ui/program_picture.h"
#include "ui/run_config_editor.h"
#include "ui/run_ftp_job.h"

namespace {

constexpr int kEditorClosed = 0;

}  // namespace

int runEditorMode() {
    QApplication::setWindowIcon(ui::programIcon());
    ui::RunConfigEditor();
    return kEditorClosed;
}

void runJobMode(const QString& configurationName) {
    QApplication::setWindowIcon(ui::programIcon());
    ui::RunFTPJob(configurationName);
}
