// The built-in controls: buttons, static, edit, combo box, trackbar, list
// view, and image lists, by the platform's class names and messages.
#pragma once

#include "platform/gui/wingdi.h"
#include "platform/gui/winuser.h"

// ---- Class names
#define WC_BUTTON L"BUTTON"
#define WC_STATIC L"STATIC"
#define WC_EDIT L"EDIT"
#define WC_COMBOBOX L"COMBOBOX"
#define TRACKBAR_CLASS L"msctls_trackbar32"
#define WC_LISTVIEW L"SysListView32"

// dwSize is the caller's sizeof the struct and must be set before the call: InitCommonControlsEx
// answers FALSE on a mismatch. dwICC holds ICC_ bits, but the registration does not look at it.
typedef struct tagINITCOMMONCONTROLSEX {
  DWORD dwSize, dwICC;
} INITCOMMONCONTROLSEX;
#define ICC_LISTVIEW_CLASSES 0x00000001
#define ICC_BAR_CLASSES 0x00000004
#define ICC_UPDOWN_CLASS 0x00000010
#define ICC_COOL_CLASSES 0x00000400
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* icc);
void InitCommonControls(void);

// ---- Buttons
#define BS_PUSHBUTTON 0x00000000L
// The button kinds are numbers in the low four bits, not flags to be tested one by one:
// BS_AUTOCHECKBOX (3) has the bits of BS_DEFPUSHBUTTON (1) and BS_CHECKBOX (2). Mask the style
// with BS_TYPEMASK and compare for equality.
#define BS_DEFPUSHBUTTON 0x00000001L
#define BS_CHECKBOX 0x00000002L
#define BS_AUTOCHECKBOX 0x00000003L
#define BS_RADIOBUTTON 0x00000004L
#define BS_3STATE 0x00000005L
#define BS_GROUPBOX 0x00000007L
#define BS_AUTORADIOBUTTON 0x00000009L
#define BS_OWNERDRAW 0x0000000BL
#define BS_TYPEMASK 0x0000000FL
#define BM_GETCHECK 0x00F0
#define BM_SETCHECK 0x00F1
#define BM_GETSTATE 0x00F2
#define BM_SETSTATE 0x00F3
#define BM_CLICK 0x00F5
#define BST_UNCHECKED 0x0000
#define BST_CHECKED 0x0001
// Joined to the check value in the answer to BM_GETSTATE: a checked button held down answers
// 0x0001 | 0x0004 = 0x0005. BM_GETCHECK leaves this bit out.
#define BST_PUSHED 0x0004
#define BN_CLICKED 0

// ---- Static
#define SS_LEFT 0x00000000L
#define SS_CENTER 0x00000001L
#define SS_RIGHT 0x00000002L
#define SS_ICON 0x00000003L
#define SS_BITMAP 0x0000000EL
#define SS_NOTIFY 0x00000100L
#define STM_SETIMAGE 0x0172
#define STM_GETIMAGE 0x0173
#define STN_CLICKED 0

// ---- Edit
#define ES_LEFT 0x0000L
#define ES_MULTILINE 0x0004L
#define ES_PASSWORD 0x0020L
#define ES_AUTOHSCROLL 0x0080L
#define ES_READONLY 0x0800L
#define ES_NUMBER 0x2000L
#define EM_GETSEL 0x00B0
#define EM_SETSEL 0x00B1
#define EM_REPLACESEL 0x00C2
#define EM_LIMITTEXT 0x00C5
#define EM_SETLIMITTEXT EM_LIMITTEXT
#define EM_SETREADONLY 0x00CF
#define EN_SETFOCUS 0x0100
#define EN_KILLFOCUS 0x0200
#define EN_CHANGE 0x0300
#define EN_MAXTEXT 0x0501

