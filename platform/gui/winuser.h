// Window system: windows, classes and their tree, per-thread message queues,
// timers, capture and focus, by the platform's names. The screen and the
// backend behind it (headless or X11) are in gui.h.
#pragma once

#include "platform/display/display.h"
#include "platform/wince/wince.h"

#define CALLBACK
#define WINAPI
#define APIENTRY

typedef UINT_PTR WPARAM;
// Signed and as wide as a pointer, since messages carry structure addresses in it. Passing one
// through an int or LONG would cut it on 64-bit builds.
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef WORD ATOM;
typedef uintptr_t DWORD_PTR;
typedef DWORD COLORREF;

// Each handle points to its own incomplete struct, so the compiler rejects a menu passed as a
// brush. HCURSOR is the exception: it is the same type as HICON.
typedef struct kit_menu* HMENU;
typedef struct kit_icon* HICON;
typedef HICON HCURSOR;
typedef struct kit_accel* HACCEL;
typedef struct kit_brush* HBRUSH;
typedef struct kit_bitmap* HBITMAP;
typedef struct kit_font* HFONT;
typedef struct kit_pen* HPEN;
typedef struct kit_rgn* HRGN;
typedef void* HGDIOBJ;

typedef LRESULT (*WNDPROC)(HWND, UINT, WPARAM, LPARAM);
// Unlike a WNDPROC, a dialog procedure returns whether it handled the message, not the message's
// result; that goes through DWL_MSGRESULT.
typedef INT_PTR (*DLGPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void (*TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

typedef struct tagPOINT {
  LONG x, y;
} POINT, *LPPOINT;
typedef struct tagSIZE {
  LONG cx, cy;
} SIZE, *LPSIZE;
typedef struct tagRECT {
  // Right and bottom lie just outside the area, so {10, 10, 30, 20} is 20 wide and 10 high and
  // adjoining rectangles share an edge value without overlapping.
  LONG left, top, right, bottom;
} RECT, *LPRECT;
typedef const RECT* LPCRECT;

typedef struct tagMSG {
  // NULL for messages posted to a thread. DispatchMessageW has no window to give those to, so the
  // message loop must handle them itself.
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
} MSG, *LPMSG;

typedef struct tagWNDCLASSW {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  // The + 1 keeps index 0 (COLOR_SCROLLBAR) apart from NULL, which means no background brush.
  // COLOR_WINDOW is thus passed as 6.
  HBRUSH hbrBackground;  // a brush, or a system colour index + 1
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
} WNDCLASSW, WNDCLASS;

typedef struct tagCREATESTRUCTW {
  // The last argument of CreateWindowExW, the way to get a caller's pointer to the window
  // procedure during WM_NCCREATE and WM_CREATE.
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  // Size before position and y before x, the reverse of the CreateWindowExW arguments. An
  // initializer by position must follow this order.
  int cy, cx, y, x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
} CREATESTRUCTW, CREATESTRUCT, *LPCREATESTRUCTW, *LPCREATESTRUCT;

typedef struct tagCOPYDATASTRUCT {
  ULONG_PTR dwData;
  DWORD cbData;
  // Valid for the receiver only while WM_COPYDATA is being handled, so copy what must last. For
  // the same reason the message has to be sent, not posted.
  PVOID lpData;
} COPYDATASTRUCT, *PCOPYDATASTRUCT;

// Comes first in larger notification structures. A WM_NOTIFY handler reads code through this
// header, then casts lParam to the full type.
typedef struct tagNMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
} NMHDR, *LPNMHDR;

typedef struct tagACCEL {
  BYTE fVirt;
  // A virtual key code when fVirt has FVIRTKEY, else a character code.
  WORD key;
  WORD cmd;
} ACCEL, *LPACCEL;

typedef struct tagWINDOWPOS {
  HWND hwnd, hwndInsertAfter;
  int x, y, cx, cy;
  UINT flags;
} WINDOWPOS;

// Both halves are masked to 16 bits before joining, so a negative low half can't spill into the
// high one: MAKELONG(5, -2) has the bits 0xFFFE0005.
#define MAKELONG(lo, hi) ((LONG)(((DWORD)((uintptr_t)(lo)&0xFFFF)) | (((DWORD)((uintptr_t)(hi)&0xFFFF)) << 16)))
// The step through DWORD stops sign extension. Without it, a high half of 0x8000 or more would
// fill the upper 32 bits of a 64-bit WPARAM with ones.
#define MAKEWPARAM(lo, hi) ((WPARAM)(DWORD)MAKELONG(lo, hi))
#define MAKELPARAM(lo, hi) ((LPARAM)(DWORD)MAKELONG(lo, hi))
#define LOWORD(v) ((WORD)(((uintptr_t)(v)) & 0xFFFF))
#define HIWORD(v) ((WORD)((((uintptr_t)(v)) >> 16) & 0xFFFF))
// The SHORT cast restores the sign that LOWORD drops: 0xFFFB becomes -5, not 65531. Client
// coordinates go negative when a captured mouse moves left of or above the window.
#define GET_X_LPARAM(lp) ((int)(SHORT)LOWORD(lp))
#define GET_Y_LPARAM(lp) ((int)(SHORT)HIWORD(lp))
// Stores a 16-bit number in a pointer. The result must not be read as a string; test a name with
// IS_INTRESOURCE before touching its characters.
#define MAKEINTRESOURCEW(i) ((LPWSTR)(uintptr_t)((WORD)(i)))
#define MAKEINTRESOURCE MAKEINTRESOURCEW
#define IS_INTRESOURCE(p) ((((uintptr_t)(p)) >> 16) == 0)

// ---- Messages
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETREDRAW 0x000B
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
// Not delivered to a window procedure: GetMessageW returns 0 on it, which ends the usual loop.
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_SYSCOLORCHANGE 0x0015
#define WM_SHOWWINDOW 0x0018
#define WM_SETTINGCHANGE 0x001A
// Same value as WM_SETTINGCHANGE, so a switch can't have a case for both.
#define WM_WININICHANGE 0x001A
#define WM_CANCELMODE 0x001F
#define WM_SETCURSOR 0x0020
#define WM_MEASUREITEM 0x002C
#define WM_DRAWITEM 0x002B
#define WM_DELETEITEM 0x002D
#define WM_SETFONT 0x0030
#define WM_GETFONT 0x0031
#define WM_WINDOWPOSCHANGED 0x0047
#define WM_COPYDATA 0x004A
#define WM_NOTIFY 0x004E
#define WM_HELP 0x0053
#define WM_CONTEXTMENU 0x007B
#define WM_GETICON 0x007F
#define WM_SETICON 0x0080
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_GETDLGCODE 0x0087
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
// Made from WM_KEYDOWN by TranslateMessage; a loop that doesn't call it yields no characters.
#define WM_CHAR 0x0102
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_SYSCHAR 0x0106
#define WM_INITDIALOG 0x0110
// LOWORD(wParam) is the command or control ID. For a control, HIWORD(wParam) is its notification
// code and lParam its handle.
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define SC_CLOSE 0xF060
#define SC_KEYMENU 0xF100
#define WM_TIMER 0x0113
#define WM_HSCROLL 0x0114
#define WM_VSCROLL 0x0115
#define WM_INITMENUPOPUP 0x0117
#define WM_MENUSELECT 0x011F
#define WM_CTLCOLORBTN 0x0135
#define WM_CTLCOLORSTATIC 0x0138
#define WM_MOUSEMOVE 0x0200
// Its lParam holds screen coordinates, while the button and move messages use client coordinates.
#define WM_MOUSEWHEEL 0x020A
#define WHEEL_DELTA 120
// Signed, so one notch back arrives as 0xFF88 and reads as -120. Add up smaller steps until they
// reach WHEEL_DELTA.
#define GET_WHEEL_DELTA_WPARAM(wp) ((short)HIWORD(wp))
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
// Sent only to windows whose class has CS_DBLCLKS; it then replaces the second WM_LBUTTONDOWN.
#define WM_LBUTTONDBLCLK 0x0203
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_MBUTTONDOWN 0x0207
#define WM_MBUTTONUP 0x0208
#define WM_CAPTURECHANGED 0x0215
// Values from here belong to the window class and can clash between classes: DM_GETDEFID is
// WM_USER + 0, so a dialog must not use that number for itself.
#define WM_USER 0x0400
#define WM_APP 0x8000

// WM_SIZE
#define SIZE_RESTORED 0
// WM_ACTIVATE
#define WA_INACTIVE 0
#define WA_ACTIVE 1
#define WA_CLICKACTIVE 2
// Mouse key flags in wParam
#define MK_LBUTTON 0x0001
#define MK_RBUTTON 0x0002
#define MK_SHIFT 0x0004
#define MK_CONTROL 0x0008

// ---- Window styles
#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
// Two bits, WS_BORDER | WS_DLGFRAME. Compare (style & WS_CAPTION) == WS_CAPTION, since a plain
// border alone makes the masked value non-zero.
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_VSCROLL 0x00200000L
#define WS_HSCROLL 0x00100000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
// Shares its bit with WS_GROUP, as WS_MAXIMIZEBOX does with WS_TABSTOP. The bit means a box on a
// captioned window and keyboard order on a dialog control.
#define WS_MINIMIZEBOX 0x00020000L
#define WS_MAXIMIZEBOX 0x00010000L
#define WS_EX_DLGMODALFRAME 0x00000001L
#define WS_EX_TOPMOST 0x00000008L
#define WS_EX_WINDOWEDGE 0x00000100L
#define WS_EX_CLIENTEDGE 0x00000200L
#define WS_EX_CONTROLPARENT 0x00010000L
#define WS_EX_NODRAG 0x40000000L
#define WS_EX_CAPTIONOKBTN 0x80000000L

// Class styles
#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002
#define CS_DBLCLKS 0x0008

#define CW_USEDEFAULT ((int)0x80000000)
#define HWND_DESKTOP ((HWND)0)
#define HWND_TOP ((HWND)0)
// This and the next two are positions for SetWindowPos, not windows, and must not be used as
// handles elsewhere.
#define HWND_BOTTOM ((HWND)1)
#define HWND_TOPMOST ((HWND)-1)
#define HWND_NOTOPMOST ((HWND)-2)
#define HWND_BROADCAST ((HWND)0xFFFF)

// ShowWindow
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWNA 8
#define SW_RESTORE 9

// SetWindowPos
#define SWP_NOSIZE 0x0001
// The SWP_NO flags switch things off, so flags of 0 move, resize, reorder and activate all at
// once. To change only the order, pass SWP_NOMOVE | SWP_NOSIZE; the coordinates are then ignored.
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOREDRAW 0x0008
#define SWP_NOACTIVATE 0x0010
#define SWP_FRAMECHANGED 0x0020
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080

// GetWindow
#define GW_HWNDFIRST 0
#define GW_HWNDLAST 1
#define GW_HWNDNEXT 2
#define GW_HWNDPREV 3
#define GW_OWNER 4
#define GW_CHILD 5

// GetWindowLong indices
#define GWL_WNDPROC (-4)
#define GWL_HINSTANCE (-6)
#define GWL_HWNDPARENT (-8)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWL_USERDATA (-21)
#define GWL_ID (-12)
// A dialog procedure stores the message's result here and then returns TRUE; returning the value
// itself would only say "handled".
#define DWL_MSGRESULT 0
#define DWL_DLGPROC 4
#define DWL_USER 8

// PeekMessage
#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001

// Accelerator flags
#define FVIRTKEY 0x01
#define FSHIFT 0x04
#define FCONTROL 0x08
#define FALT 0x10

// Virtual keys
#define VK_BACK 0x08
// Letters and digits have no names here because their key codes are the capital letter and digit
// characters, 'A' to 'Z' and '0' to '9'.
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_INSERT 0x2D
#define VK_DELETE 0x2E
#define VK_F1 0x70
#define VK_F4 0x73
#define VK_F10 0x79
#define VK_OEM_1 0xBA
#define VK_OEM_PLUS 0xBB
#define VK_OEM_COMMA 0xBC
#define VK_OEM_MINUS 0xBD
#define VK_OEM_PERIOD 0xBE
#define VK_OEM_2 0xBF
#define VK_OEM_3 0xC0
#define VK_OEM_4 0xDB
#define VK_OEM_5 0xDC
#define VK_OEM_6 0xDD
#define VK_OEM_7 0xDE

// ---- Text
// Names compared as a person reads them: by letter, case and marks aside
// ("Écho" between "ecco" and "edge"), then by the marks; <0, 0 or >0.
int lstrcmpiW(LPCWSTR a, LPCWSTR b);

// ---- Classes
ATOM RegisterClassW(const WNDCLASSW* cls);
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance);
BOOL GetClassInfoW(HINSTANCE instance, LPCWSTR className, WNDCLASSW* out);
int GetClassNameW(HWND window, LPWSTR name, int maxChars);
#define RegisterClass RegisterClassW
#define UnregisterClass UnregisterClassW

