#pragma once
// The list of configuration names the editor offers: an INI file with one section
// "CONFIGS" holding a line name=name per configuration, in the order they were first
// saved. Only the keys count; the value is written equal to the key and never read.
// Names are compared without regard to case. Every other section and line of the file
// is left as it is. The file is opened for each operation and not held in between.
//
// The file is quillon.ini beside the user's password key ($XDG_CONFIG_HOME/quillon/,
// default ~/.config/quillon/), so every start of the editor, from whatever directory,
// offers the same names, and a program installed where users cannot write still keeps
// a list per user. The configuration files themselves are named by the configuration
// and resolved against the current directory.

#include <QString>
#include <QStringList>

namespace config {

inline const QString kConfigListSection = QStringLiteral("CONFIGS");
inline const QString kConfigListFileName = QStringLiteral("quillon.ini");

// The names are read through one buffer of this many bytes: each name and a zero byte,
// and one more zero byte at the end. Names that do not fit whole are not listed.
constexpr int kConfigListBufferSize = 16384;

// The full path of the list file.
QString configListFilePath();

// The configuration names in file order; a missing or unreadable file, or one without
// the section, gives none.
QStringList ListConfigurations();

// Writes the line name=name into the section (file, directory and section are made
// when missing, the folders private to the user; a key that differs only in case is
// overwritten). The list is written whole or not at all. Throws
// platform::EIniFileException "Unable to write to <full path>: <reason>" when the file
// cannot be written.
void RegisterConfiguration(const QString& name);

// When the name is listed (without regard to case): deletes its key, then deletes the
// configuration file of that name in the current directory. An unlisted name leaves
// both alone, so a file that was never registered is never deleted from here. When the
// list cannot be written, nothing is deleted and the reason is returned ("Unable to
// write to <path>: <reason>"); empty otherwise.
QString RemoveConfiguration(const QString& name);

}  // namespace config
