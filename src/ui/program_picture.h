#pragma once
// The program's own picture: a folder whose pages rise along an arrow into a server,
// drawn at run time, so it stays sharp at every size. The Help and About windows show
// it at 100 x 50 pixels; a square cut of it is every window's icon.

#include <QIcon>
#include <QPixmap>

namespace ui {

constexpr int kProgramPictureWidth = 100;
constexpr int kProgramPictureHeight = 50;

QPixmap programPicture();
QIcon programIcon();

}  // namespace ui