// ---- Windows
// Messages reach a window on the thread that created it. A window handle
// stays unique after DestroyWindow: calls with it fail and messages for it
// are dropped.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
// Adds an extended style of 0. Being a macro with this many parameters, it needs every argument
// spelled out.
#define CreateWindowW(cls, name, style, x, y, w, h, parent, menu, inst, param) \
  CreateWindowExW(0, cls, name, style, x, y, w, h, parent, menu, inst, param)
#define CreateWindowEx CreateWindowExW
#define CreateWindow CreateWindowW
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
BOOL IsWindowVisible(HWND window);
BOOL IsWindowEnabled(HWND window);
BOOL EnableWindow(HWND window, BOOL enable);
// Returns whether the window was visible before, not whether the call worked.
BOOL ShowWindow(HWND window, int command);
// Sends WM_PAINT straight to the window procedure when something is invalid, instead of waiting
// for the queue to run empty.
BOOL UpdateWindow(HWND window);
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
BOOL GetWindowRect(HWND window, LPRECT rect);  // screen coordinates
BOOL GetClientRect(HWND window, LPRECT rect);
BOOL ClientToScreen(HWND window, LPPOINT point);
BOOL ScreenToClient(HWND window, LPPOINT point);
// NULL for either window stands for the screen. A RECT can be mapped by passing its address as two
// points with a count of 2.
int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count);
HWND GetParent(HWND window);
HWND SetParent(HWND child, HWND parent);
HWND GetWindow(HWND window, UINT relation);
BOOL IsChild(HWND parent, HWND window);
HWND GetDesktopWindow(void);
HWND WindowFromPoint(POINT screenPoint);
HWND ChildWindowFromPoint(HWND parent, POINT clientPoint);
BOOL SetWindowTextW(HWND window, LPCWSTR text);
// maxChars includes the terminator, so a buffer for the whole text needs GetWindowTextLengthW + 1
// characters.
int GetWindowTextW(HWND window, LPWSTR text, int maxChars);
int GetWindowTextLengthW(HWND window);
LONG GetWindowLongW(HWND window, int index);
LONG SetWindowLongW(HWND window, int index, LONG value);
// Use this pair for pointers, such as a GWLP-style user value or a window procedure; the LONG
// versions above are not meant to hold an address on 64-bit builds.
LONG_PTR GetWindowLongPtrW(HWND window, int index);
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
int GetDlgCtrlID(HWND window);
DWORD GetWindowThreadProcessId(HWND window, DWORD* processId);
#define SetWindowText SetWindowTextW
#define GetWindowText GetWindowTextW
#define GetWindowLong GetWindowLongW
#define SetWindowLong SetWindowLongW

