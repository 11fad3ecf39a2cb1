// The platform's media-player control: its class, its main dual
// interface with every slot at its number (slots 0-6 are IUnknown and
// IDispatch; a slot the player does not use is a placeholder that answers
// E_NOTIMPL), the graph-access interface, the event dispatch interface and
// its DISPIDs. Times are seconds, flags VARIANT_BOOL. The control belongs to
// the thread that creates it (a GUI thread with a message loop): its events
// arrive through that thread's messages, in the order they were raised,
// never inside the call that raised them.
#pragma once

#include "host/mpctl/ole.h"

// The class id and the main interface's id differ in one digit of the first field, 312 against
// 311, so the two are easily swapped.
KIT_GUID(CLSID_MediaPlayerControl, 0x22d6f312, 0xb0f6, 0x11d0, 0x94, 0xab, 0x00, 0x80, 0xc7, 0x4c, 0x7e, 0x95);
KIT_GUID(IID_MediaPlayerMain, 0x22d6f311, 0xb0f6, 0x11d0, 0x94, 0xab, 0x00, 0x80, 0xc7, 0x4c, 0x7e, 0x95);
// EventPoint reports this id as its connection interface. Advise asks a sink for it first and
// falls back to plain IDispatch, so a sink that knows just IDispatch still connects.
KIT_GUID(DIID_MediaPlayerEvents, 0x2d3a4c40, 0xe711, 0x11d0, 0x94, 0xab, 0x00, 0x80, 0xc7, 0x4c, 0x7e, 0x95);
KIT_GUID(IID_ControlGraphAccess, 0x05589fa2, 0xc356, 0x11ce, 0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a);

// Open states (slot 66, event 3011) and play states (slot 73, event 3012).
enum { MP_OPEN_CLOSED = 0, MP_OPEN_OPENING = 5, MP_OPEN_OPEN = 6 };
// The values jump from 2 to 6, so they can't index a dense table. Closed is 6 here but 0 among the
// open states: the two sets must not be mixed.
enum { MP_PLAY_STOPPED = 0, MP_PLAY_PAUSED = 1, MP_PLAY_PLAYING = 2, MP_PLAY_CLOSED = 6 };
// Ready states (event -609).
enum { MP_READY_LOADING = 1, MP_READY_COMPLETE = 4 };
// Display sizes (slots 76, 77).
enum { MP_SIZE_NORMAL = 0, MP_SIZE_HALF = 1, MP_SIZE_DOUBLE = 2, MP_SIZE_FULLSCREEN = 3 };

// Events (DISPIDs of DIID_MediaPlayerEvents).
#define DISPID_MP_POSITIONCHANGE 2
// Fire hands these numbers unchanged to a sink's Invoke, where the handler tells the events apart
// by them; a changed number reaches the wrong handler or none.
#define DISPID_MP_DISPLAYMODECHANGE 51
#define DISPID_MP_ENDOFSTREAM 3002
#define DISPID_MP_BUFFERING 3003
#define DISPID_MP_NEWSTREAM 3008
#define DISPID_MP_WARNING 3009
#define DISPID_MP_ERROR 3010
#define DISPID_MP_OPENSTATECHANGE 3011
#define DISPID_MP_PLAYSTATECHANGE 3012
// Negative, as the standard ids of Automation are. The parentheses keep the minus sign with the
// number wherever the macro is expanded.
#define DISPID_MP_READYSTATECHANGE (-609)

// Media information types (slot 173).
enum {
  // Callers pass these numbers through slot 173, so a new name must not renumber the others; the
  // sequence jumps from 3 to 8 and from 10 to 12.
  MP_INFO_SHOW_TITLE = 1,
  MP_INFO_SHOW_AUTHOR = 2,
  MP_INFO_SHOW_COPYRIGHT = 3,
  MP_INFO_CLIP_TITLE = 8,
  MP_INFO_CLIP_AUTHOR = 9,
  MP_INFO_CLIP_COPYRIGHT = 10,
  MP_INFO_CLIP_DESCRIPTION = 12
};

