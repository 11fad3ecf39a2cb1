// The built-in libraries, the shell extension entries, ShellExecuteEx
// records, the open-file dialog and the system metrics.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/gui/commctrl.h"
#include "platform/gui/gui.h"
#include "platform/gui/resources.h"
#include "platform/gui/shell.h"
#include "platform/wince/files.h"
#include "testhost.h"

namespace {

// Checks the shell side of the platform: functions found in built-in libraries by name or ordinal,
// dialog setup, recorded launches, the open-file dialog and system figures. Each test selects the
// headless backend and resets it afterwards, and a derived fixture adds a temporary device folder
// for browsing. Dialog tests queue a lambda that runs while the modal call is in progress; it
// mostly stores what it sees in locals, which the test checks once the call has returned. Resource
// modules registered from a test's locals are unregistered before the test ends.
class GuiShell : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(kit::gui::use_backend(kit::gui::backend_t::headless)); }
  void TearDown() override { kit::gui::reset(); }
};

TEST_F(GuiShell, AygshellByNameAndOrdinal) {
  HMODULE ayg = LoadLibraryW(L"aygshell.dll");
  ASSERT_NE(ayg, nullptr);
  for (LPCWSTR n : {L"SHInitExtraControls", L"SHInitDialog", L"SHInputDialog", L"SHSipInfo"})
    EXPECT_NE(GetProcAddressW(ayg, n), nullptr) << n;
  // MAKEINTRESOURCEW packs a number into the name argument, which asks for the function by
  // ordinal. 83 must be found and its neighbour 84 must not.
  EXPECT_NE(GetProcAddressW(ayg, MAKEINTRESOURCEW(83)), nullptr);
  EXPECT_EQ(GetProcAddressW(ayg, L"SHFullScreen"), nullptr);
  EXPECT_EQ(GetProcAddressW(ayg, MAKEINTRESOURCEW(84)), nullptr);
  EXPECT_EQ(LoadLibraryW(L"nosuch.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

  auto init = reinterpret_cast<SHInitExtraControls_t>(GetProcAddressW(ayg, L"SHInitExtraControls"));
  EXPECT_TRUE(init());
  // SHInitDialog with flags 13 (Done button, full screen, input panel down)
  // gives the dialog the work area.
  kit::gui::res::module_t m{.dialogs = {{.id = 1,
                                         .caption = L"Content",
                                         .style = WS_POPUP | WS_CAPTION,
                                         .x = 0,
                                         .y = 0,
                                         .cx = 60,
                                         .cy = 40,
                                         .items = {}}}};
  kit::gui::res::register_module(GetModuleHandleW(nullptr), &m);
  HWND d = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), nullptr, nullptr, 0);
  ASSERT_NE(d, nullptr);
  // The mask SHIDIM_FLAGS marks the flags member as the valid one.
  SHINITDLGINFO info{SHIDIM_FLAGS, d, 13};
  EXPECT_TRUE(reinterpret_cast<SHInitDialog_t>(GetProcAddressW(ayg, L"SHInitDialog"))(&info));
  RECT r, wa;
  GetWindowRect(d, &r);
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &wa, 0);
  // The template is only 60 by 40 dialog units, so matching the work area shows that the call
  // resized the dialog.
  EXPECT_TRUE(EqualRect(&r, &wa));
  // The work area ends 26 pixels above the screen's bottom, the same figure that the metrics test
  // expects for SM_CYMENU.
  EXPECT_EQ(wa.bottom, GetSystemMetrics(SM_CYSCREEN) - 26);
  SIPINFO si{};
  si.cbSize = sizeof si;
  EXPECT_TRUE(reinterpret_cast<SHSipInfo_t>(GetProcAddressW(ayg, L"SHSipInfo"))(SPI_GETSIPINFO, 0, &si, 0));
  EXPECT_EQ(si.fdwFlags & SIPF_ON, 0u);
  DestroyWindow(d);
  // `m` is local to this test, so its registration must not outlast it.
  kit::gui::res::unregister_module(GetModuleHandleW(nullptr));
  EXPECT_TRUE(FreeLibrary(ayg));
  EXPECT_FALSE(FreeLibrary(ayg));  // not loaded any more
}