// Top-level windows by class and title (NULL matches any); also finds the
// top-level windows of other processes of the user (see gui.h).
HWND FindWindowW(LPCWSTR className, LPCWSTR windowName);
// A handle with its lowest bit set also brings the window's owned windows up.
BOOL SetForegroundWindow(HWND window);
HWND GetForegroundWindow(void);
HWND SetActiveWindow(HWND window);
HWND GetActiveWindow(void);
HWND SetFocus(HWND window);
HWND GetFocus(void);
// Mouse messages go to this window even outside its area until ReleaseCapture. Capture can also be
// lost to another window, so end a drag on WM_CAPTURECHANGED too.
HWND SetCapture(HWND window);
BOOL ReleaseCapture(void);
HWND GetCapture(void);
#define FindWindow FindWindowW

// ---- Painting regions (drawing itself is in wingdi.h)
BOOL InvalidateRect(HWND window, LPCRECT rect, BOOL erase);
BOOL InvalidateRgn(HWND window, HRGN region, BOOL erase);
// A WM_PAINT handler that draws without BeginPaint must call this, or the region stays invalid and
// the message keeps coming. A NULL rect validates the whole client area.
BOOL ValidateRect(HWND window, LPCRECT rect);
BOOL GetUpdateRect(HWND window, LPRECT rect, BOOL erase);