// Binary callers reach a method by its position in the vtable, so the order of declaration is the
// contract. IUnknown takes slots 0-2 and IDispatch 3-6, which puts the first method here at 7. The
// byte offset is the slot times the pointer size: Play at 163 lies at 652 with four-byte pointers.
// A line added, removed or moved shifts the slots after it.
struct IMediaPlayerMain : IDispatch {
  // Where a property can be read and written, the getter comes first and the setter takes the next
  // slot. Both return an HRESULT, so a value read travels through the pointer.
  virtual HRESULT get_CurrentPosition(double* seconds) = 0;  // 7
  virtual HRESULT put_CurrentPosition(double seconds) = 0;   // 8
  virtual HRESULT get_Duration(double* seconds) = 0;         // 9
  virtual HRESULT get_ImageSourceWidth(LONG* width) = 0;     // 10
  virtual HRESULT get_ImageSourceHeight(LONG* height) = 0;   // 11
  // A placeholder holds its number open. Without this one get_CanScan would slide from 13 to 12,
  // and a caller of slot 13 would land in get_CanSeek.
  virtual HRESULT Unused12() = 0;
  // VARIANT_BOOL is 16 bits wide, with true as -1 and false as 0. An implementation that stores a
  // plain 1 fails callers who compare with VARIANT_TRUE, and one that stores a 32-bit BOOL writes
  // past the caller's variable.
  virtual HRESULT get_CanScan(VARIANT_BOOL* can) = 0;  // 13
  virtual HRESULT get_CanSeek(VARIANT_BOOL* can) = 0;  // 14
  virtual HRESULT Unused15() = 0;
  virtual HRESULT Unused16() = 0;
  virtual HRESULT Unused17() = 0;
  // By the COM rules a BSTR handed out through a pointer belongs to the caller, who frees it with
  // SysFreeString. The one passed into slot 19 stays the caller's, so an implementation that keeps
  // the name needs its own copy.
  virtual HRESULT get_FileName(BSTR* name) = 0;  // 18
  virtual HRESULT put_FileName(BSTR name) = 0;   // 19
  virtual HRESULT Unused20() = 0;
  virtual HRESULT Unused21() = 0;
  virtual HRESULT get_ErrorCorrection(BSTR* text) = 0;      // 22
  // Slots 23 to 27 share one signature, a pointer to a LONG. Two of them swapped would still
  // compile, and the caller would read the wrong figure.
  virtual HRESULT get_Bandwidth(LONG* bandwidth) = 0;       // 23
  virtual HRESULT get_SourceProtocol(LONG* protocol) = 0;   // 24
  virtual HRESULT get_ReceivedPackets(LONG* packets) = 0;   // 25
  virtual HRESULT get_RecoveredPackets(LONG* packets) = 0;  // 26
  virtual HRESULT get_LostPackets(LONG* packets) = 0;       // 27
  // Twelve placeholders, 28 to 39, carry the count to the pair at 40.
  virtual HRESULT Unused28() = 0;
  virtual HRESULT Unused29() = 0;
  virtual HRESULT Unused30() = 0;
  virtual HRESULT Unused31() = 0;
  virtual HRESULT Unused32() = 0;
  virtual HRESULT Unused33() = 0;
  virtual HRESULT Unused34() = 0;
  virtual HRESULT Unused35() = 0;
  virtual HRESULT Unused36() = 0;
  virtual HRESULT Unused37() = 0;
  virtual HRESULT Unused38() = 0;
  virtual HRESULT Unused39() = 0;
  virtual HRESULT get_AutoStart(VARIANT_BOOL* on) = 0;   // 40
  virtual HRESULT put_AutoStart(VARIANT_BOOL on) = 0;    // 41
  virtual HRESULT get_AutoRewind(VARIANT_BOOL* on) = 0;  // 42
  virtual HRESULT put_AutoRewind(VARIANT_BOOL on) = 0;   // 43
  // The rate is a double, passed by value in slot 45 and by pointer in slot 44; an integer there
  // would break the argument layout for binary callers.
  virtual HRESULT get_Rate(double* rate) = 0;            // 44
  virtual HRESULT put_Rate(double rate) = 0;             // 45
  // Six placeholders, 46 to 51.
  virtual HRESULT Unused46() = 0;
  virtual HRESULT Unused47() = 0;
  virtual HRESULT Unused48() = 0;
  virtual HRESULT Unused49() = 0;
  virtual HRESULT Unused50() = 0;
  virtual HRESULT Unused51() = 0;
  virtual HRESULT get_PlayCount(LONG* count) = 0;  // 52
  virtual HRESULT put_PlayCount(LONG count) = 0;   // 53
  // Eight placeholders, 54 to 61.
  virtual HRESULT Unused54() = 0;
  virtual HRESULT Unused55() = 0;
  virtual HRESULT Unused56() = 0;
  virtual HRESULT Unused57() = 0;
  virtual HRESULT Unused58() = 0;
  virtual HRESULT Unused59() = 0;
  virtual HRESULT Unused60() = 0;
  virtual HRESULT Unused61() = 0;
  // The graph-access interface below also has a method at 62, GetFilterGraph. A slot number
  // therefore means something only together with its interface.
  virtual HRESULT get_CodecCount(LONG* count) = 0;  // 62
  virtual HRESULT Unused63() = 0;
  virtual HRESULT Unused64() = 0;
  virtual HRESULT get_IsDurationValid(VARIANT_BOOL* valid) = 0;  // 65
  // The state goes out as a LONG, not as the enum, which fixes its width at the interface whatever
  // underlying type the compiler gives the enum.
  virtual HRESULT get_OpenState(LONG* state) = 0;                // 66
  virtual HRESULT Unused67() = 0;
  virtual HRESULT Unused68() = 0;
  // Warnings and errors have separate switches, two pairs filling 69 to 72, just as the events
  // themselves are separate: 3009 and 3010.
  virtual HRESULT get_SendWarningEvents(VARIANT_BOOL* on) = 0;  // 69
  virtual HRESULT put_SendWarningEvents(VARIANT_BOOL on) = 0;   // 70
  virtual HRESULT get_SendErrorEvents(VARIANT_BOOL* on) = 0;    // 71
  virtual HRESULT put_SendErrorEvents(VARIANT_BOOL on) = 0;     // 72
  // There is no setter beside it, and slot 74 is a placeholder; the methods that take playback
  // commands are at 163 to 165.
  virtual HRESULT get_PlayState(LONG* state) = 0;               // 73
  virtual HRESULT Unused74() = 0;
  virtual HRESULT Unused75() = 0;
  virtual HRESULT get_DisplaySize(LONG* size) = 0;  // 76
  // The parameter is a plain LONG, so values outside the MP_SIZE_ range of 0 to 3 can arrive and
  // the implementation has to decide what to do with them.
  virtual HRESULT put_DisplaySize(LONG size) = 0;   // 77
  virtual HRESULT Unused78() = 0;
  virtual HRESULT Unused79() = 0;
  virtual HRESULT Unused80() = 0;
  virtual HRESULT Unused81() = 0;
  virtual HRESULT Unused82() = 0;
  virtual HRESULT Unused83() = 0;
  virtual HRESULT Unused84() = 0;
  // The text comes before the code: 85 fills a BSTR and 86 a LONG. With the two exchanged, a
  // caller would take a number for a string pointer.
  virtual HRESULT get_ErrorDescription(BSTR* text) = 0;  // 85
  virtual HRESULT get_ErrorCode(LONG* code) = 0;         // 86
  virtual HRESULT Unused87() = 0;
  virtual HRESULT Unused88() = 0;
  virtual HRESULT Unused89() = 0;
  virtual HRESULT Unused90() = 0;
  // The volume is a signed LONG. The declaration sets no range, so limits are up to the
  // implementation.
  virtual HRESULT get_Volume(LONG* volume) = 0;  // 91
  virtual HRESULT put_Volume(LONG volume) = 0;   // 92
  // Nine placeholders, 93 to 101.
  virtual HRESULT Unused93() = 0;
  virtual HRESULT Unused94() = 0;
  virtual HRESULT Unused95() = 0;
  virtual HRESULT Unused96() = 0;
  virtual HRESULT Unused97() = 0;
  virtual HRESULT Unused98() = 0;
  virtual HRESULT Unused99() = 0;
  virtual HRESULT Unused100() = 0;
  virtual HRESULT Unused101() = 0;
  // Five pairs with the same two signatures fill 102 to 111 without a gap. The compiler can't
  // notice two pairs changing places, so check the slot numbers at the right after an edit.
  virtual HRESULT get_ShowControls(VARIANT_BOOL* on) = 0;            // 102
  virtual HRESULT put_ShowControls(VARIANT_BOOL on) = 0;             // 103
  virtual HRESULT get_ShowPositionControls(VARIANT_BOOL* on) = 0;    // 104
  virtual HRESULT put_ShowPositionControls(VARIANT_BOOL on) = 0;     // 105
  virtual HRESULT get_ShowTracker(VARIANT_BOOL* on) = 0;             // 106
  virtual HRESULT put_ShowTracker(VARIANT_BOOL on) = 0;              // 107
  virtual HRESULT get_EnablePositionControls(VARIANT_BOOL* on) = 0;  // 108
  virtual HRESULT put_EnablePositionControls(VARIANT_BOOL on) = 0;   // 109
  virtual HRESULT get_EnableTracker(VARIANT_BOOL* on) = 0;           // 110
  virtual HRESULT put_EnableTracker(VARIANT_BOOL on) = 0;            // 111
  // Sixteen placeholders, 112 to 127. To check a run, subtract and add one: 127 - 112 + 1 = 16.
  virtual HRESULT Unused112() = 0;
  virtual HRESULT Unused113() = 0;
  virtual HRESULT Unused114() = 0;
  virtual HRESULT Unused115() = 0;
  virtual HRESULT Unused116() = 0;
  virtual HRESULT Unused117() = 0;
  virtual HRESULT Unused118() = 0;
  virtual HRESULT Unused119() = 0;
  virtual HRESULT Unused120() = 0;
  virtual HRESULT Unused121() = 0;
  virtual HRESULT Unused122() = 0;
  virtual HRESULT Unused123() = 0;
  virtual HRESULT Unused124() = 0;
  virtual HRESULT Unused125() = 0;
  virtual HRESULT Unused126() = 0;
  virtual HRESULT Unused127() = 0;
  // The remaining switches stand apart, with placeholders between them, and keep the getter-first
  // order: 128 and 129, 132 and 133, 136 and 137, 155 and 156.
  virtual HRESULT get_ShowStatusBar(VARIANT_BOOL* on) = 0;  // 128
  virtual HRESULT put_ShowStatusBar(VARIANT_BOOL on) = 0;   // 129
  virtual HRESULT Unused130() = 0;
  virtual HRESULT Unused131() = 0;
  virtual HRESULT get_ShowAudioControls(VARIANT_BOOL* on) = 0;  // 132
  virtual HRESULT put_ShowAudioControls(VARIANT_BOOL on) = 0;   // 133
  virtual HRESULT Unused134() = 0;
  virtual HRESULT Unused135() = 0;
  virtual HRESULT get_Mute(VARIANT_BOOL* on) = 0;  // 136
  virtual HRESULT put_Mute(VARIANT_BOOL on) = 0;   // 137
  virtual HRESULT Unused138() = 0;
  virtual HRESULT Unused139() = 0;
  virtual HRESULT Unused140() = 0;
  // Read-only and alone between two gaps, 138 to 140 before it and 142 to 154 after it.
  virtual HRESULT get_HasMultipleItems(VARIANT_BOOL* several) = 0;  // 141
  virtual HRESULT Unused142() = 0;
  virtual HRESULT Unused143() = 0;
  virtual HRESULT Unused144() = 0;
  virtual HRESULT Unused145() = 0;
  virtual HRESULT Unused146() = 0;
  virtual HRESULT Unused147() = 0;
  virtual HRESULT Unused148() = 0;
  virtual HRESULT Unused149() = 0;
  virtual HRESULT Unused150() = 0;
  virtual HRESULT Unused151() = 0;
  virtual HRESULT Unused152() = 0;
  virtual HRESULT Unused153() = 0;
  virtual HRESULT Unused154() = 0;
  virtual HRESULT get_AutoSize(VARIANT_BOOL* on) = 0;  // 155
  virtual HRESULT put_AutoSize(VARIANT_BOOL on) = 0;   // 156
  // Six placeholders, 157 to 162, lead up to the playback commands.
  virtual HRESULT Unused157() = 0;
  virtual HRESULT Unused158() = 0;
  virtual HRESULT Unused159() = 0;
  virtual HRESULT Unused160() = 0;
  virtual HRESULT Unused161() = 0;
  virtual HRESULT Unused162() = 0;
  // Play, Stop and Pause take no arguments, so a wrong order would neither fail to compile nor
  // crash: a caller's Stop would simply run another command.
  virtual HRESULT Play() = 0;   // 163
  virtual HRESULT Stop() = 0;   // 164
  virtual HRESULT Pause() = 0;  // 165
  // Four placeholders, 166 to 169.
  virtual HRESULT Unused166() = 0;
  virtual HRESULT Unused167() = 0;
  virtual HRESULT Unused168() = 0;
  virtual HRESULT Unused169() = 0;
  // The index comes first and the result pointer last. The text is a BSTR that the caller frees.
  virtual HRESULT GetCodecDescription(LONG index, BSTR* text) = 0;  // 170
  virtual HRESULT Unused171() = 0;
  virtual HRESULT Unused172() = 0;
  // The type is one of the MP_INFO_ numbers, passed as a LONG, so unlisted ones such as 4 can
  // arrive too.
  virtual HRESULT GetMediaInfoString(LONG type, BSTR* text) = 0;  // 173
  virtual HRESULT Cancel() = 0;                                   // 174
  virtual HRESULT Unused175() = 0;
  virtual HRESULT Unused176() = 0;
  virtual HRESULT Next() = 0;      // 177
  // The last slot is 178, so the table has 179 entries. A new method can go after this line
  // without moving an existing number; anywhere else it can't.
  virtual HRESULT Previous() = 0;  // 178
};

