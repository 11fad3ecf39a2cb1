// OggVorbisEnc_: input ring of 16 slots of 4096 bytes, set-up on the first
// produce, PCM conversion, the encoder's block and packet loop, and Ogg
// paging with libogg.
#include "tools/oggenc/wrapper.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/oggenc/analysis.h"
#include "tools/oggenc/debug.h"

namespace {

// Input stops being taken at 15 filled slots, or 61440 bytes, so write_slot never catches up with
// read_slot. The caller has to let ProduceOutputBuffer empty the ring before that.
enum { kSlots = 16, kSlotBytes = 4096, kMaxFilled = 15 };

struct Slot {
  unsigned char data[kSlotBytes];
  uint32_t length;
  uint32_t flags;
  uint32_t reserved[2];
};

// The whole record is zeroed with memset on initialisation, which is why the vector is held
// through a pointer: a vector member could not be cleared that way. The encoder and Ogg members
// hold live objects only while encoding is set.
struct WrapperState {
  venc_stream_info vi;
  venc_comments vc;
  venc_analysis_state vd;
  venc_block vb;
  ogg_stream_state os;
  ogg_page og;
  ogg_packet op;
  int64_t packet_counter;
  int channels;
  long rate;
  int end_of_stream_value;
  int ring_reset_pending;
  int swap;
  int end_of_stream;
  int closed;
  int flushing;
  int setup_pending;
  int failed;    // a refused format or failed set-up: nothing is encoded
  int encoding;  // set up and not yet released
  int write_slot, read_slot, filled;
  Slot slots[kSlots];
  int staged;
  unsigned char staging[kSlotBytes];
  CodecBufferDesc* out;
  int in_channels, in_rate, in_bytes_per_sample;
  // Page bytes that did not fit the caller's buffer, for the next call.
  std::vector<unsigned char>* pending;
};

WrapperState g;

// Appends page bytes to the output, keeping what does not fit for later.
void send_output(const unsigned char* data, long length) {
  if (length < 1) return;
  CodecBufferDesc* out = g.out;
  long room = static_cast<long>(out->size) - static_cast<long>(out->length);
  // Once bytes are waiting, new ones must queue behind them or the pages would leave out of order.
  // With 1000 bytes of room and nothing waiting, a page part of 4500 copies 1000 and keeps 3500.
  if (g.pending->empty() && room > 0) {
    const long now = length < room ? length : room;
    std::memcpy(out->data + out->length, data, now);
    out->length += static_cast<uint32_t>(now);
    data += now;
    length -= now;
  }
  if (length > 0) g.pending->insert(g.pending->end(), data, data + length);
}

// Moves kept page bytes into the caller's buffer.
void drain_pending() {
  CodecBufferDesc* out = g.out;
  const size_t room = out->size - out->length;
  const size_t now = g.pending->size() < room ? g.pending->size() : room;
  if (!now) return;
  std::memcpy(out->data + out->length, g.pending->data(), now);
  out->length += static_cast<uint32_t>(now);
  g.pending->erase(g.pending->begin(), g.pending->begin() + static_cast<long>(now));
}

void send_page() {
  send_output(g.og.header, g.og.header_len);
  send_output(g.og.body, g.og.body_len);
}

// Checks the format gathered from the input buffers, builds the encoder and queues the header
// pages. Every failure path clears what was built so far, because release() runs only when
// encoding is set, and that happens at the very end.
int setup() {
  if (g.in_bytes_per_sample != 2) {
    VENC_MSGF("Input input_samplesize %d != 2\n", g.in_bytes_per_sample);
    return -1;
  }
  if (g.in_channels != 2) {
    VENC_MSGF("Input channels %d != 2\n", g.in_channels);
    return -1;
  }
  if (g.in_rate != 44100) {
    VENC_MSGF("Input samples_per_second %d != 44100\n", g.in_rate);
    return -1;
  }
  g.channels = 2;
  g.rate = g.in_rate;
  g.packet_counter = 0;
  venc_comments_init(&g.vc);
  venc_comments_add_tag(&g.vc, "ENCODER", "Brisolt");
  venc_stream_info_init(&g.vi);
  if (venc_setup_quality(&g.vi, g.channels, g.rate, 40) != 0) {
    VENC_MSG("initialisation failed: invalid parameters for quality\n");
    venc_stream_info_clear(&g.vi);
    venc_comments_clear(&g.vc);
    return -1;
  }
  if (venc_setup_complete(&g.vi) != 0 || venc_analysis_init(&g.vd, &g.vi) != 0) {
    venc_analysis_state_clear(&g.vd);
    venc_stream_info_clear(&g.vi);
    venc_comments_clear(&g.vc);
    return -1;
  }
  venc_block_init(&g.vd, &g.vb);

  SYSTEMTIME now;
  GetSystemTime(&now);
  std::srand(now.wMilliseconds);
  // The random number becomes the serial number of the logical Ogg stream.
  ogg_stream_init(&g.os, std::rand());

  ogg_packet header[3];
  if (venc_headers_out(&g.vd, &g.vc, &header[0], &header[1], &header[2]) != 0) {
    VENC_MSG("OggVorbisEnc: headers failed\n");
    ogg_stream_clear(&g.os);
    venc_block_clear(&g.vb);
    venc_analysis_state_clear(&g.vd);
    venc_stream_info_clear(&g.vi);
    venc_comments_clear(&g.vc);
    return -1;
  }
  for (auto& p : header) ogg_stream_packetin(&g.os, &p);
  // Flushing forces the three header packets out now, so that audio starts on a fresh page, as the
  // Vorbis mapping in Ogg requires.
  for (int i = 0; i < 50 && ogg_stream_flush(&g.os, &g.og) != 0; i++) send_page();
  g.encoding = 1;
  return 0;
}

// Runs every block the encoder releases through analysis and paging.
void encode_blocks() {
  // One call may release no block or several, depending on how much input the encoder has
  // gathered, hence the loop.
  while (venc_analysis_blockout(&g.vd, &g.vb) == 1) {
    if (venc_analyse_block(&g.vb, nullptr) != 0) continue;
    venc_bitrate_addblock(&g.vb);
    while (venc_bitrate_flushpacket(&g.vd, &g.op) == 1) {
      if (g.op.granulepos == -1) g.op.granulepos = 0;
      g.op.b_o_s = g.packet_counter == 0;
      g.op.packetno = g.packet_counter++;
      // The last block's packet ends the stream.
      g.op.e_o_s = g.op.e_o_s || g.end_of_stream_value;
      ogg_stream_packetin(&g.os, &g.op);
      // libogg yields a page only once enough data has gathered, so packets can wait inside it
      // until a later call or the final flush.
      if (ogg_stream_pageout(&g.os, &g.og) != 0) send_page();
    }
  }
}

// Hands `length` bytes of 16-bit stereo frames to the encoder; a trailing
// partial frame is dropped.
void encode_pcm(const unsigned char* data, uint32_t length) {
  // A frame is two 16-bit samples, so a full slot of 4096 bytes holds 1024 frames.
  const int frames = static_cast<int>(length / 4);
  if (frames > 0) {
    int32_t** buffer = venc_analysis_buffer(&g.vd, frames);
    if (!buffer) return;
    int32_t* first = buffer[g.swap ? 1 : 0];
    int32_t* second = buffer[g.swap ? 0 : 1];
    for (int i = 0; i < frames; i++) {
      const unsigned char* f = data + 4 * i;
      // Little-endian samples are scaled to Q23 full scale: bytes 00 80 give -32768, then
      // -8388608. Multiplying avoids shifting a negative value.
      first[i] = static_cast<int16_t>(f[0] | f[1] << 8) * 256;
      second[i] = static_cast<int16_t>(f[2] | f[3] << 8) * 256;
    }
    // Only positive counts get here; a count of 0 is what ProduceOutputBuffer passes to mark the
    // end of the input.
    venc_analysis_wrote(&g.vd, frames);
  }
  g.end_of_stream_value = 0;
  encode_blocks();
}

// Leaves g.pending alone, so pages already made can still be delivered after the encoder is gone.
void release() {
  ogg_stream_clear(&g.os);
  venc_block_clear(&g.vb);
  venc_analysis_state_clear(&g.vd);
  venc_stream_info_clear(&g.vi);
  venc_comments_clear(&g.vc);
  g.encoding = 0;
}

}  // namespace