// ---- Messages
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Returns before the message is handled, so anything wParam or lParam points to must outlive the
// caller's stack frame.
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
// Returns 0 on WM_QUIT and -1 on an error, so loop while the result is > 0. A filter of 0, 0 lets
// all messages through.
BOOL GetMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax);
// Doesn't wait, and returns non-zero for WM_QUIT as for other messages, so a polling loop has to
// check for it by itself.
BOOL PeekMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT remove);
// Call after TranslateAcceleratorW and IsDialogMessageW have declined the message and before
// DispatchMessageW. Earlier, a shortcut key would also produce a character.
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageW(const MSG* msg);
BOOL WaitMessage(void);
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Needed to pass messages on to a procedure replaced through GWL_WNDPROC. Calling DefWindowProcW
// there would skip the control's own behaviour.
LRESULT CallWindowProcW(WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
DWORD GetMessagePos(void);
LONG GetMessageTime(void);
#define SendMessage SendMessageW
#define PostMessage PostMessageW
#define GetMessage GetMessageW
#define PeekMessage PeekMessageW
#define DispatchMessage DispatchMessageW
#define DefWindowProc DefWindowProcW
#define CallWindowProc CallWindowProcW

// ---- Timers: on virtual time in the headless backend (gui.h), real time in X11.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapseMs, TIMERPROC proc);
// A timer belongs to a window and ID together, so pass the same pair as to SetTimer. A WM_TIMER
// already in the queue may still arrive.
BOOL KillTimer(HWND window, UINT_PTR id);

// ---- Accelerators
HACCEL CreateAcceleratorTableW(LPACCEL entries, int count);
BOOL DestroyAcceleratorTable(HACCEL table);
// Non-zero means the key was turned into a command; the loop must then skip TranslateMessage and
// DispatchMessageW.
int TranslateAcceleratorW(HWND window, HACCEL table, LPMSG msg);
#define TranslateAccelerator TranslateAcceleratorW
// The top bit means "down", so test for < 0; the lowest bit is the toggle state. This is the state
// as of the last message taken from the queue, while GetAsyncKeyState asks for the present one.
SHORT GetKeyState(int virtualKey);
SHORT GetAsyncKeyState(int virtualKey);

// ---- Dialogs (templates from the module's resource table, resources.h)
#define DS_SETFONT 0x40L
#define DS_MODALFRAME 0x80L
#define DS_SETFOREGROUND 0x200L
#define DS_CENTER 0x0800L
#define DS_ABSALIGN 0x01L
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7
#define DLGC_WANTARROWS 0x0001
#define DLGC_WANTTAB 0x0002
#define DLGC_WANTALLKEYS 0x0004
#define DLGC_WANTCHARS 0x0080
#define DLGC_DEFPUSHBUTTON 0x0010
#define DLGC_UNDEFPUSHBUTTON 0x0020
#define DLGC_BUTTON 0x2000
#define DM_GETDEFID (WM_USER + 0)
#define DM_SETDEFID (WM_USER + 1)

// Runs its own message loop and returns only after EndDialog, with the result given there.
INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND owner, DLGPROC proc, LPARAM param);
#define DialogBoxW(inst, name, owner, proc) DialogBoxParamW(inst, name, owner, proc, 0)
// Returns at once. The caller's loop must offer messages to IsDialogMessageW for Tab and Escape to
// work, and the dialog is closed with DestroyWindow, not EndDialog.
HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR templateName, HWND owner, DLGPROC proc, LPARAM param);
#define CreateDialogW(inst, name, owner, proc) CreateDialogParamW(inst, name, owner, proc, 0)
BOOL EndDialog(HWND dialog, INT_PTR result);
LRESULT DefDlgProcW(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
BOOL IsDialogMessageW(HWND dialog, LPMSG msg);
HWND GetDlgItem(HWND dialog, int id);
LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR text, int maxChars);
BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned);
// Returns 0 both for the text "0" and for text that is no number; only translated tells them
// apart.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
// Checks one button and clears the others with IDs from first to last, so the IDs of a group must
// run without foreign ones between them.
BOOL CheckRadioButton(HWND dialog, int first, int last, int check);
BOOL MapDialogRect(HWND dialog, LPRECT rect);
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);
#define DialogBoxParam DialogBoxParamW
#define DialogBox DialogBoxW
#define CreateDialogParam CreateDialogParamW
#define CreateDialog CreateDialogW
#define IsDialogMessage IsDialogMessageW
#define SendDlgItemMessage SendDlgItemMessageW
#define SetDlgItemText SetDlgItemTextW
#define GetDlgItemText GetDlgItemTextW

