// The player's resource identifiers and its resource table, registered
// under the program's instance. The table is put together from the parts'
// own lists: strings, accelerators and the icon here; menus, bitmaps and
// dialogs from the skin's and the dialogs' files.
#pragma once

#include <vector>

#include "player/kestova.h"  // first: the window system's types
#include "platform/gui/resources.h"

#define IDR_ACCELERATORS 10
#define IDR_MAIN_MENU 103
#define IDI_KESTOVA 108
#define IDS_FILENAME1 109  // 109..113: the value names of the five recent names
#define IDS_PLAYLIST1 131  // 131..135: the value names of the five recent playlists

// Command ids of the menus, the accelerators and the skin.
#define IDM_FAVORITES_FIRST 30000
#define IDM_FAVORITES_LAST 31000
#define IDM_PLAY_SELECTION 77
#define IDM_OPEN 40001
#define IDM_CLOSE 40002
#define IDM_PLAYLISTS 40003
#define IDM_ADD_FAVORITES 40004
#define IDM_ORGANIZE_FAVORITES 40005
#define IDM_ABOUT 40006
#define IDM_EXIT 40007
#define IDM_ZOOM_50 40013
#define IDM_ZOOM_100 40014
#define IDM_ZOOM_200 40015
#define IDM_FULLSCREEN 40016
#define IDM_STATISTICS 40017
#define IDM_PROPERTIES 40018
#define IDM_OPTIONS 40019
#define IDM_PLAY 40021
#define IDM_PAUSE 40022
#define IDM_STOP 40023
#define IDM_MUTE 40024
#define IDM_REPEAT 40025
#define IDM_SHUFFLE 40026
#define IDM_SEEK 40027
#define IDM_SEEK_RANDOM 40028
#define IDM_NEXT_ENTRY 40035
#define IDM_PROGRAM_TRACK 40059
#define IDM_DOLBY 40061
#define IDM_AUDIO_VIDEO 40065
#define IDM_ENCODE_AUDIO 40068
#define IDM_WEB 40100

namespace kestova {

// The whole table (built once) and its registration under an instance.
const kit::gui::res::module_t& resources();
void register_resources(HINSTANCE instance);

// The parts' lists (player/skin.cpp: menus and bitmaps; player/dialogs.cpp:
// dialogs).
std::vector<kit::gui::res::menu_t> menu_resources();
std::vector<kit::gui::res::bitmap_t> bitmap_resources();
std::vector<kit::gui::res::dialog_t> dialog_resources();

}  // namespace kestova
