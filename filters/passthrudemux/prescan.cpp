#include "filters/passthrudemux/prescan.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "common/muldiv.h"
#include "filters/debugreport.h"
#include "filters/demuxbase/esparse.h"
#include "filters/passthrudemux/bytes.h"
#include "formats/aiff.h"
#include "formats/asf.h"
#include "formats/chunks.h"
#include "formats/flac.h"
#include "formats/soundmark.h"
#include "formats/bitreader.h"
#include "formats/ogg.h"
#include "filters/mediatypes.h"
#include "filters/splitterbase/videoinfoext.h"
#include "filters/passthrudemux/mpascan.h"
#include "filters/passthrudemux/vc1.h"
#include "formats/ac3.h"
#include "formats/adts.h"

using formats::SoundMark;

// Every debug line of the pass-through filter's routines carries its prefix.
const FilterDebugFile g_FilterDebugFile = FILTER_DEBUG_PASSTHRU;

namespace {

// Raw AAC is tagged as framed raw AAC; no line for the NAL units the size
// parser passes over.
constexpr EsParseSettings kEsSettings = {
    .rawAacTag = WAVE_FORMAT_RAW_AAC_FRAMED, .adifMonoChannels = 1, .reportUnknownNal = false};

enum { kAc3Block = 23, kMpeg2Block = 136, kVideoBlock = 96 };
// A JPEG file is one sample up to this size (a large photograph's); a larger
// one is cut into samples, and its picture fails.
constexpr LONGLONG kJpegMaxSample = 32 << 20;

// The 96-byte block of the VIDEOINFOHEADER kinds: a bitmap header at 48.
void video_block(BYTE* block, LONG width, LONG height, const char (&fourcc)[5]) {
  memset(block, 0, kVideoBlock);
  VIDEOINFOHEADER* v = reinterpret_cast<VIDEOINFOHEADER*>(block);
  v->bmiHeader.biSize = 40;
  v->bmiHeader.biWidth = width;
  v->bmiHeader.biHeight = height;
  v->bmiHeader.biPlanes = 1;
  v->bmiHeader.biBitCount = 16;
  memcpy(&v->bmiHeader.biCompression, fourcc, 4);
  v->bmiHeader.biSizeImage = static_cast<DWORD>(static_cast<int64_t>(width) * height * 2);
  put32(block + VIDEOINFOEXT_SIZE_OFFSET, kVideoBlock);
}

// MPEG audio, AC-3 and APE go out in samples of this size: a reader hand-off and a
// decoder call per 64 KB. The decoders carry a frame or block cut by a
// sample's end over to the next.
constexpr LONG kAudioSample = 65536;

// The kinds whose bench (bench_wendrick.sh, processor time of interleaved
// runs) was best with smaller samples: 64 KB cost WAV 19 %, MS ADPCM 26 %,
// IMA ADPCM 32 %, FLAC 27 %, AIFF 27 % and Speex 6 % more (the bigger pool
// is more memory to touch). FLAC and Speex by bit rate. ADTS AAC keeps the
// 8 KB it played whole with: its 64 KB samples have no figure that held.
LONG kind_sample_size(const GUID* subtype, const WAVEFORMATEX* wfx, LONG bitRate) {
  if (IsEqualGUID(*subtype, MEDIASUBTYPE_WAVE)) {
    const WORD tag = wfx->wFormatTag;
    return tag == 2 || tag == 6 || tag == 7 || tag == 16 || tag == 17 ? 8192 : 32768;
  }
  if (IsEqualGUID(*subtype, MEDIASUBTYPE_AIFF)) return 16384;
  if (IsEqualGUID(*subtype, MEDIASUBTYPE_AAC_Audio)) return 8192;
  const bool flac = IsEqualGUID(*subtype, MEDIASUBTYPE_FLAC_Audio);
  if (!flac && !IsEqualGUID(*subtype, MEDIASUBTYPE_Speex_Audio)) return kAudioSample;
  if (bitRate == 0 && !flac) return 2048;  // Speex of unknown rate
  if (bitRate <= 31999) return 512;
  if (bitRate <= 63999) return 1024;
  return bitRate < 600008 ? 2048 : 16384;
}

// An audio record: the format block (a WAVEFORMATEX first) behind it, bit
// rate and play time from nAvgBytesPerSec (an unknown rate gives no play
// time).
PTStreamDesc* audio_record(const GUID* subtype, const void* format, ULONG formatLength, CPTReader* reader,
                           LONGLONG dataOffset) {
  PTStreamDesc* d = NewStreamDesc(subtype, formatLength);
  if (!d) return nullptr;
  memcpy(d->format, format, formatLength);
  const WAVEFORMATEX* wfx = static_cast<const WAVEFORMATEX*>(format);
  d->formatType = FORMAT_WaveFormatEx;
  // The stream ends where the tags appended to it begin: they are not
  // delivered as sound, nor counted in its play time. APE's decoder reads
  // its frames by its own table.
  d->fileSize = reader->TotalLength();
  if (!IsEqualGUID(*subtype, MEDIASUBTYPE_APE) && reader->SoundEnd() > dataOffset) d->fileSize = reader->SoundEnd();
  d->dataOffset = dataOffset;
  int64_t bits = static_cast<int64_t>(wfx->nAvgBytesPerSec) * 8;
  d->bitRate = d->bitRate2 = bits > 0x7FFFFFFF ? 0 : static_cast<LONG>(bits);
  if (d->bitRate > 0 && d->fileSize > dataOffset)
    d->durationMs = kit_muldiv(d->fileSize - dataOffset, 8000, d->bitRate);
  d->sampleSize = kind_sample_size(subtype, wfx, d->bitRate);
  d->sampleCount = 64;
  return d;
}

PTStreamDesc* audio_record(const GUID* subtype, const WAVEFORMATEX& wfx, CPTReader* reader, LONGLONG dataOffset) {
  return audio_record(subtype, &wfx, sizeof wfx, reader, dataOffset);
}

PTStreamDesc* video_record(const GUID* subtype, const GUID& formatType, const BYTE* block, ULONG blockLength,
                           CPTReader* reader, LONG sampleSize, LONG sampleCount) {
  PTStreamDesc* d = NewStreamDesc(subtype, blockLength);
  if (!d) return nullptr;
  memcpy(d->format, block, blockLength);
  d->formatType = formatType;
  d->fileSize = reader->TotalLength();
  d->sampleSize = sampleSize;
  d->sampleCount = sampleCount;
  return d;
}

PTStreamDesc* mpeg_audio_record(CPTReader* reader, const BYTE* data, ULONG length, LONGLONG dataStart,
                                WAVEFORMATEX wfx) {
  MpegAudioSetup(reader, data, static_cast<LONG>(length), dataStart, &wfx);
  return audio_record(&MEDIASUBTYPE_MPEG2_AUDIO, wfx, reader, dataStart);
}

// The 80-bit extended encoding's first 7 bytes of an integer rate.
void extended_rate(uint32_t rate, BYTE out[7]) {
  int e = 31;
  while (!(rate >> e)) e--;
  uint16_t exponent = static_cast<uint16_t>(16383 + e);
  uint64_t mantissa = static_cast<uint64_t>(rate) << (63 - e);
  out[0] = static_cast<BYTE>(exponent >> 8);
  out[1] = static_cast<BYTE>(exponent);
  for (int k = 0; k < 5; k++) out[2 + k] = static_cast<BYTE>(mantissa >> (56 - 8 * k));
}

}  // namespace

