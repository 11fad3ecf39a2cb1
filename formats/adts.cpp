/*
 * Unpacks two AAC structures: the fixed ADTS header by shifts and masks on bytes, and the
 * variable-length program config element through a BitReader. Both readers fill a zeroed local and
 * copy it out at the end. A refused ADTS header leaves the output untouched, whereas a program
 * config element is written even when the result is false.
 */
#include "formats/adts.h"

namespace formats {

bool adts_parse(const uint8_t* p, size_t n, AdtsHeader* out) {
  if (!p || n < kAdtsHeaderBytes || p[0] != 0xFF || (p[1] & 0xF0) != 0xF0) return false;
  AdtsHeader h{};
  h.id = p[1] >> 3 & 1;
  h.layer = p[1] >> 1 & 3;
  h.protection_absent = p[1] & 1;
  h.profile = p[2] >> 6;
  h.sampling_index = p[2] >> 2 & 0x0F;
  h.private_bit = p[2] >> 1 & 1;
  // The field straddles two bytes: with the low bit of p[2] clear and p[3] = 0x80 it is 2.
  h.channel_config = (p[2] & 1) << 2 | p[3] >> 6;
  h.frame_length = adts_frame_length(p);
  h.buffer_fullness = (p[5] & 0x1F) << 6 | p[6] >> 2;
  h.raw_blocks = p[6] & 3;
  *out = h;
  return true;
}

namespace {

void read_elements(BitReader& b, int count, AacPceElement* elements, int* channels) {
  for (int i = 0; i < count; i++) {
    elements[i].is_cpe = b.read(1) != 0;
    elements[i].tag = static_cast<int>(b.read(4));
    *channels += elements[i].is_cpe ? 2 : 1;
  }
}

}  // namespace

bool aac_pce_read(BitReader& b, AacProgramConfig* out) {
  AacProgramConfig p{};
  p.element_instance_tag = static_cast<int>(b.read(4));
  p.object_type = static_cast<int>(b.read(2));
  p.sampling_index = static_cast<int>(b.read(4));
  p.front_count = static_cast<int>(b.read(4));
  p.side_count = static_cast<int>(b.read(4));
  p.back_count = static_cast<int>(b.read(4));
  p.lfe_count = static_cast<int>(b.read(2));
  p.assoc_count = static_cast<int>(b.read(3));
  p.cc_count = static_cast<int>(b.read(4));
  // Zero is a valid element number, so absence is marked by -1.
  p.mono_mixdown = b.read(1) ? static_cast<int>(b.read(4)) : -1;
  p.stereo_mixdown = b.read(1) ? static_cast<int>(b.read(4)) : -1;
  p.matrix_mixdown = -1;
  if (b.read(1)) {
    p.matrix_mixdown = static_cast<int>(b.read(2));
    p.pseudo_surround = static_cast<int>(b.read(1));
  }
  read_elements(b, p.front_count, p.front, &p.channels);
  read_elements(b, p.side_count, p.side, &p.channels);
  read_elements(b, p.back_count, p.back, &p.channels);
  // A 2-bit count is at most 3, which fits lfe_tag; each LFE element adds one channel.
  for (int i = 0; i < p.lfe_count; i++, p.channels++) p.lfe_tag[i] = static_cast<int>(b.read(4));
  for (int i = 0; i < p.assoc_count; i++) p.assoc_tag[i] = static_cast<int>(b.read(4));
  for (int i = 0; i < p.cc_count; i++) {
    p.cc_is_ind_sw[i] = b.read(1) != 0;
    p.cc_tag[i] = static_cast<int>(b.read(4));
  }
  b.align();  // byte_alignment()
  p.comment_bytes = static_cast<int>(b.read(8));
  b.skip(static_cast<uint64_t>(p.comment_bytes) * 8);
  *out = p;
  // One check at the end is enough: the field widths bound every count, so the loops stay inside
  // their arrays.
  return !b.overrun();
}

}  // namespace formats
