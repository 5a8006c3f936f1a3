/*
 * Lays out the About window at fixed pixel positions inside a client area of fixed size. The
 * constructor builds a white sunken panel, puts the picture and the text labels on it, and sets
 * the OK button below. Qt's parent links own the controls, so no destructor has to free them. The
 * window is centred each time it is shown.
 */
#include "ui/about_box.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "ui/about_texts.h"
#include "ui/program_picture.h"
#include "ui/window_font.h"
#include "ui/window_place.h"

namespace ui {

// The contact line follows the last line break, so it starts a line of its own in the label.
QString aboutComments() {
    return QStringLiteral(
               "Comments\n"
               "This application transfers a directory of files to a remote server using FTP.  "
               "Run the application with no command line parameters to create configuration "
               "files.  Run it with the parameter /run: followed by the name of the "
               "configuration you wish to use to execute a batch.  Enclose configurations with "
               "multiple words in quotes, i.e. /run:\"Test Configuration One\".\n") +
           kContactLine;
}

TfrmAboutBox::TfrmAboutBox(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                         Qt::MSWindowsFixedSizeDialogHint) {
    setWindowTitle(QStringLiteral("About"));
    setWindowIcon(programIcon());
    setFont(windowFont());
    setFixedSize(kClientWidth, kClientHeight);

    Panel1 = new QFrame(this);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel1->setGeometry(8, 8, 329, 220);
    // The frame paints its Window colour only with auto fill on; the palette set below then makes
    // it white.
    Panel1->setAutoFillBackground(true);
    QPalette white = Panel1->palette();
    white.setColor(QPalette::Window, Qt::white);
    Panel1->setPalette(white);

    ProgramIcon = new QLabel(Panel1);
    ProgramIcon->setPixmap(programPicture());
    ProgramIcon->setGeometry(8, 8, kProgramPictureWidth, kProgramPictureHeight);

    ProductName = new QLabel(kProductName, Panel1);
    QFont product = ProductName->font();
    product.setBold(true);
    product.setPointSize(12);
    ProductName->setFont(product);
    ProductName->move(112, 8);
    // Measured after the bold 12 point font is set; sized earlier, the label would be too small
    // for its text.
    ProductName->adjustSize();

    Version = new QLabel(versionLine(), Panel1);
    Version->move(112, 32);
    Version->adjustSize();

    lblMaker = new QLabel(kMakerLine, Panel1);
    lblMaker->move(8, 66);
    lblMaker->adjustSize();

    Comments = new QLabel(aboutComments(), Panel1);
    Comments->setWordWrap(true);
    Comments->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Ends at 8 + 313 = 321 of the panel's 329 pixels across and 87 + 122 = 209 of its 220 down,
    // so longer text than this room holds is cut off.
    Comments->setGeometry(8, 87, 313, 122);

    OKButton = new QPushButton(QStringLiteral("OK"), this);
    // Centred: (346 - 75) / 2 is 135. It starts 9 pixels below the panel, which ends at 8 + 220 =
    // 228.
    OKButton->setGeometry(135, 237, 75, 25);
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
}

void TfrmAboutBox::showEvent(QShowEvent* event) {
    centreOnScreen(this);
    QDialog::showEvent(event);
}

}  // namespace ui