PTStreamDesc* NewStreamDesc(const GUID* subtype, ULONG formatLength) {
  PTStreamDesc* d = PTStreamDescCreate(formatLength);
  if (!d) return nullptr;
  d->majorType = &MEDIATYPE_Stream;
  d->subtype = subtype;
  return d;
}

int HasTransportPackets(const BYTE* data, ULONG length) {
  // 188-byte packets, the 192-byte ones of .m2ts files (4 bytes before
  // each packet) and the 204-byte ones of DVB captures (16 parity bytes
  // after it), which would otherwise pass for an elementary stream.
  for (ULONG size : {188u, 192u, 204u}) {
    for (ULONG i = 0; i + 3 * size <= length; i++) {
      // The next candidate's sync byte, found by the library's fast search.
      const void* sync = memchr(data + i, 0x47, length - 3 * size + 1 - i);
      if (!sync) break;
      i = static_cast<ULONG>(static_cast<const BYTE*>(sync) - data);
      bool all = true;
      for (ULONG k = i + size; k <= i + 8 * size && k < length; k += size)
        if (data[k] != 0x47) {
          all = false;
          break;
        }
      if (all) return static_cast<int>(size);
    }
  }
  return 0;
}

int IsSystemStream(const BYTE* data, ULONG length) {
  const ULONG window = 0x18000;
  if (length <= window) return IsMpeg1SystemStream(data, length);
  for (ULONG i = 0; i + 6 <= window; i++) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1 || data[i + 3] < 0xBC) continue;
    ULONG next = i + 6 + be16(data + i + 4);
    if (next + 3 <= window && data[next] == 0 && data[next + 1] == 0 && data[next + 2] == 1) return 1;
  }
  return 0;
}

namespace {

// A file that is nothing but a few ADTS frames (too few for the scan's run):
// each at the end of the one before, with one rate and layout, the last
// ending with the file. False for anything else.
bool whole_file_of_adts_frames(const BYTE* data, ULONG length, WAVEFORMATEX* wfx) {
  formats::AdtsHeader first{}, h{};
  ULONG at = 0;
  LONGLONG sum = 0;
  int frames = 0;
  while (at < length) {
    if (length - at < formats::kAdtsHeaderBytes || !formats::adts_sync(data + at) ||
        !formats::adts_parse(data + at, length - at, &h))
      return false;
    if (frames == 0) first = h;
    if (h.frame_length <= static_cast<int>(formats::kAdtsHeaderBytes) ||
        h.frame_length > static_cast<int>(length - at) || h.sampling_index > 11 || h.channel_config == 0 ||
        h.sampling_index != first.sampling_index || h.channel_config != first.channel_config)
      return false;
    at += static_cast<ULONG>(h.frame_length);
    sum += h.frame_length;
    frames++;
  }
  const DWORD rate = static_cast<DWORD>(formats::adts_sample_rate(first.sampling_index));
  memset(wfx, 0, sizeof *wfx);
  wfx->nChannels = static_cast<WORD>(first.channel_config == 1 ? 2 : first.channel_config);
  wfx->nSamplesPerSec = rate;
  wfx->nAvgBytesPerSec = static_cast<DWORD>(rate * (sum / frames) / 1024);
  return frames > 0;
}

}  // namespace

int ProbeRawAac(const BYTE* data, ULONG length, WAVEFORMATEX* wfx, LONG* firstFrame, bool wholeFile) {
  if (length < 4) return 0;
  int offset = 0;
  int found = ParseAACHeader(data, wfx, nullptr, nullptr, static_cast<int>(std::min<ULONG>(length, 0x7FFFFFFF)),
                             &offset, kEsSettings);
  if (found == 2) return -1;
  if (found != 0 && wholeFile && whole_file_of_adts_frames(data, length, wfx)) found = 0;
  if (found != 0) return 0;
  if (wfx->nChannels > 2) wfx->nChannels = 2;
  *firstFrame = offset;
  return 1;
}

// The chunks of a WAV or AIFF file whose first `length` bytes `data` holds
// (the file's from `dataStart`), walked on past the block through the
// reader: recorders, editors and taggers put chunks of any size before,
// between and after the format and the sound chunks, in any order.
static formats::ChunkWalkStatus WalkChunks(CPTReader* reader, const BYTE* data, ULONG length, LONGLONG dataStart,
                                           formats::ChunkWalk* walk) {
  // The chunks read one header (and a format chunk's bytes) at a time past
  // the block, a bounded number.
  enum { kHeadersPastBlock = 4096, kStep = 8 + formats::kChunkFormatKeep };
  formats::ChunkWalkStatus status = formats::chunk_walk(*walk, data, 0, length);
  const LONGLONG total = reader->TotalLength();
  for (int n = 0; status == formats::ChunkWalkStatus::More && n < kHeadersPastBlock; n++) {
    const uint64_t at = walk->next;
    BYTE block[kStep];
    if (at > static_cast<uint64_t>(total - dataStart) || total - dataStart - static_cast<LONGLONG>(at) < 8) break;
    const ULONG got = static_cast<ULONG>(std::min<LONGLONG>(kStep, total - dataStart - static_cast<LONGLONG>(at)));
    if (reader->Reader()->SyncRead(dataStart + static_cast<LONGLONG>(at), static_cast<LONG>(got), block) != S_OK) break;
    status = formats::chunk_walk(*walk, block, at, got);
    if (status == formats::ChunkWalkStatus::More && walk->next == at) break;  // cut by the end of the file
  }
  return status;
}

