#pragma once
// Whether a text can name a new configuration. A configuration is one file named by the
// configuration in the current directory, and its name is one key of the list file,
// which the batch is then given as /run:<name>. A name is taken only when all three
// keep it exactly as typed:
//
//   the file:      not empty, ".", "..", no "/" and no control character, at most 255
//                  bytes in the file system's encoding, and, when the current directory
//                  is the configuration folder, not the list file, the password key or
//                  the folder of trusted certificates;
//   the list file: no blank at either end (its lines are trimmed), no "=" (it ends the
//                  key), and no ";", "#" or "[" first (a comment, a section);
//   /run:         no double quote (the command line takes it for a quote mark).

#include <QString>

namespace config {

// The most bytes a file name may have (NAME_MAX on Linux file systems).
constexpr int kMaxFileNameBytes = 255;

// Empty when the name can be used; otherwise the text that says why not, naming it.
QString configurationNameProblem(const QString& name);

// Why an entry of the list file is no configuration of the current directory: the
// names the list file may hold back but no file of the current directory can have
// (empty, ".", "..", holding "/" or a zero character). Empty when it is one.
QString listedNameProblem(const QString& name);

// Why the file at path must not be written as a configuration: it is the list file, the
// password key or the folder of trusted certificates, under whatever name leads there.
// Empty when it may be.
QString reservedFileProblem(const QString& path);

}  // namespace config
