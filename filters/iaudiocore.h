// IAudioCore: the audio post-processing filter's control interface
// (equaliser, spectrum, post-processing switch, statistics, encode setting),
// shared by the filter, the GUI player and the tests. Every integer is a
// signed 32-bit value. QueryInterface hands it out with a reference.
#pragma once

#include "platform/dshow/strmif.h"

KIT_GUID(IID_IAudioCore, 0xde2b48dd, 0xe80a, 0x4370, 0xab, 0x5a, 0x16, 0xb4, 0xe8, 0xcc, 0x2f, 0x12);

// What GetStatistics fills.
struct AudioCoreStatistics {
  uint64_t byteCount;
  int64_t durationMs;
  DWORD crc;  // the 16-bit CRC in a 32-bit word
  DWORD sampleRate;
  DWORD channels;
};

struct IAudioCore : IUnknown {
  virtual HRESULT SetEq(LONG bandCount, LONG band, LONG gainDb) = 0;     // 3: 1..5, 0..4, -12..12
  virtual HRESULT GetEq(LONG* bandCount, LONG band, LONG* gainDb) = 0;   // 4
  virtual HRESULT SetEqBandFrequency(LONG band, LONG index) = 0;         // 5: index 0..9
  virtual HRESULT GetEqBandFrequency(LONG band, LONG* index) = 0;        // 6
  virtual HRESULT SetEqBandWidth(LONG band, LONG width) = 0;             // 7
  virtual HRESULT GetEqBandWidth(LONG band, LONG* width) = 0;            // 8
  virtual HRESULT GetSpectrum(LONG index, LONG* value) = 0;              // 9: 0..15
  virtual HRESULT SetPostProcEnable(LONG enable) = 0;                    // 10
  virtual HRESULT GetPostProcEnable(LONG* enable) = 0;                   // 11
  virtual HRESULT SetReservedSetting1(LONG mode, DWORD value) = 0;       // 12
  virtual HRESULT GetReservedSetting1(LONG* mode, DWORD* value) = 0;     // 13
  virtual HRESULT SetReservedSetting2(LONG value) = 0;                   // 14
  virtual HRESULT GetReservedSetting2(LONG* value) = 0;                  // 15
  virtual HRESULT SetReservedSetting3(DWORD a, DWORD b) = 0;             // 16
  virtual HRESULT GetReservedSetting3(DWORD* a, DWORD* b) = 0;           // 17
  virtual HRESULT SetReservedSetting4(LONG value) = 0;                   // 18
  virtual HRESULT GetReservedSetting4(LONG* value) = 0;                  // 19
  virtual HRESULT SetReservedSetting5(LONG value) = 0;                   // 20
  virtual HRESULT GetReservedSetting5(LONG* value) = 0;                  // 21
  virtual HRESULT SetAudioEncode(LONG enable) = 0;                       // 22
  virtual HRESULT GetAudioEncode(LONG* enable) = 0;                      // 23
  virtual HRESULT SetAudioEncodeName(const WCHAR* name) = 0;             // 24
  virtual HRESULT GetAudioEncodeName(WCHAR* name) = 0;                   // 25: 255 characters
  virtual HRESULT ReservedNoOp() = 0;                                    // 26
  virtual HRESULT ResetStatistics() = 0;                                 // 27
  virtual HRESULT GetStatistics(AudioCoreStatistics* statistics) = 0;    // 28
};
