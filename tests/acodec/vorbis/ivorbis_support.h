// Test helpers for the Vorbis decoder: Ogg packets out of a file (libogg),
// a whole-stream decode to 16-bit PCM, oggdec's reference PCM (libFLAC) and
// the comparison of two PCM streams after lag alignment.
#pragma once

#include <FLAC/stream_decoder.h>
#include <ogg/ogg.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "acodec/vorbis/ivorbis.h"
#include "tests/support/files.h"

namespace ivorbis_test {

struct Packet {
  std::vector<unsigned char> data;
  bool bos = false, eos = false;
  int64_t granule = -1, packetno = 0;

  ivorbis::ivorbis_packet view() { return {data.data(), static_cast<long>(data.size()), bos, eos, granule, packetno}; }
};

inline std::vector<unsigned char> read_file(const std::string& path) { return kit_test::read_bytes(path); }

// The packets of the first logical stream of an Ogg file.
inline std::vector<Packet> ogg_packets(const std::string& path) {
  const std::vector<unsigned char> file = read_file(path);
  std::vector<Packet> out;
  ogg_sync_state sync;
  ogg_stream_state stream;
  ogg_sync_init(&sync);
  bool started = false;
  char* buf = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
  std::copy(file.begin(), file.end(), buf);
  ogg_sync_wrote(&sync, static_cast<long>(file.size()));
  ogg_page page;
  while (ogg_sync_pageout(&sync, &page) == 1) {
    if (!started) {
      ogg_stream_init(&stream, ogg_page_serialno(&page));
      started = true;
    }
    if (ogg_stream_pagein(&stream, &page) != 0) continue;
    ogg_packet op;
    while (ogg_stream_packetout(&stream, &op) == 1) {
      Packet p;
      p.data.assign(op.packet, op.packet + op.bytes);
      p.bos = op.b_o_s;
      p.eos = op.e_o_s;
      p.granule = op.granulepos;
      p.packetno = op.packetno;
      out.push_back(std::move(p));
    }
  }
  if (started) ogg_stream_clear(&stream);
  ogg_sync_clear(&sync);
  return out;
}

// The decoder's records (large: kept static, one decoder per process).
struct Decoder {
  ivorbis::ivorbis_info vi;
  ivorbis::ivorbis_comment vc;
  ivorbis::ivorbis_dsp_state vd;
  ivorbis::ivorbis_block vb;

  static Decoder& instance() {
    static Decoder d;
    return d;
  }
  void reset() {
    ivorbis::ivorbis_block_clear(&vb);
    ivorbis::ivorbis_dsp_clear(&vd);
    ivorbis::ivorbis_comment_clear(&vc);
    ivorbis::ivorbis_info_clear(&vi);
  }
};

inline int16_t to16(int32_t word) {
  const int32_t v = word >> 12;  // as the filter library converts
  return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

// Appends the available PCM as interleaved 16-bit samples and marks it read.
inline int drain(Decoder& d, std::vector<int16_t>& pcm) {
  const int n = ivorbis::ivorbis_pcm_out(&d.vd);
  for (int i = 0; i < n; i++)
    for (int c = 0; c < d.vi.channels; c++) pcm.push_back(to16(d.vd.pcmret[c][i]));
  ivorbis::ivorbis_pcm_read(&d.vd, n);
  return n;
}

struct Decoded {
  int header_status[3] = {1, 1, 1};
  int setup = -1;
  int channels = 0;
  long rate = 0;
  int bad_packets = 0;
  std::vector<int16_t> pcm;
};

// Decodes a whole stream: three headers, then every audio packet.
inline Decoded decode(std::vector<Packet>& packets) {
  Decoder& d = Decoder::instance();
  d.reset();
  Decoded out;
  size_t i = 0;
  for (; i < packets.size() && i < 3; i++) {
    ivorbis::ivorbis_packet op = packets[i].view();
    out.header_status[i] = ivorbis::ivorbis_synthesis_headerin(&d.vi, &d.vc, &op);
  }
  out.channels = d.vi.channels;
  out.rate = d.vi.rate;
  if (out.header_status[0] || out.header_status[1] || out.header_status[2]) return out;
  out.setup = ivorbis::_vds_shared_init(&d.vd, &d.vi);
  if (out.setup) return out;
  ivorbis::ivorbis_block_init(&d.vb, &d.vd);
  for (; i < packets.size(); i++) {
    ivorbis::ivorbis_packet op = packets[i].view();
    if (ivorbis::ivorbis_synthesis(&d.vb, &op) != 0 || ivorbis::ivorbis_blockin(&d.vd, &d.vb) != 0) {
      out.bad_packets++;
      continue;
    }
    drain(d, out.pcm);
  }
  return out;
}

// oggdec's PCM, kept as FLAC.
inline std::vector<int16_t> read_flac(const std::string& path) {
  struct Ctx {
    std::vector<int16_t> pcm;
  } ctx;
  FLAC__StreamDecoder* dec = FLAC__stream_decoder_new();
  auto write = [](const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const buffer[],
                  void* data) -> FLAC__StreamDecoderWriteStatus {
    auto* c = static_cast<Ctx*>(data);
    for (unsigned i = 0; i < frame->header.blocksize; i++)
      for (unsigned ch = 0; ch < frame->header.channels; ch++) c->pcm.push_back(static_cast<int16_t>(buffer[ch][i]));
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  };
  auto error = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {};
  if (FLAC__stream_decoder_init_file(dec, path.c_str(), write, nullptr, error, &ctx) ==
      FLAC__STREAM_DECODER_INIT_STATUS_OK)
    FLAC__stream_decoder_process_until_end_of_stream(dec);
  FLAC__stream_decoder_delete(dec);
  return ctx.pcm;
}

struct Comparison {
  int lag = 0;        // frames our PCM is late against the reference
  double snr = 0;     // dB over the common length
  int peak = 0;       // largest sample difference
  size_t frames = 0;  // common length in frames
};

// Finds the lag (within +-max_lag frames) that best aligns `ours` with
// `ref`, then measures SNR and the peak difference over the common length.
inline Comparison compare(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref, int channels,
                          int max_lag = 2048) {
  Comparison c;
  const long a = static_cast<long>(ours.size()) / channels, b = static_cast<long>(ref.size()) / channels;
  double best = -1;
  for (int lag = -max_lag; lag <= max_lag; lag++) {
    double err = 0;
    const long start = std::max<long>(0, -lag), end = std::min<long>(std::min(a - lag, b), start + 8192);
    if (end - start < 1024) continue;
    for (long i = start; i < end && (best < 0 || err < best); i++)
      for (int ch = 0; ch < channels; ch++) {
        const double d = ours[(i + lag) * channels + ch] - ref[i * channels + ch];
        err += d * d;
      }
    if (best < 0 || err < best) {
      best = err;
      c.lag = lag;
    }
  }
  const long start = std::max<long>(0, -c.lag), end = std::min(a - c.lag, b);
  double sig = 0, noise = 0;
  for (long i = start; i < end; i++)
    for (int ch = 0; ch < channels; ch++) {
      const int r = ref[i * channels + ch];
      const int d = ours[(i + c.lag) * channels + ch] - r;
      sig += double(r) * r;
      noise += double(d) * d;
      c.peak = std::max(c.peak, std::abs(d));
    }
  c.frames = end > start ? static_cast<size_t>(end - start) : 0;
  c.snr = noise > 0 ? 10 * std::log10(sig / noise) : 200;
  return c;
}

}  // namespace ivorbis_test