TEST_F(GuiShell, CoreLibraryShareLockOrdinal) {
  HMODULE core = LoadLibraryW(L"coredll.dll");
  ASSERT_NE(core, nullptr);
  auto query = reinterpret_cast<DWORD (*)(DWORD, DWORD)>(GetProcAddressW(core, MAKEINTRESOURCEW(2562)));
  ASSERT_NE(query, nullptr);
  // Starts from a known state, because the variable could be set in the environment that runs the
  // tests.
  unsetenv("KIT_MEDIA_SHARE_LOCKED");
  EXPECT_EQ(query(82, 0), 0u);
  setenv("KIT_MEDIA_SHARE_LOCKED", "1", 1);
  // The same function pointer now gives another answer, so the variable is consulted at the call
  // and not once at load time.
  EXPECT_EQ(query(82, 0), 1u);
  unsetenv("KIT_MEDIA_SHARE_LOCKED");
  FreeLibrary(core);
}

// The Done button that SHInitDialog gives (SHIDIF_DONEBUTTON) and the
// template style WS_EX_CAPTIONOKBTN are an OK box in the caption, drawn left
// of the close box: a tap on it ends the dialog with IDOK.
TEST_F(GuiShell, TheCaptionsOkBoxIsTheOkCommand) {
  HMODULE ayg = LoadLibraryW(L"aygshell.dll");
  auto init = reinterpret_cast<SHInitDialog_t>(GetProcAddressW(ayg, L"SHInitDialog"));
  // Has no OK box style, so for the first template any OK box has to come from SHInitDialog.
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  kit::gui::res::module_t m{
      .dialogs = {{.id = 1, .caption = L"Plain", .style = style, .x = 0, .y = 0, .cx = 80, .cy = 40, .items = {}},
                  {.id = 2,
                   .caption = L"Own OK",
                   .style = style,
                   .x = 0,
                   .y = 0,
                   .cx = 80,
                   .cy = 40,
                   .items = {},
                   .exStyle = WS_EX_CAPTIONOKBTN}}};
  HINSTANCE inst = GetModuleHandleW(nullptr);
  kit::gui::res::register_module(inst, &m);
  // Ends the dialog with the command's own id, so an IDOK result from DialogBoxParamW shows that
  // the OK command arrived and not a cancel.
  DLGPROC proc = [](HWND d, UINT msg, WPARAM wp, LPARAM) -> INT_PTR {
    if (msg != WM_COMMAND || (LOWORD(wp) != IDOK && LOWORD(wp) != IDCANCEL)) return FALSE;
    EndDialog(d, LOWORD(wp));
    return TRUE;
  };
  // Both start at the opposite of what is expected, so the checks fail if the script does not run.
  bool plainHadOne = true, doneGaveOne = false;
  uint32_t okInk = 0, captionInk = 0;
  kit::gui::script_modal([&](HWND d) {
    // Tried before SHInitDialog. It should find no box, and the dialog must stay open for the
    // steps that follow.
    plainHadOne = kit::gui::click_caption_ok(d);
    SHINITDLGINFO info{SHIDIM_FLAGS, d, SHIDIF_DONEBUTTON};
    init(&info);
    // Lets pending painting finish before the picture is taken.
    kit::gui::pump_until_idle();
    kit::gui::image_t img = kit::gui::window_image(d);
    RECT r;
    GetWindowRect(d, &r);
    int w = r.right - r.left;
    // Pixels are stored row by row, so the index is 9 rows down plus x. The middle of the caption
    // serves as the background sample.
    captionInk = img.pixels[static_cast<size_t>(9 * img.width + w / 2)];
    // Steps back 35 pixels from the right edge (2, 15, 3 and 15), past the close box to where the
    // OK box is drawn.
    okInk = img.pixels[static_cast<size_t>(9 * img.width + w - 2 - 15 - 3 - 15)];
    // Comes last because this click ends the dialog.
    doneGaveOne = kit::gui::click_caption_ok(d);
  });
  EXPECT_EQ(DialogBoxParamW(inst, MAKEINTRESOURCEW(1), nullptr, proc, 0), IDOK);
  EXPECT_FALSE(plainHadOne);
  EXPECT_TRUE(doneGaveOne);
  EXPECT_NE(okInk, captionInk) << "the OK box is drawn on the caption";
  // SHInitDialog is not called this time: the template's extended style alone has to supply the
  // box.
  kit::gui::script_modal([&](HWND d) { EXPECT_TRUE(kit::gui::click_caption_ok(d)); });
  EXPECT_EQ(DialogBoxParamW(inst, MAKEINTRESOURCEW(2), nullptr, proc, 0), IDOK);
  kit::gui::res::unregister_module(inst);
  FreeLibrary(ayg);
}