// The first bytes (kChunkFormatKeep at most) of the format chunk the walk
// met: from the block, or read. The bytes at hand.
static ULONG ReadFormatChunk(CPTReader* reader, const BYTE* data, ULONG length, LONGLONG dataStart,
                             const formats::ChunkWalk& walk, BYTE out[formats::kChunkFormatKeep]) {
  if (!walk.fmtAt) return 0;
  const ULONG want = std::min(walk.fmtSize, formats::kChunkFormatKeep);
  if (walk.fmtAt + want <= length) {
    memcpy(out, data + walk.fmtAt, want);
    return want;
  }
  const LONGLONG at = dataStart + static_cast<LONGLONG>(walk.fmtAt);
  if (at + want > reader->TotalLength() || reader->Reader()->SyncRead(at, static_cast<LONG>(want), out) != S_OK)
    return 0;
  return want;
}

int ProbeWave(CPTReader* reader, const BYTE* data, ULONG length, WAVEFORMATEX* wfx, formats::ChunkWalk* walked) {
  // RIFF, or RF64: its 64-bit sizes stand in a "ds64" chunk that the walk
  // below passes over.
  if (length < 13 || !(at(data, length, 0, "RIFF") || at(data, length, 0, "RF64"))) return 0;
  memset(wfx, 0, sizeof *wfx);
  if (at(data, length, 8, "WAVE")) {
    // "fmt " and "data" wherever they lie; the first "fmt " is the file's.
    formats::ChunkWalk walk = formats::kWaveWalkStart;
    const formats::ChunkWalkStatus status = WalkChunks(reader, data, length, 0, &walk);
    if (walked) *walked = walk;
    BYTE fmtBytes[formats::kChunkFormatKeep];
    const ULONG have = ReadFormatChunk(reader, data, length, 0, walk, fmtBytes);
    if (walk.fmtAt && walk.fmtSize < 16) {
      FilterRefusal(L"the WAV \"fmt \" chunk holds %u bytes: a format takes 16 at least", walk.fmtSize);
      return 0;
    }
    const BYTE* fmt = have >= 16 ? fmtBytes : nullptr;
    WORD tag = fmt ? le16(fmt) : 0;
    WAVEFORMATEX chunk{};
    if (fmt) {
      chunk.wFormatTag = tag;
      chunk.nChannels = le16(fmt + 2);
      chunk.nSamplesPerSec = le32(fmt + 4);
      chunk.nAvgBytesPerSec = le32(fmt + 8);
      chunk.nBlockAlign = le16(fmt + 12);
      chunk.wBitsPerSample = le16(fmt + 14);
    } else {
      chunk.nBlockAlign = 4;
    }
    if (fmt && chunk.nSamplesPerSec == 0) {
      FilterRefusal(L"a WAV sample rate of 0 Hz is not played");
      return 0;
    }
    if (fmt && (tag == 1 || tag == 2 || tag == 6 || tag == 7 || tag == 17)) {
      *wfx = chunk;
      return 1;
    }
    reader->scan.lastBitrateIndex = -1;
    reader->scan.sameBitrateRun = reader->scan.bitrateChanges = 0;
    WAVEFORMATEX scanned{};
    *wfx = chunk;
    // Only a format that may be MPEG audio is scanned for its frames: the
    // samples of another may hold frame-like words by chance.
    if ((!fmt || tag == 0 || tag == 0x50 || tag == 0x55) &&
        Prescan_audio_only_MPA(reader, data, static_cast<LONG>(length), 0, 44, &scanned, MPA_SCAN_SHORT)) {
      wfx->wFormatTag = 0x55;
    } else if (!fmt) {
      FilterRefusal(status == formats::ChunkWalkStatus::Damaged
                        ? L"the WAV file's chunks are damaged before its \"fmt \" chunk: its samples have no format"
                        : L"the WAV file has no \"fmt \" chunk: its samples have no format");
      return 0;
    }
    return 1;
  }
  if (at(data, length, 8, "RMP3")) {
    WAVEFORMATEX scanned{};
    if (!Prescan_audio_only_MPA(reader, data, static_cast<LONG>(length), 0, 44, &scanned, MPA_SCAN_SHORT)) return 0;
    wfx->wFormatTag = 0x55;
    wfx->nBlockAlign = 4;
    return 1;
  }
  return 0;
}

// The samples of each channel an ADPCM WAV holds: its "fact" chunk's
// count, else its whole blocks at the samples a block holds (the header's,
// else what the block size gives). Its bytes per second are no guide:
// writers put there what they like.
static uint64_t AdpcmSamples(CPTReader* reader, const BYTE* data, ULONG length, const WAVEFORMATEX& wfx,
                             const formats::ChunkWalk& walk) {
  const uint32_t channels = std::max<WORD>(wfx.nChannels, 1), align = wfx.nBlockAlign;
  const bool ima = wfx.wFormatTag == 17;
  const uint32_t header = (ima ? 4 : 7) * channels;
  // A file cut short holds fewer blocks than its sizes and "fact" say.
  const LONGLONG total = reader->TotalLength();
  const uint64_t held = total > 0 && static_cast<uint64_t>(total) > walk.dataAt ? total - walk.dataAt : 0;
  const uint64_t bytes = std::min(walk.dataSize, held);
  if (align <= header) return walk.factSamples != formats::kWaveNoFact ? walk.factSamples : 0;
  // The header's count follows the extra bytes' size.
  BYTE fmt[formats::kChunkFormatKeep];
  const ULONG have = ReadFormatChunk(reader, data, length, 0, walk, fmt);
  const uint32_t stated = have >= 20 && le16(fmt + 16) >= 2 ? le16(fmt + 18) : 0;
  const uint32_t perBlock = stated ? stated : (align - header) * 2 / channels + (ima ? 1 : 2);
  // A last block cut short still decodes its whole samples: counted whole.
  const uint64_t blocks = (bytes + align - 1) / align;
  if (walk.factSamples != formats::kWaveNoFact) return std::min(walk.factSamples, blocks * perBlock);
  return bytes / align * perBlock;
}