// ---- Combo box
#define CBS_SIMPLE 0x0001L
#define CBS_DROPDOWN 0x0002L
#define CBS_DROPDOWNLIST 0x0003L
#define CBS_AUTOHSCROLL 0x0040L
#define CB_ERR (-1)
#define CB_GETEDITSEL 0x0140
#define CB_LIMITTEXT 0x0141
#define CB_ADDSTRING 0x0143
#define CB_DELETESTRING 0x0144
#define CB_GETCOUNT 0x0146
#define CB_GETCURSEL 0x0147
#define CB_GETLBTEXT 0x0148
#define CB_GETLBTEXTLEN 0x0149
#define CB_INSERTSTRING 0x014A
#define CB_RESETCONTENT 0x014B
#define CB_FINDSTRING 0x014C
#define CB_SELECTSTRING 0x014D
#define CB_SETCURSEL 0x014E
#define CB_SHOWDROPDOWN 0x014F
#define CB_GETITEMDATA 0x0150
#define CB_SETITEMDATA 0x0151
#define CB_GETDROPPEDSTATE 0x0157
#define CB_FINDSTRINGEXACT 0x0158
#define CBN_SELCHANGE 1
#define CBN_DBLCLK 2
#define CBN_SETFOCUS 3
#define CBN_KILLFOCUS 4
#define CBN_EDITCHANGE 5
#define CBN_DROPDOWN 7
#define CBN_CLOSEUP 8
#define CBN_SELENDOK 9

// ---- Trackbar
#define TBS_HORZ 0x0000
#define TBS_AUTOTICKS 0x0001
#define TBS_VERT 0x0002
#define TBS_NOTICKS 0x0010
#define TBS_BOTH 0x0008
// WM_USER numbers belong to the window class that receives them. The trackbar and the command bar
// reuse the same ones: WM_USER + 1 is TBM_GETRANGEMIN here and TB_ENABLEBUTTON below, so a message
// sent to the wrong window is taken for another request.
#define TBM_GETPOS (WM_USER)
#define TBM_GETRANGEMIN (WM_USER + 1)
#define TBM_GETRANGEMAX (WM_USER + 2)
#define TBM_SETRANGE (WM_USER + 6)
#define TBM_SETRANGEMIN (WM_USER + 7)
#define TBM_SETRANGEMAX (WM_USER + 8)
#define TBM_SETPOS (WM_USER + 5)
#define TBM_SETTICFREQ (WM_USER + 20)
#define TBM_SETPAGESIZE (WM_USER + 21)
#define TBM_GETPAGESIZE (WM_USER + 22)
#define TBM_SETLINESIZE (WM_USER + 23)
#define TBM_GETLINESIZE (WM_USER + 24)
// Scroll codes, not messages, in spite of the TB_ prefix they share with the command bar's
// messages. On the platform they arrive in the low word of wParam of the trackbar's WM_HSCROLL or
// WM_VSCROLL.
#define TB_LINEUP 0
#define TB_LINEDOWN 1
#define TB_PAGEUP 2
#define TB_PAGEDOWN 3
#define TB_THUMBPOSITION 4
#define TB_THUMBTRACK 5
#define TB_TOP 6
#define TB_BOTTOM 7
#define TB_ENDTRACK 8

// ---- Notifications shared by the common controls
#define NM_FIRST 0u
// NM_FIRST is unsigned, so the subtraction wraps round: NM_CLICK is 0u - 2 = 0xFFFFFFFE. Compare
// codes as unsigned values. The groups count down from starts of their own (LVN_ from 100, PSN_
// from 200 and TBN_ from 700 below zero), so their codes do not meet in one WM_NOTIFY handler.
#define NM_CLICK (NM_FIRST - 2)
#define NM_DBLCLK (NM_FIRST - 3)
#define NM_RETURN (NM_FIRST - 4)
#define NM_RCLICK (NM_FIRST - 5)
#define NM_SETFOCUS (NM_FIRST - 7)
#define NM_KILLFOCUS (NM_FIRST - 8)
#define NM_CUSTOMDRAW (NM_FIRST - 12)

