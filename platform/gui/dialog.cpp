// Dialogs, message boxes and their scripted answers.
#include "core.h"

namespace kit::gui {

void clear_scripts() {}

}  // namespace kit::gui
