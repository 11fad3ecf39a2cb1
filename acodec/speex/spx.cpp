// The SPX_ entry set: the input ring, the staging read 200 bytes at a time
// into libogg, the Speex header, audio packets through libspeex's wideband
// decoder.
#include "acodec/speex/spx.h"

#include <ogg/ogg.h>
#include <speex/speex.h>
#include <speex/speex_callbacks.h>
#include <speex/speex_header.h>
#include <speex/speex_stereo.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "acodec/codec_debug.h"
#include "acodec/waiting_input.h"

namespace speex {

namespace {

constexpr int kRingSlots = 16;
constexpr int kSlotBytes = 32768;
constexpr int kStagingBytes = 8192;
constexpr int kThreshold = 200;  // staged bytes before a pass; bytes per libogg read
constexpr int kFormatMax = 128;
constexpr int kRoomFloor = 2000;  // free output bytes a further pass needs at least
constexpr int kMaxPageMisses = 40;
constexpr int kFrameSamples = 2000;  // the frame buffer, 16-bit samples
constexpr int kMaxFramesPerPacket = 64;
constexpr uint32_t kPassedFlags = CODEC_BUF_TIME_VALID | CODEC_BUF_DISCONTINUITY | CODEC_BUF_SYNC_POINT;

// A slot of the input ring; its bytes are slot_bytes[its index].
struct RingSlot {
  int offset, remaining;
  uint32_t flags;
  int64_t time;
};

struct SpeexState {
  bool end_of_stream, flushing, reset_pending, startup;
  // The header was refused: said once (refusal_said), answered once with
  // CODEC_STREAM_REFUSED (refused).
  bool refused, refusal_said;
  int outputs_this_call;
  bool restart_after_flush;
  int sample_rate, channels;  // the decoder's output, as SPX_GetOutput announces it
  bool input_set, ring_reset_pending;
  int staging_fill, staging_start;
  int output_size;
  int page_misses;
  int format_length;
  BYTE format_block[kFormatMax];
  bool output_enabled;
  int reads_since_reset;
  int ring_write, ring_read, ring_pending;
  RingSlot ring[kRingSlots];
  BYTE staging[kStagingBytes];
  uint32_t pending_flags;
  int64_t pending_time;
  bool ogg_ready;  // sync state set up
  ogg_sync_state sync;
  ogg_page page;
  ogg_packet packet;
  ogg_stream_state stream;
  SpeexBits bits;
  bool bits_ready;
  int decoded_channels;  // -1 until a header sets it
  int frame_size;
  SpeexStereoState* stereo;
  void* decoder;
  spx_int16_t frame[kFrameSamples];
  bool stream_started;
  long speex_serial;  // -1 until a header packet is seen
  int decode_rate;
  int packet_count;
  int extra_headers;
  int frames_per_packet;
  // An audio packet that did not fit the room left: decoded first next call.
  bool held;
  bool eos_drained;  // at end of stream, libogg gave all it held
};

// One decoder's record: the state, and beside it the ring slots' bytes,
// which SPX_DecoderInit does not clear (half a megabyte that is always
// written before it is read: clearing it would only touch every page).
struct SpeexDecoder : CodecInstance, SpeexState {
  BYTE slot_bytes[kRingSlots][kSlotBytes];
  std::vector<unsigned char> held_packet;  // the packet `held` marks
  // Input the ring had no room for, in order.
  InputQueue waiting;
};

SpeexDecoder* state_of(CodecInstance* instance) { return static_cast<SpeexDecoder*>(instance); }

// Copies up to `size` staged bytes; what is left stays in front.
int read_speex_staging(SpeexDecoder& s, BYTE* buffer, int size) {
  const int give = std::min(size, s.staging_fill);
  if (give > 0) {
    memcpy(buffer, s.staging + s.staging_start, static_cast<size_t>(give));
    s.staging_fill -= give;
    s.staging_start = s.staging_fill ? s.staging_start + give : 0;
  }
  if (++s.reads_since_reset == 10) s.output_enabled = true;
  return give;
}

void destroy_decoder(SpeexDecoder& s) {
  if (s.decoder) speex_decoder_destroy(s.decoder);
  s.decoder = nullptr;
}

// A fresh decoding state: decoding starts again at a Speex header packet.
void reset_speex_decoder(SpeexDecoder& s) {
  s.reset_pending = false;
  s.startup = true;
  s.staging_fill = s.staging_start = 0;
  if (s.ogg_ready) ogg_sync_clear(&s.sync);
  ogg_sync_init(&s.sync);
  s.ogg_ready = true;
  if (s.stream_started) ogg_stream_clear(&s.stream);
  s.stream_started = false;
  if (s.bits_ready) speex_bits_destroy(&s.bits);
  speex_bits_init(&s.bits);
  s.bits_ready = true;
  if (!s.stereo) s.stereo = speex_stereo_state_init();
  if (s.stereo) speex_stereo_state_reset(s.stereo);
  s.decoded_channels = -1;
  s.decode_rate = 0;
  destroy_decoder(s);
  s.speex_serial = -1;
  s.packet_count = 0;
  s.extra_headers = 0;
  s.frames_per_packet = 2;
  s.page_misses = 0;
  s.held = false;
}

// Stages one slot's bytes; E_FAIL when they do not fit (the slot then stays
// pending) or there are none.
int fill_input_buffer(SpeexDecoder& s, const BYTE* data, int length) {
  if (s.restart_after_flush) {
    s.restart_after_flush = false;
    s.reset_pending = true;
  }
  if (s.reset_pending) reset_speex_decoder(s);
  int result = S_OK;
  if (length <= 0) {
    result = E_FAIL;
  } else if (s.staging_fill + length > kStagingBytes) {
    codec_debug_print(L"SPEEXDEC: fill_input_buffer ERROR fill %d > %d\n", s.staging_fill + length, kStagingBytes);
    result = E_FAIL;
  } else {
    if (s.staging_start + s.staging_fill + length > kStagingBytes) {
      memmove(s.staging, s.staging + s.staging_start, static_cast<size_t>(s.staging_fill));
      s.staging_start = 0;
    }
    memcpy(s.staging + s.staging_start + s.staging_fill, data, static_cast<size_t>(length));
    s.staging_fill += length;
  }
  if (s.startup && s.staging_fill >= kThreshold) {
    s.startup = false;
    s.output_enabled = true;
  }
  return result;
}

// The decoder's debug lines for a header coded with a newer or an older
// mode bit-stream than the wideband mode's.
// clang-format off
const WCHAR kNewerModeLine[] = L"The file was encoded with a newer version of Speex. You need to upgrade in order to play it.\n";
const WCHAR kOlderModeLine[] = L"\nThe file was encoded with an older version of Speex. You would need to downgrade the version in order to play it.\n";
// clang-format on

// The header packet: the wideband decoder for whatever mode the stream
// was coded in, its rate (narrowband doubled, ultra-wideband halved), the
// frames per packet and the channels. False when the header is refused.
bool parse_speex_header(SpeexDecoder& s, const ogg_packet& op) {
  // A refusal is said once a stream and answered once: the decoder's own
  // debug line, then the sentence.
  WCHAR line[160] = L"";
  WCHAR why[160] = L"";
  auto refuse = [&s, &line, &why]() {
    if (!s.refusal_said) codec_refusal(line[0] ? line : nullptr, L"%ls", why);
    s.refused = !s.refusal_said;
    s.refusal_said = true;
  };
  SpeexHeader* h = speex_packet_to_header(reinterpret_cast<char*>(op.packet), static_cast<int>(op.bytes));
  if (!h) {
    swprintf(line, 160, L"Cannot read header\n");
    swprintf(why, 160, L"the Speex header cannot be read (a packet of %d bytes)", static_cast<int>(op.bytes));
    refuse();
    return false;
  }
  bool ok = false;
  const SpeexMode* mode = speex_lib_get_mode(SPEEX_MODEID_WB);
  if (h->mode < 0 || h->mode >= SPEEX_NB_MODES) {
    swprintf(line, 160, L"Mode number %d does not (yet/any longer) exist in this version\n", h->mode);
    swprintf(why, 160, L"Speex mode %d is not decoded: modes 0 to %d are", h->mode, SPEEX_NB_MODES - 1);
    refuse();
  } else if (h->speex_version_id > 1) {
    swprintf(line, 160, L"This file was encoded with Speex bit-stream version %d, which we cannot decode\n",
             h->speex_version_id);
    swprintf(why, 160, L"Speex bit-stream version %d is not decoded: 1 is", h->speex_version_id);
    refuse();
  } else if (mode->bitstream_version != h->mode_bitstream_version) {
    swprintf(line, 160, L"%ls", mode->bitstream_version < h->mode_bitstream_version ? kNewerModeLine : kOlderModeLine);
    swprintf(why, 160, L"Speex of mode bit-stream version %d is not decoded: %d is", h->mode_bitstream_version,
             mode->bitstream_version);
    refuse();
  } else if (h->frames_per_packet < 0 || h->frames_per_packet > kMaxFramesPerPacket) {
    swprintf(why, 160, L"Speex packets of %d frames are not decoded: at most %d are", h->frames_per_packet,
             kMaxFramesPerPacket);
    refuse();
  } else if (destroy_decoder(s), !(s.decoder = speex_decoder_init(mode))) {
    codec_debug_print(L"Decoder initialization failed.\n");
  } else {
    int on = 1;
    speex_decoder_ctl(s.decoder, SPEEX_SET_ENH, &on);
    speex_decoder_ctl(s.decoder, SPEEX_GET_FRAME_SIZE, &s.frame_size);
    int rate = h->rate;
    if (h->mode == SPEEX_MODEID_NB) rate *= 2;
    if (h->mode == SPEEX_MODEID_UWB) rate /= 2;
    speex_decoder_ctl(s.decoder, SPEEX_SET_SAMPLING_RATE, &rate);
    s.decode_rate = rate;
    s.frames_per_packet = h->frames_per_packet ? h->frames_per_packet : 1;
    s.extra_headers = std::max(0, h->extra_headers);
    if (s.decoded_channels == -1) {
      s.decoded_channels = h->nb_channels == 1 ? 1 : 2;
      if (s.decoded_channels == 2 && s.stereo) {
        SpeexCallback callback{};
        callback.callback_id = SPEEX_INBAND_STEREO;
        callback.func = speex_std_stereo_request_handler;
        callback.data = s.stereo;
        speex_decoder_ctl(s.decoder, SPEEX_SET_HANDLER, &callback);
      }
    }
    if (s.frame_size <= 0 || s.frame_size * s.decoded_channels > kFrameSamples) {
      destroy_decoder(s);
    } else {
      WCHAR name[32] = {};
      const char* narrow = speex_mode_list[h->mode]->modeName;
      for (int i = 0; narrow && narrow[i] && i < 31; i++) name[i] = static_cast<WCHAR>(narrow[i]);
      codec_debug_print(L"Decoding %d Hz audio using %s mode", rate, name);
      codec_debug_print(s.decoded_channels == 1 ? L"mono\n" : L"stereo\n");
      if (h->vbr) codec_debug_print(L" VBR)\n");
      ok = true;
    }
  }
  speex_header_free(h);
  if (ok && (s.decode_rate != s.sample_rate || s.decoded_channels != s.channels)) {
    s.sample_rate = s.decode_rate;
    s.channels = s.decoded_channels;
  }
  return ok;
}

// One audio packet's frames into `out`; the bytes written.
int decode_audio_packet(SpeexDecoder& s, const ogg_packet& op, BYTE* out) {
  speex_bits_read_from(&s.bits, reinterpret_cast<char*>(op.packet), static_cast<int>(op.bytes));
  int written = 0;
  const int samples = s.frame_size * s.decoded_channels;
  for (int j = 0; j < s.frames_per_packet; j++) {
    const int r = speex_decode_int(s.decoder, &s.bits, s.frame);
    if (r == -1) break;  // no more frames in the packet
    if (r == -2) {
      codec_debug_print(L"Decoding error: corrupted stream?\n");
      break;
    }
    if (speex_bits_remaining(&s.bits) < 0) {
      codec_debug_print(L"Decoding overflow: corrupted stream?\n");
      break;
    }
    if (s.decoded_channels == 2) speex_decode_stereo_int(s.frame, s.frame_size, s.stereo);
    memcpy(out + written, s.frame, static_cast<size_t>(samples) * 2);
    written += samples * 2;
  }
  return written;
}

// The next packet: a held one, one waiting in the stream, or one from the
// next page that 200 more staged bytes complete. False for none.
bool next_packet(SpeexDecoder& s) {
  if (s.held) {
    s.held = false;
    s.packet = ogg_packet{};
    s.packet.packet = s.held_packet.data();
    s.packet.bytes = static_cast<long>(s.held_packet.size());
    return true;
  }
  if (s.stream_started && ogg_stream_packetout(&s.stream, &s.packet) == 1) return true;
  if (!s.ogg_ready) return false;  // nothing was ever staged
  char* area = ogg_sync_buffer(&s.sync, kThreshold);
  if (!area) return false;
  const int n = read_speex_staging(s, reinterpret_cast<BYTE*>(area), kThreshold);
  ogg_sync_wrote(&s.sync, n);
  if (ogg_sync_pageout(&s.sync, &s.page) != 1) return false;
  s.page_misses = 0;
  const int serial = ogg_page_serialno(&s.page);
  if (!s.stream_started) {
    ogg_stream_init(&s.stream, serial);
    s.stream_started = true;
  } else if (serial != s.stream.serialno) {
    ogg_stream_reset_serialno(&s.stream, serial);
  }
  ogg_stream_pagein(&s.stream, &s.page);
  return ogg_stream_packetout(&s.stream, &s.packet) == 1;
}

// Decodes staged input into `out` until the room left is less than one
// more packet's (at least 2000 bytes). `forRoom`: the call ended because
// the buffer was full, not for want of input.
int do_process_input(SpeexDecoder& s, BYTE* out, int size, bool* forRoom) {
  *forRoom = false;
  if (!s.input_set || __atomic_load_n(&s.flushing, __ATOMIC_ACQUIRE)) return 0;
  s.outputs_this_call = 0;
  s.output_size = size;
  int produced = 0, need = kRoomFloor;
  for (bool first = true;; first = false) {
    if (!first && size - produced < need) {
      *forRoom = true;
      break;
    }
    // At end of stream libogg may still hold pages: the page misses end it.
    if (!s.end_of_stream && s.staging_fill < kThreshold && !s.held) break;
    if (!next_packet(s)) {
      if (++s.page_misses > kMaxPageMisses) break;
      continue;
    }
    s.page_misses = 0;
    const ogg_packet& op = s.packet;
    if (op.bytes > 4 && memcmp(op.packet, "Speex", 5) == 0) s.speex_serial = s.stream.serialno;
    if (s.speex_serial == -1 || s.speex_serial != s.stream.serialno) {
      codec_debug_print(L"WQ break %x\n", static_cast<unsigned>(s.speex_serial));
      break;
    }
    if (s.packet_count == 0) {
      if (!parse_speex_header(s, op)) break;
    } else if (s.packet_count > 1 + s.extra_headers) {
      const int bytes = s.frames_per_packet * s.frame_size * s.decoded_channels * 2;
      if (bytes > size - produced) {
        if (produced == 0) {
          codec_debug_print(
              L"SPEEXDEC: do_process_input ERROR too much output! LOST DATA! output_byte_count %d, out_size %d, "
              L"outmaxsize %d\n",
              produced, bytes, size);
        } else {
          // Decoded first in the next buffer.
          if (op.packet != s.held_packet.data()) s.held_packet.assign(op.packet, op.packet + op.bytes);
          s.held = true;
          *forRoom = true;
          break;
        }
      } else {
        const int n = decode_audio_packet(s, op, out + produced);
        if (n > 0 && s.output_enabled) {
          s.outputs_this_call++;
          produced += n;
          if (n > kRoomFloor) need = n;
        }
      }
    }
    s.packet_count++;
  }
  return produced;
}

bool waits_for_input(SpeexDecoder& s) {
  return s.ring_pending == 0 && s.staging_fill <= kThreshold && !s.held && (s.staging_fill == 0 || !s.end_of_stream) &&
         (!s.end_of_stream || s.eos_drained);
}

}  // namespace

int SPX_DecoderInit(CodecInstance** instance, int) {
  SPX_DecoderClose(instance);  // what an earlier stream left
  auto* state = new (std::nothrow) SpeexDecoder;
  if (!state) return E_OUTOFMEMORY;
  *instance = state;
  SpeexDecoder& s = *state;
  static_cast<SpeexState&>(s) = SpeexState{};
  s.startup = s.reset_pending = s.ring_reset_pending = true;
  s.decoded_channels = -1;
  s.speex_serial = -1;
  s.frames_per_packet = 2;
  return 0;
}

int SPX_DecoderClose(CodecInstance** instance) {
  SpeexDecoder* state = state_of(*instance);
  if (!state) return 0;
  SpeexDecoder& s = *state;
  destroy_decoder(s);
  if (s.stream_started) ogg_stream_clear(&s.stream);
  s.stream_started = false;
  if (s.ogg_ready) ogg_sync_clear(&s.sync);
  s.ogg_ready = false;
  if (s.bits_ready) speex_bits_destroy(&s.bits);
  if (s.stereo) speex_stereo_state_destroy(s.stereo);
  delete state;
  *instance = nullptr;
  return 0;
}

int SPX_SetInput(CodecInstance* instance, const BYTE* format, int length, const WAVEFORMATEX*) {
  if (!instance) return E_FAIL;
  SpeexDecoder& s = *state_of(instance);
  if (!format || length < 0) length = 0;
  // The store holds 128 bytes: a longer block is cut to them.
  length = std::min(length, kFormatMax);
  if (s.input_set && length == s.format_length && memcmp(format, s.format_block, static_cast<size_t>(length)) == 0)
    return 0;
  if (length) memcpy(s.format_block, format, static_cast<size_t>(length));
  s.format_length = length;
  s.input_set = true;
  return 0;
}

int SPX_GetOutput(CodecInstance* instance, WAVEFORMATEX* out, int size) {
  if (!instance) return E_FAIL;
  SpeexDecoder& s = *state_of(instance);
  if (!s.input_set || s.format_length < 16) {
    codec_debug_print(L"SPEEXDEC: SPX_GetOutput input not initialized\n");
    return E_FAIL;
  }
  if (!out || size < static_cast<int>(sizeof(WAVEFORMATEX))) return E_FAIL;
  WAVEFORMATEX in{};
  memcpy(&in, s.format_block, std::min<size_t>(sizeof in, static_cast<size_t>(s.format_length)));
  memset(out, 0, sizeof *out);
  out->wFormatTag = WAVE_FORMAT_PCM;
  // The decoder's rate and channels once the Speex header gave them (it
  // decodes narrowband and ultra-wideband at 16000 Hz), the block's before.
  out->nChannels = static_cast<WORD>(s.channels > 0 ? s.channels : in.nChannels);
  out->nSamplesPerSec = s.sample_rate > 0 ? static_cast<DWORD>(s.sample_rate) : in.nSamplesPerSec;
  out->wBitsPerSample = in.wBitsPerSample == 0 || in.wBitsPerSample > 16 ? 16 : in.wBitsPerSample;
  out->nBlockAlign = static_cast<WORD>(out->wBitsPerSample * out->nChannels / 8);
  out->nAvgBytesPerSec = out->nBlockAlign * out->nSamplesPerSec;
  return 0;
}

// Claims the next free slot of the ring (one stays free: a full ring
// would read as an empty one).
static bool claim_slot(SpeexDecoder& s, InputSlot* ref) {
  if (s.ring_pending >= kRingSlots - 1) return false;
  RingSlot& slot = s.ring[s.ring_write];
  slot.offset = 0;
  *ref = {s.slot_bytes[s.ring_write], kSlotBytes, &slot.remaining, &slot.flags, &slot.time};
  s.ring_pending++;
  s.ring_write = (s.ring_write + 1) % kRingSlots;
  return true;
}

// Fills free slots from the input that waits, oldest first.
static void refill_ring(SpeexDecoder& s) {
  s.waiting.refill([&s](InputSlot* ref) { return claim_slot(s, ref); });
}

int SPX_ConsumeInputBuffer(CodecInstance* instance, CodecBufferDesc2* input) {
  if (!instance) return E_FAIL;
  SpeexDecoder& s = *state_of(instance);
  s.end_of_stream = false;
  s.eos_drained = false;
  if (s.ring_reset_pending) {
    s.ring_write = s.ring_read = s.ring_pending = 0;
    s.ring_reset_pending = false;
    s.waiting.clear();
  }
  if (__atomic_load_n(&s.flushing, __ATOMIC_ACQUIRE)) return 0;
  // An empty input is not stored: nothing would ever read its slot.
  if (!input || !input->data || input->length == 0) return 0;
  // An input larger than a slot fills as many as it needs (the pass-through
  // filter's samples are 64 KB); its flags and time go with the first. What
  // the ring has no room for waits, and fills slots as they are used up.
  const size_t length = std::min<uint32_t>(input->length, 0x7FFFFFFF);
  if (!s.waiting.consume(input->data, length, input->flags, input->time,
                         [&s](InputSlot* ref) { return claim_slot(s, ref); })) {
    codec_refusal(L"SPEEXDEC: SPX_ConsumeInputBuffer ERROR! no room for the input\n",
                  L"the stream is not played: %llu bytes of it wait for a decoder that takes none of them (it holds "
                  L"%llu at most)",
                  static_cast<unsigned long long>(s.waiting.bytes() + length),
                  static_cast<unsigned long long>(InputQueue::kMaxBytes));
    return E_FAIL;
  }
  return 0;
}

int SPX_ProduceOutputBuffer(CodecInstance* instance, CodecBufferDesc2* output) {
  if (!instance) return CODEC_NEED_MORE_INPUT;
  SpeexDecoder& s = *state_of(instance);
  output->length = 0;
  output->flags = 0;
  output->time = 0;
  // A flush drops what is staged at its end: until then nothing decodes,
  // and the caller's loop must end rather than ask again.
  if (__atomic_load_n(&s.flushing, __ATOMIC_ACQUIRE)) return CODEC_NEED_MORE_INPUT;
  if (waits_for_input(s) || (s.end_of_stream && s.eos_drained)) return CODEC_NEED_MORE_INPUT;
  bool stuck = false;  // a full staging takes nothing of the next slot
  if (s.ring_pending > 0) {
    // As much of the slot as the staging has room for: a slot of a large
    // input (64 KB samples fill two) goes in over several calls.
    RingSlot& slot = s.ring[s.ring_read];
    const int piece = std::min(slot.remaining, kStagingBytes - s.staging_fill);
    if (fill_input_buffer(s, s.slot_bytes[s.ring_read] + slot.offset, piece) != S_OK) {
      codec_debug_print(L"SPEEXDEC: SPX_ProduceOutputBuffer fill_input_buffer fails %x\n",
                        static_cast<unsigned>(E_FAIL));
      stuck = true;
    } else {
      if (slot.offset == 0) {
        s.pending_flags = slot.flags & kPassedFlags;
        s.pending_time = slot.time;
      }
      slot.offset += piece;
      slot.remaining -= piece;
      if (slot.remaining == 0) {
        s.ring_read = (s.ring_read + 1) % kRingSlots;
        s.ring_pending--;
        refill_ring(s);
      }
    }
  }
  if (!s.end_of_stream && s.staging_fill <= kThreshold && !s.held) return CODEC_NEED_MORE_INPUT;
  if (!output->data) return CODEC_NEED_MORE_INPUT;
  bool forRoom = false;
  const int length =
      do_process_input(s, output->data, static_cast<int>(std::min<uint32_t>(output->size, 0x7FFFFFFF)), &forRoom);
  if (s.end_of_stream && !forRoom) s.eos_drained = true;
  if (s.refused) {
    s.refused = false;
    return CODEC_STREAM_REFUSED;
  }
  const bool more = !waits_for_input(s) && !(s.end_of_stream && s.eos_drained) && !(stuck && !forRoom);
  if (length == 0) return more ? 0 : CODEC_NEED_MORE_INPUT;
  output->length = static_cast<uint32_t>(length);
  output->flags = s.pending_flags;
  output->time = s.pending_time;
  s.pending_flags = 0;
  s.pending_time = 0;
  return more ? 0 : CODEC_NEED_MORE_INPUT;
}

int SPX_BeginFlush(CodecInstance* instance) {
  if (!instance) return 0;
  SpeexDecoder& s = *state_of(instance);
  __atomic_store_n(&s.flushing, true, __ATOMIC_RELEASE);
  return 0;
}

int SPX_EndFlush(CodecInstance* instance) {
  if (!instance) return 0;
  SpeexDecoder& s = *state_of(instance);
  s.staging_fill = s.staging_start = 0;
  s.output_enabled = false;
  s.reads_since_reset = 0;
  s.pending_flags = 0;
  s.pending_time = 0;
  s.end_of_stream = false;
  s.ring_write = s.ring_read = s.ring_pending = 0;
  s.waiting.clear();
  for (RingSlot& slot : s.ring) {
    slot.remaining = 0;
    slot.flags = 0;
    slot.time = 0;
  }
  s.held = false;
  s.restart_after_flush = true;
  s.ring_reset_pending = true;
  __atomic_store_n(&s.flushing, false, __ATOMIC_RELEASE);
  return 0;
}

int SPX_EndOfStream(CodecInstance* instance) {
  if (!instance) return 0;
  SpeexDecoder& s = *state_of(instance);
  s.end_of_stream = true;
  s.eos_drained = false;
  return 0;
}

int SPX_DecodedRate(CodecInstance* instance) { return instance ? state_of(instance)->decode_rate : 0; }
int SPX_DecodedChannels(CodecInstance* instance) {
  const SpeexDecoder* s = state_of(instance);
  return !s || s->decoded_channels < 0 ? 0 : s->decoded_channels;
}

const CodecEntrySet<CodecBufferDesc2> kSpxEntrySet = {
    .DecoderInit = SPX_DecoderInit,
    .DecoderClose = SPX_DecoderClose,
    .SetInput = SPX_SetInput,
    .GetOutput = SPX_GetOutput,
    .ConsumeInputBuffer = SPX_ConsumeInputBuffer,
    .ProduceOutputBuffer = SPX_ProduceOutputBuffer,
    .BeginFlush = SPX_BeginFlush,
    .EndFlush = SPX_EndFlush,
    .EndOfStream = SPX_EndOfStream,
    .setInputFailed = L"SPX_SetInput failed: 0x%08X",
    .getOutputFailed = L"SPX_GetOutput FAILED (%08X)",
    .consumeName = L"SPX_ConsumeInputBuffer",
    .produceName = L"SPX_ProduceOutputBuffer",
};

}  // namespace speex