// AIFF, and AIFF-C in the codings the PCM decoder reads: an AIFF-C file of
// any other compression (float, ADPCM) is refused with its name, as is a
// file whose COMM or SSND chunk is missing or damaged. COMM and SSND are
// found wherever they lie (text chunks, APPL, "ID3 " around them).
int ProbeAiff(CPTReader* reader, const BYTE* data, ULONG length, WAVEFORMATEX* wfx, formats::ChunkWalk* walked) {
  bool aifc = false;
  if (!formats::aiff_form(data, length, &aifc)) return 0;
  memset(wfx, 0, sizeof *wfx);
  wfx->wFormatTag = 0x1523;
  formats::ChunkWalk walk = formats::chunk_walk_start(aifc ? formats::ChunkForm::Aifc : formats::ChunkForm::Aiff);
  const formats::ChunkWalkStatus status = WalkChunks(reader, data, length, 0, &walk);
  if (walked) *walked = walk;
  BYTE c[formats::kChunkFormatKeep];
  const ULONG have = ReadFormatChunk(reader, data, length, 0, walk, c);
  if (!walk.fmtAt || status != formats::ChunkWalkStatus::Data) {
    FilterRefusal(L"the AIFF file has no %hs chunk%hs", walk.fmtAt ? "SSND" : "COMM",
                  status == formats::ChunkWalkStatus::Damaged ? " (a chunk size before it is damaged)" : "");
    return 0;
  }
  if (walk.soundOffsetPast) {
    FilterRefusal(L"the AIFF SSND chunk's offset lies past its end: it holds no samples");
    return 0;
  }
  if (walk.dataSize > 0 && walk.dataAt >= static_cast<uint64_t>(std::max<LONGLONG>(reader->TotalLength(), 0))) {
    FilterRefusal(L"the AIFF SSND chunk's samples start past the file's end: it holds no samples");
    return 0;
  }
  if (!formats::aiff_comm_size_ok(walk.fmtSize, aifc) ||
      have < (aifc ? formats::kAiffcCommMinBytes : formats::kAiffCommBytes)) {
    FilterRefusal(L"the AIFF%hs COMM chunk holds %u bytes (%hs)", aifc ? "-C" : "", walk.fmtSize,
                  aifc ? "22 at least" : "18");
    return 0;
  }
  const formats::AiffCoding coding = formats::aiff_coding(c, aifc);
  if (coding == formats::AiffCoding::Other) {
    char name[5];
    formats::aiff_compression_name(c, name);
    FilterRefusal(L"AIFF-C compression \"%hs\" is not decoded (PCM, A-law and mu-law are)", name);
    return 0;
  }
  static const uint32_t kRates[] = {192000, 176400, 131072, 128000, 96000, 88200, 65536, 64000,
                                    49152,  48000,  44100,  32768,  32000, 24000, 22050, 16384,
                                    16000,  12000,  11025,  8000,   6000,  5000,  4000,  1000};
  uint32_t rate = 0;
  for (uint32_t r : kRates) {
    BYTE enc[7];
    extended_rate(r, enc);
    if (memcmp(enc, c + 8, 7) == 0) {
      rate = r;
      break;
    }
  }
  if (rate == 0) {
    FilterRefusal(L"an AIFF sample rate of %g Hz is not played", formats::aiff_rate_value(c));
    return 0;
  }
  wfx->nChannels = be16(c);
  wfx->wBitsPerSample = be16(c + 6);
  wfx->nSamplesPerSec = rate;
  // G.711 stores a byte a sample whatever sample size COMM names.
  const bool g711 = coding == formats::AiffCoding::ALaw || coding == formats::AiffCoding::MuLaw;
  const uint32_t bytes = g711 ? 1 : (wfx->wBitsPerSample + 7u) / 8;
  wfx->nBlockAlign = static_cast<WORD>(std::min<uint32_t>(bytes * wfx->nChannels, 0xFFFF));
  wfx->nAvgBytesPerSec = static_cast<DWORD>(static_cast<uint64_t>(rate) * wfx->nChannels * bytes);
  // AIFF-C's other codings travel in the tag: the decoder reads the header
  // only at the file's start, and SSND may come before COMM (big-endian
  // samples keep the AIFF tag). A seek into sowt played it byte-swapped.
  if (coding == formats::AiffCoding::LittleEndian) wfx->wFormatTag = 1;
  if (coding == formats::AiffCoding::ALaw) wfx->wFormatTag = 6;
  if (coding == formats::AiffCoding::MuLaw) wfx->wFormatTag = 7;
  return 1;
}

// Free-format MPEG audio: a header at the start whose bit-rate index is 0,
// and the same header again one and two frame lengths on (padding may add
// a byte). Such a stream has no frame length to scan by.
static bool FreeFormatMpegAudio(const BYTE* data, ULONG length) {
  auto header = [&](ULONG p) {
    return p + 4 <= length && data[p] == 0xFF && data[p + 1] == data[1] && (data[p + 2] & 0xFC) == (data[2] & 0xFC);
  };
  if (length < 4 || data[0] != 0xFF || (data[1] & 0xE0) != 0xE0) return false;
  const int version = (data[1] >> 3) & 3, layer = (data[1] >> 1) & 3;
  if (version == 1 || layer == 0 || (data[2] >> 4) != 0 || ((data[2] >> 2) & 3) == 3) return false;
  for (ULONG next = 24; next < 8192 && next < length; next++)
    if (header(next)) return header(2 * next) || header(2 * next - 1) || header(2 * next + 1);
  return false;
}

