// The built-in window classes.
#include "core.h"

namespace kit::gui {

void register_builtin_classes() {}

}  // namespace kit::gui
