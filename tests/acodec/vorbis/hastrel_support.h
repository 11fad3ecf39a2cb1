// Shared by the Vorbis filter's tests: an Ogg file's packets (libogg), the
// fixtures' reference PCM (oggdec's or ffmpeg's 16-bit PCM kept in FLAC),
// the comparison after lag alignment, and a whole decode through the VRB_
// entries as the filter drives them.
#pragma once

#include <FLAC/stream_decoder.h>
#include <ogg/ogg.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "acodec/codec.h"
#include "acodec/vorbis/vrb.h"
#include "tests/support/pieces.h"

// The decoder the helpers below drive.
inline CodecInstance* dec = nullptr;

namespace hastrel_test {

using bytes_t = std::vector<BYTE>;

inline std::string data(const std::string& name) { return std::string(KIT_DATA) + "/" + name; }

struct Packet {
  bytes_t bytes;
  int64_t granule;  // of the page the packet ends on, -1 unless it is the page's last
};

// The packets of the first logical stream of an Ogg file.
inline std::vector<Packet> ogg_packets(const bytes_t& file) {
  std::vector<Packet> out;
  ogg_sync_state sync;
  ogg_stream_state stream;
  ogg_sync_init(&sync);
  char* in = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
  memcpy(in, file.data(), file.size());
  ogg_sync_wrote(&sync, static_cast<long>(file.size()));
  bool open = false;
  ogg_page page;
  while (ogg_sync_pageout(&sync, &page) == 1) {
    if (!open) {
      ogg_stream_init(&stream, ogg_page_serialno(&page));
      open = true;
    }
    if (ogg_stream_pagein(&stream, &page) != 0) continue;
    ogg_packet p;
    while (ogg_stream_packetout(&stream, &p) == 1) out.push_back({bytes_t(p.packet, p.packet + p.bytes), p.granulepos});
  }
  if (open) ogg_stream_clear(&stream);
  ogg_sync_clear(&sync);
  return out;
}

// Ogg pages of at most `segments` lacing values each (a packet may span
// pages), with their CRCs; the packets' granule positions, -1 as none.
inline bytes_t write_pages(const std::vector<Packet>& packets, int segments, uint32_t serial = 7) {
  std::vector<int> lacing;         // every packet's lacing values in order
  std::vector<size_t> packetEnds;  // index in `lacing` after each packet
  bytes_t body;
  for (const auto& p : packets) {
    size_t left = p.bytes.size();
    for (; left >= 255; left -= 255) lacing.push_back(255);
    lacing.push_back(static_cast<int>(left));
    packetEnds.push_back(lacing.size());
    body.insert(body.end(), p.bytes.begin(), p.bytes.end());
  }
  bytes_t out;
  size_t at = 0, bodyAt = 0, packet = 0;
  uint32_t sequence = 0;
  bool continued = false;
  while (at < lacing.size()) {
    const size_t count = std::min(lacing.size() - at, static_cast<size_t>(segments));
    int64_t granule = -1;
    size_t bytes = 0;
    while (packet < packetEnds.size() && packetEnds[packet] <= at + count) granule = packets[packet++].granule;
    for (size_t i = at; i < at + count; i++) bytes += static_cast<size_t>(lacing[i]);
    bytes_t header(27 + count);
    memcpy(header.data(), "OggS", 4);
    header[5] =
        static_cast<BYTE>((continued ? 1 : 0) | (sequence == 0 ? 2 : 0) | (at + count == lacing.size() ? 4 : 0));
    for (int i = 0; i < 8; i++) header[6 + i] = static_cast<BYTE>(static_cast<uint64_t>(granule) >> (8 * i));
    for (int i = 0; i < 4; i++) header[14 + i] = static_cast<BYTE>(serial >> (8 * i));
    for (int i = 0; i < 4; i++) header[18 + i] = static_cast<BYTE>(sequence >> (8 * i));
    header[26] = static_cast<BYTE>(count);
    for (size_t i = 0; i < count; i++) header[27 + i] = static_cast<BYTE>(lacing[at + i]);
    bytes_t pageBody(body.begin() + static_cast<long>(bodyAt), body.begin() + static_cast<long>(bodyAt + bytes));
    ogg_page page{header.data(), static_cast<long>(header.size()), pageBody.data(), static_cast<long>(pageBody.size())};
    ogg_page_checksum_set(&page);
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), pageBody.begin(), pageBody.end());
    continued = lacing[at + count - 1] == 255;
    at += count;
    bodyAt += bytes;
    sequence++;
  }
  return out;
}

// Interleaved 16-bit samples of a FLAC file.
inline std::vector<int16_t> read_flac(const std::string& path, unsigned* channels = nullptr) {
  struct Ctx {
    std::vector<int16_t> pcm;
    unsigned channels = 0;
  } ctx;
  FLAC__StreamDecoder* d = FLAC__stream_decoder_new();
  auto write = [](const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const buffer[],
                  void* c) -> FLAC__StreamDecoderWriteStatus {
    auto* x = static_cast<Ctx*>(c);
    x->channels = frame->header.channels;
    for (unsigned i = 0; i < frame->header.blocksize; i++)
      for (unsigned ch = 0; ch < frame->header.channels; ch++) x->pcm.push_back(static_cast<int16_t>(buffer[ch][i]));
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  };
  auto error = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {};
  if (FLAC__stream_decoder_init_file(d, path.c_str(), write, nullptr, error, &ctx) ==
      FLAC__STREAM_DECODER_INIT_STATUS_OK)
    FLAC__stream_decoder_process_until_end_of_stream(d);
  FLAC__stream_decoder_delete(d);
  if (channels) *channels = ctx.channels;
  return ctx.pcm;
}