// Custom draw
#define CDDS_PREPAINT 0x00000001
#define CDDS_POSTPAINT 0x00000002
#define CDDS_ITEM 0x00010000
// A stage is a phase bit with CDDS_ITEM added for a single row: 0x00010000 | 0x00000001 =
// 0x00010001. Compare dwDrawStage with the whole value, since a test of the CDDS_PREPAINT bit
// alone matches the control's own stage as well.
#define CDDS_ITEMPREPAINT (CDDS_ITEM | CDDS_PREPAINT)
#define CDDS_ITEMPOSTPAINT (CDDS_ITEM | CDDS_POSTPAINT)
#define CDDS_SUBITEM 0x00020000
#define CDRF_DODEFAULT 0x00000000
#define CDRF_NEWFONT 0x00000002
#define CDRF_SKIPDEFAULT 0x00000004
#define CDRF_NOTIFYPOSTPAINT 0x00000010
#define CDRF_NOTIFYITEMDRAW 0x00000020
// The same value as CDRF_NOTIFYITEMDRAW. The stage being answered tells them apart: the reply to
// CDDS_PREPAINT asks for item stages, the reply to CDDS_ITEMPREPAINT for subitem stages.
#define CDRF_NOTIFYSUBITEMDRAW 0x00000020
#define CDIS_SELECTED 0x0001
#define CDIS_FOCUS 0x0010
// hdr comes first so that the lParam of WM_NOTIFY can be read as an NMHDR to learn the code, then
// cast to the fuller struct. The other notification structs here keep to the same order.
typedef struct tagNMCUSTOMDRAWINFO {
  NMHDR hdr;
  DWORD dwDrawStage;
  HDC hdc;
  RECT rc;
  DWORD_PTR dwItemSpec;
  UINT uItemState;
  LPARAM lItemlParam;
} NMCUSTOMDRAW;

// ---- Image lists
typedef struct kit_imagelist* HIMAGELIST;
#define ILC_COLOR 0x0000
#define ILC_MASK 0x0001
#define ILC_COLOR16 0x0010
#define ILC_COLOR32 0x0020
#define ILD_NORMAL 0x0000
#define ILD_TRANSPARENT 0x0001
#define ILD_SELECTED 0x0004
HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow);
BOOL ImageList_Destroy(HIMAGELIST list);
int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask);
int ImageList_AddMasked(HIMAGELIST list, HBITMAP image, COLORREF mask);
int ImageList_AddIcon(HIMAGELIST list, HICON icon);
int ImageList_ReplaceIcon(HIMAGELIST list, int index, HICON icon);
BOOL ImageList_Remove(HIMAGELIST list, int index);
int ImageList_GetImageCount(HIMAGELIST list);
BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy);
COLORREF ImageList_SetBkColor(HIMAGELIST list, COLORREF color);
BOOL ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT style);
// Splits a resource bitmap into images of cx pixels across.
HIMAGELIST ImageList_LoadImageW(HINSTANCE instance, LPCWSTR name, int cx, int grow, COLORREF mask, UINT type,
                                UINT flags);
#define ImageList_LoadBitmap(inst, name, cx, grow, mask) \
  ImageList_LoadImageW(inst, name, cx, grow, mask, IMAGE_BITMAP, 0)
#define ImageList_LoadImage ImageList_LoadImageW

// ---- List view
#define LVS_ICON 0x0000
#define LVS_REPORT 0x0001
#define LVS_SMALLICON 0x0002
// The four views are numbers in the two low bits: LVS_LIST (3) contains the bits of LVS_REPORT (1)
// and LVS_SMALLICON (2), so mask with 3 and compare. LVS_SINGLESEL and the styles after it are
// flags.
#define LVS_LIST 0x0003
#define LVS_SINGLESEL 0x0004
#define LVS_SHOWSELALWAYS 0x0008
#define LVS_SORTASCENDING 0x0010
#define LVS_EDITLABELS 0x0200
#define LVS_NOCOLUMNHEADER 0x4000
#define LVS_NOSORTHEADER 0x8000
#define LVS_EX_GRIDLINES 0x00000001  // accepted; rows are drawn without lines
#define LVS_EX_CHECKBOXES 0x00000004
#define LVS_EX_FULLROWSELECT 0x00000020
#define LVSIL_NORMAL 0
#define LVSIL_SMALL 1
#define LVSIL_STATE 2
#define LVIF_TEXT 0x0001
#define LVIF_IMAGE 0x0002
#define LVIF_PARAM 0x0004
#define LVIF_STATE 0x0008
#define LVIS_FOCUSED 0x0001
#define LVIS_SELECTED 0x0002
#define LVIS_STATEIMAGEMASK 0xF000
// Puts a state image number into bits 12 to 15, the field LVIS_STATEIMAGEMASK covers: 2 becomes
// 0x2000. The field holds 0 to 15; 16 would give 0x10000, outside the mask.
#define INDEXTOSTATEIMAGEMASK(i) ((i) << 12)
#define LVNI_ALL 0x0000
#define LVNI_FOCUSED 0x0001
#define LVNI_SELECTED 0x0002
#define LVCF_FMT 0x0001
#define LVCF_WIDTH 0x0002
#define LVCF_TEXT 0x0004
#define LVCF_SUBITEM 0x0008
#define LVCFMT_LEFT 0x0000
#define LVCFMT_RIGHT 0x0001
#define LVCFMT_CENTER 0x0002
// The two negative widths are requests, not sizes. ListView_SetColumnWidth packs the width into a
// 16-bit word, where -1 travels as 0xFFFF, so the receiver has to read that word as signed.
#define LVSCW_AUTOSIZE (-1)
#define LVSCW_AUTOSIZE_USEHEADER (-2)
#define LVIR_BOUNDS 0
#define LVIR_LABEL 2
// A marker in the form of a pointer, not an address: compare pszText with it before reading any
// text. On the platform it makes the list ask its parent for the text with LVN_GETDISPINFO when it
// needs it.
#define LPSTR_TEXTCALLBACKW ((LPWSTR)-1L)
#define I_IMAGECALLBACK (-1)

