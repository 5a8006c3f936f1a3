#pragma once
// The texts the Help and About windows share: product, version, maker and contact.

#include <QString>

namespace ui {

inline const QString kProductName = QStringLiteral("Quillon Manager");
// "Version " and the version of this build in four parts: "Version 1.0.0.0".
QString versionLine();
inline const QString kMakerLine = QStringLiteral("Written by the Quillon project.");
inline const QString kContactLine =
    QStringLiteral("Questions and problem reports go to the Quillon project.");
inline const QString kIntroText =
    QStringLiteral("This application transfers a directory of files to a remote server using FTP.");

}  // namespace ui