TEST_F(GuiShell, ShellExecuteIsRecorded) {
  SHELLEXECUTEINFOW sei{};
  sei.cbSize = sizeof sei;
  sei.fMask = SEE_MASK_NOCLOSEPROCESS;
  sei.lpVerb = L"open";
  sei.lpFile = L"http://example.invalid/home";
  sei.nShow = SW_SHOW;
  EXPECT_TRUE(ShellExecuteExW(&sei));
  // The mask asks for a process handle, yet it stays null: the request is recorded and reported as
  // successful without a process to hand back.
  EXPECT_EQ(sei.hProcess, nullptr);
  auto got = kit::gui::shell_executes();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].verb, L"open");
  EXPECT_EQ(got[0].file, L"http://example.invalid/home");
  // A structure with the wrong size is refused.
  sei.cbSize = 0;
  EXPECT_FALSE(ShellExecuteExW(&sei));
}

TEST_F(GuiShell, OpenFileDialogAnswersTheScript) {
  wchar_t file[64] = L"";
  wchar_t title[16];
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.lpstrFile = file;
  ofn.nMaxFile = 64;
  ofn.lpstrFileTitle = title;
  ofn.nMaxFileTitle = 16;
  // The filter is a run of label and pattern strings, each ended by a null. The literal's own
  // terminator adds the extra null that ends the list.
  ofn.lpstrFilter = L"Media\0*.ts;*.asx\0";
  kit::gui::script_open_file(L"\\My Documents\\two.ts");
  ASSERT_TRUE(GetOpenFileNameW(&ofn));
  EXPECT_STREQ(file, L"\\My Documents\\two.ts");
  EXPECT_STREQ(title, L"two.ts");
  // The folder part "\My Documents\" is 14 characters long, so the name starts at index 14. The
  // dot is at 17 and the extension at 18.
  EXPECT_EQ(ofn.nFileOffset, 14);
  EXPECT_EQ(ofn.nFileExtension, 18);
  // A name longer than the buffer is refused, not cut.
  ofn.nMaxFile = 8;
  // This path needs 20 characters and a terminator, far more than the 8 now allowed.
  kit::gui::script_open_file(L"\\My Documents\\two.ts");
  EXPECT_FALSE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(FNERR_BUFFERTOOSMALL));
  // Nothing scripted: the user cancels.
  ofn.nMaxFile = 64;
  EXPECT_FALSE(GetOpenFileNameW(&ofn));
  // Zero tells a cancel from a failure, and shows that the earlier FNERR_BUFFERTOOSMALL does not
  // linger.
  EXPECT_EQ(CommDlgExtendedError(), 0u);
}