// As on the platform, mask (LVIF_ bits) says which fields count, so a caller need not fill the
// others. When LVIF_STATE is set, stateMask in turn picks the bits of state that are meant.
// cchTextMax is the room, in characters, of the pszText buffer when text is being fetched.
typedef struct tagLVITEMW {
  UINT mask;
  int iItem, iSubItem;
  UINT state, stateMask;
  LPWSTR pszText;
  int cchTextMax;
  int iImage;
  LPARAM lParam;
  int iIndent;
} LVITEMW, LVITEM, *LPLVITEMW;

typedef struct tagLVCOLUMNW {
  UINT mask;
  int fmt, cx;
  LPWSTR pszText;
  int cchTextMax, iSubItem;
} LVCOLUMNW, LVCOLUMN;

typedef struct tagNMLISTVIEW {
  NMHDR hdr;
  int iItem, iSubItem;
  UINT uNewState, uOldState, uChanged;
  POINT ptAction;
  LPARAM lParam;
} NMLISTVIEW, *LPNMLISTVIEW;

typedef struct tagNMITEMACTIVATE {
  NMHDR hdr;
  int iItem, iSubItem;
  UINT uNewState, uOldState, uChanged;
  POINT ptAction;
  LPARAM lParam;
  UINT uKeyFlags;
} NMITEMACTIVATE;

typedef struct tagLVDISPINFOW {
  NMHDR hdr;
  LVITEMW item;
} NMLVDISPINFOW, NMLVDISPINFO, LV_DISPINFO;

typedef struct tagLVKEYDOWN {
  NMHDR hdr;
  WORD wVKey;
  UINT flags;
} NMLVKEYDOWN;

// nmcd leads, and its own first field is the NMHDR, so one pointer serves for three readings:
// header, general custom draw, list view custom draw. On the platform the handler writes clrText
// and clrTextBk to colour the item about to be drawn.
typedef struct tagNMLVCUSTOMDRAW {
  NMCUSTOMDRAW nmcd;
  COLORREF clrText, clrTextBk;
  int iSubItem;
} NMLVCUSTOMDRAW;

// As on the platform, the first two arguments are the lParam values of the two items, not their
// indices, and the third is the lp given to ListView_SortItems. A negative result puts the first
// item before the second.
typedef int (*PFNLVCOMPARE)(LPARAM, LPARAM, LPARAM);

