// Writes the program's icon, as every window of it shows it, into one PNG file per
// size for the icon theme: quillon-render-icons <folder> <size>...
// writes <folder>/<size>x<size>/quillon.png. The picture is drawn by the program's own
// code, so the menu shows exactly the window icon. A size the program does not draw is
// refused rather than scaled from another one.
#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <cstdio>

#include "ui/program_picture.h"

namespace {

// A build has no session runtime folder, and the framework's notice that it is missing
// says nothing about the icons.
void dropRuntimeFolderNotice(QtMsgType, const QMessageLogContext&, const QString& msg) {
    if (!msg.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        std::fprintf(stderr, "%s\n", qPrintable(msg));
}

}  // namespace

int main(int argc, char** argv) {
    qInstallMessageHandler(dropRuntimeFolderNotice);
    QGuiApplication application(argc, argv);
    const QStringList arguments = QGuiApplication::arguments().mid(1);
    if (arguments.size() < 2) {
        std::fputs("usage: quillon-render-icons <folder> <size>...\n", stderr);
        return 2;
    }
    const QIcon icon = ui::programIcon();
    const QList<QSize> drawn = icon.availableSizes();
    for (const QString& text : arguments.mid(1)) {
        bool isNumber = false;
        const int size = text.toInt(&isNumber);
        if (!isNumber || !drawn.contains(QSize(size, size))) {
            std::fprintf(stderr, "quillon-render-icons: the program draws no icon of size %s\n",
                         qPrintable(text));
            return 1;
        }
        const QString folder = arguments[0] + QStringLiteral("/%1x%1").arg(size);
        const QString file = folder + QStringLiteral("/quillon.png");
        const QPixmap pixmap = icon.pixmap(QSize(size, size));
        if (!QDir().mkpath(folder) || pixmap.size() != QSize(size, size) ||
            !pixmap.save(file, "PNG")) {
            std::fprintf(stderr, "quillon-render-icons: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