// ---- Message boxes
#define MB_OK 0x00000000L
#define MB_OKCANCEL 0x00000001L
#define MB_ABORTRETRYIGNORE 0x00000002L
// The low four bits are a number, not flags: 3 is also MB_OKCANCEL | MB_ABORTRETRYIGNORE. Mask
// with 0x0F and compare. The icons in the next four bits work the same way, as 0x30 is 0x10 |
// 0x20.
#define MB_YESNOCANCEL 0x00000003L
#define MB_YESNO 0x00000004L
#define MB_RETRYCANCEL 0x00000005L
#define MB_ICONHAND 0x00000010L
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONQUESTION 0x00000020L
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONASTERISK 0x00000040L
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_DEFBUTTON2 0x00000100L
#define MB_APPLMODAL 0x00000000L
#define MB_SETFOREGROUND 0x00010000L
#define MB_TOPMOST 0x00040000L
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT flags);
#define MessageBox MessageBoxW

// ---- Resources (resources.h)
#define IMAGE_BITMAP 0
#define IMAGE_ICON 1
#define IMAGE_CURSOR 2
#define LR_DEFAULTCOLOR 0x0000
#define IDC_ARROW MAKEINTRESOURCEW(32512)
#define IDC_WAIT MAKEINTRESOURCEW(32514)
// The same number as IDC_ARROW; whether it names an icon or a cursor depends on the function it is
// passed to.
#define IDI_APPLICATION MAKEINTRESOURCEW(32512)
HMODULE GetModuleHandleW(LPCWSTR name);  // NULL: the program's instance
HBITMAP LoadBitmapW(HINSTANCE instance, LPCWSTR name);
HICON LoadIconW(HINSTANCE instance, LPCWSTR name);
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name);
HCURSOR SetCursor(HCURSOR cursor);
HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags);
BOOL DestroyIcon(HICON icon);
BOOL DrawIcon(HDC dc, int x, int y, HICON icon);
#define DI_NORMAL 0x0003
BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int cx, int cy, UINT step, HBRUSH flicker, UINT flags);
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR out, int maxChars);
HACCEL LoadAcceleratorsW(HINSTANCE instance, LPCWSTR name);
#define GetModuleHandle GetModuleHandleW
#define LoadBitmap LoadBitmapW
#define LoadIcon LoadIconW
#define LoadCursor LoadCursorW
#define LoadImage LoadImageW
#define LoadString LoadStringW
#define LoadAccelerators LoadAcceleratorsW

