// The AC-3 decoder's settings interface, as the GUI player and the
// platform's AC-3 decoder stand-in share it.
#pragma once

#include "dshow/strmif.h"

KIT_GUID(IID_IAC3DecoderSettings, 0xaba40cea, 0x4c40, 0x4a88, 0xa0, 0x83, 0x7b, 0x6d, 0xc1, 0x36, 0x51, 0x4d);

// What GetDecoderInfo fills (32-bit little-endian fields).
struct AC3DecoderInfo {
  DWORD sampleRate;      // 0
  DWORD reserved1;       // 4
  DWORD inputChannels;   // 8
  DWORD outputChannels;  // 12
  DWORD bitRate;         // 16: bits per second
  DWORD frameSize;       // 20: bytes
  DWORD reserved2;       // 24
  DWORD version;         // 28
  WCHAR name[128];       // 32
};

// Every getter writes one 32-bit value. The scale factor and the dynamic
// range values are fractions with 2^29 the largest the player offers.
struct IAC3DecoderSettings : IUnknown {
  virtual HRESULT SetKaraokeMode(LONG mode) = 0;                          // 3: 0..3
  virtual HRESULT GetKaraokeMode(LONG* mode) = 0;                         // 4
  virtual HRESULT SetCompressionMode(LONG mode) = 0;                      // 5: 0..3
  virtual HRESULT GetCompressionMode(LONG* mode) = 0;                     // 6
  virtual HRESULT SetLFEPresent(LONG present) = 0;                        // 7: 0 or 1
  virtual HRESULT GetLFEPresent(LONG* present) = 0;                       // 8
  virtual HRESULT SetOutputChannelConfig(LONG config) = 0;                // 9: 1..7
  virtual HRESULT GetOutputChannelConfig(LONG* config) = 0;               // 10
  virtual HRESULT SetChannels(LONG channels) = 0;                         // 11: 1..6
  virtual HRESULT GetChannels(LONG* channels) = 0;                        // 12
  virtual HRESULT SetScaleFactor(LONG scale) = 0;                         // 13
  virtual HRESULT GetScaleFactor(LONG* scale) = 0;                        // 14
  virtual HRESULT SetStereoMode(LONG mode) = 0;                           // 15: 0..3
  virtual HRESULT GetStereoMode(LONG* mode) = 0;                          // 16
  virtual HRESULT SetDualMonoMode(LONG mode) = 0;                         // 17: 0..3
  virtual HRESULT GetDualMonoMode(LONG* mode) = 0;                        // 18
  virtual HRESULT SetDynamicRangeLo(LONG value) = 0;                      // 19
  virtual HRESULT GetDynamicRangeLo(LONG* value) = 0;                     // 20
  virtual HRESULT SetDynamicRangeHi(LONG value) = 0;                      // 21
  virtual HRESULT GetDynamicRangeHi(LONG* value) = 0;                     // 22
  virtual HRESULT SetDecoderInfo(const AC3DecoderInfo*) = 0;              // 23: not supported
  virtual HRESULT GetDecoderVersion(LONG* version) = 0;                   // 24
  virtual HRESULT GetDecoderInfo(AC3DecoderInfo* info, LONG* extra) = 0;  // 25
};
