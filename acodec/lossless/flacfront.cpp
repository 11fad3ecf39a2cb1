/*
 * Runs libFLAC's callback-driven decoder one step at a time. An open builds the decoder and reads
 * the metadata; each ov_read then makes one decoding step, in which libFLAC calls back for input
 * and for output on the same thread. The callbacks reach the handle through the FlacDecodeState
 * passed as client data, and the write callback leaves the packed frame there for ov_read to hand
 * over. Callbacks that find the stream unusable set a flag in that state, which the open and the
 * write callback test. A failed open may leave state behind, so ov_close_flac or another open must
 * follow it.
 */
#include "acodec/lossless/flacfront.h"

#include <FLAC/stream_decoder.h>

#include <cstring>
#include <new>
#include <vector>

#include "acodec/codec_debug.h"
#include "acodec/lossless/flacmeta.h"
#include "acodec/lossless/mems.h"

namespace lossless {

// The client data of the libFLAC callbacks: the stream's facts as the first
// STREAMINFO (or, without one, the first frame) gave them. One per open
// handle.
struct FlacDecodeState {
  bool isOgg;
  // Set by the metadata and write callbacks and not cleared again: the open fails on it, and later
  // frames are refused until the handle is opened anew.
  bool abort;
  bool streamInfoSeen;
  uint64_t totalSamples;
  uint64_t samplesProcessed;
  uint32_t frameCount;
  uint32_t bits, channels, rate;
  uint32_t maxFrameBytes;
  int outputBits;
  size_t packedBytes;       // the last packed frame, 0 once taken
  OggFlacStreamInfo frame;  // the last packed frame's channels, rate and bits
  FLAC__StreamDecoder* decoder;
  OggFlacFile* file;
  std::vector<BYTE> packed;  // grown to the largest frame seen
};

namespace {

// On entry `*bytes` is the room in `buffer`, on return the bytes supplied. The read function is
// called with an element size of 1, so its element count is a byte count.
FLAC__StreamDecoderReadStatus flac_read_callback(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                                 void* client) {
  auto* st = static_cast<FlacDecodeState*>(client);
  if (*bytes == 0) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  OggFlacFile* vf = st->file;
  *bytes = vf->callbacks.read(buffer, 1, *bytes, vf->datasource);
  // An empty staging ends the stream for libFLAC; the library reopens.
  return *bytes == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

// The end of the input is told by the read callback alone, when it gets no bytes.
FLAC__bool flac_eof_callback(const FLAC__StreamDecoder*, void*) { return false; }

void flac_metadata_callback(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* client) {
  auto* st = static_cast<FlacDecodeState*>(client);
  if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO) {
    const FLAC__StreamMetadata_StreamInfo& si = metadata->data.stream_info;
    st->streamInfoSeen = true;
    st->bits = si.bits_per_sample;
    st->channels = si.channels;
    st->rate = si.sample_rate;
    st->totalSamples = si.total_samples;
    // Without a largest frame size the bound comes from the block size: 4096 samples of 2 channels
    // at 16 bits give (4096 * 2 * 17 + 7) / 8 + 1024 = 18432 bytes.
    st->maxFrameBytes = flac_frame_bound(si.max_framesize, si.max_blocksize, si.channels, si.bits_per_sample);
    // A metadata callback returns nothing to libFLAC, so the refusal is left in the flag for the
    // open to find once the metadata has been read.
    if (si.bits_per_sample < 4 || si.bits_per_sample > 32) {
      codec_debug_print(L"ERROR: bits per sample is %u, must be 4-32\n", si.bits_per_sample);
      st->abort = true;
    }
  } else if (metadata->type == FLAC__METADATA_TYPE_CUESHEET) {
    // STREAMINFO is the first metadata block of a FLAC stream, so the total is already known here.
    // The cue sheet's contents are not read.
    if (st->totalSamples == 0) {
      codec_debug_print(L"ERROR can't use --cue when FLAC metadata has total sample count of 0\n");
      st->abort = true;
    }
  }
}

void flac_error_callback(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {
  // Decoding continues through errors: a damaged frame is skipped.
}

// A frame fact that differs from the stream's is reported once and decoding
// goes on in the frame's; an unknown fact is taken from the frame.
void check_fact(uint32_t frameValue, uint32_t* stored, bool afterStreamInfo, const wchar_t* vsStreamInfo,
                const wchar_t* vsPrevious) {
  // A stored 0 means unknown and is filled silently. With 48000 stored, a frame at 44100 is
  // reported and stored, the next at 44100 is silent, and a return to 48000 is reported again.
  if (*stored != 0 && frameValue != *stored)
    codec_debug_print(afterStreamInfo ? vsStreamInfo : vsPrevious, frameValue, *stored);
  *stored = frameValue;
}

// One sample in the output's form: 16 bits signed, or 8 bits unsigned.
inline int32_t to_output(int32_t sample, uint32_t bits, int outputBits) {
  // A 24-bit sample for 16-bit output has shift 8, so 0x123456 becomes 0x1234; a 12-bit one has
  // shift -4, so -1 becomes -16. For 8-bit output the added 128 moves -128..127 to 0..255.
  const int shift = static_cast<int>(bits) - outputBits;
  const int32_t v = shift >= 0 ? sample >> shift : static_cast<int32_t>(static_cast<uint32_t>(sample) << -shift);
  return outputBits == 8 ? v + 128 : v;
}

FLAC__StreamDecoderWriteStatus flac_write_callback(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                   const FLAC__int32* const buffer[], void* client) {
  auto* st = static_cast<FlacDecodeState*>(client);
  // Returning ABORT puts the decoder in its aborted state, which ov_ended reports as an end.
  if (st->abort) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  const FLAC__FrameHeader& h = frame->header;
  const bool si = st->streamInfoSeen;
  check_fact(h.bits_per_sample, &st->bits, si, L"LOSSLESSDEC: bits-per-sample is %u in frame but %u in STREAMINFO\n",
             L"LOSSLESSDEC: bits-per-sample is %u in this frame but %u in previous frames\n");
  check_fact(h.channels, &st->channels, si, L"LOSSLESSDEC: channels is %u in frame but %u in STREAMINFO\n",
             L"LOSSLESSDEC: channels is %u in this frame but %u in previous frames\n");
  check_fact(h.sample_rate, &st->rate, si, L"LOSSLESSDEC: sample rate is %u in frame but %u in STREAMINFO\n",
             L"LOSSLESSDEC: sample rate is %u in this frame but %u in previous frames\n");
  const uint32_t samples = h.blocksize;
  if (samples == 0) {
    st->abort = true;
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  st->samplesProcessed += samples;
  st->frameCount++;
  // Any width from 4 to 32 bits (libFLAC checks the frame) is packed to the
  // output's: wider samples give their top bits, narrower ones are shifted
  // up, as flac -d writes a 12- or 20-bit stream in a 16- or 24-bit word.
  const uint32_t bits = h.bits_per_sample, channels = h.channels;
  // These limits also keep the shift in to_output below the word's 32 bits: -12 to 16 for 16-bit
  // output, -4 to 24 for 8-bit.
  if (bits < 4 || bits > 32 || channels == 0) {
    st->abort = true;
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  // Packed in the frame's own format, which the library announces when it
  // differs from the last frame's.
  st->frame = {.channels = static_cast<int>(channels),
               .rate = static_cast<int>(h.sample_rate),
               .bits = static_cast<int>(bits),
               .maxFrameBytes = 0};
  const size_t bytes = static_cast<size_t>(samples) * channels * (st->outputBits / 8);
  // The buffer does not shrink, so its size may exceed the current frame; packedBytes holds the
  // frame's length. Growing may move it, which ends the life of a pointer taken earlier from
  // ov_packed.
  if (st->packed.size() < bytes) st->packed.resize(bytes);
  BYTE* out = st->packed.data();
  // The common case needs no shift, so it skips to_output; the bytes are the same as the general
  // loop below would give.
  if (st->outputBits == 16 && bits == 16 && channels == 2) {
    const FLAC__int32* left = buffer[0];
    const FLAC__int32* right = buffer[1];
    for (uint32_t i = 0; i < samples; i++, out += 4) {
      out[0] = static_cast<BYTE>(left[i]);
      out[1] = static_cast<BYTE>(left[i] >> 8);
      out[2] = static_cast<BYTE>(right[i]);
      out[3] = static_cast<BYTE>(right[i] >> 8);
    }
  } else if (st->outputBits == 16) {
    for (uint32_t i = 0; i < samples; i++)
      for (uint32_t c = 0; c < channels; c++) {
        const int32_t v = to_output(buffer[c][i], bits, 16);
        *out++ = static_cast<BYTE>(v);
        *out++ = static_cast<BYTE>(v >> 8);
      }
  } else {
    for (uint32_t i = 0; i < samples; i++)
      for (uint32_t c = 0; c < channels; c++) *out++ = static_cast<BYTE>(to_output(buffer[c][i], bits, 8));
  }
  // Set only after the whole frame is packed, so a refused frame is not counted as output.
  st->packedBytes = bytes;
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// Fillers for ov_open_flac, which has only a read function. libFLAC is given no seek or tell
// callback, and close_nothing leaves the data source to the caller.
int seek_unsupported(void*, int64_t, int) { return -1; }
long tell_unsupported(void*) { return -1; }
int close_nothing(void*) { return 0; }

// Needs both `state` and `vi`. As check_fact stores each frame's facts, a call after a frame makes
// `vi` follow the stream, while maxFrameBytes stays as STREAMINFO gave it.
void fill_info(OggFlacFile* vf) {
  const FlacDecodeState& st = *vf->state;
  vf->vi->channels = static_cast<int>(st.channels);
  vf->vi->rate = static_cast<int>(st.rate);
  vf->vi->bits = static_cast<int>(st.bits);
  vf->vi->maxFrameBytes = st.maxFrameBytes;
}

// Ends the handle's decoder and frees its state.
void free_state(OggFlacFile* vf) {
  FlacDecodeState* st = vf->state;
  if (!st) return;
  if (st->decoder) {
    FLAC__stream_decoder_finish(st->decoder);
    FLAC__stream_decoder_delete(st->decoder);
  }
  delete st;
  vf->state = nullptr;
}

}  // namespace

int ov_open_flac(OggFlacFile* vf, void* datasource, ov_read_func read, int kind, int outputBits) {
  return ov_open_flac_callbacks(vf, datasource, nullptr, 0, {read, seek_unsupported, close_nothing, tell_unsupported},
                                kind, outputBits);
}

int ov_open_flac_callbacks(OggFlacFile* vf, void* datasource, const char*, long, OggFlacCallbacks callbacks, int kind,
                           int outputBits) {
  // Both pointers are read before the memset below, so an uninitialised handle would free garbage.
  // The earlier data source's close callback is not called here.
  free_state(vf);  // a handle left open
  if (vf->vi) mems_free(vf->vi);
  std::memset(vf, 0, sizeof *vf);
  vf->datasource = datasource;
  vf->callbacks = callbacks;
  if (kind % 2 == 0) {
    codec_debug_print(L"ERROR: Ogg Vorbis %d not supported by losslessdec\n", kind);
    return -3;
  }
  // The empty parentheses zero the flags, counters and the decoder pointer before the vector is
  // constructed.
  vf->state = new (std::nothrow) FlacDecodeState();
  if (!vf->state) return 1;
  FlacDecodeState& st = *vf->state;
  st.isOgg = kind == 3;
  st.outputBits = outputBits == 8 ? 8 : 16;
  // The callbacks find the data source through this pointer, so the handle must stay at its
  // address while it is open.
  st.file = vf;
  st.decoder = FLAC__stream_decoder_new();
  if (!st.decoder) {
    codec_debug_print(L"ERROR creating the FLAC decoder instance\n");
    return 1;
  }
  // libFLAC takes these settings only before the decoder is initialised. By default it passes on
  // STREAMINFO alone, so cue sheets have to be asked for.
  FLAC__stream_decoder_set_md5_checking(st.decoder, true);
  FLAC__stream_decoder_set_metadata_respond(st.decoder, FLAC__METADATA_TYPE_CUESHEET);
  const FLAC__StreamDecoderInitStatus status =
      st.isOgg ? FLAC__stream_decoder_init_ogg_stream(st.decoder, flac_read_callback, nullptr, nullptr, nullptr,
                                                      flac_eof_callback, flac_write_callback, flac_metadata_callback,
                                                      flac_error_callback, &st)
               : FLAC__stream_decoder_init_stream(st.decoder, flac_read_callback, nullptr, nullptr, nullptr,
                                                  flac_eof_callback, flac_write_callback, flac_metadata_callback,
                                                  flac_error_callback, &st);
  if (status != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    codec_debug_print(L"ERROR initializing decoder %x", static_cast<unsigned>(status));
    FLAC__stream_decoder_delete(st.decoder);
    // With the pointer cleared, free_state does not delete the decoder twice and ov_read treats
    // the handle as not open.
    st.decoder = nullptr;
    return 1;
  }
  // Reads all the metadata in this one call, so the read function must be able to supply it whole:
  // an empty read in between ends the stream.
  if (!FLAC__stream_decoder_process_until_end_of_metadata(st.decoder)) {
    codec_debug_print(L"ERROR while decoding metadata\n%s\n", L"");
    return 1;
  }
  // The states numbered above END_OF_STREAM are errors. They are only logged here, and a stream
  // that ends right after its metadata still opens.
  if (FLAC__stream_decoder_get_state(st.decoder) > FLAC__STREAM_DECODER_END_OF_STREAM)
    codec_debug_print(L"ERROR during metadata decoding\n");
  if (st.abort) return 1;
  vf->links = 1;
  vf->vi = static_cast<OggFlacStreamInfo*>(mems_calloc(1, sizeof(OggFlacStreamInfo)));
  if (!vf->vi) return 1;
  // Without a STREAMINFO these are zeros until ov_read refreshes them from the first frame.
  fill_info(vf);
  return 0;
}

long ov_read(OggFlacFile* vf, char* buffer, int length, int*) {
  if (!vf->state || !vf->state->decoder) return 0;  // Ogg Vorbis, or not open
  FlacDecodeState& st = *vf->state;
  // One step may pass without a frame, for instance when damaged data is skipped; the result is
  // then 0 and the caller calls again.
  if (!FLAC__stream_decoder_process_single(st.decoder)) {
    st.packedBytes = 0;
    codec_debug_print(L"ov_read decode error\n");
    return -1;
  }
  if (ov_ended(vf)) return -1;
  if (!vf->vi) {
    vf->vi = static_cast<OggFlacStreamInfo*>(mems_calloc(1, sizeof(OggFlacStreamInfo)));
    codec_debug_print(L"vorbisfile.c flac ERROR had to call calloc vi %p\n", static_cast<void*>(vf->vi));
    if (!vf->vi) return -1;
  }
  fill_info(vf);
  const size_t bytes = st.packedBytes;
  // Cleared as it is taken, so a later step that writes no frame does not return this size again.
  st.packedBytes = 0;
  // Too large for `length`: not copied; the caller takes it from ov_packed().
  if (bytes && bytes <= static_cast<size_t>(length < 0 ? 0 : length)) std::memcpy(buffer, st.packed.data(), bytes);
  // The full size is returned even when nothing was copied: a frame of 16384 bytes with a `length`
  // of 10000 returns 16384, so the caller must compare the two.
  return static_cast<long>(bytes);
}

const BYTE* ov_packed(const OggFlacFile* vf) { return vf->state ? vf->state->packed.data() : nullptr; }

OggFlacStreamInfo ov_frame_format(const OggFlacFile* vf) { return vf->state ? vf->state->frame : OggFlacStreamInfo{}; }

bool ov_ended(const OggFlacFile* vf) {
  // A handle without a decoder counts as ended, so a caller looping until the end stops.
  if (!vf->state || !vf->state->decoder) return true;
  const FLAC__StreamDecoderState s = FLAC__stream_decoder_get_state(vf->state->decoder);
  return s == FLAC__STREAM_DECODER_END_OF_STREAM || s == FLAC__STREAM_DECODER_ABORTED;
}

int ov_close_flac(OggFlacFile* vf) {
  free_state(vf);
  if (vf->vi) mems_free(vf->vi);
  if (vf->callbacks.close && vf->datasource) vf->callbacks.close(vf->datasource);
  // Clearing the handle last makes a second close harmless: it finds no state, no `vi` and no data
  // source to close.
  std::memset(vf, 0, sizeof *vf);
  return 0;
}

}  // namespace lossless