int ProbeApe(const BYTE* data, ULONG length, LONGLONG fileSize, WAVEFORMATEX* wfx, LONGLONG* durationMs,
             ULONG* headerAt) {
  ULONG p = 0;
  if (at(data, length, 0, "ID3")) {
    if (length < 10) return 0;
    uint64_t skip = 10 + static_cast<uint64_t>(synchsafe(data + 6)) + ((data[5] & 0x10) ? 10 : 0);
    if (skip >= length) return 0;
    p = static_cast<ULONG>(skip);
    if (!(data[5] & 0x10)) {
      while (p < length && data[p] == 0) p++;
      if (p >= length) return 0;
    }
  }
  ULONG limit = std::min<ULONG>(length, p + 0xFFFFF);
  while (p + 4 <= limit && memcmp(data + p, "MAC ", 4) != 0) p++;
  if (p + 52 > length || memcmp(data + p, "MAC ", 4) != 0) return 0;
  if (le16(data + p + 4) < 3980) {
    FilterRefusal(L"Monkey's Audio (APE) of version %u is not decoded: 3.98 and later are", le16(data + p + 4));
    return 0;
  }
  uint64_t header = static_cast<uint64_t>(p) + le32(data + p + 8);
  if (header + 24 > length) {
    FilterDebugReport(L"analyze_current_ape BB position not enough bytes %d > %d\n",
                      static_cast<int>(std::min<uint64_t>(header + 24, 0x7FFFFFFF)), static_cast<int>(length));
    return 0;
  }
  const BYTE* h = data + header;
  uint32_t blocksPerFrame = le32(h + 4), finalBlocks = le32(h + 8), frames = le32(h + 12);
  WORD bits = le16(h + 16), channels = le16(h + 18);
  uint32_t rate = le32(h + 20);
  if (rate == 0) return 0;  // no play time can follow
  uint64_t blocks = frames ? static_cast<uint64_t>(blocksPerFrame) * (frames - 1) + finalBlocks : 0;
  LONGLONG ms = static_cast<LONGLONG>(std::min<uint64_t>(blocks * 1000 / rate, 0x7FFFFFFFFFFFLL));
  memset(wfx, 0, sizeof *wfx);
  wfx->wFormatTag = 1;
  wfx->nChannels = channels;
  wfx->nSamplesPerSec = rate;
  wfx->wBitsPerSample = bits;
  // The bytes per second of what follows "MAC ".
  if (ms >= 1 && fileSize > static_cast<LONGLONG>(p))
    wfx->nAvgBytesPerSec = static_cast<DWORD>(std::min<int64_t>(kit_muldiv(fileSize - p, 8, ms) * 125, 0xFFFFFFFFLL));
  *durationMs = ms;
  *headerAt = p;
  return 1;
}

int ProbeAc3(const BYTE* data, ULONG length, BYTE block[23]) {
  int count = 0;
  if (CountAc3Frames(data, length, &count, AC3_COUNT_STOP_PT) < 0 || count <= 1) return 0;
  ULONG i = 0;
  while (i + 2 <= length && !formats::ac3_sync(data + i)) i++;
  memset(block, 0, kAc3Block);
  AC3HeaderInfo info{};
  if (i >= length || !ParseAC3Header(data + i, length - i, &info)) return 0;
  memcpy(block, &info, sizeof info);
  reinterpret_cast<WAVEFORMATEX*>(block)->wFormatTag = 0;
  reinterpret_cast<WAVEFORMATEX*>(block)->cbSize = 0;
  return 1;
}

int ProbeMpegVideoEs(const BYTE* data, ULONG length, BYTE block[136]) {
  if (length < 5) return 0;
  bool sequence = false, extension = false, sequenceExtension = false;
  int pictures = 0, packets = 0;
  MpegVideoSeqInfo info{};
  for (ULONG i = 0; i + 4 <= length; i++) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    BYTE code = data[i + 3];
    if (code == 0xB3 && !sequence) {
      if (ParseMpegVideoSeqHeader(data + i, length - i, &info)) {
        sequence = true;
        // A sequence extension right behind the header (zero bytes between).
        ULONG at = i + info.headerLength;
        while (at < length && data[at] == 0) at++;
        sequenceExtension = at >= i + info.headerLength + 2 && at + 2 < length && data[at] == 1 &&
                            data[at + 1] == 0xB5 && data[at + 2] >> 4 == 1;
      }
    } else if (code == 0xB5 && sequence) {
      extension = true;
    } else if (code == 0x00) {
      pictures++;
    } else if (code == 0xE0 || code == 0xE1) {
      packets++;
    }
    // Large pictures leave fewer than 20 in the block: an MPEG-2 sequence
    // header with its extension and a picture behind it is enough too.
    bool mpeg2 = (extension && packets > 5) || (sequenceExtension && pictures > 0);
    bool enough = sequence && pictures > 19;
    if (mpeg2 || enough) {
      memset(block, 0, kMpeg2Block);
      put32(block + 72, 40);
      put32(block + 76, static_cast<uint32_t>(info.width));
      put32(block + 80, static_cast<uint32_t>(info.height));
      put16(block + 84, 1);
      put16(block + 86, 16);
      put32(block + 92, static_cast<uint32_t>(static_cast<int64_t>(info.width) * info.height * 2));
      block[132] = !mpeg2 && !extension;  // the MPEG-1 mark
      return 1;
    }
  }
  return 0;
}

