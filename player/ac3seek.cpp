// Three small modeless dialogs: "Dolby Digital Settings" (303) over the AC-3
// decoder's IAC3DecoderSettings, "Playback Seek" (307) and "Playback Seek
// Random" (308). Each exists at most once and is destroyed when closed.
#include <cmath>
#include <cwchar>
#include <string>

#include "player/dialog_ids.h"
#include "player/dialogs.h"
#include "player/playerwindow.h"
#include "player/resources.h"

namespace {

// Opens the dialogs on request from the player window's Show methods and carries the numbers typed
// or picked in them to the decoder or the player. OpenOnce stores a new window in its handle here,
// and WM_DESTROY clears it, which is what lets the dialog be opened again. The decoder dialog is
// driven by kSettings: filling it runs the getters, applying it runs the setters, both through the
// pointer that FindAC3Settings stores in the player window. The two number dialogs share
// NumberDialog and differ in their handle and in the function that receives the number.
HWND g_dolbyDialog = nullptr;
HWND g_seekDialog = nullptr;
HWND g_seekRandomDialog = nullptr;

constexpr int kScaleShift = 22;  // trackbar position x 2^22; position 128 is 2^29

// Looked up afresh on each use, so after ReleaseAC3Settings an open dialog gets null here and its
// values go nowhere.
IAC3DecoderSettings* settings() { return g_pPlayerWindow ? g_pPlayerWindow->m_pAC3Settings : nullptr; }

// In these four lists the position of a text is the value the decoder gets: the combo box index
// goes to the setter unchanged, so reordering the texts would change what they select.
const WCHAR* const kKaraoke[4] = {L"no vocal", L"left vocal", L"right vocal", L"both vocals"};
const WCHAR* const kCompression[4] = {L"analog dialog normalisation", L"digital dialog normalisation", L"line out mode",
                                      L"RF remodulation mode"};
const WCHAR* const kStereo[4] = {L"auto detect", L"Dolby Surround (Lt/Rt)", L"Stereo (Lo/Ro)", L"Multichannel"};
const WCHAR* const kDualMono[4] = {L"Stereo", L"Left mono", L"Right mono", L"Mixed mono"};

// One setting: its control (a combo box or a trackbar, absent for the three
// the template leaves out), getter, setter and failure text.
struct setting_t {
  int control;
  bool trackbar;
  HRESULT (IAC3DecoderSettings::*get)(LONG*);
  HRESULT (IAC3DecoderSettings::*set)(LONG);
  const WCHAR* failure;
};
// Filling and applying walk the table from top to bottom, so the row order is also the order of
// the setter calls. Each failure text holds one %d for the value refused.
const setting_t kSettings[10] = {
    {IDC_DD_KARAOKE, false, &IAC3DecoderSettings::GetKaraokeMode, &IAC3DecoderSettings::SetKaraokeMode,
     L"Failed SetKaraokeMode(%d)"},
    {IDC_DD_COMPRESSION, false, &IAC3DecoderSettings::GetCompressionMode, &IAC3DecoderSettings::SetCompressionMode,
     L"Failed SetCompressionMode(%d)"},
    {IDC_DD_STEREO, false, &IAC3DecoderSettings::GetStereoMode, &IAC3DecoderSettings::SetStereoMode,
     L"Failed SetStereoMode(%d)"},
    {IDC_DD_DUAL_MONO, false, &IAC3DecoderSettings::GetDualMonoMode, &IAC3DecoderSettings::SetDualMonoMode,
     L"Failed SetDualMonoMode(%d)"},
    {IDC_DD_LFE, true, &IAC3DecoderSettings::GetLFEPresent, &IAC3DecoderSettings::SetLFEPresent,
     L"Failed SetLFEPresent(%d)"},
    {IDC_DD_OUTPUT_CONFIG, true, &IAC3DecoderSettings::GetOutputChannelConfig,
     &IAC3DecoderSettings::SetOutputChannelConfig, L"Failed SetOutputChannelConfig(%d)"},
    {IDC_DD_CHANNELS, true, &IAC3DecoderSettings::GetChannels, &IAC3DecoderSettings::SetChannels,
     L"Failed SetChannels(%d)"},
    {IDC_DD_SCALE, true, &IAC3DecoderSettings::GetScaleFactor, &IAC3DecoderSettings::SetScaleFactor,
     L"Failed SetScaleFactor(%d)"},
    {IDC_DD_RANGE_LO, true, &IAC3DecoderSettings::GetDynamicRangeLo, &IAC3DecoderSettings::SetDynamicRangeLo,
     L"Failed SetDynamicRangeLo(%d)"},
    {IDC_DD_RANGE_HI, true, &IAC3DecoderSettings::GetDynamicRangeHi, &IAC3DecoderSettings::SetDynamicRangeHi,
     L"Failed SetDynamicRangeHi(%d)"},
};
// The gain-like trackbars (the only ones in the template) carry value / 2^22;
// the three missing ones read as position 0.
bool scaled(int control) { return control == IDC_DD_SCALE || control == IDC_DD_RANGE_LO || control == IDC_DD_RANGE_HI; }

// Reads a control in the decoder's units: a list index, or a trackbar position, scaled for the
// gain-like ones. A control missing from the dialog gives 0, and a combo box with nothing selected
// gives CB_ERR (-1).
LONG control_value(HWND dialog, const setting_t& s) {
  HWND c = GetDlgItem(dialog, s.control);
  if (!c) return 0;
  if (!s.trackbar) return static_cast<LONG>(SendMessageW(c, CB_GETCURSEL, 0, 0));
  LONG position = static_cast<LONG>(SendMessageW(c, TBM_GETPOS, 0, 0));
  // Position 32 becomes 32 x 4194304 = 134217728. The top position, 128, gives 536870912, which
  // still fits a 32-bit LONG; a range reaching 512 would overflow it.
  return scaled(s.control) ? position * (1 << kScaleShift) : position;
}

// A refused value is only written to the debug output, so the remaining settings are still
// applied.
void apply(HWND dialog, const setting_t& s) {
  IAC3DecoderSettings* ac3 = settings();
  LONG value = control_value(dialog, s);
  if (ac3 && FAILED((ac3->*s.set)(value))) PlayerDebugPrint(s.failure, value);
}

// `lists` is true once, at WM_INITDIALOG. The refill after Apply passes false, because
// CB_ADDSTRING appends and the four texts would otherwise appear twice.
void FillDolbyDigitalDialog(HWND dialog, bool lists) {
  if (lists) {
    struct list_t {
      int id;
      const WCHAR* const* entries;
    };
    for (list_t l : {list_t{IDC_DD_KARAOKE, kKaraoke}, list_t{IDC_DD_COMPRESSION, kCompression},
                     list_t{IDC_DD_STEREO, kStereo}, list_t{IDC_DD_DUAL_MONO, kDualMono}})
      for (int i = 0; i < 4; i++)
        SendDlgItemMessageW(dialog, l.id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(l.entries[i]));
    for (int id : {IDC_DD_SCALE, IDC_DD_RANGE_LO, IDC_DD_RANGE_HI}) {
      SendDlgItemMessageW(dialog, id, TBM_SETRANGE, TRUE, MAKELPARAM(0, 128));
      SendDlgItemMessageW(dialog, id, TBM_SETTICFREQ, 8, 0);
    }
  }
  IAC3DecoderSettings* ac3 = settings();
  // Without a decoder there is nothing to read, so the controls are greyed and the values and
  // decoder details are left unfilled.
  if (!ac3) {
    for (const setting_t& s : kSettings)
      if (HWND c = GetDlgItem(dialog, s.control)) EnableWindow(c, FALSE);
    return;
  }
  AC3DecoderInfo info = {};
  LONG extra = 0;
  HWND box = GetDlgItem(dialog, IDC_DD_INFO);
  if (SUCCEEDED(ac3->GetDecoderInfo(&info, &extra))) {
    info.name[127] = 0;  // a decoder that fills the whole name
    WCHAR line[256];
    // The details are rebuilt on every fill; without the reset, each Apply would add another three
    // lines.
    SendMessageW(box, CB_RESETCONTENT, 0, 0);
    FormatText(line, 256, L"%d ch->%d, %d hz", info.inputChannels, info.outputChannels, info.sampleRate);
    SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line));
    FormatText(line, 256, L"%d bps, framesize %d bytes", info.bitRate, info.frameSize);
    SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line));
    FormatText(line, 256, L"%s, ver. %d", info.name, info.version);
    SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line));
    EnableWindow(box, TRUE);
    SendMessageW(box, CB_SETCURSEL, 0, 0);
  }
  for (const setting_t& s : kSettings) {
    HWND c = GetDlgItem(dialog, s.control);
    LONG value = 0;
    // A getter that fails greys its control. A later fill enables it again once the getter
    // succeeds.
    if (FAILED((ac3->*s.get)(&value))) {
      if (c) EnableWindow(c, FALSE);
      continue;
    }
    if (!c) continue;
    EnableWindow(c, TRUE);
    // The division drops the remainder: a decoder value of 5000000 shows as position 1, and
    // applying that position sends 4194304.
    if (s.trackbar) SendMessageW(c, TBM_SETPOS, TRUE, scaled(s.control) ? value / (1 << kScaleShift) : value);
    else SendMessageW(c, CB_SETCURSEL, static_cast<WPARAM>(value), 0);
  }
}

