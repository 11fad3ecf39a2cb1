// Menu 103 (the command bar's menu bar) and the templates of dialogs 4,
// 111, 303, 305-309, 40066 and 40067, for the program's resource table.
#pragma once

#include <vector>

#include "platform/gui/resources.h"

const std::vector<kit::gui::res::dialog_t>& player_dialogs();
const kit::gui::res::menu_t& player_main_menu();