#define LVM_FIRST 0x1000
#define LVM_SETBKCOLOR (LVM_FIRST + 1)
#define LVM_SETIMAGELIST (LVM_FIRST + 3)
#define LVM_GETITEMCOUNT (LVM_FIRST + 4)
#define LVM_DELETEITEM (LVM_FIRST + 8)
#define LVM_DELETEALLITEMS (LVM_FIRST + 9)
#define LVM_GETNEXTITEM (LVM_FIRST + 12)
#define LVM_GETITEMRECT (LVM_FIRST + 14)
#define LVM_ENSUREVISIBLE (LVM_FIRST + 19)
#define LVM_DELETECOLUMN (LVM_FIRST + 28)
#define LVM_GETCOLUMNWIDTH (LVM_FIRST + 29)
#define LVM_SETCOLUMNWIDTH (LVM_FIRST + 30)
#define LVM_GETEDITCONTROL (LVM_FIRST + 24)
#define LVM_SETTEXTCOLOR (LVM_FIRST + 36)
#define LVM_SETTEXTBKCOLOR (LVM_FIRST + 38)
#define LVM_GETTOPINDEX (LVM_FIRST + 39)
#define LVM_GETCOUNTPERPAGE (LVM_FIRST + 40)
#define LVM_SETITEMSTATE (LVM_FIRST + 43)
#define LVM_GETITEMSTATE (LVM_FIRST + 44)
#define LVM_SETITEMCOUNT (LVM_FIRST + 47)
#define LVM_SORTITEMS (LVM_FIRST + 48)
#define LVM_GETSELECTEDCOUNT (LVM_FIRST + 50)
#define LVM_SETEXTENDEDLISTVIEWSTYLE (LVM_FIRST + 54)
#define LVM_GETEXTENDEDLISTVIEWSTYLE (LVM_FIRST + 55)
#define LVM_GETITEMW (LVM_FIRST + 75)
#define LVM_SETITEMW (LVM_FIRST + 76)
#define LVM_INSERTITEMW (LVM_FIRST + 77)
#define LVM_FINDITEMW (LVM_FIRST + 83)
#define LVM_GETCOLUMNW (LVM_FIRST + 95)
#define LVM_SETCOLUMNW (LVM_FIRST + 96)
#define LVM_INSERTCOLUMNW (LVM_FIRST + 97)
#define LVM_GETITEMTEXTW (LVM_FIRST + 115)
#define LVM_SETITEMTEXTW (LVM_FIRST + 116)
#define LVM_EDITLABELW (LVM_FIRST + 118)
#define LVM_GETITEM LVM_GETITEMW
#define LVM_SETITEM LVM_SETITEMW
#define LVM_INSERTITEM LVM_INSERTITEMW
#define LVM_INSERTCOLUMN LVM_INSERTCOLUMNW
#define LVM_GETITEMTEXT LVM_GETITEMTEXTW
#define LVM_SETITEMTEXT LVM_SETITEMTEXTW
#define LVM_EDITLABEL LVM_EDITLABELW

#define LVN_FIRST (0u - 100u)
#define LVN_ITEMCHANGING (LVN_FIRST - 0)
#define LVN_ITEMCHANGED (LVN_FIRST - 1)
#define LVN_INSERTITEM (LVN_FIRST - 2)
#define LVN_DELETEITEM (LVN_FIRST - 3)
#define LVN_DELETEALLITEMS (LVN_FIRST - 4)
#define LVN_COLUMNCLICK (LVN_FIRST - 8)
#define LVN_ITEMACTIVATE (LVN_FIRST - 14)
#define LVN_KEYDOWN (LVN_FIRST - 55)
#define LVN_BEGINLABELEDITW (LVN_FIRST - 75)
#define LVN_ENDLABELEDITW (LVN_FIRST - 76)
#define LVN_GETDISPINFOW (LVN_FIRST - 77)
#define LVN_BEGINLABELEDIT LVN_BEGINLABELEDITW
#define LVN_ENDLABELEDIT LVN_ENDLABELEDITW
#define LVN_GETDISPINFO LVN_GETDISPINFOW

