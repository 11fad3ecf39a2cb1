// BSAC element syntax and the frame entry: header fields, the element's bit
// buffer, layered decoding, reconstruction into the channel slots, element
// markers, the access-unit buffers and the filterbank per channel.
#include <cstdlib>
#include <cstring>
#include <new>

#include "../internal.h"
#include "formats/adts.h"
#include "bsac.h"
#include "layers.h"
#include "samio.h"
#include "spectrum.h"
#include "synthesis.h"

namespace aac {

namespace {

// One decoded channel. reconstruct refills spectrum and mdct_synthesis turns it into time; overlap
// and previous_window_shape carry over from frame to frame, so a slot has to keep serving the same
// channel for its frames to join.
struct channel_slot {
  int32_t spectrum[1024];
  int32_t time[1024];
  int32_t overlap[1024];
  int window_sequence, window_shape, previous_window_shape;
};

// Built zeroed by init_bsac_decoder, so the first frame overlaps with silence. bands is borrowed
// from bsac_band_tables and not freed here.
struct tf_data {
  int block_length;
  int sampling_rate;
  int target_layer;
  const bsac_bands* bands;
  channel_slot slot[BSAC_CHANNEL_SLOTS];
};

// The stream's object descriptor: one elementary stream and its configuration.
struct object_descriptor {
  int streams;
  int object_type, sampling_frequency_index, sampling_frequency, frame_length_flag, channel_configuration;
  int ep_config, resilience_flags[3];
};

// Owns od and access_unit; release_frame_data frees them together. waiting_units is 1 from the
// arrival of a unit's bytes until they have been copied to the concatenation buffer.
struct frame_data {
  object_descriptor* od;
  int tracks;
  int ep_config_in, ep_config_out;
  BsMemoryBuffer* access_unit;  // one track: every layer of the stream
  int waiting_units;
  long unit_bits;
  int requested_channels;
  int target_layer;
};

// Arithmetic decoding through the element's bit buffer.
struct decode_coder {
  // The coder that bsac_layer_walk runs on when decoding. A segment is left and resumed by storing
  // and loading the arithmetic state and the bit position together; one without the other would
  // continue at the wrong bit. io must be set before use.
  SamIo* io;
  long position[SAM_MAX_SEGMENTS];
  void begin_segment(int s, long pos) {
    sam_bitbuf_set_position(io, pos);
    sam_arith_init_segment(io, s);
  }
  void store_segment(int s) {
    sam_arith_store_segment(io, s);
    if (s >= 0 && s < SAM_MAX_SEGMENTS) position[s] = sam_bitbuf_position(io);
  }
  void resume_segment(int s) {
    sam_arith_load_segment(io, s);
    if (s >= 0 && s < SAM_MAX_SEGMENTS) sam_bitbuf_set_position(io, position[s]);
  }
  int symbol(const uint16_t* cum, bsac_target, int* used) { return sam_arith_decode_symbol(io, cum, used); }
  int bit(int p, bsac_target, int* used) { return sam_arith_decode_bit(io, p, used); }
};

}  // namespace

// The decoder's bit decisions through a lane over its arithmetic state.
template <>
struct bsac_bit_lane<decode_coder> : SamBitLane {
  // The lane takes io when it is built, so the coder's io must be set by then.
  explicit bsac_bit_lane(decode_coder& c) : SamBitLane(c.io) {}
  int bit(int p, const bsac_target&, int* used) { return SamBitLane::bit(p, used); }
};

// Everything one stream's decoding keeps between calls and frames.
struct BsacDecoder {
  // tf and fd stay null until init_bsac_decoder has built them, and bsac_frame_decode tests both
  // to see whether the decoder is set up.
  tf_data* tf;
  frame_data* fd;
  BsMemoryBuffer* concatenation;  // the frame's elements, read by sam_decode_element
  int32_t output_buffers[2][TIME_DATA_MAX_SAMPLE];
  int decoded_channels;
  // The base element decodes into records[0], where it stays for the tests
  // to read after the frame; extension elements decode into records[1].
  bsac_element_record records[2];
  bsac_element_record* element;  // the one being decoded
  bsac_line_state line_state;
  bsac_plan plan;
  decode_coder coder;
  SamIo io;
};

namespace {

// Reads one channel's filters, for the 8 windows of a short block or the single long one. Fields
// that the stream omits keep the zeros of the cleared record: a filter of order 0 carries no
// direction, compression flag or coefficients.
void read_tns(SamIo* io, bsac_tns* t, int short_windows) {
  const int windows = short_windows ? 8 : 1;
  for (int w = 0; w < windows; w++) {
    t->n_filt[w] = (int)sam_getbits(io, short_windows ? 1 : 2);
    if (t->n_filt[w]) t->coef_res[w] = (int)sam_getbits(io, 1);
    for (int f = 0; f < t->n_filt[w]; f++) {
      t->length[w][f] = (int)sam_getbits(io, short_windows ? 4 : 6);
      t->order[w][f] = (int)sam_getbits(io, short_windows ? 3 : 5);
      if (!t->order[w][f]) continue;
      t->direction[w][f] = (int)sam_getbits(io, 1);
      t->coef_compress[w][f] = (int)sam_getbits(io, 1);
      // Coefficients take 2 to 4 bits in two's complement. With coef_res 1 and no compression that
      // is 4 bits, so a raw 13 is at least 8 and becomes 13 - 16 = -3.
      int bits = t->coef_res[w] + 3 - t->coef_compress[w][f];
      for (int i = 0; i < t->order[w][f]; i++) {
        int v = (int)sam_getbits(io, bits);
        t->coef[w][f][i] = v >= 1 << (bits - 1) ? v - (1 << bits) : v;
      }
    }
  }
}

// h->channels must be set before the call, as it decides how many per-channel fields are read.
// Each field fixes where the next one starts, so the order and widths must stay as they are.
void read_header(SamIo* io, bsac_header* h) {
  h->header_length = (int)sam_getbits(io, 4);
  h->sba_mode = (int)sam_getbits(io, 1);
  h->top_layer = (int)sam_getbits(io, 6);
  h->base_snf_thr = (int)sam_getbits(io, 2);
  for (int c = 0; c < h->channels; c++) h->max_scalefactor[c] = (int)sam_getbits(io, 8);
  h->base_band = (int)sam_getbits(io, 5);
  for (int c = 0; c < h->channels; c++) {
    h->cband_si_type[c] = (int)sam_getbits(io, 5);
    h->base_scf_model[c] = (int)sam_getbits(io, 3);
    h->enh_scf_model[c] = (int)sam_getbits(io, 3);
    h->max_sfb_si_len[c] = (int)sam_getbits(io, 4);
  }
  h->reserved_bit = (int)sam_getbits(io, 1);
  if (h->reserved_bit) AAC_DEBUG("sam_decode_frame sam_decode_element WARNING: ICS - reserved bit is not set to 0");
  h->window_sequence = (int)sam_getbits(io, 2);
  h->window_shape = (int)sam_getbits(io, 1);
  if (h->window_sequence == EIGHT_SHORT) {
    h->max_sfb = (int)sam_getbits(io, 4);
    h->scale_factor_grouping = (int)sam_getbits(io, 7);
  } else {
    h->max_sfb = (int)sam_getbits(io, 6);
  }
  // Follows the reading of window_sequence and scale_factor_grouping; for long windows the
  // grouping is still 0 from the cleared record.
  bsac_window_grouping(h);
  h->pns_data_present = (int)sam_getbits(io, 1);
  // Without the field the start band is 63, the largest value 6 bits can hold.
  h->pns_start_sfb = h->pns_data_present ? (int)sam_getbits(io, 6) : 63;
  if (h->channels == 2) h->ms_mask_present = (int)sam_getbits(io, 2);
  for (int c = 0; c < h->channels; c++) {
    h->tns_data_present[c] = (int)sam_getbits(io, 1);
    if (h->tns_data_present[c]) read_tns(io, &h->tns[c], h->window_sequence == EIGHT_SHORT);
    // One bit per channel is read and dropped, to keep the reader in step with what comes after
    // it.
    sam_getbits(io, 1);
  }
}

// Copies n frame bits (zeros past the element's end) into the bit buffer.
void copy_frame_bits(SamIo* io, long n, long* frame_position, long frame_bits) {
  const long capacity = 8L * SAM_BITBUF_BYTES;
  // Both sides on byte boundaries: the whole bytes of the frame that the
  // concatenation stream holds in one copy (the bit buffer is zero there).
  BsStreamRecord* stream = io->stream;
  // The OR tests both positions at once: either one off a byte boundary leaves the whole copy to
  // the loop below. frame_position is counted apart from the stream's own position, because an
  // extension element does not start at the concatenation buffer's first bit.
  if (stream && ((sam_bitbuf_position(io) | stream->currentBit) & 7) == 0) {
    long bytes = n / 8;
    const long limits[3] = {(frame_bits - *frame_position) / 8, (stream->buffer->numBit - stream->currentBit) / 8,
                            (capacity - sam_bitbuf_position(io)) / 8};
    for (long limit : limits)
      if (bytes > limit) bytes = limit;
    if (bytes > 0) {
      std::memcpy(io->bitbuf + sam_bitbuf_position(io) / 8, stream->buffer->data + stream->currentBit / 8,
                  (size_t)bytes);
      stream->currentBit += 8 * bytes;
      sam_bitbuf_set_position(io, sam_bitbuf_position(io) + 8 * bytes);
      *frame_position += 8 * bytes;
      n -= 8 * bytes;
    }
  }
  while (n > 0 && sam_bitbuf_position(io) < capacity) {
    int piece = n > 8 ? 8 : (int)n;
    if (capacity - sam_bitbuf_position(io) < piece) piece = (int)(capacity - sam_bitbuf_position(io));
    uint32_t v = 0;
    // Past the element's end the piece stays zero, and a piece that straddles the end is filled
    // from the left: with 3 bits remaining and a piece of 8, 3 bits are read and shifted up by 5.
    if (*frame_position < frame_bits) {
      int take = frame_bits - *frame_position < piece ? (int)(frame_bits - *frame_position) : piece;
      v = sam_getbits(io, take) << (piece - take);
      *frame_position += take;
    }
    sam_bitbuf_put(io, v, piece);
    n -= piece;
  }
}

// Advances without writing, relying on the bit buffer being zero beyond its position. The position
// stops at the capacity.
void put_zero_bits(SamIo* io, long n) {
  const long capacity = 8L * SAM_BITBUF_BYTES;
  long end = sam_bitbuf_position(io) + n;
  sam_bitbuf_set_position(io, end < capacity ? end : capacity);
}

// Layered decoding of the element into its record's values; returns the
// bit-buffer position after it (byte-aligned).
long decode_layers(BsacDecoder* d, long header_end, long frame_bits) {
  SamIo* io = &d->io;
  bsac_header& h = d->element->header;
  bsac_layout layout;
  bsac_make_layout(h, *d->tf->bands, &layout);
  bsac_plan& plan = d->plan;
  bsac_plan_layers(h, layout, d->tf->sampling_rate, header_end, frame_bits, &plan);
  long layer_position[BSAC_MAX_LAYERS];
  sam_bitbuf_init(io);
  // Starting at header_end makes positions in the bit buffer equal positions in the element until
  // the first zero padding goes in.
  sam_bitbuf_set_position(io, header_end);
  long frame_position = header_end;
  // Without sba_mode the data is one run with a single padding. The 32 zero bits give the
  // arithmetic decoder something harmless to read ahead into after the last data bit.
  if (!h.sba_mode) {
    layer_position[0] = header_end;
    copy_frame_bits(io, frame_bits - header_end, &frame_position, frame_bits);
    put_zero_bits(io, 32);
  } else {
    // Each segment gets its own padding, so later layers sit 32 bits further on per finished
    // segment. With header_end 64 and a first layer of 100 bits that ends a segment, layer 1
    // starts at 64 + 100 + 32 = 196 in the bit buffer, though its data begins at bit 164 of the
    // element.
    for (int l = 0; l < plan.layers; l++) {
      layer_position[l] = sam_bitbuf_position(io);
      copy_frame_bits(io, plan.P[l + 1] - plan.P[l], &frame_position, frame_bits);
      if (plan.layer[l].segment_end) put_zero_bits(io, 32);
    }
  }
  // The header reader stands at the end of what was copied.
  d->coder.io = io;
  // The walk gets the start positions in the bit buffer, not those of the plan, because the
  // padding has moved the layers.
  bsac_layer_walk<decode_coder> walk{d->coder, h, layout, plan, d->element->values, d->line_state};
  walk.run(layer_position);
  long p = sam_bitbuf_position(io);
  if (p & 7) {
    sam_bitbuf_get(io, (int)(8 - (p & 7)));
    p = sam_bitbuf_position(io);
    p = (p + 7) & ~7L;
  }
  return p;
}

// Spectra of the element's channels into their slots.
void reconstruct(BsacDecoder* d, int first_slot) {
  // The order of steps matters: both channels are dequantised first, because mid/side decoding
  // combines them, and the TNS filters then run on the separated channels.
  const bsac_header& h = d->element->header;
  const bsac_values& v = d->element->values;
  const bsac_bands& bands = *d->tf->bands;
  // The spectra are made in their slots (the caller checked that the
  // element's channels fit); long windows need no reordering.
  channel_slot* slot = &d->tf->slot[first_slot];
  int32_t* window_order[2] = {slot[0].spectrum, h.channels == 2 ? slot[1].spectrum : nullptr};
  for (int c = 0; c < h.channels; c++) {
    int32_t reordered[1024];
    const int32_t* quant = v.q[c];
    // Short blocks are reordered into a temporary array, so the record keeps the values as
    // decoded.
    if (h.window_sequence == EIGHT_SHORT) {
      bsac_reorder_short(h, v.q[c], reordered);
      quant = reordered;
    }
    i_sam_iquant_exp(h, bands, v, quant, window_order[c], c);
  }
  if (h.channels == 2 && h.ms_mask_present) sam_ms_stereo(h, bands, v, window_order[0], window_order[1]);
  if (h.pns_data_present) AAC_DEBUG("sam_decoder sam_pns not supported with DO_FIXED_POINT\n");
  if (h.channels == 2 && h.ms_mask_present == 3)
    AAC_DEBUG("sam_decoder sam_intensity not supported with DO_FIXED_POINT\n");
  for (int c = 0; c < h.channels; c++) {
    if (h.tns_data_present[c]) sam_tns_channel(h, bands, h.tns[c], window_order[c]);
    channel_slot& s = slot[c];
    // Copied to the slot because synthesis runs after the last element, when an extension's record
    // may have been overwritten by the next one.
    s.window_sequence = h.window_sequence;
    s.window_shape = h.window_shape;
  }
}

}  // namespace

// Decodes one element into the slots from first_slot on. For a base element, channels brings the
// wanted count, and the result is the bits left after the marker byte, 0 without a marker, or 0 or
// less when the data reached the element's end. For an extension the count comes from its channel
// code and the result is the element's length in bits. Without a channel count or enough slots it
// is -1. A zero-length extension returns frame_bits_left and no channels.
long sam_decode_element(BsacDecoder* d, BsStreamRecord* stream, int first_slot, int* channels, int extension,
                        long frame_bits_left, int* marker_type, int* marker_sync) {
  *marker_type = -1;
  *marker_sync = 0;
  SamIo* io = &d->io;
  sam_bs_begin(io, stream);
  d->element = &d->records[extension ? 1 : 0];
  bsac_element_record& element_record = *d->element;
  // The header reader skips absent fields and reconstruct runs even when no layer was decoded, so
  // both depend on a cleared record.
  std::memset(&element_record, 0, sizeof(element_record));
  std::memset(&d->line_state, 0, sizeof(d->line_state));
  bsac_header& h = element_record.header;
  h.frame_length = (int)sam_getbits(io, 11);
  // A zero-length base element leaves channels as passed in and rebuilds no spectrum; the frame
  // entry then synthesises from what the slots hold.
  if (h.frame_length == 0) {
    AAC_DEBUG("sam_decode_frame sam_decode_element Zero-length frame!");
    if (extension) *channels = 0;
    return extension ? frame_bits_left : 0;
  }
  if (extension) {
    static const int code_channels[6] = {1, 2, 1, 2, 1, 2};
    h.channel_code = (int)sam_getbits(io, 4);
    // Codes 6 to 15 have no channel count: the frame ends here.
    if (h.channel_code > 5) {
      *channels = 0;
      return -1;
    }
    *channels = code_channels[h.channel_code];
  }
  h.channels = *channels < 1 ? 1 : *channels > 2 ? 2 : *channels;
  if (first_slot + h.channels > BSAC_CHANNEL_SLOTS) {
    *channels = 0;
    return -1;
  }
  read_header(io, &h);
  // The length is in bytes and counts from the element's start, header included.
  const long frame_bits = 8L * h.frame_length;
  long header_end = sam_bs_bits_read(io);
  // Layered data starts on a byte boundary: a header ending at bit 93 skips 3 bits and gives 96.
  if (header_end & 7) {
    sam_getbits(io, (int)(8 - (header_end & 7)));
    header_end = (header_end + 7) & ~7L;
  }
  long p = header_end;
  bsac_layout layout;
  bsac_make_layout(h, *d->tf->bands, &layout);
  // With no bands to decode, p stays at the header's end and reconstruct works from the cleared
  // values.
  if (layout.max_sfb > 0) p = decode_layers(d, header_end, frame_bits);
  reconstruct(d, first_slot);
  *channels = h.channels;
  element_record.data_end = p;
  if (extension) {
    // An extension ends where its length says, wherever its decoding stopped, so that the next one
    // starts at the right bit.
    sam_bs_set_position(io, frame_bits);
    return frame_bits;
  }
  if (p >= frame_bits) return frame_bits - p;
  sam_bs_set_position(io, p);
  // Marker search: a byte of 0xF0 or more after four zero bytes.
  int zeros = 4;
  // zeros starts at 4 so that a marker directly after the data counts too. With frame_bits 800, p
  // 720 and the bytes 00 00 00 00 FE, the hit comes at before = 4: sync 15, type 14, and 800 - 8 -
  // 752 = 40 bits left.
  for (long before = 0; p + 8 * before < frame_bits; before++) {
    uint32_t byte = sam_getbits(io, 8);
    if (byte >= 0xF0 && zeros >= 4) {
      *marker_sync = (int)(byte >> 4);
      *marker_type = (int)(byte & 15);
      return frame_bits - 8 - (p + 8 * before);
    }
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  return 0;
}

namespace {

int sampling_frequency_index_of(int rate) {
  for (int i = 0; i < 13; i++)
    if (formats::kAacSampleRates[i] == rate) return i;
  return 4;  // as 44100 Hz: any other rate
}

// Every layer of an epConfig 0 stream travels in one track.
int getNormalTrackCount(const object_descriptor*) { return 1; }

// Error-protection conversion: only epConfig 0 to 0 (no action) exists here.
bool epConvertInit(int tracks, int ep_in, int ep_out) {
  if (tracks < 0) {
    AAC_DEBUG("epConvertInit: number of input tracks unknown");
    return false;
  }
  if (ep_in < 0) {
    AAC_DEBUG("epConvertInit: input epConfig unknown");
    return false;
  }
  if (ep_in != ep_out) {
    AAC_DEBUGF("epConvertInit: error determining actions for ep%i->ep%i", ep_in, ep_out);
    return false;
  }
  return true;
}

// Takes the pointer by reference and clears it, so the decoder reads as not set up. A half-built
// frame_data can be passed too, since calloc left its pointers null.
void release_frame_data(frame_data*& fd) {
  if (!fd) return;
  BsFreeBuffer(fd->access_unit);
  std::free(fd->od);
  std::free(fd);
  fd = nullptr;
}

}  // namespace

// The braces leave tf, fd and concatenation null, so a decoder can be destroyed or asked for a
// frame before init_bsac_decoder has run.
BsacDecoder* bsac_decoder_create() { return new (std::nothrow) BsacDecoder{}; }

void bsac_decoder_destroy(BsacDecoder* d) {
  if (!d) return;
  delete d->tf;
  release_frame_data(d->fd);
  BsFreeBuffer(d->concatenation);
  delete d;
}

// Old state goes first and its pointers are nulled, so a failure at a later step leaves a decoder
// that delivers no channels instead of one still set to the old rate.
void init_bsac_decoder(BsacDecoder* d, int sampling_frequency, int) {
  if (!d) return;
  delete d->tf;
  d->tf = nullptr;
  frame_data*& fd = d->fd;
  release_frame_data(fd);
  bsac_init_tables();
  bsac_init_synthesis();
  // Kept over rebuilds, as its size does not depend on the rate. 65536 bits are 8192 bytes,
  // against the 2047 bytes that an 11-bit element length can state. A failed allocation is caught
  // below, together with that of the access unit.
  if (!d->concatenation) d->concatenation = BsAllocBuffer(65536);
  fd = static_cast<frame_data*>(std::calloc(1, sizeof(frame_data)));
  if (!fd) {
    AAC_DEBUG("dec_tf frameDataInit  Error frameData\n");
    AAC_DEBUG("dec_tf init_bsac_decoder Error during framework initialisation\n");
    return;
  }
  fd->od = static_cast<object_descriptor*>(std::calloc(1, sizeof(object_descriptor)));
  if (!fd->od) {
    AAC_DEBUG("dec_tf frameDataInit  Error fD->od\n");
    AAC_DEBUG("dec_tf init_bsac_decoder Error during framework initialisation\n");
    release_frame_data(fd);
    return;
  }
  // The stream configuration: epConfig 0 whatever the stream carried.
  object_descriptor& od = *fd->od;
  od.streams = 1;
  od.object_type = 22;
  od.sampling_frequency = sampling_frequency;
  od.sampling_frequency_index = sampling_frequency_index_of(sampling_frequency);
  fd->tracks = getNormalTrackCount(fd->od);
  fd->target_layer = -1;
  if (fd->tracks <= 0 || !epConvertInit(fd->tracks, od.ep_config, 0)) {
    AAC_DEBUG("dec_tf init_bsac_decoder Error during framework initialisation\n");
    release_frame_data(fd);
    return;
  }
  // 256000 bits are 32000 bytes; bsac_frame_decode cuts longer input to this size.
  fd->access_unit = BsAllocBuffer(256000);
  if (!fd->access_unit || !d->concatenation) {
    AAC_DEBUG("dec_tf initESDescr no mem");
    AAC_DEBUG("dec_tf init_bsac_decoder Error during framework initialisation\n");
    release_frame_data(fd);
    return;
  }
  tf_data* tf = d->tf = new (std::nothrow) tf_data();
  if (!tf) {
    AAC_DEBUG("dec_tf init_bsac_decoder cannot calloc tfData\n");
    return;
  }
  tf->block_length = 1024;
  tf->sampling_rate = sampling_frequency;
  tf->target_layer = 0;
  tf->bands = bsac_band_tables(sampling_frequency);
}

// Points into the decoder: the next base element overwrites the record.
const bsac_element_record* bsac_last_base_element(const BsacDecoder* d) { return &d->records[0]; }

// Can exceed the two channels that bsac_frame_decode delivers, since extension slots count too.
int bsac_last_decoded_channels(const BsacDecoder* d) { return d->decoded_channels; }

// Decodes the base element and then its extensions into successive slots, and synthesises the
// slots afterwards. The reader is not advanced, so the caller has to move on by the returned
// length. Pointers and sample count are set before the first return and can be used even when no
// channels are delivered; the samples last until the decoder's next frame.
int bsac_frame_decode(BsacDecoder* d, aac_bitreader* reader, int32_t** channel0, int32_t** channel1, int* channels,
                      int* samples) {
  static int32_t silence[TIME_DATA_MAX_SAMPLE];  // never written: what a decoder that could not be made delivers
  *channel0 = d ? d->output_buffers[0] : silence;
  *channel1 = d ? d->output_buffers[1] : silence;
  *samples = 1024;
  const int requested = *channels < 1 ? 1 : *channels > 2 ? 2 : *channels;
  *channels = 0;
  if (!d) return 0;
  d->decoded_channels = 0;
  tf_data* tf = d->tf;
  frame_data* fd = d->fd;
  BsMemoryBuffer* concatenation = d->concatenation;
  if (!tf || !fd || !concatenation || reader->no_data) return 0;
  // The access unit: every byte from the reader's position to its end.
  uint64_t used = bitreader_bits_used(reader) / 8;
  if (used >= reader->length) return 0;
  const uint8_t* data = reader->bits.data + used;
  long bytes = (long)(reader->length - used);
  if (bytes > fd->access_unit->size / 8) bytes = fd->access_unit->size / 8;
  std::memcpy(fd->access_unit->data, data, (size_t)bytes);
  fd->access_unit->numBit = 8 * bytes;
  fd->unit_bits = 8 * bytes;
  fd->waiting_units = 1;
  fd->requested_channels = requested;
  // Taken from the raw bytes, so it can be returned even when decoding stops early: 0x2E 0x60
  // gives 46 * 8 + 3 = 371.
  const int frame_length = bytes >= 2 ? (data[0] << 3 | data[1] >> 5) : 0;

  // bsacAUDecode: the unit into the emptied concatenation buffer.
  concatenation->numBit = 0;
  if (!fd->waiting_units) {
    AAC_DEBUGF("sam_decode_frame bsacAUDecode %d-th ES has no Access unit; skiping frame", 0);
    return frame_length;
  }
  BsStreamRecord* unit = BsOpenBufferRead(fd->access_unit);
  if (!unit) return frame_length;
  BsGetBufferAppend(unit, concatenation, 1, fd->unit_bits);
  BsCloseStream(unit, 1);
  fd->waiting_units = 0;
  BsStreamRecord* stream = BsOpenBufferRead(concatenation);
  if (!stream) return frame_length;
  int nch = requested;
  int type = -1, sync = 0;
  long left = sam_decode_element(d, stream, 0, &nch, 0, 0, &type, &sync);
  int next = nch;
  // left counts the bits after the marker. One marker opens the whole run of extensions: type does
  // not change in the loop and t2 and s2 are ignored, so each further element must follow the
  // previous one directly.
  while (left > 0 && type >= 0) {
    // Other marker types have no element to decode: end the frame.
    if (type != 14 && type != 15) break;
    if (next >= BSAC_CHANNEL_SLOTS) break;
    int ext = 0, t2, s2;
    long len = sam_decode_element(d, stream, next, &ext, 1, left, &t2, &s2);
    // Ends the run but keeps the channels decoded so far.
    if (len < 0 || ext == 0) break;
    next += ext;
    left -= len;
    if (left < -32) break;
  }
  BsCloseStream(stream, 0);
  d->decoded_channels = next;

  // Slots beyond the two delivered are synthesised as well, which keeps their overlap current.
  for (int c = 0; c < next; c++) {
    channel_slot& s = tf->slot[c];
    mdct_synthesis(s.spectrum, s.time, s.overlap, s.window_sequence, 1024, 128, s.window_shape,
                   s.previous_window_shape);
    // Updated after the call, because synthesis needs the shape of the frame before.
    s.previous_window_shape = s.window_shape;
  }
  if (next == 0) return frame_length;
  *channels = next < 2 ? next : 2;
  // The copy below moves samples up by 9 bits to the 14 fractional bits of the interface, so a
  // time value of 32 becomes 16384, one step of 16-bit PCM. The shift is done unsigned because
  // shifting a negative value left is undefined before C++20.
  int n = tf->block_length;
  if (n > TIME_DATA_MAX_SAMPLE) {
    AAC_DEBUGF("numOutSamples %d > %d TIME_DATA_MAX_SAMPLE\n", n, TIME_DATA_MAX_SAMPLE);
    n = TIME_DATA_MAX_SAMPLE;
  }
  *samples = n;
  for (int c = 0; c < *channels; c++)
    for (int i = 0; i < n; i++) d->output_buffers[c][i] = (int32_t)((uint32_t)tf->slot[c].time[i] << 9);
  return frame_length;
}

}  // namespace aac
