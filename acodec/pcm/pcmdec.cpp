// The PCM decoding library's set-up and decoding steps: stream format from
// the stored WAVEFORMATEX or an in-band WAV/AIFF header, one bounded step of
// linear PCM, G.711 or one ADPCM block per call, and MPEG LPCM packets.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "acodec/codec_debug.h"
#include "acodec/pcm/pcm_internal.h"
#include "formats/aiff.h"
#include "formats/pes.h"

namespace pcm {

namespace {

constexpr uint32_t kLinearStepMax = 3072;
constexpr uint32_t kMpegLpcmMax = 8192;
constexpr uint32_t kAdpcmMinBlock = 17;
constexpr uint32_t kResyncMinInput = 256;
constexpr int kAudioErrorGap = 0xA700;

uint16_t le16(const BYTE* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const BYTE* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t be16(const BYTE* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
bool at(const BYTE* data, uint32_t length, uint32_t pos, const char* id) {
  return pos + 4 <= length && memcmp(data + pos, id, 4) == 0;
}

// G.711 expansion (the standard's decoding rule, to 16-bit linear).
struct G711Tables {
  int16_t alaw[256];
  int16_t ulaw[256];
  G711Tables() {
    for (int code = 0; code < 256; code++) {
      const int a = code ^ 0x55;
      const int segment = (a >> 4) & 7;
      int magnitude = (a & 15) << 4;
      magnitude = segment == 0 ? magnitude + 8 : (magnitude + 0x108) << (segment - 1);
      alaw[code] = static_cast<int16_t>(a & 0x80 ? magnitude : -magnitude);
      const int u = ~code & 0xFF;
      const int value = ((((u & 15) << 3) + 0x84) << ((u >> 4) & 7)) - 0x84;
      ulaw[code] = static_cast<int16_t>(u & 0x80 ? -value : value);
    }
  }
};
const G711Tables g711;

// The rates an AIFF COMM chunk can name, matched by the first 7 bytes of
// their 80-bit extended encoding.
constexpr uint32_t kAiffRates[] = {192000, 176400, 131072, 128000, 96000, 88200, 65536, 64000,
                                   49152,  48000,  44100,  32768,  32000, 24000, 22050, 16384,
                                   16000,  12000,  11025,  8000,   6000,  5000,  4000,  1000};

void extended_prefix(uint32_t rate, BYTE out[7]) {
  int exponent = 31;
  while (!(rate & 0x80000000u)) {
    rate <<= 1;
    exponent--;
  }
  const uint32_t biased = 16383 + static_cast<uint32_t>(exponent);
  out[0] = static_cast<BYTE>(biased >> 8);
  out[1] = static_cast<BYTE>(biased);
  for (int i = 0; i < 4; i++) out[2 + i] = static_cast<BYTE>(rate >> (24 - 8 * i));
  out[6] = 0;  // rates are integers below 2^32: the mantissa's fifth byte is 0
}

uint32_t aiff_rate(const BYTE* encoded) {
  for (uint32_t rate : kAiffRates) {
    BYTE prefix[7];
    extended_prefix(rate, prefix);
    if (memcmp(prefix, encoded, 7) == 0) return rate;
  }
  return 0;
}

uint16_t normalise_tag(uint32_t tag) { return tag == 0 || tag > 0xFFFE ? 0x0001 : static_cast<uint16_t>(tag); }

// Bytes each linear sample takes: its width, or the block align's share of
// it where that is wider, up to 4 (24 bits in 32-bit containers, as
// WAVE_FORMAT_EXTENSIBLE and some plain WAVEFORMAT writers store them: the
// valid bits at the top).
uint32_t sample_container(const PcmHeader& h) {
  const uint32_t width = (h.bits + 7) / 8;
  if (h.channels == 0 || h.blockAlign % h.channels != 0 || !is_linear_tag(normalise_tag(h.tag))) return width;
  const uint32_t share = h.blockAlign / h.channels;
  return share > width && share <= 4 ? share : width;
}

// The stream takes a format; more than two channels are mixed down.
void set_stream_format(PcmLibraryState& lib, const PcmHeader& h, PcmFormat* format) {
  lib.tag = h.tag;
  lib.rate = h.rate;
  lib.channels = h.channels;
  lib.bits = h.bits;
  lib.blockAlign = h.blockAlign;
  lib.bytesPerSample = sample_container(h);
  lib.bigEndian = h.bigEndian;
  lib.channelMask = h.channelMask;
  lib.downmixChannels = h.channels > 2 ? h.channels : 0;
  lib.outChannels = h.channels > 2 ? 2 : h.channels;
  lib.downmixLeftCount = 0;
  set_speaker_fold(lib);
  format->rate = h.rate;
  format->channels = lib.outChannels;
}

// The sound chunk lies past the input: the walk goes on at walk.next.
constexpr long kDataPastInput = -2;

// What a WAV format tag the decoder refuses is, for the sentence.
const char* format_name(uint32_t tag) {
  switch (tag) {
    case 0x0003: return " (IEEE float)";
    case 0x0031: return " (GSM 6.10)";
    case 0x0050: return " (MPEG audio)";
    case 0x0055: return " (MPEG layer III)";
    case 0x00FF:
    case 0x1610: return " (AAC)";
    case 0x2000: return " (AC-3)";
    default: return "";
  }
}

// The stream format of a "fmt " chunk (`size` bytes of it, of which `have`
// are at hand). False when it is too short to name a format.
bool wav_format(const BYTE* fmt, uint32_t size, uint32_t have, PcmHeader* h) {
  if (size < 16 || have < 16) {
    codec_refusal(nullptr, L"the WAV \"fmt \" chunk holds %u bytes: a format takes 16 at least", size);
    return false;
  }
  h->tag = le16(fmt);
  h->channelMask = 0;
  // WAVE_FORMAT_EXTENSIBLE names its coding in the SubFormat GUID, whose
  // first word is the WAVE tag (ffmpeg writes it above 48 kHz or 2
  // channels, for A-law, mu-law and ADPCM too), and its speakers in the
  // channel mask.
  h->channels = le16(fmt + 2);
  h->rate = le32(fmt + 4);
  h->blockAlign = le16(fmt + 12);
  h->bits = le16(fmt + 14);
  if (h->tag == 0xFFFE && size >= 40 && have >= 40) {
    h->channelMask = le32(fmt + 20);
    // The valid bits of each container (20 in 24, 24 in 32).
    const uint16_t valid = le16(fmt + 18);
    if (valid != 0 && valid < h->bits) h->bits = valid;
    if (le16(fmt + 24) != 0) h->tag = le16(fmt + 24);
  }
  h->bigEndian = false;
  switch (h->tag) {
    case 0x0001:
    case 0x0002:
    case 0x0006:
    case 0x0007:
    case 0x0010:
    case 0x0011:
    case 0xFFFE:
    case 0x0000: break;  // WAVE_FORMAT_UNKNOWN: taken for PCM
    default: {
      WCHAR line[32];
      swprintf(line, 32, L"unknown format %x\n", h->tag);
      codec_refusal(line, L"WAV format 0x%04X%hs is not decoded: PCM, A-law, mu-law and ADPCM are", h->tag,
                    format_name(h->tag));
      return false;
    }
  }
  if (h->rate == 0) {
    codec_refusal(nullptr, L"a WAV sample rate of 0 Hz is not played");
    return false;
  }
  h->tag = normalise_tag(h->tag);
  return true;
}

// AIFF and AIFF-C: the COMM chunk (`size` bytes, `have` at hand) gives the
// format and, in AIFF-C, the sample coding (big- or little-endian PCM,
// A-law, mu-law). False for a COMM chunk of a wrong size or a coding not
// decoded.
bool aiff_format(const BYTE* body, uint32_t size, uint32_t have, bool aifc, PcmHeader* h) {
  if (!formats::aiff_comm_size_ok(size, aifc) ||
      have < (aifc ? formats::kAiffcCommMinBytes : formats::kAiffCommBytes)) {
    // The plain AIFF rule has its own debug line.
    WCHAR line[48];
    swprintf(line, 48, L"AIFF COMM chunk has bad size %d != 18\n", static_cast<int>(size));
    codec_refusal(aifc ? nullptr : line, L"the AIFF%hs COMM chunk holds %u bytes (%hs)", aifc ? "-C" : "", size,
                  aifc ? "22 at least" : "18");
    return false;
  }
  *h = PcmHeader{PCM_TAG_AIFF, be16(body), aiff_rate(body + 8), be16(body + 6), 0, true, 0};
  if (h->rate == 0) {
    codec_refusal(nullptr, L"an AIFF sample rate of %g Hz is not played", formats::aiff_rate_value(body));
    return false;
  }
  switch (formats::aiff_coding(body, aifc)) {
    case formats::AiffCoding::BigEndian: break;
    case formats::AiffCoding::LittleEndian: h->tag = 0x0001, h->bigEndian = false; break;
    case formats::AiffCoding::ALaw: h->tag = 0x0006, h->bigEndian = false; break;
    case formats::AiffCoding::MuLaw: h->tag = 0x0007, h->bigEndian = false; break;
    case formats::AiffCoding::Other: {
      char name[5];
      formats::aiff_compression_name(body, name);
      codec_refusal(nullptr, L"AIFF-C compression \"%hs\" is not decoded (PCM, A-law and mu-law are)", name);
      return false;
    }
  }
  return true;
}

// The format chunk the walk has met, if it lies in `in` (the file's bytes
// from offset `from`): *h gets its format. 1: taken; 0: not in the input;
// -1: refused.
int take_format(const formats::ChunkWalk& walk, const BYTE* in, uint64_t from, uint32_t length, PcmHeader* h) {
  if (!walk.fmtAt || walk.fmtAt < from || walk.fmtAt >= from + length) return 0;
  const uint32_t at = static_cast<uint32_t>(walk.fmtAt - from);
  const uint32_t have = std::min(walk.fmtSize, length - at);
  const bool ok = walk.form == formats::ChunkForm::Wave
                      ? wav_format(in + at, walk.fmtSize, have, h)
                      : aiff_format(in + at, walk.fmtSize, have, walk.form == formats::ChunkForm::Aifc, h);
  if (!ok) return -1;
  if (h->channels < 1 || h->channels > 8) {
    codec_refusal(nullptr, L"%u channels are not decoded: 1 to 8 are", h->channels);
    return -1;
  }
  if (is_linear_tag(normalise_tag(h->tag)) && (h->bits < 1 || h->bits > 24)) {
    codec_refusal(nullptr, L"%u-bit samples are not decoded: 1 to 24 bits are", h->bits);
    return -1;
  }
  if (is_linear_tag(normalise_tag(h->tag)) && h->blockAlign > 4 * h->channels) {
    codec_refusal(
        nullptr,
        L"WAV blocks of %u bytes for %u channels of %u-bit samples are not decoded: 4 bytes a sample at most are",
        h->blockAlign, h->channels, h->bits);
    return -1;
  }
  return 1;
}

// The sound chunk met with no format chunk before it (the samples are
// behind, and the decoder reads in order), or SSND's offset past its end.
bool data_before_format(const formats::ChunkWalk& walk) {
  if (walk.soundOffsetPast) {
    codec_refusal(nullptr, L"the AIFF SSND chunk's offset lies past its end: it holds no samples");
    return true;
  }
  if (walk.fmtAt && walk.fmtAt < walk.dataAt) return false;
  codec_refusal(nullptr, walk.form == formats::ChunkForm::Wave
                             ? L"the WAV data chunk comes before its \"fmt \" chunk: nothing is played"
                             : L"the AIFF SSND chunk comes before its COMM chunk: nothing is played");
  return true;
}

// A WAV or AIFF header in the first input: the walk over its chunks from
// byte 12 (chunks of any size before, between and after the format and the
// sound chunks). Returns the offset of the samples, kDataPastInput with
// *walk where to go on (*haveFormat when the format chunk was met), or -1.
long parse_form(const BYTE* in, uint32_t length, PcmHeader* h, formats::ChunkWalk* walk, bool* haveFormat) {
  *haveFormat = false;
  bool aifc = false;
  if (formats::wave_form(in, length)) *walk = formats::kWaveWalkStart;
  else if (formats::aiff_form(in, length, &aifc))
    *walk = formats::chunk_walk_start(aifc ? formats::ChunkForm::Aifc : formats::ChunkForm::Aiff);
  else return -1;
  const formats::ChunkWalkStatus status = formats::chunk_walk(*walk, in, 0, length);
  const int format = take_format(*walk, in, 0, length, h);
  if (format < 0) return -1;
  *haveFormat = format > 0;
  if (status == formats::ChunkWalkStatus::Data) return data_before_format(*walk) ? -1 : static_cast<long>(walk->dataAt);
  if (status == formats::ChunkWalkStatus::More) return kDataPastInput;
  if (walk->form != formats::ChunkForm::Wave || !*haveFormat) return -1;
  // A damaged chunk size: "data" by its bytes near the header's start.
  for (uint32_t i = 36; i < 36 + 1046 && i + 8 <= length; i++)
    if (at(in, length, i, "data")) {
      walk->dataAt = i + 8;
      walk->dataSize = formats::kWaveDataToEnd;
      return i + 8;
    }
  return -1;
}

// "RIFF....WAVEfmt " somewhere near the start of raw data: the data behind
// its "data" chunk header, else 0. "data" is looked for from the first
// place it can stand (36 bytes on, as in the plain 44-byte header).
uint32_t skip_embedded_header(const BYTE* in, uint32_t length) {
  const uint32_t limit = length < 400 ? (length > 200 ? length - 200 : 0) : 200;
  for (uint32_t i = 0; i < limit; i++) {
    if (!at(in, length, i, "RIFF") || !at(in, length, i + 8, "WAVE") || !at(in, length, i + 12, "fmt ")) continue;
    for (uint32_t j = i + 36; j <= i + 1098 && j + 8 <= length; j++)
      if (at(in, length, j, "data")) return j + 8;
    return 0;
  }
  return 0;
}

int16_t sample16(const BYTE* p, bool bigEndian) { return static_cast<int16_t>(bigEndian ? be16(p) : le16(p)); }

// Linear PCM: at most 3072 input bytes of whole frames.
int decode_linear(PcmLibraryState& lib, BYTE* output, uint32_t* outLength, uint32_t space, const BYTE* in,
                  uint32_t length) {
  const uint32_t bps = lib.bytesPerSample, channels = std::max<uint32_t>(lib.channels, 1);
  // 1 to 24 bits, in containers of up to 4 bytes (take_format refused the
  // others a header named; a type's WAVEFORMATEX may still name them).
  if (bps < 1 || bps > 4 || lib.bits > 24) {
    codec_debug_print(L"sample size %d not supported\n", lib.bits);
    return -1;
  }
  const uint32_t frame = bps * channels;
  uint32_t take = std::min({length, kLinearStepMax, space / 2 * bps});
  take -= take % frame;
  const uint32_t samples = take / bps;
  auto* out = reinterpret_cast<int16_t*>(output);
  const bool be = lib.bigEndian;
  if (bps == 2) {
    for (uint32_t i = 0; i < samples; i++) out[i] = sample16(in + 2 * i, be);
  } else if (bps == 3) {
    // The upper 16 bits of each 24-bit sample.
    for (uint32_t i = 0; i < samples; i++) out[i] = sample16(in + 3 * i + (be ? 0 : 1), be);
  } else if (bps == 4) {
    // The upper 16 bits of each 32-bit container.
    for (uint32_t i = 0; i < samples; i++) out[i] = sample16(in + 4 * i + (be ? 0 : 2), be);
  } else if (be) {
    // AIFF's 8-bit samples are signed.
    for (uint32_t i = 0; i < samples; i++) out[i] = static_cast<int16_t>(static_cast<int8_t>(in[i]) * 256);
  } else {
    for (uint32_t i = 0; i < samples; i++) out[i] = static_cast<int16_t>((in[i] - 128) * 256);
  }
  if (bps > 1 && samples >= 3 * channels) {
    // Three successive samples of one channel jumping back and forth by
    // more than 0xA700: the data is a byte off; move on by one byte.
    const int s0 = out[0], s1 = out[channels], s2 = out[2 * channels];
    const int d1 = std::abs(s0 - s1), d2 = std::abs(s1 - s2);
    if (d1 > kAudioErrorGap && d2 > kAudioErrorGap) {
      if (bps == 2)
        codec_debug_print(L"16-bit audio error detected, trying to recover %x %x %x  %x %x\n", s0, s1, s2, d1, d2);
      else codec_debug_print(L"24-bit audio error detected, trying to recover %x %x %x   %x %x\n", s0, s1, s2, d1, d2);
      return 1;
    }
  }
  *outLength = samples * 2;
  return static_cast<int>(take);
}

// A damaged ADPCM block: restart the fade and skip ahead to a position
// that can start a block (`looks_bad` tells), never past length - 256.
template <class Bad>
int resync(PcmLibraryState& lib, const BYTE* in, uint32_t length, Bad looks_bad) {
  arm_mute_and_fade(lib, lib.rate, lib.channels, 2, 2, true);
  const uint32_t limit = length > kResyncMinInput ? length - kResyncMinInput : 1;
  uint32_t skip = 1;
  while (skip < limit && looks_bad(in + skip, length - skip)) skip++;
  return static_cast<int>(skip);
}

// One ADPCM block. 0 when the input holds less than a block (more comes).
int decode_adpcm(PcmLibraryState& lib, BYTE* output, uint32_t* outLength, uint32_t space, bool bufferEmpty,
                 const BYTE* in, uint32_t length) {
  const bool ima = lib.tag == 0x0011;
  const uint32_t channels = lib.channels, align = lib.blockAlign;
  if (ima) {
    auto bad = [](const BYTE* p, uint32_t n) { return n < 4 || p[3] != 0; };
    if (bad(in, length)) return resync(lib, in, length, bad);
  } else {
    // The block header's predictor indices are 0..6 (the coefficient pairs).
    auto bad = [channels](const BYTE* p, uint32_t n) {
      for (uint32_t c = 0; c < channels && c < 2; c++)
        if (c >= n || p[c] > 6) return true;
      return false;
    };
    if (bad(in, length)) return resync(lib, in, length, bad);
  }
  if (align < kAdpcmMinBlock) return static_cast<int>(length);
  if (length < align) return 0;
  if (channels < 1 || channels > 2) return static_cast<int>(align);  // one or two channels only
  // 16-bit samples of one block: IMA 2 per data byte plus the headers, MS 2
  // per byte after the header plus its two samples per channel.
  const uint32_t bytes = ima ? 4 * (align - 4 * channels) + 4 * channels : 4 * (align - 6 * channels);
  if (bytes > space) {
    if (!bufferEmpty) return 0;
    codec_debug_print(L"pcmdecode: ADPCM block of %d bytes too large\n", align);
    return static_cast<int>(align);
  }
  auto* out = reinterpret_cast<int16_t*>(output);
  const uint32_t samples =
      ima ? decode_ima_adpcm_block(out, in, channels, align) : decode_ms_adpcm_block(out, in, channels, align);
  if (samples == 0 && !ima) arm_mute_and_fade(lib, lib.rate, lib.channels, 2, 2, true);
  *outLength = samples * 2;
  return static_cast<int>(align);
}

}  // namespace

void reset_pcm_library(PcmLibraryState& lib, PcmResetForm form, bool lowRatePcm, PcmFormat* format) {
  memset(&lib, 0, sizeof lib);
  lib.headerPending = true;
  if (form == PCM_RESET_STREAM_START) {
    lib.startMute = lowRatePcm ? 0 : 1;
    if (format) {
      format->rate = 44100;
      format->channels = 2;
    }
  }
}

int setup_pcm_format(PcmLibraryState& lib, const BYTE* input, uint32_t inputLength, PcmFormat* format, PcmMode* mode,
                     const BYTE* wfx, uint32_t wfxLength) {
  format->maxOutput = PCM_MAX_STEP_OUTPUT;
  format->bitsPerSample = 16;
  lib.headerPending = false;
  if (inputLength >= 6 && input[0] == 0xA0) {
    PcmHeader h{0x0001, static_cast<uint32_t>(input[5] & 7) + 1, 48000, 16, 0, false, 0};
    static const uint32_t kRates[] = {48000, 96000, 44100, 32000};
    h.rate = kRates[(input[5] >> 4) & 3];
    set_stream_format(lib, h, format);
    *mode = PCM_MODE_MPEG_LPCM;
    return 16;
  }
  WAVEFORMATEX w{};
  if (wfx && wfxLength >= 16) memcpy(&w, wfx, std::min<uint32_t>(wfxLength, sizeof w));
  if (!wfx || wfxLength < 16) {
    w.wFormatTag = 1;
    w.nChannels = 2;
    w.nSamplesPerSec = 44100;
    w.wBitsPerSample = 16;
  }
  PcmHeader h{normalise_tag(w.wFormatTag), w.nChannels, w.nSamplesPerSec, w.wBitsPerSample, w.nBlockAlign, false, 0};
  // WAVE_FORMAT_EXTENSIBLE: its coding and speakers.
  if (w.wFormatTag == 0xFFFE && wfxLength >= 40) {
    h.channelMask = le32(wfx + 20);
    if (le16(wfx + 24) != 0) h.tag = normalise_tag(le16(wfx + 24));
  }
  if (h.channels < 1 || h.channels > 8) h.channels = 2;
  h.bigEndian = h.tag == PCM_TAG_AIFF;
  set_stream_format(lib, h, format);
  *mode = h.tag == PCM_TAG_MPEG_LPCM ? PCM_MODE_MPEG_LPCM : PCM_MODE_WAVE;
  return h.tag == 2 || h.tag == 0x11 || h.tag == 6 || h.tag == 7 ? 16
                                                                 : static_cast<int>(std::min<uint32_t>(h.bits, 16));
}

void decode_mpeg_lpcm_packet(PcmLibraryState& lib, BYTE* output, uint32_t* outLength, uint32_t outputSize,
                             uint32_t inputLength, const BYTE* packet) {
  *outLength = 0;
  if (inputLength < 7) return;
  if (outputSize < inputLength - 7) {
    codec_debug_print(L"PCMDEC ERROR: input MPEG LPCM Buffer too big %x\n", inputLength);
    return;
  }
  const uint32_t length = (inputLength - 7) & ~1u;
  formats::DvdLpcmHeader h;
  formats::dvd_lpcm_header(packet, inputLength, &h);  // seven bytes at hand: every field is read
  if (h.dynamic_range_control != 0x80) {
    codec_debug_print(L"PCMDEC MPEG LPCM missing header\n");
    BYTE b[31] = {};  // the packet's first bytes, zeros past its end
    memcpy(b, packet, std::min<uint32_t>(inputLength, sizeof b));
    codec_debug_print(
        L"%4x %2x %2x %2x %2x %2x %2x %2x %2x %2x %2x %2x %2x %2x %2x %2x %2x %2x %2x %2x %2x %2x %2x %2x %2x %2x %2x "
        L"%2x %2x %2x %2x %2x\n",
        inputLength, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
        b[15], b[16], b[17], b[18], b[19], b[20], b[21], b[22], b[23], b[24], b[25], b[26], b[27], b[28], b[29], b[30]);
    return;
  }
  if (length > kMpegLpcmMax) {
    codec_debug_print(L"PCMDEC ERROR MPEG LPCM Buffer too big %x\n", length);
    return;
  }
  // Only 16-bit quantisation is decoded: 20 and 24-bit samples would play
  // as noise.
  if (h.quantization_word_length) {
    if (!lib.lpcmRefusalSaid) {
      codec_refusal(nullptr, L"DVD LPCM of %d-bit samples is not decoded: 16-bit is",
                    16 + 4 * h.quantization_word_length);
      lib.refused = true;
    }
    lib.lpcmRefusalSaid = true;
    return;
  }
  auto* out = reinterpret_cast<int16_t*>(output);
  for (uint32_t i = 0; i < length / 2; i++) out[i] = static_cast<int16_t>(be16(packet + 7 + 2 * i));
  *outLength = length;
}

// A WAVE file's form: RIFF, or RF64 (the 64-bit form: its sizes are in a
// "ds64" chunk).
bool riff_or_rf64(const BYTE* input, uint32_t length) {
  return at(input, length, 0, "RIFF") || at(input, length, 0, "RF64");
}

namespace {

long parse_header(const BYTE* input, uint32_t length, PcmHeader* header, formats::ChunkWalk* walk, bool* haveFormat) {
  if (!riff_or_rf64(input, length) && !at(input, length, 0, "FORM")) return 0;
  return parse_form(input, length, header, walk, haveFormat);
}

// The samples of a WAV or AIFF stream start: the sound chunk's size bounds
// them.
void start_wav_data(PcmLibraryState& lib, const formats::ChunkWalk& walk) {
  lib.walking = false;
  lib.dataBounded = walk.dataSize != formats::kWaveDataToEnd;
  lib.dataLeft = walk.dataSize;
}

// No sample is played from a header whose chunks cannot be followed: the
// rest of the stream is used up.
void play_nothing(PcmLibraryState& lib) {
  lib.refused = true;
  lib.walking = false;
  lib.dataBounded = true;
  lib.dataLeft = 0;
}

// The walk to the sound chunk goes on over an input that starts at file
// offset lib.walkAt, taking the format chunk when it passes it. True when
// it met the samples: *used is where they start in the input. Otherwise
// *used is the bytes passed over (0: the next chunk header is cut at the
// input's end, more input is needed).
bool walk_to_data(PcmLibraryState& lib, const BYTE* input, uint32_t length, uint32_t* used) {
  const uint64_t from = lib.walkAt;
  const formats::ChunkWalkStatus status = formats::chunk_walk(lib.walk, input, from, length);
  if (!lib.walkHasFormat) {
    const int format = take_format(lib.walk, input, from, length, &lib.walkFormat);
    if (format < 0) {
      play_nothing(lib);
      *used = length;
      return false;
    }
    lib.walkHasFormat = format > 0;
  }
  switch (status) {
    case formats::ChunkWalkStatus::Data:
      if (data_before_format(lib.walk)) break;
      *used = static_cast<uint32_t>(lib.walk.dataAt - from);
      start_wav_data(lib, lib.walk);
      return true;
    case formats::ChunkWalkStatus::More:
      *used = static_cast<uint32_t>(std::min<uint64_t>(lib.walk.next - from, length));
      lib.walkAt += *used;
      return false;
    case formats::ChunkWalkStatus::Damaged:
      codec_refusal(nullptr,
                    lib.walk.form == formats::ChunkForm::Wave
                        ? L"the WAV chunk at %llu is damaged before the data chunk: nothing is played"
                        : L"the AIFF chunk at %llu is damaged before the SSND chunk: nothing is played",
                    static_cast<unsigned long long>(lib.walk.next));
      break;
  }
  play_nothing(lib);
  *used = length;
  return false;
}

}  // namespace

long parse_wav_aiff_header(const BYTE* input, uint32_t length, PcmHeader* header) {
  formats::ChunkWalk walk = formats::kWaveWalkStart;
  bool haveFormat = false;
  const long at_data = parse_header(input, length, header, &walk, &haveFormat);
  return at_data == kDataPastInput ? -1 : at_data;
}

void leave_stream_position(PcmLibraryState& lib) {
  lib.walking = false;
  lib.dataBounded = false;
}

int decode_wav_audio(PcmLibraryState& lib, PcmFormat* format, BYTE* output, uint32_t* outLength, uint32_t outputSpace,
                     bool bufferEmpty, const BYTE* input, uint32_t inputLength) {
  *outLength = 0;
  if (inputLength < 1) {
    codec_debug_print(L"decode_wav_audio inbuf_size %d\n", inputLength);
    return 1;
  }
  uint32_t pos = 0;
  if (lib.walking) {
    uint32_t used = 0;
    if (!walk_to_data(lib, input, inputLength, &used)) return static_cast<int>(used);
    set_stream_format(lib, lib.walkFormat, format);
    if (lib.walkFormat.tag != 0x0001) return static_cast<int>(used);
    pos = used;
  } else if (lib.headerPending || riff_or_rf64(input, inputLength) || at(input, inputLength, 0, "FORM")) {
    lib.headerPending = false;
    PcmHeader h{};
    formats::ChunkWalk walk = formats::kWaveWalkStart;
    bool haveFormat = false;
    const long dataAt = parse_header(input, inputLength, &h, &walk, &haveFormat);
    if (dataAt == kDataPastInput) {
      // Chunks larger than the input before the samples (and maybe before
      // the format chunk): passed over, input by input, never played.
      lib.walking = true;
      lib.walkAt = 0;
      lib.walk = walk;
      lib.walkFormat = h;
      lib.walkHasFormat = haveFormat;
      uint32_t used = 0;
      walk_to_data(lib, input, inputLength, &used);
      return static_cast<int>(used);
    }
    if (dataAt < 0) {
      // A header that is refused: what follows it is not played as sound.
      play_nothing(lib);
      return -1;
    }
    if (dataAt > 0) {
      set_stream_format(lib, h, format);
      start_wav_data(lib, walk);
      if (h.tag != 0x0001) return static_cast<int>(dataAt);
      pos = static_cast<uint32_t>(dataAt);
    }
  } else {
    pos = skip_embedded_header(input, inputLength);
  }
  const BYTE* in = input + pos;
  uint32_t length = inputLength - pos;
  if (lib.dataBounded) {
    // What follows the data chunk (a tag, other chunks) is not sound.
    if (lib.dataLeft == 0) return static_cast<int>(inputLength);
    length = static_cast<uint32_t>(std::min<uint64_t>(length, lib.dataLeft));
  }
  int used;
  switch (lib.tag) {
    case 0x0001:
    case 0xFFFE:
    case PCM_TAG_AIFF:
      if (length == 0) return static_cast<int>(pos);
      used = decode_linear(lib, output, outLength, outputSpace, in, length);
      break;
    case 0x0006:
    case 0x0007: {
      const int16_t* table = lib.tag == 0x0006 ? g711.alaw : g711.ulaw;
      const uint32_t n = std::min(length, outputSpace / 2);
      auto* out = reinterpret_cast<int16_t*>(output);
      for (uint32_t i = 0; i < n; i++) out[i] = table[in[i]];
      *outLength = n * 2;
      used = static_cast<int>(n);
      break;
    }
    case 0x0002:
    case 0x0011:
      if (length == 0) return static_cast<int>(pos);
      used = decode_adpcm(lib, output, outLength, outputSpace, bufferEmpty, in, length);
      break;
    default: codec_debug_print(L"pcmdecode: unsupported format %x\n", lib.tag); return static_cast<int>(inputLength);
  }
  if (used < 0) return used;
  if (lib.dataBounded) {
    // Less than a frame or block at the data's end is passed over.
    const bool adpcm = lib.tag == 0x0002 || lib.tag == 0x0011;
    const uint64_t unit = adpcm ? lib.blockAlign : lib.bytesPerSample * std::max<uint64_t>(lib.channels, 1);
    if (used == 0 && length == lib.dataLeft && length < unit) used = static_cast<int>(length);
    lib.dataLeft -= std::min<uint64_t>(static_cast<uint32_t>(used), lib.dataLeft);
  }
  return used + static_cast<int>(pos);
}

}  // namespace pcm