int ProbeMpeg4Video(const BYTE* data, ULONG length, BYTE block[96]) {
  if (length <= 4) return 0;
  int found = 0;
  for (ULONG i = 0; i + 4 <= length; i++) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1 || data[i + 3] != 0x20) continue;
    auto r = formats::BitReader::over(data + i + 4, length - i - 4);
    r.read(1);  // random_accessible_vol
    if (r.read(8) == 18) {
      FilterDebugReport(L"Prescan: MPEG-4, Fine-Granularity-Scalable-Layer not supported");
      continue;
    }
    UINT verid = 1;
    if (r.bit()) {
      verid = r.read(4);
      r.read(3);
    }
    if (r.read(4) == 15) r.read(16);
    bool markers = true;
    if (r.bit()) {  // vol_control_parameters
      r.read(3);
      if (r.bit()) {
        static const int kVbv[] = {15, -1, 15, -1, 15, -1, 3, 11, -1, 15, -1};
        for (int n : kVbv) {
          if (n < 0) markers = markers && r.bit();
          else r.read(n);
        }
      }
    }
    UINT shape = r.read(2);
    if (shape == 3 && verid != 1) r.read(4);
    markers = markers && r.bit();
    UINT resolution = r.read(16);
    markers = markers && r.bit();
    if (r.bit()) {
      int bits = 1;
      while (bits < 16 && (1u << bits) < resolution) bits++;
      r.read(bits);
    }
    LONG width = 0, height = 0;
    if (shape == 0) {
      markers = markers && r.bit();
      width = static_cast<LONG>(r.read(13));
      markers = markers && r.bit();
      height = static_cast<LONG>(r.read(13));
    }
    if (!markers) {
      FilterDebugReport(L"MP4 Prescan failed!!");
      return 0;
    }
    if (shape == 0) {
      video_block(block, (width + 15) & ~15, (height + 15) & ~15, "MP4E");
      found = 1;
    }
  }
  return found;
}

int ProbeH264(const BYTE* data, ULONG length, BYTE block[96]) {
  if (at(data, length, 0, "FLV")) {
    FilterDebugReport(L"Cannot support Flash Video (FLV format) ");
    return 0;
  }
  const BYTE* p = data;
  ULONG left = length;
  while (left > 4) {
    if (!FindStartCodePrefix(&p, &left)) return 0;
    int width = 0, height = 0;
    ParseH264Size(p + 3, left - 3, &width, &height, kEsSettings);
    if (width > 0 && height > 0) {
      video_block(block, width, height, "H264");
      return 1;
    }
    p += 3;
    left -= 3;
  }
  return 0;
}

int ProbeJpeg(const BYTE* data, ULONG length, BYTE block[96]) {
  if (length <= 15 || data[0] != 0xFF || data[1] != 0xD8) return 0;
  ULONG p = 2;
  while (length - p >= 10) {
    // Fill bytes: any number of 0xFF may come before a marker's code.
    if (data[p] == 0xFF && data[p + 1] == 0xFF) {
      p++;
      continue;
    }
    // Any frame header (SOF0 to SOF15; C4, C8 and CC are DHT, JPG and
    // DAC): the decoder names what it does not decode (arithmetic coding,
    // lossless, hierarchical).
    const BYTE m = data[p + 1];
    if (data[p] == 0xFF && m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      memset(block, 0, kVideoBlock);
      VIDEOINFOHEADER* v = reinterpret_cast<VIDEOINFOHEADER*>(block);
      v->bmiHeader.biWidth = be16(data + p + 7);
      v->bmiHeader.biHeight = be16(data + p + 5);
      return 1;
    }
    p += be16(data + p + 2) + 2u;
    if (p > length) return 0;
  }
  return 0;
}

// The record of a WAV or AIFF file: the file goes out from its start (the
// decoder reads the header), or from the samples when they come before the
// format chunk (the format then travels in the record). Blocks count from
// the samples, the stream ends with them (a tag or other chunks after them
// are no sound), and the play time is theirs. MPEG audio in WAV goes out
// from the "data" chunk: the MP3 decoder would take the RIFF header for
// garbage and mute its first 18 frames.
static PTStreamDesc* sound_chunk_record(const GUID* subtype, const WAVEFORMATEX& wfx, CPTReader* reader,
                                        LONGLONG dataStart, const formats::ChunkWalk& walk) {
  const bool mpeg = wfx.wFormatTag == 0x55 && IsEqualGUID(*subtype, MEDIASUBTYPE_WAVE);
  const bool found = walk.dataAt != 0;
  const LONGLONG payload = found ? dataStart + static_cast<LONGLONG>(walk.dataAt) : dataStart;
  const bool dataFirst = found && walk.fmtAt > walk.dataAt;
  PTStreamDesc* d =
      audio_record(mpeg ? &MEDIASUBTYPE_MPEG2_AUDIO : subtype, wfx, reader, mpeg || dataFirst ? payload : dataStart);
  if (!d || !found) return d;
  if (!mpeg) d->blockStart = payload;
  // The stream ends with the samples, or with the file when it is cut short
  // (a size past its end is no sound).
  const uint64_t held = d->fileSize > payload ? static_cast<uint64_t>(d->fileSize - payload) : 0;
  if (walk.dataSize != formats::kWaveDataToEnd && walk.dataSize < held)
    d->fileSize = payload + static_cast<LONGLONG>(walk.dataSize);
  d->durationMs = d->bitRate > 0 && d->fileSize > payload ? kit_muldiv(d->fileSize - payload, 8000, d->bitRate) : 0;
  return d;
}

