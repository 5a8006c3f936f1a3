// quillon-screenshots: draws every window of the program into PNG files, the way a user
// sees them, with example contents. scripts/screenshots.sh runs it; the README's
// pictures come from it.
//
//   quillon-screenshots <folder>
//
// Nothing is loaded or saved: the editor and the status window are filled straight
// through their controls, and the list file is looked for in an empty temporary
// configuration home.

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextStream>
#include <QToolButton>
#include <functional>

#include "config/configuration_name.h"
#include "ui/about_box.h"
#include "ui/config_editor.h"
#include "ui/configuration_name_dialog.h"
#include "ui/help_window.h"
#include "ui/program_picture.h"
#include "ui/status_window.h"
#include "ui/window_figures.h"

namespace {

int failures = 0;

void save(QWidget& window, const QString& folder, const QString& name) {
    window.show();
    QApplication::processEvents();
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    const bool written = window.grab().save(path);
    QTextStream(written ? stdout : stderr)
        << (written ? "wrote " : "could not write ") << path << Qt::endl;
    if (!written) ++failures;
    window.hide();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        QTextStream(stderr) << "usage: quillon-screenshots <folder>" << Qt::endl;
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(folder)) {
        QTextStream(stderr) << "cannot make " << folder << Qt::endl;
        return 1;
    }
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
    QApplication::setWindowIcon(ui::programIcon());

    {
        ui::TfrmQuillonConfig editor;
        ui::fillEditorExample(editor);
        save(editor, folder, "editor-ftp");
        editor.pcMain->setCurrentIndex(1);
        save(editor, folder, "editor-smtp");
    }
    {
        ui::TfrmQuillonConfig editor;  // as it opens the first time: nothing listed
        save(editor, folder, "editor-empty");
    }
    {
        ui::TfrmConfigurationName dialog(nullptr);
        dialog.txtNewConfigName->setText(QStringLiteral("Test Configuration One"));
        save(dialog, folder, "name-dialog");
    }
    {
        // A name the list file could not keep: refused, with the reason.
        ui::TfrmConfigurationName dialog(nullptr, config::configurationNameProblem);
        dialog.txtNewConfigName->setText(QStringLiteral(" Nightly "));
        dialog.accept();
        save(dialog, folder, "name-dialog-refused");
    }
    {
        // A name longer than the selector: cut with an ellipsis.
        ui::TfrmQuillonConfig editor;
        ui::fillEditorExample(editor);
        editor.cbxConfig->setItemText(
            0, QStringLiteral("Nightly upload of the accounting department's scanned invoices"));
        save(editor, folder, "editor-long-name");
    }
    {
        ui::TfrmHelp help;
        const std::function<void()> pages[] = {[&] { help.SpeedButton1->click(); },
                                               [&] { help.SpeedButton2->click(); },
                                               [&] { help.SpeedButton3->click(); }};
        for (int i = 0; i < 3; ++i) {
            pages[i]();
            save(help, folder, QStringLiteral("help-%1").arg(i + 1));
        }
    }
    {
        ui::TfrmAboutBox about;
        save(about, folder, "about");
    }
    {
        ui::TfrmRunFTPJob status;
        status.SetLogEcho(nullptr);
        ui::fillStatusWindowExample(status);
        save(status, folder, "status-folded");
        for (const char* line :
             {"< 220 ftp.example.com ready", "> USER uploader", "< 331 Password required",
              "> PASS ***", "< 230 Logged in", "> TYPE I", "< 200 Type set to I", "> CWD incoming/",
              "< 250 OK", "> PASV", "< 227 Entering Passive Mode (127,0,0,1,195,80)",
              "> STOR report-03.pdf", "Transferred 196608 bytes"})
            status.AddLogLine(QString::fromLatin1(line));
        status.FlushDisplay();
        status.btnMoreInfoClick();
        save(status, folder, "status-unfolded");
    }
    ui::programPicture().save(QDir(folder).filePath("program-picture.png"));
    return failures == 0 ? 0 : 1;
}