// The control's filter graph (slot 62; counted, nullptr and E_FAIL while
// no clip is open).
struct IControlGraphAccess : IUnknown {
  // This interface derives from IUnknown directly, so its own slots start at 3, not at 7. The 59
  // placeholders from 3 to 61 put GetFilterGraph at 62; with one fewer it would answer at 61.
  virtual HRESULT Reserved3() = 0;
  virtual HRESULT Reserved4() = 0;
  virtual HRESULT Reserved5() = 0;
  virtual HRESULT Reserved6() = 0;
  virtual HRESULT Reserved7() = 0;
  virtual HRESULT Reserved8() = 0;
  virtual HRESULT Reserved9() = 0;
  virtual HRESULT Reserved10() = 0;
  virtual HRESULT Reserved11() = 0;
  virtual HRESULT Reserved12() = 0;
  virtual HRESULT Reserved13() = 0;
  virtual HRESULT Reserved14() = 0;
  virtual HRESULT Reserved15() = 0;
  virtual HRESULT Reserved16() = 0;
  virtual HRESULT Reserved17() = 0;
  virtual HRESULT Reserved18() = 0;
  virtual HRESULT Reserved19() = 0;
  virtual HRESULT Reserved20() = 0;
  virtual HRESULT Reserved21() = 0;
  virtual HRESULT Reserved22() = 0;
  virtual HRESULT Reserved23() = 0;
  virtual HRESULT Reserved24() = 0;
  virtual HRESULT Reserved25() = 0;
  virtual HRESULT Reserved26() = 0;
  virtual HRESULT Reserved27() = 0;
  virtual HRESULT Reserved28() = 0;
  virtual HRESULT Reserved29() = 0;
  virtual HRESULT Reserved30() = 0;
  virtual HRESULT Reserved31() = 0;
  virtual HRESULT Reserved32() = 0;
  virtual HRESULT Reserved33() = 0;
  virtual HRESULT Reserved34() = 0;
  virtual HRESULT Reserved35() = 0;
  virtual HRESULT Reserved36() = 0;
  virtual HRESULT Reserved37() = 0;
  virtual HRESULT Reserved38() = 0;
  virtual HRESULT Reserved39() = 0;
  virtual HRESULT Reserved40() = 0;
  virtual HRESULT Reserved41() = 0;
  virtual HRESULT Reserved42() = 0;
  virtual HRESULT Reserved43() = 0;
  virtual HRESULT Reserved44() = 0;
  virtual HRESULT Reserved45() = 0;
  virtual HRESULT Reserved46() = 0;
  virtual HRESULT Reserved47() = 0;
  virtual HRESULT Reserved48() = 0;
  virtual HRESULT Reserved49() = 0;
  virtual HRESULT Reserved50() = 0;
  virtual HRESULT Reserved51() = 0;
  virtual HRESULT Reserved52() = 0;
  virtual HRESULT Reserved53() = 0;
  virtual HRESULT Reserved54() = 0;
  virtual HRESULT Reserved55() = 0;
  virtual HRESULT Reserved56() = 0;
  virtual HRESULT Reserved57() = 0;
  virtual HRESULT Reserved58() = 0;
  virtual HRESULT Reserved59() = 0;
  virtual HRESULT Reserved60() = 0;
  virtual HRESULT Reserved61() = 0;
  // Because the graph comes back counted, a caller releases it when done. A reference that is held
  // on to keeps the graph alive after the control has let go of its own.
  virtual HRESULT GetFilterGraph(IGraphBuilder** graph) = 0;  // 62
};

