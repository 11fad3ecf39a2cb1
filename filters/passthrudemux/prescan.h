// What single elementary stream a file holds, judged from its first block:
// a record naming the kind, with the play time, the first media byte, the
// bit rate, the output sample size and count and the format block for the
// kinds the filter plays; the subtype alone for the container kinds and
// Ogg Vorbis, which it refuses.
#pragma once

#include "filters/passthrudemux/reader.h"
#include "formats/chunks.h"

// A record of MEDIATYPE_Stream and `subtype` with `formatLength` zeroed
// bytes of format behind it (PTStreamDescDelete); NULL without memory.
PTStreamDesc* NewStreamDesc(const GUID* subtype, ULONG formatLength);

// `data` holds the file's bytes from `dataStart` (behind an ID3v2 tag);
// `mpegAudioHint`: the data begins with an MPEG audio sync word or follows
// an ID3v2 tag. S_OK with *desc (PTStreamDescDelete); E_FAIL for no data and
// Flash Video; VFW_E_UNKNOWN_FILE_TYPE when no kind fits.
HRESULT PassThruPrescan(CPTReader* reader, PTStreamDesc** desc, const BYTE* data, ULONG length, LONGLONG dataStart,
                        BOOL mpegAudioHint);

// The probes, each over (data, length); 1 when the kind is found.
// HasTransportPackets: the packet size found, 188, 192 (.m2ts) or 204
// (DVB). ProbeRawAac: -1 for ADTS the AAC decoder does not take (said why);
// `wholeFile` when data holds every byte to the file's end (a file of a few
// frames is then ADTS when they chain to its end).
int HasTransportPackets(const BYTE* data, ULONG length);
int IsSystemStream(const BYTE* data, ULONG length);
int ProbeRawAac(const BYTE* data, ULONG length, WAVEFORMATEX* wfx, LONG* firstFrame, bool wholeFile = false);
// What a stream's headers say of its length: the samples (0 unknown) at
// the rate its positions count in.
struct StreamSamples {
  uint64_t samples;
  uint32_t rate;
  // Ogg: where the stream's beginning-of-stream page stands in the data
  // (streams such as an index may open before it).
  ULONG oggPage;
};
// 0, 1 FLAC, 2 Ogg Vorbis, 4 Ogg Speex; *length from STREAMINFO or the Speex
// header.
int ProbeOggOrFlac(const BYTE* data, ULONG length, LONGLONG fileSize, WAVEFORMATEX* wfx,
                   StreamSamples* streamLength = nullptr);
// A native FLAC stream that starts at a frame (no "fLaC", metadata cut off,
// anything before the frame): the first frame whose CRC-8 holds and that
// the next frame follows, its CRC-16 holding. 1 with *firstFrame (its
// offset in `data`), the rate and channels its header gives and *stream
// from the sample numbers of the first and the last frame; -1 for frames
// that leave their rate or sample size to the stream header (said why).
int ProbeFlacFrames(CPTReader* reader, const BYTE* data, ULONG length, LONGLONG dataStart, WAVEFORMATEX* wfx,
                    ULONG* firstFrame, StreamSamples* stream);
// Where a native FLAC stream's first frame begins (the file's offset), past
// its last metadata block; 0 when the walk leaves the file.
LONGLONG FlacFirstFrame(CPTReader* reader, const BYTE* data, ULONG length, LONGLONG dataStart);
// The play time of an Ogg file from the granule position of its last page
// of the first page's stream, at `rate`; 0 when none is found.
LONGLONG OggPlayTimeMs(CPTReader* reader, const BYTE* first, ULONG length, uint32_t rate);
// WAV and AIFF: *walked (when given) gets the walk over the file's chunks
// to its format and sound chunks.
int ProbeWave(CPTReader* reader, const BYTE* data, ULONG length, WAVEFORMATEX* wfx,
              formats::ChunkWalk* walked = nullptr);
int ProbeAiff(CPTReader* reader, const BYTE* data, ULONG length, WAVEFORMATEX* wfx,
              formats::ChunkWalk* walked = nullptr);
// *durationMs: the stream's play time; *headerAt: where "MAC " stands in
// `data` (behind an ID3v2 tag); `fileSize`: the bytes from data's start.
int ProbeApe(const BYTE* data, ULONG length, LONGLONG fileSize, WAVEFORMATEX* wfx, LONGLONG* durationMs,
             ULONG* headerAt);
int ProbeAc3(const BYTE* data, ULONG length, BYTE block[23]);
int ProbeMpegVideoEs(const BYTE* data, ULONG length, BYTE block[136]);
int ProbeMpeg4Video(const BYTE* data, ULONG length, BYTE block[96]);
int ProbeH264(const BYTE* data, ULONG length, BYTE block[96]);
int ProbeJpeg(const BYTE* data, ULONG length, BYTE block[96]);
