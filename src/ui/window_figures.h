#pragma once
// The two figures of the Help window: the program's own editor and status window,
// made offscreen at run time with example contents and drawn into pictures, so the
// figures always show the windows as this build draws them.

#include <QPixmap>

namespace ui {

class TfrmQuillonConfig;
class TfrmRunFTPJob;

// Example contents, put straight into the controls: nothing is loaded or saved.
void fillEditorExample(TfrmQuillonConfig& frm);
void fillStatusWindowExample(TfrmRunFTPJob& frm);

// The editor with an example configuration loaded.
QPixmap editorFigure();
// The status window in the middle of an example batch.
QPixmap statusWindowFigure();

}  // namespace ui
