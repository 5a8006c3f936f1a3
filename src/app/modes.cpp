// Neither mode exists yet; each says so instead of pretending to have run.
#include "app/modes.h"

#include <cstdio>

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
    tell(
        QStringLiteral("quillon: the batch job is not built yet; configuration \"%1\" was not run.")
            .arg(configurationName));
}