// A device folder of the test's own for the open-file dialog.
class OpenFileDialog : public GuiShell {
 protected:
  void SetUp() override {
    GuiShell::SetUp();
    root = env.path("device");
    // Each file tests one rule: upper-case .MP3 against a lower-case pattern, a type outside the
    // media filter, a hidden file with a matching extension, and a file in a subfolder.
    for (const char* f : {"My Documents/two.ts", "My Documents/a.MP3", "My Documents/notes.txt",
                          "My Documents/secret.ts", "My Documents/Music/song.ts"}) {
      std::filesystem::create_directories(std::filesystem::path(root + "/" + f).parent_path());
      std::ofstream(root + "/" + f) << "x";
    }
    setenv("KIT_DEVICE_ROOT", root.c_str(), 1);
    // Has to follow setenv, since the device path is resolved under KIT_DEVICE_ROOT, and the file
    // must already exist.
    SetFileAttributesW(L"\\My Documents\\secret.ts", FILE_ATTRIBUTE_HIDDEN);
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFile = file;
    ofn.nMaxFile = MAX_PATH;
    // Three label and pattern pairs. The second has an empty pattern, so two nulls in a row occur
    // before the list ends, and "All Files" must still be reachable as type 3.
    ofn.lpstrFilter = L"Media Files\0*.ts;*.mp3\0Playlists\0\0All Files\0*.*\0";
    ofn.nFilterIndex = 1;
    ofn.Flags = OFN_FILEMUSTEXIST;
  }
  void TearDown() override {
    // The variable belongs to the whole process and would otherwise point later tests at this
    // folder.
    unsetenv("KIT_DEVICE_ROOT");
    GuiShell::TearDown();
  }
  static std::vector<std::wstring> items(HWND dialog) { return kit::gui::list_items(GetDlgItem(dialog, lst1)); }
  static std::wstring text(HWND w) {
    wchar_t t[MAX_PATH * 2] = {};
    GetWindowTextW(w, t, MAX_PATH * 2);
    return t;
  }
  // Sets both selection and focus, so that a following Return key acts on this item.
  static void select(HWND dialog, int i) {
    ListView_SetItemState(GetDlgItem(dialog, lst1), i, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  }
  // CB_SETCURSEL does not notify the parent, so the helper sends the CBN_SELCHANGE that a user's
  // choice would cause. The index is zero-based, while nFilterIndex counts from 1.
  static void choose_type(HWND dialog, int i) {
    SendDlgItemMessageW(dialog, cmb1, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(cmb1, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, cmb1)));
  }
  kit_test::TempEnv env;
  std::string root;
  wchar_t file[MAX_PATH] = L"";
  OPENFILENAMEW ofn{};
};

// A person browses: the folder's subfolders and its files of the chosen type
// (hidden ones left out), into a folder and up again, another type, a name
// that does not exist (a box says so and the dialog stays), then a name
// relative to the folder shown.
TEST_F(OpenFileDialog, ListsTheDeviceFolderAndOpensFoldersAndFiles) {
  std::vector<std::wstring> first, inMusic, allFiles;
  std::wstring folder, musicFolder, upFolder, nameAfterSelect;
  // Starts true so that the final check depends on the script having seen the button disabled.
  bool upAtRoot = true;
  kit::gui::script_modal([&](HWND d) {
    first = items(d);
    folder = text(GetDlgItem(d, stc1));
    select(d, 0);  // [Music]
    kit::gui::key(VK_RETURN, GetDlgItem(d, lst1));
    inMusic = items(d);
    musicFolder = text(GetDlgItem(d, stc1));
    select(d, 0);
    nameAfterSelect = text(GetDlgItem(d, edt1));
    kit::gui::click(GetDlgItem(d, psh1), 3, 3);
    upFolder = text(GetDlgItem(d, stc1));
    // Index 2 is "All Files", reported at the end as nFilterIndex 3.
    choose_type(d, 2);
    allFiles = items(d);
    // The missing file raises a message box and leaves the dialog open, which the remaining steps
    // rely on.
    SetDlgItemTextW(d, edt1, L"nothere.ts");
    kit::gui::click(GetDlgItem(d, IDOK), 3, 3);
    SetDlgItemTextW(d, edt1, L"\\");
    kit::gui::click(GetDlgItem(d, IDOK), 3, 3);  // a folder named: it opens
    upAtRoot = IsWindowEnabled(GetDlgItem(d, psh1));
    // Without a leading backslash the name is resolved against the folder shown, which is now the
    // root.
    SetDlgItemTextW(d, edt1, L"My Documents\\Music\\song.ts");
    kit::gui::click(GetDlgItem(d, IDOK), 3, 3);
  });
  ASSERT_TRUE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(folder, L"\\My Documents");
  // Folders come first, in brackets, then files by name. a.MP3 matches *.mp3 whatever its case,
  // while notes.txt and the hidden secret.ts are missing.
  EXPECT_EQ(first, (std::vector<std::wstring>{L"[Music]", L"a.MP3", L"two.ts"}));
  EXPECT_EQ(musicFolder, L"\\My Documents\\Music");
  EXPECT_EQ(inMusic, (std::vector<std::wstring>{L"song.ts"}));
  EXPECT_EQ(nameAfterSelect, L"song.ts");
  EXPECT_EQ(upFolder, L"\\My Documents");
  // *.* brings in notes.txt but still not the hidden file.
  EXPECT_EQ(allFiles, (std::vector<std::wstring>{L"[Music]", L"a.MP3", L"notes.txt", L"two.ts"}));
  EXPECT_FALSE(upAtRoot);
  auto boxes = kit::gui::message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].text.find(L"\\My Documents\\nothere.ts"), std::wstring::npos) << boxes[0].text;
  EXPECT_STREQ(file, L"\\My Documents\\Music\\song.ts");
  // "\My Documents\" takes 14 characters and "Music\" 6 more.
  EXPECT_EQ(ofn.nFileOffset, 20);
  EXPECT_EQ(ofn.nFilterIndex, 3u) << "the type the user ended with";
}

