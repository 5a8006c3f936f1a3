// The editor does not exist yet and says so instead of pretending to have run; the
// batch runs in its status window.
#include "app/modes.h"

#include <cstdio>

#include "ui/run_ftp_job.h"

namespace {

void tell(const QString& text) {
    const QByteArray line = (text + u'\n').toLocal8Bit();
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
    std::fflush(stderr);
}

}  // namespace

int runEditorMode() {
    tell(QStringLiteral("quillon: the configuration editor is not built yet."));
    return 1;
}

void runJobMode(const QString& configurationName) {
    ui::RunFTPJob(configurationName);
}