// Placeholder slots of a class implementing both interfaces.
#define KIT_MPCTL_UNUSED(n) \
  HRESULT Unused##n() override { return E_NOTIMPL; }
// The ## operator joins the prefix and the number: KIT_MPCTL_RESERVED(3) becomes a member
// Reserved3 that returns E_NOTIMPL. The override keyword makes the compiler reject a number that
// has no slot in the interface. The prefix differs from Unused so that a class with both lists
// does not define a member such as Unused12 twice.
#define KIT_MPCTL_RESERVED(n) \
  HRESULT Reserved##n() override { return E_NOTIMPL; }
// Lists of slots, six a line.
// clang-format off
#define KIT_MPCTL_MAIN_UNUSED \
  KIT_MPCTL_UNUSED(12) KIT_MPCTL_UNUSED(15) KIT_MPCTL_UNUSED(16) KIT_MPCTL_UNUSED(17) KIT_MPCTL_UNUSED(20) KIT_MPCTL_UNUSED(21) \
  KIT_MPCTL_UNUSED(28) KIT_MPCTL_UNUSED(29) KIT_MPCTL_UNUSED(30) KIT_MPCTL_UNUSED(31) KIT_MPCTL_UNUSED(32) KIT_MPCTL_UNUSED(33) \
  KIT_MPCTL_UNUSED(34) KIT_MPCTL_UNUSED(35) KIT_MPCTL_UNUSED(36) KIT_MPCTL_UNUSED(37) KIT_MPCTL_UNUSED(38) KIT_MPCTL_UNUSED(39) \
  KIT_MPCTL_UNUSED(46) KIT_MPCTL_UNUSED(47) KIT_MPCTL_UNUSED(48) KIT_MPCTL_UNUSED(49) KIT_MPCTL_UNUSED(50) KIT_MPCTL_UNUSED(51) \
  KIT_MPCTL_UNUSED(54) KIT_MPCTL_UNUSED(55) KIT_MPCTL_UNUSED(56) KIT_MPCTL_UNUSED(57) KIT_MPCTL_UNUSED(58) KIT_MPCTL_UNUSED(59) \
  KIT_MPCTL_UNUSED(60) KIT_MPCTL_UNUSED(61) KIT_MPCTL_UNUSED(63) KIT_MPCTL_UNUSED(64) KIT_MPCTL_UNUSED(67) KIT_MPCTL_UNUSED(68) \
  KIT_MPCTL_UNUSED(74) KIT_MPCTL_UNUSED(75) KIT_MPCTL_UNUSED(78) KIT_MPCTL_UNUSED(79) KIT_MPCTL_UNUSED(80) KIT_MPCTL_UNUSED(81) \
  KIT_MPCTL_UNUSED(82) KIT_MPCTL_UNUSED(83) KIT_MPCTL_UNUSED(84) KIT_MPCTL_UNUSED(87) KIT_MPCTL_UNUSED(88) KIT_MPCTL_UNUSED(89) \
  KIT_MPCTL_UNUSED(90) KIT_MPCTL_UNUSED(93) KIT_MPCTL_UNUSED(94) KIT_MPCTL_UNUSED(95) KIT_MPCTL_UNUSED(96) KIT_MPCTL_UNUSED(97) \
  KIT_MPCTL_UNUSED(98) KIT_MPCTL_UNUSED(99) KIT_MPCTL_UNUSED(100) KIT_MPCTL_UNUSED(101) KIT_MPCTL_UNUSED(112) KIT_MPCTL_UNUSED(113) \
  KIT_MPCTL_UNUSED(114) KIT_MPCTL_UNUSED(115) KIT_MPCTL_UNUSED(116) KIT_MPCTL_UNUSED(117) KIT_MPCTL_UNUSED(118) KIT_MPCTL_UNUSED(119) \
  KIT_MPCTL_UNUSED(120) KIT_MPCTL_UNUSED(121) KIT_MPCTL_UNUSED(122) KIT_MPCTL_UNUSED(123) KIT_MPCTL_UNUSED(124) KIT_MPCTL_UNUSED(125) \
  KIT_MPCTL_UNUSED(126) KIT_MPCTL_UNUSED(127) KIT_MPCTL_UNUSED(130) KIT_MPCTL_UNUSED(131) KIT_MPCTL_UNUSED(134) KIT_MPCTL_UNUSED(135) \
  KIT_MPCTL_UNUSED(138) KIT_MPCTL_UNUSED(139) KIT_MPCTL_UNUSED(140) KIT_MPCTL_UNUSED(142) KIT_MPCTL_UNUSED(143) KIT_MPCTL_UNUSED(144) \
  KIT_MPCTL_UNUSED(145) KIT_MPCTL_UNUSED(146) KIT_MPCTL_UNUSED(147) KIT_MPCTL_UNUSED(148) KIT_MPCTL_UNUSED(149) KIT_MPCTL_UNUSED(150) \
  KIT_MPCTL_UNUSED(151) KIT_MPCTL_UNUSED(152) KIT_MPCTL_UNUSED(153) KIT_MPCTL_UNUSED(154) KIT_MPCTL_UNUSED(157) KIT_MPCTL_UNUSED(158) \
  KIT_MPCTL_UNUSED(159) KIT_MPCTL_UNUSED(160) KIT_MPCTL_UNUSED(161) KIT_MPCTL_UNUSED(162) KIT_MPCTL_UNUSED(166) KIT_MPCTL_UNUSED(167) \
  KIT_MPCTL_UNUSED(168) KIT_MPCTL_UNUSED(169) KIT_MPCTL_UNUSED(171) KIT_MPCTL_UNUSED(172) KIT_MPCTL_UNUSED(175) KIT_MPCTL_UNUSED(176)