// ---- System information
#define SPI_GETWORKAREA 48
#define SPI_SETWORKAREA 47
#ifndef SM_CXSCREEN
// Guarded so that a definition made earlier, for instance by an included header, stands without a
// redefinition.
#define SM_CXSCREEN 0
#endif
#ifndef SM_CYSCREEN
#define SM_CYSCREEN 1
#endif
#define SM_CXVSCROLL 2
#define SM_CYHSCROLL 3
#define SM_CYCAPTION 4
#define SM_CXBORDER 5
#define SM_CYBORDER 6
#define SM_CXDLGFRAME 7
#define SM_CYDLGFRAME 8
#define SM_CXICON 11
#define SM_CYICON 12
#define SM_CYMENU 15
#define SM_CXFRAME 32
#define SM_CYFRAME 33
#define SM_CXSMICON 49
#define SM_CYSMICON 50
// The work area is the screen less the taskbar's 26 rows at the bottom,
// unless SPI_SETWORKAREA set it.
BOOL SystemParametersInfoW(UINT action, UINT param, PVOID out, UINT winIni);
#define SystemParametersInfo SystemParametersInfoW
typedef struct _MEMORYSTATUS {
  // The caller sets dwLength to the structure's size before GlobalMemoryStatus.
  DWORD dwLength, dwMemoryLoad;
  SIZE_T dwTotalPhys, dwAvailPhys, dwTotalPageFile, dwAvailPageFile, dwTotalVirtual, dwAvailVirtual;
} MEMORYSTATUS, *LPMEMORYSTATUS;
void GlobalMemoryStatus(LPMEMORYSTATUS status);
void MessageBeep(UINT type);

