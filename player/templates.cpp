// Menu 103 and the templates of the settings dialogs, in dialog units.
#include "player/resources.h"

#include "platform/gui/commctrl.h"
#include "player/dialog_ids.h"
#include "player/infodialogs.h"
#include "player/playlistdialogs.h"

namespace {

using kit::gui::res::dialog_t;
using kit::gui::res::item_t;
using kit::gui::res::menu_item_t;
using kit::gui::res::menu_t;

// Style values are long constants; dialog items keep 32-bit styles.
constexpr DWORD st(long style) { return static_cast<DWORD>(style); }

// For items that take no input: without WS_TABSTOP the Tab key passes them by.
constexpr DWORD kVis = st(WS_VISIBLE | WS_CHILD);
constexpr DWORD kTab = kVis | WS_TABSTOP;
// Without WS_VISIBLE, so a dialog made with CreateDialogParamW stays hidden until it is shown by a
// call. DS_SETFONT says that the template carries a font.
constexpr DWORD kPopup = st(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT);
// A child without caption or border, to be placed inside another window.
constexpr DWORD kPage = st(WS_CHILD | DS_SETFONT);

// The id -1 marks an item that no code looks up; a text that must be changed at run time needs an
// id of its own, as in open_url.
item_t label(const wchar_t* text, int x, int y, int cx, int cy) { return {L"STATIC", text, -1, kVis, x, y, cx, cy}; }
item_t button(const wchar_t* text, int id, int x, int y, int cx = 40, int cy = 14) {
  // IDOK becomes the default button, which Enter presses. The choice hangs on the id alone, so a
  // dialog gets one default at most as long as it uses IDOK once.
  return {L"BUTTON", text, id, st(kTab | (id == IDOK ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON)), x, y, cx, cy};
}
// The height of a combo box is that of its box with the list dropped.
item_t combo(int id, int x, int y, int cx, long kind = CBS_DROPDOWNLIST, int dropped = 80) {
  // A caller's kind replaces the default, so it must name the combo type itself, as open_url does
  // with CBS_DROPDOWN.
  return {L"COMBOBOX", L"", id, st(kTab | kind | WS_VSCROLL), x, y, cx, dropped};
}
item_t track(int id, int x, int y, int cx, int cy, long style = TBS_HORZ) {
  // A template can't hold a range or a position; the dialog's code has to set both. A caller's
  // style replaces TBS_HORZ, so TBS_VERT can be passed alone.
  return {TRACKBAR_CLASS, L"", id, st(kTab | style), x, y, cx, cy};
}
item_t check(const wchar_t* text, int id, int x, int y, int cx) {
  // The box changes its own mark when clicked, so the dialog's code has only to read it.
  return {L"BUTTON", text, id, st(kTab | BS_AUTOCHECKBOX), x, y, cx, 10};
}
item_t group(const wchar_t* text, int x, int y, int cx, int cy) {
  // Only a frame: the controls drawn inside it are separate items of the dialog with coordinates
  // of their own, and don't move with it.
  return {L"BUTTON", text, -1, st(kVis | BS_GROUPBOX), x, y, cx, cy};
}

dialog_t dolby_digital() {
  // Two columns, 124 units wide, start at 6 and 140; the right one ends at 264 of 271. Each
  // control is 10 units below its label.
  dialog_t d{IDD_DOLBY_DIGITAL, L"Dolby Digital Settings", kPopup, 0, 0, 271, 169, {}};
  d.font = L"MS Shell Dlg";
  // The order of the items is also the order in which Tab visits them, here and in the other
  // templates, so a new control belongs beside its neighbours and not at the end.
  d.items = {
      label(L"Karaoke Mode", 6, 6, 80, 8),
      combo(IDC_DD_KARAOKE, 6, 16, 124),
      label(L"Compression Mode", 140, 6, 90, 8),
      combo(IDC_DD_COMPRESSION, 140, 16, 124),
      label(L"Stereo Mode", 6, 34, 80, 8),
      combo(IDC_DD_STEREO, 6, 44, 124),
      label(L"Dual Mono Mode", 140, 34, 80, 8),
      combo(IDC_DD_DUAL_MONO, 140, 44, 124),
      label(L"AC3 Decoder Info", 6, 62, 80, 8),
      combo(IDC_DD_INFO, 6, 72, 258),
      label(L"PCM Scale Factor (gain)", 6, 90, 100, 8),
      track(IDC_DD_SCALE, 6, 100, 124, 16, TBS_HORZ | TBS_AUTOTICKS),
      label(L"Dynamic Range Lo", 140, 90, 80, 8),
      track(IDC_DD_RANGE_LO, 140, 100, 124, 16, TBS_HORZ | TBS_AUTOTICKS),
      label(L"Dynamic Range Hi", 6, 120, 80, 8),
      track(IDC_DD_RANGE_HI, 6, 130, 124, 16, TBS_HORZ | TBS_AUTOTICKS),
      button(L"OK", IDOK, 126, 150),
      button(L"Cancel", IDCANCEL, 172, 150),
      button(L"Apply", IDC_DD_APPLY, 218, 150, 46),
  };
  return d;
}

// The selection dialogs open below the player's menu bar (16 units down in
// its client area) and fit a 320-pixel screen.
dialog_t program_select() {
  // There is no button; the caption's close box is the way out that the template offers. The lists
  // may drop below the dialog's 62 units (14 + 80 = 94), because a dropped list is a window of its
  // own and isn't clipped.
  return {IDD_PROGRAM_SELECT,
          L"Program Selection Menu",
          kPopup,
          0,
          16,
          180,
          62,
          {label(L"Program Selection", 6, 4, 120, 8), combo(IDC_PROGRAM_LIST, 6, 14, 168),
           label(L"Audio Stream Selection", 6, 32, 120, 8), combo(IDC_AUDIO_STREAM_LIST, 6, 42, 168)}};
}

dialog_t track_select() {
  // The check box comes between the two lists, so Tab reaches it before the subtitle list it
  // stands above.
  return {IDD_TRACK_SELECT,
          L"Audio Track and Subtitle Selection Menu",
          kPopup,
          0,
          16,
          180,
          66,
          {label(L"Audio Track", 6, 4, 120, 8), combo(IDC_AUDIO_TRACK_LIST, 6, 14, 168),
           check(L"Enable       Subtitle Selection", IDC_SUBTITLE_ENABLE, 6, 32, 150),
           combo(IDC_SUBTITLE_LIST, 6, 46, 168)}};
}

// Serves two dialogs that differ in id, caption and label only. The edit box and the buttons have
// the same ids in both, so code shared by them must tell them apart by something other than a
// control's id.
dialog_t seek(int id, const wchar_t* caption, const wchar_t* text) {
  dialog_t d{id,
             caption,
             kPopup,
             0,
             0,
             110,
             60,
             {label(text, 6, 6, 98, 8),
              {L"EDIT", L"", IDC_SEEK_EDIT, st(kTab | WS_BORDER | ES_AUTOHSCROLL), 6, 18, 98, 12},
              button(L"OK", IDOK, 6, 38),
              button(L"APPLY", IDC_SEEK_APPLY, 54, 38)}};
  d.font = L"MS Shell Dlg";
  return d;
}

dialog_t encode_audio() {
  // As in the selection dialogs, a list and a check box without buttons.
  return {IDD_ENCODE_AUDIO,
          L"Encode Audio Selection Menu",
          kPopup,
          0,
          0,
          180,
          64,
          {label(L"             Encode Audio Name Selection", 6, 6, 168, 8), combo(IDC_ENCODE_NAMES, 6, 18, 168),
           check(L"Enable Ogg Vorbis Encode", IDC_ENCODE_ENABLE, 6, 40, 150)}};
}

// Five bands side by side: gain (vertical), band width, centre frequency
// ("125hz": five characters beside the box's arrow).
dialog_t audio_page() {
  dialog_t d{IDD_AUDIO_PAGE, L"Audio EQ", kPage, 0, 0, 200, 144, {}};
  // The three labels mark the top, middle and bottom of the gain sliders, which run from 2 to 82:
  // the middle is 42, and a label 8 high at 38 is centred on it. Moving the sliders means moving
  // these too.
  d.items.push_back(label(L"+12dB", 2, 4, 24, 8));
  d.items.push_back(label(L"0dB", 2, 38, 24, 8));
  d.items.push_back(label(L"-12dB", 2, 72, 24, 8));
  for (int i = 0; i < 5; i++) {
    // The bands start at 30, 64, 98, 132 and 166. The last ends at 198 of the page's 200 units, so
    // a sixth wouldn't fit.
    int x = 30 + i * 34;
    // Control ids are the first id plus the band, so each of the three sets needs five consecutive
    // ids that nothing else on the page uses. The slider is 20 wide and set in by 6 to stand in
    // the middle of its 32-unit band. A vertical trackbar has its minimum at the top, beside the
    // +12dB label.
    d.items.push_back(track(IDC_EQ_GAIN0 + i, x + 6, 2, 20, 80, TBS_VERT | TBS_AUTOTICKS));
    d.items.push_back(track(IDC_EQ_WIDTH0 + i, x, 84, 32, 14));
    d.items.push_back(combo(IDC_EQ_CENTRE0 + i, x, 100, 32, CBS_DROPDOWNLIST, 100));
  }
  d.items.push_back(label(L"MstVol", 2, 124, 26, 8));
  // The master slider lies flat under all the bands and starts at 30 like the first of them.
  d.items.push_back(track(IDC_EQ_MASTER, 30, 120, 166, 16));
  return d;
}

dialog_t video_page() {
  return {IDD_VIDEO_PAGE, L"Video", kPage, 0, 0, 200, 150, {check(L"Video Off", IDC_VIDEO_OFF, 8, 8, 80)}};
}

dialog_t options() {
  // The radio button with WS_GROUP begins the group, so choosing one of the two clears the other
  // by itself; a third choice must follow them directly and leave WS_GROUP out. The buffering text
  // is read-only and has no tab stop, as the slider beside it is the input. The buttons end at 113
  // of 114 units, so another row needs a taller dialog.
  return {IDD_OPTIONS,
          L"Options",
          kPopup,
          0,
          0,
          137,
          114,
          {group(L"Windows Media Buffering", 2, 2, 133, 30),
           track(IDC_OPT_BUFFERING, 6, 13, 82, 14, TBS_HORZ | TBS_AUTOTICKS),
           {L"EDIT", L"", IDC_OPT_BUFFERING_TEXT, st(kVis | WS_BORDER | ES_READONLY), 90, 14, 42, 12},
           group(L"Playback", 2, 34, 133, 38),
           {L"BUTTON", L"Play once", IDC_OPT_PLAY_ONCE, st(kTab | WS_GROUP | BS_AUTORADIOBUTTON), 6, 44, 48, 10},
           {L"BUTTON", L"Repeat forever", IDC_OPT_REPEAT, st(kTab | BS_AUTORADIOBUTTON), 60, 44, 72, 10},
           label(L"Zoom:", 6, 58, 22, 8),
           combo(IDC_OPT_ZOOM, 30, 56, 50, CBS_DROPDOWNLIST, 48),
           group(L"Media Network Share", 2, 74, 133, 24),
           {L"EDIT", L"", IDC_OPT_SHARE, st(kTab | WS_BORDER | ES_AUTOHSCROLL), 6, 84, 126, 12},
           button(L"OK", IDOK, 26, 99, 40),
           button(L"Cancel", IDCANCEL, 70, 99, 40)}};
}

dialog_t open_url() {
  // The icon item has no image in the template, only an id through which the dialog's code can set
  // one. CBS_DROPDOWN lets the user type an address as well as pick one, and CBS_AUTOHSCROLL lets
  // it be longer than the box. The three buttons end at 133, level with the combo box.
  return {IDD_OPEN_URL,
          L"Open URL",
          kPopup,
          0,
          0,
          137,
          83,
          {{L"STATIC", L"", IDC_URL_ICON, st(kVis | SS_ICON), 4, 4, 16, 16},
           {L"STATIC",
            L"Type the location of a movie or audio file (on the internet or this device) and the player will open it "
            L"for you.",
            IDC_URL_TEXT, kVis, 22, 2, 113, 41},
           combo(IDC_URL_COMBO, 4, 46, 129, CBS_DROPDOWN | CBS_AUTOHSCROLL),
           button(L"OK", IDOK, 4, 64, 38),
           button(L"Cancel", IDCANCEL, 46, 64, 38),
           button(L"&Browse…", IDC_URL_BROWSE, 88, 64, 45)}};
}

// The information windows: one report list without a header.
dialog_t info_window(int id, const wchar_t* caption, int listId) {
  // The list fills the window but for a margin of 2 units: 2 + 133 = 135 of 137, and 2 + 171 = 173
  // of 175. A report list shows no rows until it has a column, which a template can't give it, so
  // the dialog's code must add one.
  return {id,
          caption,
          kPopup,
          0,
          0,
          137,
          175,
          {{WC_LISTVIEW, L"", listId, st(kTab | WS_BORDER | LVS_REPORT | LVS_NOCOLUMNHEADER | LVS_NOSORTHEADER), 2, 2,
            133, 171, st(WS_EX_CLIENTEDGE)}}};
}

// The playlist dialogs: 137 x 175, a report list without header. They have
// no OK button of their own: OK is in the caption.
constexpr DWORD kCaptionOk = st(WS_EX_CAPTIONOKBTN);
// Width and left margin are fixed to suit dialogs 137 units wide; callers choose the vertical
// place and the selection styles. Without LVS_SINGLESEL the list allows several rows to be
// selected.
item_t playlist_list(int id, long style, int y, int cy) {
  return {WC_LISTVIEW,         L"", id, st(kTab | WS_BORDER | LVS_REPORT | LVS_NOCOLUMNHEADER | style), 2, y, 133, cy,
          st(WS_EX_CLIENTEDGE)};
}

// The list runs from 16 to 159, which leaves 16 units free at either edge for the bars. It is the
// one playlist list that allows several selected rows.
dialog_t content() {
  // The command bars take the top and bottom edges.
  return {IDD_CONTENT, L"Content and Playlists",
          kPopup,      0,
          0,           137,
          175,         {playlist_list(IDC_CONTENT_LIST, LVS_SHOWSELALWAYS, 16, 143)},
          kCaptionOk};
}

// Unlike the other playlist dialogs it has an OK button and no OK in the caption. WS_GROUP on the
// first radio button makes the two exclude each other; neither is checked by the template, so the
// dialog's code must set the first choice.
dialog_t select_playlist() {
  return {IDD_SELECT_PLAYLIST,
          L"Select Playlist",
          kPopup,
          0,
          0,
          137,
          80,
          {label(L"The contents of your most recent playlist are not currently available.", 4, 4, 129, 24),
           {L"BUTTON", L"Select 'Local Content'", IDC_SELECT_LOCAL, st(kTab | WS_GROUP | BS_AUTORADIOBUTTON), 4, 30,
            129, 10},
           {L"BUTTON", L"Select a different playlist", IDC_SELECT_OTHER, st(kTab | BS_AUTORADIOBUTTON), 4, 44, 129, 10},
           button(L"OK", IDOK, 48, 60)}};
}

// Rename and Delete start disabled and are written out in full because button() takes no extra
// style; the dialog's code has to enable them. LVS_EDITLABELS lets a name be edited in its row.
dialog_t organize_playlists() {
  return {IDD_ORGANIZE_PLAYLISTS,
          L"Organize Playlists",
          kPopup,
          0,
          0,
          137,
          175,
          {button(L"New", IDC_NEW_PLAYLIST, 2, 2, 42),
           {L"BUTTON", L"Rename", IDC_RENAME_PLAYLIST, st(kTab | WS_DISABLED | BS_PUSHBUTTON), 47, 2, 42, 14},
           {L"BUTTON", L"Delete", IDC_DELETE_PLAYLIST, st(kTab | WS_DISABLED | BS_PUSHBUTTON), 92, 2, 42, 14},
           playlist_list(IDC_PLAYLIST_LIST, LVS_SINGLESEL | LVS_EDITLABELS | LVS_SHOWSELALWAYS, 20, 153)},
          kCaptionOk};
}

// The list has the same id as the one in content(). That works because control ids need to be
// unique only within one dialog.
dialog_t add_content() {
  return {IDD_ADD_CONTENT,
          L"Windows Media",
          kPopup,
          0,
          0,
          137,
          175,
          {{L"STATIC", L"Add Content: ", IDC_ADD_CONTENT_TEXT, kVis, 2, 2, 88, 17},
           button(L"Select All", IDC_SELECT_ALL, 92, 2, 43),
           playlist_list(IDC_CONTENT_LIST, LVS_SINGLESEL | LVS_SHOWSELALWAYS, 20, 153)},
          kCaptionOk};
}

// A null text stands for a separator, and its id of 0 is no command.
menu_item_t sep() { return {nullptr, 0}; }

}  // namespace

