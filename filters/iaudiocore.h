// IAudioCore: the control interface of the audio post-processing filter
// (equaliser, spectrum, post-processing switch, input statistics and an
// audio-encode setting with no encoder behind it), shared by the filter, the
// GUI player and the tests.
#pragma once

#include <cstdint>

#include "dshow/strmif.h"

KIT_GUID(CLSID_Mirovel, 0x3e4dca25, 0x347e, 0x4678, 0xb2, 0x2a, 0x6f, 0x4c, 0xc6, 0x8f, 0xf2, 0xa8);
KIT_GUID(IID_IAudioCore, 0xde2b48dd, 0xe80a, 0x4370, 0xab, 0x5a, 0x16, 0xb4, 0xe8, 0xcc, 0x2f, 0x12);

// What GetStatistics fills: the input bytes counted since ResetStatistics
// (up to the first successful reading), their CRC-16/XMODEM and duration.
struct AudioCoreStatistics {
  uint64_t bytes;
  int64_t durationMs;
  uint32_t crc;  // the 16-bit CRC in a 32-bit word
  int32_t sampleRate;
  int32_t channels;
};

enum {
  AUDIOCORE_SPECTRUM_BANDS = 16,      // GetSpectrum indexes 0..15
  AUDIOCORE_ENCODE_NAME_CHARS = 255,  // GetAudioEncodeName's buffer, zero included
};

// QueryInterface hands it out with a reference, which the holder releases.
// Every integer is signed 32-bit; "unsigned" below means compared as such.
struct IAudioCore : IUnknown {
  // bandCount 1..5, band 0..4, gainDb -12..12, else E_INVALIDARG; E_FAIL when
  // the core refuses a parameter or the layout is neither 3 nor 5 bands.
  virtual HRESULT SetEq(int bandCount, int band, int gainDb) = 0;  // 3
  // band 0..4 else E_FAIL.
  virtual HRESULT GetEq(int* bandCount, int band, int* gainDb) = 0;  // 4
  // band 0..4 else E_FAIL; centre index 0..9: 60, 125, 250, 500, 1000, 2000,
  // 4000, 5000, 8000, 10000 Hz.
  virtual HRESULT SetEqBandFrequency(int band, int centreIndex) = 0;   // 5
  virtual HRESULT GetEqBandFrequency(int band, int* centreIndex) = 0;  // 6
  // band 0..4 else E_FAIL; width 1..100 is stored (it does not shape the band).
  virtual HRESULT SetEqBandWidth(int band, int width) = 0;   // 7
  virtual HRESULT GetEqBandWidth(int band, int* width) = 0;  // 8
  // index 0..15 else E_FAIL; octave bands, about one analysis a second.
  virtual HRESULT GetSpectrum(int index, int* value) = 0;  // 9
  // 0 or 1 else E_INVALIDARG; a change takes effect at the next Stop, when
  // the filter reconnects the graph with or without itself.
  virtual HRESULT SetPostProcEnable(int enable) = 0;   // 10
  virtual HRESULT GetPostProcEnable(int* enable) = 0;  // 11
  // mode 0 with any value, or mode 1 with value 1..3 (unsigned); stores nothing.
  virtual HRESULT SetReservedSetting1(int mode, int value) = 0;    // 12
  virtual HRESULT GetReservedSetting1(int* mode, int* value) = 0;  // 13: 0, 0
  // 0 or 1; stores nothing.
  virtual HRESULT SetReservedSetting2(int value) = 0;   // 14
  virtual HRESULT GetReservedSetting2(int* value) = 0;  // 15: 0
  // both below 256 (unsigned); stores nothing.
  virtual HRESULT SetReservedSetting3(int value1, int value2) = 0;    // 16
  virtual HRESULT GetReservedSetting3(int* value1, int* value2) = 0;  // 17: 0, 0
  // -127..127; stores nothing.
  virtual HRESULT SetReservedSetting4(int value) = 0;   // 18
  virtual HRESULT GetReservedSetting4(int* value) = 0;  // 19: 0
  // 0 or 1; stores nothing.
  virtual HRESULT SetReservedSetting5(int value) = 0;   // 20
  virtual HRESULT GetReservedSetting5(int* value) = 0;  // 21: 0
  // No encoder exists: the switch stays 0.
  virtual HRESULT SetAudioEncode(int enable) = 0;   // 22
  virtual HRESULT GetAudioEncode(int* enable) = 0;  // 23
  // Keeps at most 254 characters and a zero; NULL gives E_POINTER.
  virtual HRESULT SetAudioEncodeName(const WCHAR* name) = 0;  // 24
  // name: AUDIOCORE_ENCODE_NAME_CHARS characters, zero-filled after the name.
  virtual HRESULT GetAudioEncodeName(WCHAR* name) = 0;  // 25
  virtual HRESULT ReservedNoOp() = 0;                   // 26
  virtual HRESULT ResetStatistics() = 0;                // 27
  // E_FAIL until a format with a rate of at least 1000 Hz is known.
  virtual HRESULT GetStatistics(AudioCoreStatistics* stats) = 0;  // 28
};
