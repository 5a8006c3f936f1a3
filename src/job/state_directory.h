#pragma once
// Where a batch keeps what outlives its run and is no setting: the record of the run
// that holds a configuration, and the reports that could not be sent. That is the
// user's state directory, $XDG_STATE_HOME/quillon, or ~/.local/state/quillon when
// XDG_STATE_HOME is unset, empty or relative (the XDG base directory rules say a
// relative path is to be ignored).

#include <QString>

namespace job {

QString quillonStateDirectory();

}  // namespace job