namespace {

// What one probe found: a record (nullptr: out of memory when `hr` is S_OK),
// or the prescan's answer without one.
struct Found {
  PTStreamDesc* record = nullptr;
  HRESULT hr = VFW_E_UNKNOWN_FILE_TYPE;
  bool done() const { return record || hr != VFW_E_UNKNOWN_FILE_TYPE; }
};

Found found(PTStreamDesc* d) { return {d, S_OK}; }

// The bytes the prescan looks at: the file's from dataStart.
struct Block {
  CPTReader* reader;
  const BYTE* data;
  ULONG length;
  LONGLONG dataStart;
};

// FLAC (native, Ogg), Speex in Ogg, or Ogg Vorbis (refused).
Found ogg_or_flac(const Block& b) {
  WAVEFORMATEX wfx{};
  StreamSamples stream{};
  const int kind = ProbeOggOrFlac(b.data, b.length, b.reader->TotalLength(), &wfx, &stream);
  if (kind == 0) return {};
  if (kind == 2) {
    // Said here too: behind another stream (an index) the file's first
    // page does not show it.
    FilterRefusal(L"Ogg Vorbis files are not read: Vorbis plays from Matroska files, Ogg files with FLAC or Speex");
    return found(NewStreamDesc(&MEDIASUBTYPE_ElementaryStream, 0));
  }
  // The play time the stream holds: STREAMINFO's total, or an Ogg file's
  // last granule position (the bit rate gives only an estimate).
  const bool ogg = at(b.data, b.length, 0, "OggS");
  LONGLONG heldMs = 0;
  if (kind == 1 && stream.samples > 0 && stream.rate > 0)
    heldMs = static_cast<LONGLONG>(std::min<uint64_t>(stream.samples * 1000 / stream.rate, 0x7FFFFFFFFFFFLL));
  else if (ogg) heldMs = OggPlayTimeMs(b.reader, b.data + stream.oggPage, b.length - stream.oggPage, stream.rate);
  if (kind == 1) {
    // Ogg FLAC from its own first page: an index stream may open before it.
    PTStreamDesc* d = audio_record(&MEDIASUBTYPE_FLAC_Audio, wfx, b.reader, b.dataStart + stream.oggPage);
    if (d) {
      // A seek's proportion runs over the frames, not the metadata.
      d->blockStart = ogg ? b.dataStart + stream.oggPage : FlacFirstFrame(b.reader, b.data, b.length, b.dataStart);
      if (heldMs > 0) d->durationMs = heldMs;
      else if (d->bitRate == 0) d->durationMs = 10000;
    }
    return found(d);
  }
  // An unknown Speex bit rate (-1) gives neither bit rate nor play time.
  WAVEFORMATEX rated = wfx;
  if (wfx.nAvgBytesPerSec == 0xFFFFFFFFu) rated.nAvgBytesPerSec = 0;
  PTStreamDesc* d = audio_record(&MEDIASUBTYPE_Speex_Audio, rated, b.reader, b.dataStart);
  if (d) {
    memcpy(d->format, &wfx, sizeof wfx);
    if (heldMs > 0) d->durationMs = heldMs;
  }
  return found(d);
}

Found wave(const Block& b) {
  WAVEFORMATEX wfx{};
  formats::ChunkWalk walk{};
  if (!ProbeWave(b.reader, b.data, b.length, &wfx, &walk)) return {};
  PTStreamDesc* d = sound_chunk_record(&MEDIASUBTYPE_WAVE, wfx, b.reader, b.dataStart, walk);
  const WORD tag = wfx.wFormatTag;
  if (d && walk.dataAt && (tag == 2 || tag == 17)) {
    // ADPCM plays as long as its samples last.
    const uint64_t samples = AdpcmSamples(b.reader, b.data, b.length, wfx, walk);
    if (samples && wfx.nSamplesPerSec) {
      d->durationMs = static_cast<LONGLONG>(std::min<uint64_t>(samples * 1000 / wfx.nSamplesPerSec, 0x7FFFFFFFFFFFLL));
      const LONGLONG bytes = d->fileSize - (b.dataStart + static_cast<LONGLONG>(walk.dataAt));
      if (d->durationMs > 0 && bytes > 0)
        d->bitRate = d->bitRate2 =
            static_cast<LONG>(std::min<LONGLONG>(kit_muldiv(bytes, 8000, d->durationMs), 0x7FFFFFFF));
    }
  }
  return found(d);
}

Found aiff(const Block& b) {
  WAVEFORMATEX wfx{};
  formats::ChunkWalk walk{};
  if (!ProbeAiff(b.reader, b.data, b.length, &wfx, &walk)) return {};
  return found(sound_chunk_record(&MEDIASUBTYPE_AIFF, wfx, b.reader, b.dataStart, walk));
}

Found ape(const Block& b) {
  WAVEFORMATEX wfx{};
  LONGLONG ms = 0;
  ULONG headerAt = 0;
  if (!ProbeApe(b.data, b.length, b.reader->TotalLength() - b.dataStart, &wfx, &ms, &headerAt)) return {};
  wfx.wBitsPerSample = 16;
  // From "MAC ": the decoder takes nothing else for APE, and the frame
  // offsets count from there (a tag in front is not its stream).
  PTStreamDesc* d = audio_record(&MEDIASUBTYPE_APE, wfx, b.reader, b.dataStart + headerAt);
  if (d && d->bitRate == 0) d->durationMs = 0;
  return found(d);
}

// A file that names its kind in its first bytes is that kind or refused as
// it: the scans of payload (transport packets, program and system streams,
// frame sync words) find what its samples happen to hold.
Found marked(SoundMark mark, const Block& b) {
  Found f = mark == SoundMark::Flac || mark == SoundMark::Ogg ? ogg_or_flac(b)
            : mark == SoundMark::Wave                         ? wave(b)
            : mark == SoundMark::Aiff                         ? aiff(b)
                                                              : ape(b);
  if (f.done()) return f;
  // Its own probe said why where it could; what it leaves unsaid is said
  // here, and no other kind is looked for.
  if (mark == SoundMark::Flac)
    FilterRefusal(L"the file starts with \"fLaC\" but holds no FLAC STREAMINFO block that can be read");
  else if (mark == SoundMark::Ogg)
    FilterRefusal(L"the Ogg file's first stream is none that this filter passes on (FLAC, Speex, Vorbis)");
  else if (mark == SoundMark::Ape && b.length < 52)  // an old version was refused by name
    FilterRefusal(L"the file starts with \"MAC \" but its APE header cannot be read");
  return {};
}

// The kinds other filters play, recognised to be refused: only at the
// file's start (not behind a tag), and only where the first bytes are no
// audio frame's sync word (such a file is none of them).
Found container(const Block& b) {
  PTStreamDesc* vc1 = nullptr;
  if (SUCCEEDED(ProbeVc1File(b.reader, &vc1, b.data, b.length))) return found(vc1);
  b.reader->SetPosition(0);
  const BYTE* data = b.data;
  const ULONG length = b.length;
  const GUID* refused = nullptr;
  if (at(data, length, 4, "ftyp")) refused = &MEDIASUBTYPE_QTMovie;
  else if (length > 12 && at(data, length, 0, "RIFF") && at(data, length, 8, "AVI ")) refused = &MEDIASUBTYPE_Avi;
  else if (int asf = formats::asf_kind(data, length)) {
    // Its packets would pass for an elementary stream (streamed ASF was
    // typed as video of a nonsense size).
    refused = &MEDIASUBTYPE_Asf;
    FilterRefusal(L"%ls is refused: no filter of the kit reads ASF",
                  asf == 2 ? L"streamed ASF (\"$H\" chunks)" : L"ASF");
  } else if (int size = HasTransportPackets(data, length)) {
    refused = &MEDIASUBTYPE_MPEG2_TRANSPORT;
    if (size == 192)
      FilterRefusal(
          L"transport packets of 192 bytes (.m2ts) are refused: the MPEG-2 demultiplexer "
          L"filter reads them");
    if (size == 204) FilterRefusal(L"transport packets of 204 bytes (188 and 16 parity bytes) are refused");
  } else if (IsMpeg2ProgramStream(data, length)) refused = &MEDIASUBTYPE_MPEG2_PROGRAM;
  else if (IsSystemStream(data, length)) refused = &MEDIASUBTYPE_MPEG1System;
  return refused ? found(NewStreamDesc(refused, 0)) : Found{};
}

// The elementary streams that carry no mark, each by its own probe.
Found unmarked(const Block& b, BOOL mpegAudioHint) {
  CPTReader* reader = b.reader;
  const BYTE* data = b.data;
  const ULONG length = b.length;
  const LONGLONG dataStart = b.dataStart;
  WAVEFORMATEX wfx{};
  if (mpegAudioHint && MpegAudioScan(reader, data, static_cast<LONG>(length), dataStart, &wfx, TRUE))
    return found(mpeg_audio_record(reader, data, length, dataStart, wfx));
  const bool audioSync = length >= 2 && data[0] == 0xFF && (data[1] & 0xF0) == 0xF0;
  if (dataStart == 0 && !audioSync)
    if (Found f = container(b); f.done()) return f;
  if (FreeFormatMpegAudio(data, length)) {
    FilterRefusal(L"free-format MPEG audio (bit-rate index 0) is not played");
    return {};
  }
  BYTE block[kMpeg2Block];
  // FF D8 at the start decides first: the MPEG and H.264 probes find
  // start-code-like bytes in JPEG tables. FLAC and APE behind other bytes
  // come before FLAC frames found by their sync code, and those before
  // ADTS, whose sync word FLAC's can pass for (FF F8 and FF F9 are MPEG-2
  // ADTS).
  if (ProbeJpeg(data, length, block)) {
    // The decoder takes each sample for a picture: the file goes as one
    // (profiles and thumbnails in APPn segments pass 128 KB).
    const LONGLONG whole = std::clamp<LONGLONG>(reader->TotalLength(), 131072, kJpegMaxSample);
    return found(
        video_record(&MEDIASUBTYPE_JPEG, FORMAT_VideoInfoExt, block, kVideoBlock, reader, static_cast<LONG>(whole), 2));
  }
  if (Found f = ogg_or_flac(b); f.done()) return f;
  if (Found f = ape(b); f.done()) return f;
  StreamSamples stream{};
  ULONG frameAt = 0;
  if (int frames = ProbeFlacFrames(reader, data, length, dataStart, &wfx, &frameAt, &stream)) {
    if (frames < 0) return {};  // refused by name
    // A stream that starts at a frame: played from that frame, for as long
    // as its frames' sample numbers run.
    PTStreamDesc* d = audio_record(&MEDIASUBTYPE_FLAC_Audio, wfx, reader, dataStart + frameAt);
    if (d) {
      d->blockStart = d->dataOffset;
      if (stream.samples > 0)
        d->durationMs =
            static_cast<LONGLONG>(std::min<uint64_t>(stream.samples * 1000 / stream.rate, 0x7FFFFFFFFFFFLL));
    }
    return found(d);
  }
  LONG firstFrame = 0;
  if (int aac = ProbeRawAac(data, length, &wfx, &firstFrame, reader->SoundEnd() - dataStart == length))
    return aac < 0 ? Found{}  // refused by name: no other probe may take it
                   : found(audio_record(&MEDIASUBTYPE_AAC_Audio, wfx, reader, dataStart + firstFrame));
  if (ProbeAc3(data, length, block))
    return found(audio_record(&MEDIASUBTYPE_DOLBY_AC3, block, kAc3Block, reader, dataStart));
  if (MpegAudioScan(reader, data, static_cast<LONG>(length), dataStart, &wfx, FALSE))
    return found(mpeg_audio_record(reader, data, length, dataStart, wfx));
  if (ProbeMpegVideoEs(data, length, block))
    return found(video_record(&MEDIASUBTYPE_MPEGVideoES, FORMAT_MPEG2Video, block, kMpeg2Block, reader, 32768, 16));
  if (ProbeMpeg4Video(data, length, block))
    return found(video_record(&MEDIASUBTYPE_MPEG4_Video, FORMAT_VideoInfoExt, block, kVideoBlock, reader, 131072, 16));
  if (ProbeH264(data, length, block))
    return found(video_record(&MEDIASUBTYPE_H264, FORMAT_VideoInfoExt, block, kVideoBlock, reader, 131072, 16));
  return {};
}

}  // namespace

HRESULT PassThruPrescan(CPTReader* reader, PTStreamDesc** desc, const BYTE* data, ULONG length, LONGLONG dataStart,
                        BOOL mpegAudioHint) {
  *desc = nullptr;
  if (!data || length == 0) {
    FilterDebugReport(L"Prescan unable to read data");
    return E_FAIL;
  }
  if (at(data, length, 0, "FLV")) return E_FAIL;
  // A block that holds the file's end is judged without the tags appended
  // to it (a few frames and a tag are a whole stream).
  if (reader->TotalLength() - dataStart <= static_cast<LONGLONG>(length)) {
    const LONGLONG sound = reader->SoundEnd() - dataStart;
    if (sound > 0 && sound < static_cast<LONGLONG>(length)) length = static_cast<ULONG>(sound);
  }
  const Block b{reader, data, length, dataStart};
  const SoundMark mark = formats::sound_mark(data, length);
  const Found f = mark != SoundMark::None ? marked(mark, b) : unmarked(b, mpegAudioHint);
  reader->SetPosition(0);
  if (!f.record) return f.hr == S_OK ? E_OUTOFMEMORY : f.hr;
  *desc = f.record;
  return S_OK;
}