// A running encoder must be released before the memset, which would otherwise lose its
// allocations. The pending vector is carried across the memset and reused; on the first call g is
// zero, so a new one is made.
int OggVorbisEnc_EncoderInit(int swap) {
  std::vector<unsigned char>* pending = g.pending;
  if (g.encoding) release();
  std::memset(static_cast<void*>(&g), 0, sizeof g);
  g.pending = pending ? pending : new std::vector<unsigned char>();
  g.pending->clear();
  g.swap = swap;
  g.setup_pending = 1;
  g.ring_reset_pending = 1;
  return 0;
}

int OggVorbisEnc_EncoderClose() {
  g.setup_pending = 1;
  g.ring_reset_pending = 1;
  g.staged = 0;
  return 0;
}

int OggVorbisEnc_BeginFlush() {
  g.flushing = 1;
  return 0;
}

// Discards input not yet encoded, in the slots and in staging. The encoder's own state and the
// pending output stay as they are.
int OggVorbisEnc_EndFlush() {
  g.flushing = 1;
  g.write_slot = g.read_slot = g.filled = 0;
  for (auto& s : g.slots) {
    s.length = s.flags = 0;
    s.reserved[0] = s.reserved[1] = 0;
  }
  g.ring_reset_pending = 1;
  g.staged = 0;
  g.flushing = 0;
  return 0;
}