// Helpers the platform's header defines as macros over SendMessage.
inline int ListView_GetItemCount(HWND w) { return (int)SendMessageW(w, LVM_GETITEMCOUNT, 0, 0); }
inline int ListView_GetTopIndex(HWND w) { return (int)SendMessageW(w, LVM_GETTOPINDEX, 0, 0); }
inline int ListView_GetCountPerPage(HWND w) { return (int)SendMessageW(w, LVM_GETCOUNTPERPAGE, 0, 0); }
inline int ListView_InsertItem(HWND w, const LVITEMW* item) {
  return (int)SendMessageW(w, LVM_INSERTITEMW, 0, (LPARAM)item);
}
inline int ListView_InsertColumn(HWND w, int i, const LVCOLUMNW* col) {
  return (int)SendMessageW(w, LVM_INSERTCOLUMNW, (WPARAM)i, (LPARAM)col);
}
inline BOOL ListView_DeleteItem(HWND w, int i) { return (BOOL)SendMessageW(w, LVM_DELETEITEM, (WPARAM)i, 0); }
inline BOOL ListView_DeleteAllItems(HWND w) { return (BOOL)SendMessageW(w, LVM_DELETEALLITEMS, 0, 0); }
// On the platform the search starts after item i, and -1 starts from the top of the list. The cast
// through intptr_t widens -1 with its sign, so a 64-bit receiver gets all ones rather than
// 0x00000000FFFFFFFF. The flags go in the low word.
inline int ListView_GetNextItem(HWND w, int i, UINT flags) {
  return (int)SendMessageW(w, LVM_GETNEXTITEM, (WPARAM)(intptr_t)i, MAKELPARAM(flags, 0));
}
inline HIMAGELIST ListView_SetImageList(HWND w, HIMAGELIST list, int kind) {
  return (HIMAGELIST)SendMessageW(w, LVM_SETIMAGELIST, (WPARAM)kind, (LPARAM)list);
}
// Sends 0 as wParam, the mask of styles to change. On the platform a mask of 0 means that ex
// replaces the whole set, so pass the bits to be kept along with the new ones.
inline DWORD ListView_SetExtendedListViewStyle(HWND w, DWORD ex) {
  return (DWORD)SendMessageW(w, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, (LPARAM)ex);
}
inline BOOL ListView_GetItem(HWND w, LVITEMW* item) { return (BOOL)SendMessageW(w, LVM_GETITEMW, 0, (LPARAM)item); }
inline BOOL ListView_SetItem(HWND w, const LVITEMW* item) {
  return (BOOL)SendMessageW(w, LVM_SETITEMW, 0, (LPARAM)item);
}
inline HWND ListView_EditLabel(HWND w, int i) { return (HWND)SendMessageW(w, LVM_EDITLABELW, (WPARAM)(intptr_t)i, 0); }
inline BOOL ListView_EnsureVisible(HWND w, int i, BOOL partial) {
  return (BOOL)SendMessageW(w, LVM_ENSUREVISIBLE, (WPARAM)i, (LPARAM)partial);
}
inline BOOL ListView_SetColumnWidth(HWND w, int i, int cx) {
  return (BOOL)SendMessageW(w, LVM_SETCOLUMNWIDTH, (WPARAM)i, MAKELPARAM(cx, 0));
}
inline UINT ListView_GetSelectedCount(HWND w) { return (UINT)SendMessageW(w, LVM_GETSELECTEDCOUNT, 0, 0); }
// The message takes its arguments the other way round from this call: lp goes in wParam and the
// function in lParam.
inline BOOL ListView_SortItems(HWND w, PFNLVCOMPARE fn, LPARAM lp) {
  return (BOOL)SendMessageW(w, LVM_SORTITEMS, (WPARAM)lp, (LPARAM)fn);
}
// Check boxes are state images: number 1 is unchecked, 2 is checked. 0x2000 >> 12 is 2, and less 1
// gives 1. An item with no state image gives 0 - 1, which as UINT is 0xFFFFFFFF, so compare with 1
// rather than testing for non-zero.
inline UINT ListView_GetCheckState(HWND w, int i) {
  return (((UINT)SendMessageW(w, LVM_GETITEMSTATE, (WPARAM)i, LVIS_STATEIMAGEMASK)) >> 12) - 1;
}
void ListView_SetItemState(HWND w, int i, UINT state, UINT mask);
void ListView_SetCheckState(HWND w, int i, BOOL check);
void ListView_SetItemText(HWND w, int i, int sub, LPCWSTR text);
void ListView_GetItemText(HWND w, int i, int sub, LPWSTR text, int maxChars);

