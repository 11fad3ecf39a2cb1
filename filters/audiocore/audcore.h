// The AUDCORE_ library behind the post-processing filter: the audio filters'
// codec entry set (layout 2), but instead of decoding it passes 16-bit
// stereo PCM through the equaliser, times the output, analyses about one
// second in every two into a 16-value octave spectrum, and counts the input
// bytes with their CRC-16. Each filter instance has its own record
// (CodecInstance), made by AUDCORE_Init and passed to every other entry;
// nothing is shared between records. Every entry takes the record's lock,
// so the streaming thread and the control interface's callers never see a
// half-updated equaliser. Without a record an entry answers E_FAIL.
#pragma once

#include <cstdint>

#include "acodec/codec.h"
#include "filters/iaudiocore.h"

namespace audiocore {

enum {
  AUDCORE_PARAM_EQ_GAIN = 0x1000,         // + band 0..4: dB, -12..12
  AUDCORE_PARAM_EQ_FREQUENCY = 0x1005,    // + band: centre index 0..9
  AUDCORE_PARAM_EQ_WIDTH = 0x100A,        // + band: 1..100
  AUDCORE_PARAM_EQ_BANDS = 0x100F,        // 3 or 5 to apply
  AUDCORE_PARAM_SPECTRUM = 0x1010,        // + 0..15, read only
  AUDCORE_PARAM_SPECTRUM_COUNT = 0x1020,  // 16, read only
};

// The format kind SetInput and GetOutput take: a WAVEFORMATEX.
enum { AUDCORE_FORMAT_WAVEFORMATEX = 2 };

// A new record in *instance (one already there is closed first): cleared,
// equaliser off, every band at its default.
int AUDCORE_Init(CodecInstance** instance);
// Frees the record (the equaliser goes with it) and clears *instance.
int AUDCORE_Close(CodecInstance** instance);
// Takes stereo only: another channel count is refused (E_FAIL) and the
// previous format kept.
int AUDCORE_SetInput(CodecInstance* instance, int kind, const WAVEFORMATEX* format, int length);
// A format change in the stream: mono or stereo PCM of 16 bits or more at
// any rate is taken (mono passes the equaliser by); E_FAIL keeps the
// previous format.
int AUDCORE_ChangeInput(CodecInstance* instance, const WAVEFORMATEX* format, int length);
int AUDCORE_GetOutput(CodecInstance* instance, int kind, WAVEFORMATEX* format, int size);
int AUDCORE_ConsumeInputBuffer(CodecInstance* instance, CodecBufferDesc2* in);
int AUDCORE_ProduceOutputBuffer(CodecInstance* instance, CodecBufferDesc2* out);
int AUDCORE_BeginFlush(CodecInstance* instance);
int AUDCORE_EndFlush(CodecInstance* instance);
int AUDCORE_EndOfStream(CodecInstance* instance);
int AUDCORE_SetParameter(CodecInstance* instance, int id, int32_t value, int size);
int AUDCORE_GetParameter(CodecInstance* instance, int id, int32_t* value, int* size);
int AUDCORE_ResetStatistics(CodecInstance* instance);
int AUDCORE_GetStatistics(CodecInstance* instance, AudioCoreStatistics* stats);

// CRC-16/XMODEM (polynomial 0x1021, MSB first, no reflection, no final
// inversion) continued from `crc`.
uint16_t crc16_xmodem(uint16_t crc, const uint8_t* data, size_t length);

// The entry set for the filter template (layout 2).
extern const CodecEntrySet<CodecBufferDesc2> kAudcoreEntrySet;

}  // namespace audiocore