inline std::vector<int16_t> samples(const bytes_t& pcm, size_t from = 0) {
  std::vector<int16_t> out(pcm.size() > from ? (pcm.size() - from) / 2 : 0);
  if (!out.empty()) memcpy(out.data(), pcm.data() + from, out.size() * 2);
  return out;
}

// The floor every fixture meets against its reference decoder.
constexpr double kSnrFloor = 75.0;  // dB
constexpr int kPeakFloor = 8;       // LSB

struct Comparison {
  long lag = 0;       // frames the decode is late against the reference
  size_t frames = 0;  // compared
  double snr = 0;     // dB
  int peak = 0;       // largest difference, LSB
};

// The decode against the reference over their common length, after the
// lag (within +-4096 frames) that best aligns them; the first `skip` frames
// of the decode are left out of the comparison.
inline Comparison compare(const std::vector<int16_t>& decoded, const std::vector<int16_t>& ref, unsigned channels,
                          size_t skip) {
  const long nd = static_cast<long>(decoded.size() / channels), nr = static_cast<long>(ref.size() / channels);
  // Decoded frame i + lag matches reference frame i; the lag is found on
  // every 61st frame, then the whole common length is compared.
  auto range = [&](long lag, long* from, long* to) {
    *from = std::max<long>(0, static_cast<long>(skip) - lag);
    *to = std::min<long>(nr, nd - lag);
    return *to - *from >= 1000;
  };
  long bestLag = 0;
  double bestError = -1;
  for (long lag = -4096; lag <= 4096; lag++) {
    long from, to;
    if (!range(lag, &from, &to)) continue;
    double error = 0, count = 0;
    for (long i = from; i < to; i += 61, count++)
      for (unsigned c = 0; c < channels; c++) {
        const double d = decoded[(i + lag) * channels + c] - ref[i * channels + c];
        error += d * d;
      }
    error /= count;
    if (bestError < 0 || error < bestError) {
      bestError = error;
      bestLag = lag;
    }
  }
  Comparison out;
  long from, to;
  if (bestError < 0 || !range(bestLag, &from, &to)) return out;
  double signal = 0, noise = 0;
  for (long i = from; i < to; i++)
    for (unsigned c = 0; c < channels; c++) {
      const int r = ref[i * channels + c], d = decoded[(i + bestLag) * channels + c];
      signal += static_cast<double>(r) * r;
      noise += static_cast<double>(d - r) * (d - r);
      out.peak = std::max(out.peak, std::abs(d - r));
    }
  out.lag = bestLag;
  out.frames = static_cast<size_t>(to - from);
  out.snr = noise == 0 ? 200 : 10 * std::log10(signal / noise);
  return out;
}

// What the filter's callback does: drains VRB_ProduceOutputBuffer into
// output buffers of 65536 bytes, each kept whole.
struct Drain {
  static std::vector<bytes_t>& outputs() {
    static std::vector<bytes_t> o;
    return o;
  }
  static std::vector<CodecBufferDesc2>& descs() {
    static std::vector<CodecBufferDesc2> d;
    return d;
  }
  static HRESULT run(void* = nullptr) {
    for (;;) {
      bytes_t buffer(65536);
      CodecBufferDesc2 out{};
      out.data = buffer.data();
      out.size = static_cast<uint32_t>(buffer.size());
      const int r = vorbis::VRB_ProduceOutputBuffer(dec, &out);
      if (out.length > 0) {
        buffer.resize(out.length);
        outputs().push_back(buffer);
        descs().push_back(out);
      }
      if (r != 0) return S_OK;
    }
  }
  static void clear() {
    outputs().clear();
    descs().clear();
  }
  static bytes_t joined() {
    bytes_t all;
    for (const auto& o : outputs()) all.insert(all.end(), o.begin(), o.end());
    return all;
  }
};

inline WAVEFORMATEX wave_format(WORD channels, DWORD rate) {
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = 0x674F;
  wfx.nChannels = channels;
  wfx.nSamplesPerSec = rate;
  wfx.wBitsPerSample = 16;
  return wfx;
}

// A whole decode through the VRB_ entries: init, the format, every input
// (with `times` in ms where >= 0), end of stream, drain. The PCM joined.
inline bytes_t decode(const std::vector<bytes_t>& inputs, const WAVEFORMATEX& wfx,
                      const std::vector<int64_t>& times = {}) {
  Drain::clear();
  vorbis::VRB_DecoderInit(&dec, 0);
  vorbis::VRB_SetInput(dec, vorbis::VRB_INPUT_WAVEFORMATEX, reinterpret_cast<const BYTE*>(&wfx), sizeof wfx);
  WAVEFORMATEX out{};
  vorbis::VRB_GetOutput(dec, &out, sizeof out);
  for (size_t n = 0; n < inputs.size(); n++) {
    bytes_t copy = inputs[n];  // the library must not keep a pointer into an input
    CodecBufferDesc2 in{};
    in.data = copy.data();
    in.length = static_cast<uint32_t>(copy.size());
    in.size = in.length;
    if (n < times.size() && times[n] >= 0) {
      in.time = times[n];
      in.flags |= CODEC_BUF_TIME_VALID;
    }
    vorbis::VRB_ConsumeInputBuffer(dec, &in, Drain::run, nullptr);
  }
  vorbis::VRB_EndOfStream(dec);
  Drain::run();
  return Drain::joined();
}

inline std::vector<bytes_t> packet_inputs(const std::vector<Packet>& packets) {
  std::vector<bytes_t> out;
  for (const auto& p : packets) out.push_back(p.bytes);
  return out;
}

using kit_test::pieces;

}  // namespace hastrel_test