// ---- Command bar (a toolbar along the top of its parent holding a menu bar,
// buttons and the close box)
typedef struct _TBBUTTON {
  int iBitmap;
  int idCommand;
  BYTE fsState;
  BYTE fsStyle;
  BYTE bReserved[2];
  DWORD_PTR dwData;
  INT_PTR iString;  // text, or an index; 0 for none
} TBBUTTON, *LPTBBUTTON;
// State bits combine: a checked button that can be used is 0x01 | 0x04 = 0x05. On the platform a
// button without TBSTATE_ENABLED is greyed, so fsState left at 0 gives a disabled button.
#define TBSTATE_CHECKED 0x01
#define TBSTATE_PRESSED 0x02
#define TBSTATE_ENABLED 0x04
#define TBSTATE_HIDDEN 0x08
#define TBSTYLE_BUTTON 0x0000
#define TBSTYLE_SEP 0x0001
#define TBSTYLE_CHECK 0x0002
#define TBSTYLE_DROPDOWN 0x0008
#define TBSTYLE_AUTOSIZE 0x0010
#define TBSTYLE_FLAT 0x0800
#define CCS_BOTTOM 0x0003
#define CMDBAR_HELP 0x0001
#define CMDBAR_OK 0x0002
#define TB_ENABLEBUTTON (WM_USER + 1)
#define TB_CHECKBUTTON (WM_USER + 2)
#define TB_PRESSBUTTON (WM_USER + 3)
#define TB_HIDEBUTTON (WM_USER + 4)
#define TB_ISBUTTONENABLED (WM_USER + 9)
#define TB_ISBUTTONCHECKED (WM_USER + 10)
#define TB_SETSTATE (WM_USER + 17)
#define TB_GETSTATE (WM_USER + 18)
#define TB_GETRECT (WM_USER + 51)
#define TB_BUTTONCOUNT (WM_USER + 24)
#define TB_AUTOSIZE (WM_USER + 33)
#define TB_SETBUTTONINFO (WM_USER + 64)
#define TB_GETBUTTONINFOW (WM_USER + 63)
#define TBIF_IMAGE 0x0001
#define TBIF_TEXT 0x0002
typedef struct {
  UINT cbSize;
  DWORD dwMask;
  int idCommand;
  int iImage;
  BYTE fsState;
  BYTE fsStyle;
  WORD cx;
  DWORD_PTR lParam;
  LPWSTR pszText;
  int cchText;
} TBBUTTONINFOW, TBBUTTONINFO;
#define TBN_FIRST (0u - 700u)
#define TBN_DROPDOWN (TBN_FIRST - 10)
typedef struct tagNMTOOLBARW {
  NMHDR hdr;
  int iItem;
  TBBUTTON tbButton;
  int cchText;
  LPWSTR pszText;
  RECT rcButton;
} NMTOOLBARW, NMTOOLBAR, *LPNMTOOLBAR;

HWND CommandBar_Create(HINSTANCE instance, HWND parent, int id);
BOOL CommandBar_InsertMenubar(HWND bar, HINSTANCE instance, WORD menuId, WORD button);
BOOL CommandBar_InsertMenubarEx(HWND bar, HINSTANCE instance, LPWSTR menuName, WORD button);
HMENU CommandBar_GetMenu(HWND bar, WORD button);
// Images of cx pixels across cut from the bitmap; the index of the first.
int CommandBar_AddBitmap(HWND bar, HINSTANCE instance, int bitmapId, int count, int cx, int cy);
BOOL CommandBar_AddButtons(HWND bar, UINT count, const TBBUTTON* buttons);
BOOL CommandBar_InsertButton(HWND bar, int before, const TBBUTTON* button);
BOOL CommandBar_AddAdornments(HWND bar, DWORD flags, DWORD reserved);
BOOL CommandBar_AlignAdornments(HWND bar);
int CommandBar_Height(HWND bar);
BOOL CommandBar_Show(HWND bar, BOOL show);
BOOL CommandBar_IsVisible(HWND bar);
#define CommandBar_Destroy(bar) DestroyWindow(bar)

