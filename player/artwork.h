// The player's bitmaps (skin 1401-1438, Favorites images 54, "Web" image
// 56), drawn in code at the sizes the skin's layout expects.
#pragma once

#include <vector>

#include "platform/gui/resources.h"

const std::vector<kit::gui::res::bitmap_t>& player_bitmaps();