// Each call builds the whole set anew and returns it by value. A new dialog needs a line here
// besides its function, or it is missing from the set; seek and info_window appear twice, once for
// each id they serve.
std::vector<dialog_t> kestova::dialog_resources() {
  return {dolby_digital(),
          program_select(),
          track_select(),
          seek(IDD_SEEK, L"Playback Seek", L"Seek percent"),
          seek(IDD_SEEK_RANDOM, L"Playback Seek Random", L"Seek random delay time"),
          encode_audio(),
          audio_page(),
          video_page(),
          options(),
          open_url(),
          info_window(IDD_PROPERTIES, L"Properties", IDC_PROPERTIES_LIST),
          info_window(IDD_STATISTICS, L"Statistics", IDC_STATISTICS_LIST),
          content(),
          select_playlist(),
          organize_playlists(),
          add_content()};
}

// An entry with MF_POPUP has the id 0 and a list of children in place of a command. New, Rename
// and Delete in the Organize menu have the ids of the buttons in organize_playlists, so one
// command handler can serve both; changing an id in one place only would part them. Text after a
// tab merely shows the shortcut: the key itself works only through an accelerator or key handler
// that must be kept in step.
std::vector<menu_t> kestova::menu_resources() {
  return {{IDR_CONTENT_MENU,
           {{L"Entry",
             0,
             MF_POPUP,
             {{L"Play selection", IDC_PLAY_SELECTION},
              sep(),
              {L"Move earlier", IDC_MOVE_EARLIER},
              {L"Move later", IDC_MOVE_LATER},
              sep(),
              {L"Delete", IDC_DELETE_ENTRY}}},
            {L"List",
             0,
             MF_POPUP,
             {{L"Local Content", IDC_LOCAL_CONTENT},
              {L"Favorites", IDC_FAVORITES},
              sep(),
              sep(),
              {L"Organize Playlists", IDC_ORGANIZE}}}}},
          {IDR_ORGANIZE_MENU,
           {{L"Organize",
             0,
             MF_POPUP,
             {{L"Create Copy", IDC_COPY_PLAYLIST},
              sep(),
              {L"New", IDC_NEW_PLAYLIST},
              {L"Rename", IDC_RENAME_PLAYLIST},
              sep(),
              {L"Delete", IDC_DELETE_PLAYLIST}}}}},
          {IDR_MAIN_MENU,
           {{L"&File",
             0,
             MF_POPUP,
             {{L"&Open...\tCtrl+O", IDM_OPEN},
              {L"&Close\tCtrl+C", IDM_CLOSE},
              sep(),
              {L"Playlists", IDM_PLAYLISTS},
              {L"Favorites",
               0,
               MF_POPUP,
               {{L"Add to Favorites", IDM_ADD_FAVORITES}, {L"Organize Favorites", IDM_ORGANIZE_FAVORITES}, sep()}},
              sep(),
              {L"E&xit", IDM_EXIT}}},
            {L"&View",
             0,
             MF_POPUP,
             {{L"&Zoom", 0, MF_POPUP, {{L"&50%", IDM_ZOOM_50}, {L"&100%", IDM_ZOOM_100}, {L"&200%", IDM_ZOOM_200}}},
              {L"Full Screen\tAlt+Enter", IDM_FULLSCREEN},
              sep(),
              {L"&Statistics...", IDM_STATISTICS},
              {L"&Properties...", IDM_PROPERTIES},
              {L"&Options...", IDM_OPTIONS}}},
            {L"&Nav",
             0,
             MF_POPUP,
             {{L"Play\tEnter", IDM_PLAY},
              {L"Pause\tCtrl+P", IDM_PAUSE},
              {L"Stop\tCtrl+S", IDM_STOP},
              {L"Mute\tCtrl+M", IDM_MUTE},
              {L"Repeat\tCtrl+R", IDM_REPEAT},
              {L"Shuffle\tCtrl+H", IDM_SHUFFLE},
              {L"Seek", IDM_SEEK},
              {L"Seek Random", IDM_SEEK_RANDOM}}},
            {L"&Setup",
             0,
             MF_POPUP,
             {{L"&Audio/Video", IDM_AUDIO_VIDEO},
              {L"&Dolby Digital", IDM_DOLBY},
              {L"&Program/Track", IDM_PROGRAM_TRACK},
              {L"&Encode Audio", IDM_ENCODE_AUDIO}}},
            {L"&About", 0, MF_POPUP, {{L"&About", IDM_ABOUT}, {L"E&xit", IDM_EXIT}}}}}};
}