void ApplyDolbyDigitalDialog(HWND dialog) {
  for (const setting_t& s : kSettings) apply(dialog, s);
}

INT_PTR CALLBACK DolbyDigitalDlgProc(HWND dialog, UINT message, WPARAM wp, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: FillDolbyDigitalDialog(dialog, true); return TRUE;
    case WM_CLOSE: DestroyWindow(dialog); return TRUE;
    case WM_DESTROY:
      // Runs however the window goes, so the handle never outlives it; ShowDolbyDigital and
      // OpenOnce refuse to open while it is set.
      if (g_dolbyDialog == dialog) g_dolbyDialog = nullptr;
      return TRUE;
    case WM_HSCROLL:
      // Any trackbar sends the three gain-like values at once.
      for (const setting_t& s : kSettings)
        if (scaled(s.control)) apply(dialog, s);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDOK:
          // The controls have to be read before DestroyWindow, which takes them away with the
          // dialog.
          ApplyDolbyDigitalDialog(dialog);
          DestroyWindow(dialog);
          return TRUE;
        case IDC_DD_APPLY:
          ApplyDolbyDigitalDialog(dialog);
          // Reads everything back, so the dialog shows what the decoder now reports rather than
          // what was asked for.
          FillDolbyDigitalDialog(dialog, false);
          return TRUE;
        case IDCANCEL:
        case 8: DestroyWindow(dialog); return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

// Edit 1032 as a decimal number; text that is no number gives 0.
double ReadNumber(HWND dialog) {
  WCHAR text[60] = {};
  GetDlgItemTextW(dialog, IDC_SEEK_EDIT, text, 60);
  // wcstod reads the longest leading number and ignores the rest: "12e" gives 12 and "1-2" gives
  // 1. KeepsNumber filters characters, not their order, so such texts do get here.
  double value = wcstod(text, nullptr);
  // A number too large for a double, such as 1e999, comes back infinite and is turned into 0.
  return std::isfinite(value) ? value : 0;
}

// The number field takes what a decimal number is written with (digits,
// one point, signs, an exponent's e): other letters typed are taken out
// again, the caret after what is left.
bool KeepsNumber(HWND dialog, WPARAM wp) {
  if (LOWORD(wp) != IDC_SEEK_EDIT || HIWORD(wp) != EN_CHANGE) return false;
  WCHAR text[60] = {};
  GetDlgItemTextW(dialog, IDC_SEEK_EDIT, text, 60);
  std::wstring kept;
  bool point = false;
  for (const WCHAR* c = text; *c; ++c) {
    // The first point is kept; a second one fails the digit and sign tests below and is dropped,
    // so "1.2x.3" becomes "1.23".
    if (*c == L'.' && !point) point = true;
    else if ((*c < L'0' || *c > L'9') && !wcschr(L"+-eE", *c)) continue;
    kept += *c;
  }
  // Setting the text raises EN_CHANGE again. The second pass finds nothing to remove and leaves
  // the edit alone, which ends the recursion and spares the caret during ordinary typing.
  if (kept != text) {
    SetDlgItemTextW(dialog, IDC_SEEK_EDIT, kept.c_str());
    SendDlgItemMessageW(dialog, IDC_SEEK_EDIT, EM_SETSEL, kept.size(), static_cast<LPARAM>(kept.size()));
  }
  return true;
}

bool Closes(UINT message, WPARAM wp) {
  return message == WM_CLOSE || (message == WM_COMMAND && (LOWORD(wp) == IDCANCEL || LOWORD(wp) == 8));
}

// A dialog of one number (seek, random seek): digits only in its edit;
// Apply hands the number on, OK hands it on and closes; `*slot` forgets the
// dialog when it goes.
INT_PTR NumberDialog(HWND dialog, UINT message, WPARAM wp, HWND* slot, void (*apply)(double number)) {
  if (Closes(message, wp)) {
    DestroyWindow(dialog);
    return TRUE;
  }
  switch (message) {
    case WM_INITDIALOG: return TRUE;
    case WM_DESTROY:
      // Clearing the slot here covers OK, Cancel and WM_CLOSE alike, since all of them end in
      // DestroyWindow.
      if (*slot == dialog) *slot = nullptr;
      return TRUE;
    case WM_COMMAND:
      // Edit changes are taken first; notifications from other controls fall through to the button
      // test.
      if (KeepsNumber(dialog, wp)) return TRUE;
      if (LOWORD(wp) != IDOK && LOWORD(wp) != IDC_SEEK_APPLY) return FALSE;
      // The number is read while the edit still exists; OK destroys the dialog only afterwards.
      apply(ReadNumber(dialog));
      if (LOWORD(wp) == IDOK) DestroyWindow(dialog);
      return TRUE;
  }
  return FALSE;
}

// The lambda captures nothing, as it must to convert to a plain function pointer, so it checks the
// global player window at the moment of the call.
INT_PTR CALLBACK SeekDlgProc(HWND dialog, UINT message, WPARAM wp, LPARAM) {
  return NumberDialog(dialog, message, wp, &g_seekDialog, [](double percent) {
    if (g_pPlayerWindow) g_pPlayerWindow->SeekToPercent(percent);
  });
}

INT_PTR CALLBACK SeekRandomDlgProc(HWND dialog, UINT message, WPARAM wp, LPARAM) {
  return NumberDialog(dialog, message, wp, &g_seekRandomDialog, [](double n) {
    // n counts 1.5-second steps: 2n ticks of the 750 ms tracker timer. A
    // negative or huge number is taken as off or as the largest interval.
    int steps = n <= 0 ? 0 : n >= 1e6 ? 1000000 : static_cast<int>(n);
    // The fraction is already cut off: 2.7 gives 2 steps, stored as 4 ticks or 3 seconds, while
    // 0.9 gives 0. The largest value stored is 2000000.
    if (g_pPlayerWindow) g_pPlayerWindow->m_randomSeekDelay = 2 * steps;
  });
}

// Returns the window only when this call created it. Null means that it was already open, that
// there is no player window, or that creation failed.
HWND OpenOnce(HWND* slot, int templateId, DLGPROC proc) {
  CPlayerWindow* w = g_pPlayerWindow;
  if (*slot || !w) return nullptr;
  *slot = CreateDialogParamW(w->m_hInstance, MAKEINTRESOURCEW(templateId), w->m_hwnd, proc, 0);
  if (*slot) ShowWindow(*slot, SW_SHOW);
  return *slot;
}

}  // namespace

