// Fill elements, extension payloads and dynamic range control.
#include <cmath>

#include "internal.h"
#include "sbr/sbr.h"

namespace aac {

// Reads fill elements from the bitstream and scales spectra by the dynamic range data found in
// them. fill_element gives a whole element to its slot's SBR decoder when SBR is enabled and the
// type asks for it; otherwise it calls extension_payload until the byte count is used up, each
// call returning the bytes it accounts for. Dynamic range payloads land in aac_drc_info, from
// which apply_drc derives one gain per band.
enum {
  EXT_FILL = 0,
  EXT_FILL_DATA = 1,
  EXT_DATA_ELEMENT = 2,
  EXT_DYNAMIC_RANGE = 11,
  EXT_SBR_DATA = 13,
  EXT_SBR_DATA_CRC = 14
};

static void skip_bytes(aac_bitreader* br, int count) {
  for (int i = 0; i < count; i++) bitreader_skip(br, 8);
}

// Returns 1 only when SBR data has no decoder to go to. The result of sbr_data is handed to the
// decoder and does not change the return value.
int fill_element(aac_lore* lore, aac_drc_info* drc, int slot, aac_bitreader* br) {
  int count = (int)bitreader_read(br, 4);
  // Fifteen is an escape: a next byte of 0 gives 14, and 255 gives 269.
  if (count == 15) count += (int)bitreader_read(br, 8) - 1;
  if (count == 0) return 0;
  if (lore->sbr_enabled) {
    int type = (int)bitreader_peek(br, 4);
    if (type == EXT_SBR_DATA || type == EXT_SBR_DATA_CRC) {
      if (slot == 255) return 1;
      SbrDecoder* sbr = element_sbr(lore, slot);
      if (!sbr) return 1;
      lore->sbrPresentFlag = 1;
      sbr_set_bitstream_error(sbr, sbr_data(sbr, count, br));
      if (sbr_ps_in_use(sbr)) lore->element_ps_active[slot] = 1;
      return 0;
    }
  }
  while (count > 0) count -= extension_payload(drc, count, br);
  return 0;
}

static int dynamic_range_info(aac_drc_info* drc, aac_bitreader* br) {
  drc->present = 1;
  drc->num_bands = 1;
  // Counts bytes, starting with the one made of the type nibble and the four presence flags read
  // below. Each optional part is padded to whole bytes, so the sum stays exact.
  int used = 1;
  if (bitreader_read(br, 1)) {
    drc->pce_instance_tag = (int32_t)bitreader_read(br, 4);
    bitreader_skip(br, 4);
    used++;
  }
  drc->excluded_chns_present = (int32_t)bitreader_read(br, 1);
  if (drc->excluded_chns_present) {
    // Groups of seven channel flags, each followed by a flag for one more
    // group. Channels above 7 and groups beyond eight are read and counted
    // but not stored: no such channel is ever decoded.
    int channel = 0;
    for (int n = 0;; n++) {
      for (int i = 0; i < 7; i++, channel++) {
        int32_t bit = (int32_t)bitreader_read(br, 1);
        if (channel < 8) drc->exclude_mask[channel] = bit;
      }
      used++;
      int32_t more = (int32_t)bitreader_read(br, 1);
      if (n < 8) drc->additional_excluded_chns[n] = more;
      // The data checks end the loop when the input runs out with the flag still set.
      if (!more || br->no_data || bitreader_past_end(br)) break;
    }
  }
  if (bitreader_read(br, 1)) {
    int incr = (int)bitreader_read(br, 4);
    bitreader_skip(br, 4);
    drc->num_bands = 1 + incr;
    for (int i = 0; i < drc->num_bands; i++) drc->band_top[i] = (int32_t)bitreader_read(br, 8);
    used += 1 + drc->num_bands;
  }
  if (bitreader_read(br, 1)) {
    drc->prog_ref_level = (int32_t)bitreader_read(br, 7);
    bitreader_skip(br, 1);
    used++;
  }
  for (int i = 0; i < drc->num_bands; i++) {
    drc->dyn_rng_sgn[i] = (int32_t)bitreader_read(br, 1);
    drc->dyn_rng_ctl[i] = (int32_t)bitreader_read(br, 7);
  }
  return used + drc->num_bands;
}

int extension_payload(aac_drc_info* drc, int count, aac_bitreader* br) {
  int type = (int)bitreader_read(br, 4);
  switch (type) {
    case EXT_DYNAMIC_RANGE: return dynamic_range_info(drc, br);
    case EXT_DATA_ELEMENT: {
      int version = (int)bitreader_read(br, 4);
      if (version == 0) {
        int length = 0, length_bytes = 0, part;
        do {
          part = (int)bitreader_read(br, 8);
          length += part;
          length_bytes++;
        } while (part == 255 && !br->no_data);
        if (length > 0) {
          skip_bytes(br, length);
          // The 1 is the byte shared by type and version. Length bytes 255 and 10 give 265 + 2 + 1
          // = 268.
          return length + length_bytes + 1;
        }
      }
      skip_bytes(br, count - 1);
      return count;
    }
    case EXT_FILL_DATA:
    default:
      bitreader_skip(br, 4);
      skip_bytes(br, count - 1);
      return count;
  }
}

void apply_drc(aac_drc_info* drc, int32_t* spectrum) {
  static const int32_t* gains = [] {
    static int32_t table[48];
    for (int i = 0; i < 48; i++) table[i] = (int32_t)std::lround(268435456.0 * std::pow(2.0, (i - 24) / 24.0));
    return table;
  }();
  // A single band spans the whole spectrum, 4 * (255 + 1) = 1024 lines, even if no band table was
  // read.
  if (drc->num_bands == 1) drc->band_top[0] = 255;
  int bottom = 0;
  for (int b = 0; b < drc->num_bands && b < 17; b++) {
    int top = 4 * (drc->band_top[b] + 1);
    if (top > 1024) top = 1024;
    int exponent = drc->dyn_rng_sgn[b] == 0 ? drc->prog_ref_level + drc->dyn_rng_ctl[b] - 80
                                            : 80 - drc->prog_ref_level - drc->dyn_rng_ctl[b];
    // Whole steps of 24 become a shift and the rest a Q28 gain. Division truncates toward zero, so
    // -30 gives q = -1 and r = -6; r stays within -23..23 and r + 24 inside the table.
    int q = exponent / 24;
    int r = exponent - 24 * q;
    for (int k = bottom; k < top; k++) {
      int32_t v = shift_signed(spectrum[k], q);
      if (r) v = (int32_t)(((int64_t)v * gains[r + 24]) >> 28);
      spectrum[k] = v;
    }
    bottom = top;
  }
}

aac_drc_info* reset_drc(aac_drc_info* drc) {
  std::memset(drc, 0, sizeof(*drc));
  drc->num_bands = 1;
  drc->band_top[0] = 255;
  drc->dyn_rng_sgn[0] = 1;
  drc->dyn_rng_ctl[0] = 0;
  return drc;
}

}  // namespace aac