// Covers 3 to 61: nine lines of six and a last one of five make 59. A number left out leaves the
// implementing class abstract, and one listed twice is a redefinition, so either slip shows when
// the class is compiled and created. If a reserved slot gets a real method, take its number out
// here as well as changing the interface.
#define KIT_MPCTL_GRAPH_RESERVED \
  KIT_MPCTL_RESERVED(3) KIT_MPCTL_RESERVED(4) KIT_MPCTL_RESERVED(5) KIT_MPCTL_RESERVED(6) KIT_MPCTL_RESERVED(7) KIT_MPCTL_RESERVED(8) \
  KIT_MPCTL_RESERVED(9) KIT_MPCTL_RESERVED(10) KIT_MPCTL_RESERVED(11) KIT_MPCTL_RESERVED(12) KIT_MPCTL_RESERVED(13) KIT_MPCTL_RESERVED(14) \
  KIT_MPCTL_RESERVED(15) KIT_MPCTL_RESERVED(16) KIT_MPCTL_RESERVED(17) KIT_MPCTL_RESERVED(18) KIT_MPCTL_RESERVED(19) KIT_MPCTL_RESERVED(20) \
  KIT_MPCTL_RESERVED(21) KIT_MPCTL_RESERVED(22) KIT_MPCTL_RESERVED(23) KIT_MPCTL_RESERVED(24) KIT_MPCTL_RESERVED(25) KIT_MPCTL_RESERVED(26) \
  KIT_MPCTL_RESERVED(27) KIT_MPCTL_RESERVED(28) KIT_MPCTL_RESERVED(29) KIT_MPCTL_RESERVED(30) KIT_MPCTL_RESERVED(31) KIT_MPCTL_RESERVED(32) \
  KIT_MPCTL_RESERVED(33) KIT_MPCTL_RESERVED(34) KIT_MPCTL_RESERVED(35) KIT_MPCTL_RESERVED(36) KIT_MPCTL_RESERVED(37) KIT_MPCTL_RESERVED(38) \
  KIT_MPCTL_RESERVED(39) KIT_MPCTL_RESERVED(40) KIT_MPCTL_RESERVED(41) KIT_MPCTL_RESERVED(42) KIT_MPCTL_RESERVED(43) KIT_MPCTL_RESERVED(44) \
  KIT_MPCTL_RESERVED(45) KIT_MPCTL_RESERVED(46) KIT_MPCTL_RESERVED(47) KIT_MPCTL_RESERVED(48) KIT_MPCTL_RESERVED(49) KIT_MPCTL_RESERVED(50) \
  KIT_MPCTL_RESERVED(51) KIT_MPCTL_RESERVED(52) KIT_MPCTL_RESERVED(53) KIT_MPCTL_RESERVED(54) KIT_MPCTL_RESERVED(55) KIT_MPCTL_RESERVED(56) \
  KIT_MPCTL_RESERVED(57) KIT_MPCTL_RESERVED(58) KIT_MPCTL_RESERVED(59) KIT_MPCTL_RESERVED(60) KIT_MPCTL_RESERVED(61)
// clang-format on

namespace kit::mpctl {
// Serves CLSID_MediaPlayerControl through CoCreateInstance and registers
// the graph stand-ins a player needs (kit::dshow::install() included), and
// gives the extensions the kit plays their file classes ("audiofile",
// "videofile", "playlist") where the registry has none.
void install();
}  // namespace kit::mpctl