// These three create nothing: they return the handle of the dialog now open, or null.
HWND OpenSeekDialog() { return g_seekDialog; }
HWND OpenSeekRandomDialog() { return g_seekRandomDialog; }
HWND OpenDolbyDigitalDialog() { return g_dolbyDialog; }

void FindAC3Settings() {
  CPlayerWindow* w = g_pPlayerWindow;
  // A pointer already held is kept, since overwriting it would lose the reference that
  // ReleaseAC3Settings gives back.
  if (!w || w->m_pAC3Settings) return;
  if (FAILED(FindInterface(IID_IAC3DecoderSettings, reinterpret_cast<void**>(&w->m_pAC3Settings))) ||
      !w->m_pAC3Settings)
    PlayerDebugPrint(L"FindInterface failed for AC3");
}

void ReleaseAC3Settings() {
  CPlayerWindow* w = g_pPlayerWindow;
  if (w && w->m_pAC3Settings) {
    w->m_pAC3Settings->Release();
    // Nulling the pointer prevents a second Release and lets FindAC3Settings search again.
    w->m_pAC3Settings = nullptr;
  }
}

// Returns 1 only when a new dialog appears. The decoder is looked for before opening, so a clip
// without one gets the notice instead of a dialog of greyed controls.
LRESULT CPlayerWindow::ShowDolbyDigital() {
  if (g_dolbyDialog) return 0;
  FindAC3Settings();
  if (!m_pAC3Settings) {
    PlayerNotice(m_hwnd,
                 L"This clip has no Dolby Digital (AC-3) sound: there are no Dolby Digital settings to change.");
    return 0;
  }
  return OpenOnce(&g_dolbyDialog, IDD_DOLBY_DIGITAL, DolbyDigitalDlgProc) ? 1 : 0;
}

LRESULT CPlayerWindow::ShowSeek() { return OpenOnce(&g_seekDialog, IDD_SEEK, SeekDlgProc) ? 1 : 0; }

LRESULT CPlayerWindow::ShowSeekRandom() {
  return OpenOnce(&g_seekRandomDialog, IDD_SEEK_RANDOM, SeekRandomDlgProc) ? 1 : 0;
}