// Activating a file chooses it; the caller's folder (with its trailing
// backslash, as the player keeps it) is where the dialog starts, an empty
// pattern list shows folders only, and Cancel returns nothing.
TEST_F(OpenFileDialog, StartsInTheCallersFolderAndCancels) {
  ofn.lpstrInitialDir = L"\\My Documents\\Music\\";
  std::vector<std::wstring> start, playlists;
  kit::gui::script_modal([&](HWND d) {
    start = items(d);
    select(d, 0);
    kit::gui::key(VK_RETURN, GetDlgItem(d, lst1));
  });
  ASSERT_TRUE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(start, (std::vector<std::wstring>{L"song.ts"}));
  EXPECT_STREQ(file, L"\\My Documents\\Music\\song.ts");

  // This folder does not exist, so the dialog falls back to \My Documents. `file` still holds the
  // song in Music from the first call, which does not change the folder expected.
  ofn.lpstrInitialDir = L"\\Nowhere";
  // Type 2 is "Playlists", whose pattern is empty.
  ofn.nFilterIndex = 2;
  std::wstring folder;
  kit::gui::script_modal([&](HWND d) {
    folder = text(GetDlgItem(d, stc1));
    playlists = items(d);
    kit::gui::click(GetDlgItem(d, IDCANCEL), 3, 3);
  });
  EXPECT_FALSE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  EXPECT_EQ(folder, L"\\My Documents");
  EXPECT_EQ(playlists, (std::vector<std::wstring>{L"[Music]"}));
  EXPECT_EQ(ofn.nFilterIndex, 2u);
}

// A double click (two presses close in time and place) on an item opens a
// folder or chooses a file; two presses far apart in time are two clicks.
TEST_F(OpenFileDialog, ADoubleClickActivatesAnItem) {
  std::vector<std::wstring> afterDouble;
  bool openAfterSlowClicks = false;
  kit::gui::script_modal([&](HWND d) {
    HWND list = GetDlgItem(d, lst1);
    RECT r{};
    SendMessageW(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r));
    int x = r.left + 5, y = (r.top + r.bottom) / 2;
    kit::gui::click(list, x, y);
    // No time passes between the two clicks, so they count as a double click and open the folder.
    kit::gui::click(list, x, y);  // [Music]
    afterDouble = items(d);
    SendMessageW(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r));
    y = (r.top + r.bottom) / 2;
    kit::gui::click(list, x, y);
    // A gap of 600 is too long for the clicks on either side to pair up.
    kit::gui::advance_time(600);
    kit::gui::click(list, x, y);
    // Must be read inside the script, since the dialog is gone by the time the test can check it.
    openAfterSlowClicks = IsWindow(d);
    // Separates the next pair from the last slow click. Otherwise that click and the next would
    // form the double click and close the dialog one click early.
    kit::gui::advance_time(600);
    kit::gui::click(list, x, y);
    kit::gui::click(list, x, y);  // song.ts
  });
  ASSERT_TRUE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(afterDouble, (std::vector<std::wstring>{L"song.ts"}));
  EXPECT_TRUE(openAfterSlowClicks);
  EXPECT_STREQ(file, L"\\My Documents\\Music\\song.ts");
}

TEST_F(GuiShell, SystemMetrics) {
  EXPECT_EQ(GetSystemMetrics(SM_CYMENU), 26);
  EXPECT_GT(GetSystemMetrics(SM_CXSCREEN), 0);
  MEMORYSTATUS ms{};
  GlobalMemoryStatus(&ms);
  // The structure was zeroed, so its length must have been filled in by the call.
  EXPECT_EQ(ms.dwLength, sizeof ms);
  EXPECT_GT(ms.dwTotalPhys, ms.dwAvailPhys);
}

}  // namespace
