#include "ui/run_config_editor.h"

#include "ui/config_editor.h"

namespace ui {

void RunConfigEditor() {
    TfrmQuillonConfig frm;  // no owner
    frm.exec();
}

}  // namespace ui
