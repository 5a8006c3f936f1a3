#pragma once
// The folders that hold a user's secrets (the password key, the trusted certificates)
// and the list of configurations. Whoever makes such a folder first (the editor, the
// key, quillon-config-tool trust) makes it private to the user, 0700, whatever the
// umask: a group member who may write there could swap the key or a trusted
// certificate. An existing folder is never changed behind the user's back; one that
// others may write to is named instead, so the user can decide.

#include <QString>

namespace platform {

// Makes dir and every missing folder on its way, each 0700; an existing one is left as
// it is. On failure err holds the system's errno (ENOTDIR: something else is there).
bool makePrivateDirectories(const QString& dir, int& err);

// A warning naming dir when it exists and its group or others may write to it (or
// replace what is in it); empty otherwise, also when dir does not exist.
QString writableByOthersWarning(const QString& dir);

}  // namespace platform