// ---- Property sheets
typedef struct _PROPSHEETPAGEW {
  DWORD dwSize;
  DWORD dwFlags;
  HINSTANCE hInstance;
  LPCWSTR pszTemplate;
  HICON hIcon;
  LPCWSTR pszTitle;
  DLGPROC pfnDlgProc;
  LPARAM lParam;
  void* pfnCallback;
  UINT* pcRefParent;
} PROPSHEETPAGEW, PROPSHEETPAGE, *LPPROPSHEETPAGEW;
typedef const PROPSHEETPAGEW* LPCPROPSHEETPAGEW;
typedef int (*PFNPROPSHEETCALLBACK)(HWND sheet, UINT message, LPARAM lParam);
typedef struct _PROPSHEETHEADERW {
  DWORD dwSize;
  // PSH_ bits decide how other fields are read: on the platform PSH_PROPSHEETPAGE makes ppsp an
  // array of nPages pages, and PSH_USECALLBACK makes pfnCallback count.
  DWORD dwFlags;
  HWND hwndParent;
  HINSTANCE hInstance;
  HICON hIcon;
  LPCWSTR pszCaption;
  UINT nPages;
  UINT nStartPage;
  LPCPROPSHEETPAGEW ppsp;
  PFNPROPSHEETCALLBACK pfnCallback;
} PROPSHEETHEADERW, PROPSHEETHEADER, *LPCPROPSHEETHEADERW;
#define PSH_PROPSHEETPAGE 0x00000008
#define PSH_USECALLBACK 0x00000100
#define PSH_MODELESS 0x00000400
#define PSP_DEFAULT 0x00000000
#define PSP_USETITLE 0x00000008
#define PSCB_INITIALIZED 1
#define PSCB_PRECREATE 2
#define PSCB_GETVERSION 3
#define PSCB_GETTITLE 4
#define PSN_FIRST (0u - 200u)
#define PSN_SETACTIVE (PSN_FIRST - 0)
#define PSN_KILLACTIVE (PSN_FIRST - 1)
#define PSN_APPLY (PSN_FIRST - 2)
#define PSN_RESET (PSN_FIRST - 3)
#define PSM_SETCURSEL (WM_USER + 101)
#define PSM_CHANGED (WM_USER + 104)
#define PSM_UNCHANGED (WM_USER + 109)
#define PSM_PRESSBUTTON (WM_USER + 113)
#define PSM_ISDIALOGMESSAGE (WM_USER + 117)
#define PSM_GETCURRENTPAGEHWND (WM_USER + 118)
#define PSM_GETTABCONTROL (WM_USER + 116)
#define PSBTN_OK 1
#define PSBTN_APPLYNOW 2
#define PSBTN_CANCEL 3
#define PSNRET_NOERROR 0
#define PSNRET_INVALID 1
typedef struct _PSHNOTIFY {
  NMHDR hdr;
  LPARAM lParam;
} PSHNOTIFY;
// Modal: runs until OK or Cancel and answers 1 (OK) or 0. Modeless
// (PSH_MODELESS): answers the sheet's window at once; the owner's loop gives
// its messages to PSM_ISDIALOGMESSAGE and destroys it when
// PSM_GETCURRENTPAGEHWND answers NULL (after OK or Cancel). The tab control
// has the id 12320 (style bits may be set on it by the callback).
INT_PTR PropertySheetW(LPCPROPSHEETHEADERW header);
#define PropertySheet PropertySheetW
#define PropSheet_Changed(sheet, page) SendMessageW((sheet), PSM_CHANGED, (WPARAM)(page), 0)
#define PropSheet_GetCurrentPageHwnd(sheet) ((HWND)SendMessageW((sheet), PSM_GETCURRENTPAGEHWND, 0, 0))
#define PropSheet_IsDialogMessage(sheet, msg) ((BOOL)SendMessageW((sheet), PSM_ISDIALOGMESSAGE, 0, (LPARAM)(msg)))
// Posts where the neighbouring macros send: the press is handled later, from the message loop,
// after the code that asked for it has returned. The macro's value tells whether the message was
// queued, not what the press did.
#define PropSheet_PressButton(sheet, button) PostMessageW((sheet), PSM_PRESSBUTTON, (WPARAM)(button), 0)
// The index goes in wParam and the page in lParam, the reverse of the macro's argument order.
#define PropSheet_SetCurSel(sheet, page, index) SendMessageW((sheet), PSM_SETCURSEL, (WPARAM)(index), (LPARAM)(page))