// ---- Rectangles
BOOL SetRect(LPRECT r, int left, int top, int right, int bottom);
BOOL SetRectEmpty(LPRECT r);
BOOL CopyRect(LPRECT dst, const RECT* src);
BOOL OffsetRect(LPRECT r, int dx, int dy);
// Moves each side outwards, so the size grows by twice the amount: {10, 10, 30, 20} by 5, 5
// becomes {5, 5, 35, 25}. Negative amounts shrink it.
BOOL InflateRect(LPRECT r, int dx, int dy);
// Returns FALSE and empties dst when the two don't overlap; rectangles that only touch count as
// apart.
BOOL IntersectRect(LPRECT dst, const RECT* a, const RECT* b);
BOOL UnionRect(LPRECT dst, const RECT* a, const RECT* b);
BOOL IsRectEmpty(const RECT* r);
// Left and top count as inside, right and bottom don't, so a point on a shared edge hits just one
// of two neighbours.
BOOL PtInRect(const RECT* r, POINT pt);
BOOL EqualRect(const RECT* a, const RECT* b);

// ---- Menus
#define MF_STRING 0x0000
#define MF_ENABLED 0x0000
#define MF_UNCHECKED 0x0000
#define MF_BYCOMMAND 0x0000
#define MF_GRAYED 0x0001
#define MF_DISABLED 0x0002
#define MF_CHECKED 0x0008
#define MF_POPUP 0x0010
#define MF_OWNERDRAW 0x0100
#define MF_BYPOSITION 0x0400
#define MF_SEPARATOR 0x0800
// MF_GRAYED | MF_DISABLED, so a test for either bit finds it.
#define MFS_GRAYED 0x0003
#define MFS_CHECKED 0x0008
#define MFT_STRING 0x0000
#define MFT_OWNERDRAW 0x0100
#define MFT_SEPARATOR 0x0800
#define MIIM_STATE 0x0001
#define MIIM_ID 0x0002
#define MIIM_SUBMENU 0x0004
#define MIIM_DATA 0x0020
#define MIIM_TYPE 0x0010
#define TPM_LEFTALIGN 0x0000
#define TPM_TOPALIGN 0x0000
#define TPM_RETURNCMD 0x0100
#define TPM_NONOTIFY 0x0080
#define ODT_MENU 1
#define ODT_BUTTON 4
#define ODA_DRAWENTIRE 0x0001
#define ODA_SELECT 0x0002
#define ODA_FOCUS 0x0004
#define ODS_SELECTED 0x0001
#define ODS_GRAYED 0x0002
#define ODS_DISABLED 0x0004
#define ODS_CHECKED 0x0008
#define ODS_FOCUS 0x0010

