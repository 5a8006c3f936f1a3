#pragma once
// The editor mode: the configuration editor, shown modally until the user closes it.

namespace ui {

// Returns when the editor window has been closed; the program then ends.
void RunConfigEditor();

}  // namespace ui