int OggVorbisEnc_EndOfStream() {
  g.end_of_stream = 1;
  return 0;
}

int OggVorbisEnc_ConsumeInputBuffer(CodecBufferDesc* in) {
  if (g.ring_reset_pending) {
    g.write_slot = g.read_slot = g.filled = g.staged = 0;
    g.ring_reset_pending = 0;
  }
  // Input arriving between BeginFlush and EndFlush is dropped, though the call still returns 0.
  if (g.flushing) return 0;
  long remaining = in->length;
  long offset = 0;
  // Fields that are zero or negative leave the earlier value in place, so the format need not be
  // repeated with each buffer.
  auto take_format = [&] {
    if (in->channels > 0) g.in_channels = in->channels;
    if (in->sampleRate > 0) g.in_rate = in->sampleRate;
    if (in->bytesPerSample > 0) g.in_bytes_per_sample = in->bytesPerSample;
  };
  while (g.filled < kMaxFilled) {
    if (remaining < 1) return 0;
    // The comparison is strict, so staging never holds a full slot: exactly 4096 bytes go to the
    // ring. With 1000 bytes staged and 10000 arriving, the first slot takes 3096 of them, the
    // second 4096, and 2808 are staged.
    if (g.staged + remaining < kSlotBytes) {
      // Staged bytes may be all the input there is: keep its format too.
      take_format();
      std::memcpy(g.staging + g.staged, in->data + offset, remaining);
      g.staged += static_cast<int>(remaining);
      remaining = 0;
      continue;
    }
    Slot& s = g.slots[g.write_slot];
    s.flags = in->flags;
    take_format();
    s.length = kSlotBytes;
    const long from_input = kSlotBytes - g.staged;
    std::memcpy(s.data, g.staging, g.staged);
    std::memcpy(s.data + g.staged, in->data + offset, from_input);
    g.staged = 0;
    offset += from_input;
    remaining -= from_input;
    g.write_slot = (g.write_slot + 1) % kSlots;
    g.filled++;
  }
  VENC_MSGF("OggVorbisEnc: OggVorbisEnc_ConsumeInputBuffer ERROR num_ibufs %d, insize still %d\n", g.filled,
            static_cast<int>(remaining));
  if (remaining > 0)
    VENC_MSGF("OggVorbisEnc: OggVorbisEnc_ConsumeInputBuffer ERROR at end insize still %d\n",
              static_cast<int>(remaining));
  return 0;
}

// Kept bytes go out before anything new is encoded. All filled slots are then encoded whatever
// room the caller has, as send_output keeps the excess, so the caller goes on calling until E_FAIL
// to collect the end of the stream.
int OggVorbisEnc_ProduceOutputBuffer(CodecBufferDesc* out) {
  out->length = 0;
  out->flags = 0;
  out->time = 0;
  g.out = out;
  drain_pending();
  // The length test lets the call that hands over the last kept bytes return S_OK; only the next
  // one reports E_FAIL.
  if (g.failed || (g.closed && g.pending->empty() && out->length == 0)) return E_FAIL;

  // Set-up waits for a filled slot or the end of the stream because the format arrives with the
  // input. Staged bytes alone do not start it. Ending a stream that never had input fails here,
  // since the sample size is still 0.
  const bool work = g.filled > 0 || g.end_of_stream;
  if (!g.closed && work && g.setup_pending) {
    g.setup_pending = 0;
    if (setup() != 0) {
      g.failed = 1;
      return E_FAIL;
    }
  }
  if (!g.closed && g.encoding) {
    while (g.filled > 0) {
      Slot& s = g.slots[g.read_slot];
      encode_pcm(s.data, s.length);
      g.read_slot = (g.read_slot + 1) % kSlots;
      g.filled--;
    }
    if (g.end_of_stream) {
      // Finish: the staged bytes, the encoder's look-ahead, every packet,
      // and the last page with its end-of-stream flag.
      if (g.staged > 0) encode_pcm(g.staging, static_cast<uint32_t>(g.staged));
      g.staged = 0;
      venc_analysis_wrote(&g.vd, 0);
      encode_blocks();
      while (ogg_stream_flush(&g.os, &g.og) != 0) send_page();
      // The encoder can go now because every page has been copied to the caller or to pending.
      // Setting closed stops further encoding, and later calls only drain what is kept.
      release();
      g.end_of_stream = 0;
      g.closed = 1;
    }
  }
  return out->length == 0 ? CODEC_NEED_MORE_INPUT : S_OK;
}