typedef struct tagMENUITEMINFOW {
  // fMask says which of the other fields take part; those it leaves out are not read or filled.
  // Set cbSize before a call.
  UINT cbSize, fMask, fType, fState, wID;
  HMENU hSubMenu;
  HBITMAP hbmpChecked, hbmpUnchecked;
  ULONG_PTR dwItemData;
  LPWSTR dwTypeData;
  // When reading text, holds the buffer's capacity on the way in and the text's length on the way
  // out, so reset it before each reuse.
  UINT cch;
} MENUITEMINFOW, MENUITEMINFO;

typedef struct tagMEASUREITEMSTRUCT {
  // The window handling WM_MEASUREITEM writes itemWidth and itemHeight; the rest tells it which
  // item is meant.
  UINT CtlType, CtlID, itemID, itemWidth, itemHeight;
  ULONG_PTR itemData;
} MEASUREITEMSTRUCT, *LPMEASUREITEMSTRUCT;

typedef struct tagDRAWITEMSTRUCT {
  UINT CtlType, CtlID, itemID, itemAction, itemState;
  HWND hwndItem;
  // Lent for the length of WM_DRAWITEM. Select the former objects back before returning and don't
  // delete it.
  HDC hDC;
  RECT rcItem;
  ULONG_PTR itemData;
} DRAWITEMSTRUCT, *LPDRAWITEMSTRUCT;

typedef struct tagTPMPARAMS {
  UINT cbSize;
  RECT rcExclude;
} TPMPARAMS;

HMENU CreateMenu(void);
HMENU CreatePopupMenu(void);
BOOL DestroyMenu(HMENU menu);
HMENU LoadMenuW(HINSTANCE instance, LPCWSTR name);
// With MF_POPUP, id is the submenu's handle, hence the pointer-sized type. The submenu then
// belongs to this menu and is destroyed with it.
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text);
BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCWSTR text);
BOOL DeleteMenu(HMENU menu, UINT position, UINT flags);  // destroys a submenu
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags);  // keeps it
HMENU GetSubMenu(HMENU menu, int position);
int GetMenuItemCount(HMENU menu);
// A submenu has no ID and gives (UINT)-1, as does a bad position.
UINT GetMenuItemID(HMENU menu, int position);
UINT GetMenuState(HMENU menu, UINT id, UINT flags);
// Returns the item's former state, or (DWORD)-1 if there is no such item.
DWORD CheckMenuItem(HMENU menu, UINT id, UINT flags);
BOOL EnableMenuItem(HMENU menu, UINT id, UINT flags);
BOOL CheckMenuRadioItem(HMENU menu, UINT first, UINT last, UINT check, UINT flags);
BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, MENUITEMINFOW* info);
BOOL SetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info);
int GetMenuStringW(HMENU menu, UINT item, LPWSTR text, int maxChars, UINT flags);
// Shows the menu at a screen point and runs until an item is chosen or the
// menu is dismissed (a press outside it, Escape). The choice comes back as
// the result with TPM_RETURNCMD, else as WM_COMMAND posted to the owner. In
// headless mode a script (kit::gui::script_modal, given the menu window)
// chooses; without one the menu is dismissed.
BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, TPMPARAMS* params);
// With TPM_RETURNCMD the BOOL carries the chosen ID, so compare it with IDs, not TRUE; 0 means
// nothing was chosen.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* unused);
BOOL DrawMenuBar(HWND window);
#define LoadMenu LoadMenuW
#define AppendMenu AppendMenuW
#define InsertMenu InsertMenuW
#define GetMenuItemInfo GetMenuItemInfoW
#define SetMenuItemInfo SetMenuItemInfoW
#define GetMenuString GetMenuStringW
