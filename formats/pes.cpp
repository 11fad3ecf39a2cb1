/*
 * Decodes the headers of MPEG packets, program-stream packs and DVD LPCM payloads from raw bytes
 * into plain structs. Every parser clears its output first and stores fields as it goes, so a
 * status other than Ok can come with some of them filled in. No state is kept between calls, so
 * they can be made in any order. The packet parsers and the MPEG-1 pack clock share pes_timestamp,
 * and the MPEG-1 packet parser leaves finding the offsets to mpeg1_packet_layout.
 */
#include "formats/pes.h"

namespace formats {

Mpeg2PesStatus mpeg2_pes_header(const uint8_t* p, size_t n, uint32_t packet_length, Mpeg2PesHeader* out) {
  *out = Mpeg2PesHeader{};
  if (n < 3) return kMpeg2PesTruncated;
  out->PES_scrambling_control = p[0] >> 4 & 3;
  out->PES_priority = p[0] >> 3 & 1;
  out->data_alignment_indicator = p[0] >> 2 & 1;
  out->copyright = p[0] >> 1 & 1;
  out->original_or_copy = p[0] & 1;
  out->PTS_DTS_flags = p[1] >> 6;
  out->ESCR_flag = p[1] >> 5 & 1;
  out->ES_rate_flag = p[1] >> 4 & 1;
  out->DSM_trick_mode_flag = p[1] >> 3 & 1;
  out->additional_copy_info_flag = p[1] >> 2 & 1;
  out->PES_CRC_flag = p[1] >> 1 & 1;
  out->PES_extension_flag = p[1] & 1;
  out->PES_header_data_length = p[2];
  out->size = 3 + out->PES_header_data_length;
  // A packet_length of 0 turns this check off. Ten bytes of header data make size 13, so a
  // packet_length of 12 fails here, before an optional field is read.
  if (packet_length && out->size > packet_length) return kMpeg2PesBadLength;
  // Fields are read up to the end of the header data or of the bytes at hand.
  const size_t end = out->size < n ? out->size : n;
  // A field that does not fit is put down to missing bytes while the header data reaches past n,
  // and to the header itself otherwise.
  const Mpeg2PesStatus cut = out->size > n ? kMpeg2PesTruncated : kMpeg2PesBadField;
  size_t at = 3;
  // Both start at 3 or above and at moves only after a check, so it never passes end and the
  // unsigned difference cannot wrap.
  auto fits = [&](size_t k) { return end - at >= k; };
  if (out->PTS_DTS_flags & 2) {
    if (!fits(5)) return cut;
    out->has_pts = true;
    out->pts = pes_timestamp(p + at);
    at += 5;
  }
  if (out->PTS_DTS_flags & 1) {
    if (!fits(5)) return cut;
    out->has_dts = true;
    out->dts = pes_timestamp(p + at);
    at += 5;
  }
  // These fields are stepped over in one go, their values unread, to reach the extension flags:
  // ESCR and CRC alone skip 6 + 2 = 8 bytes.
  const size_t fixed = (out->ESCR_flag ? 6 : 0) + (out->ES_rate_flag ? 3 : 0) + (out->DSM_trick_mode_flag ? 1 : 0) +
                       (out->additional_copy_info_flag ? 1 : 0) + (out->PES_CRC_flag ? 2 : 0);
  if (!fits(fixed)) return cut;
  at += fixed;
  if (out->PES_extension_flag) {
    if (!fits(1)) return cut;
    const uint8_t f = p[at++];
    out->PES_private_data_flag = f >> 7;
    out->pack_header_field_flag = f >> 6 & 1;
    out->program_packet_sequence_counter_flag = f >> 5 & 1;
    out->P_STD_buffer_flag = f >> 4 & 1;
    out->PES_extension_flag_2 = f & 1;
    if (out->PES_private_data_flag) {
      if (!fits(16)) return cut;
      at += 16;
    }
    if (out->pack_header_field_flag) {
      if (!fits(1)) return cut;
      out->pack_field_length = p[at++];
      if (!fits(out->pack_field_length)) return cut;
      at += out->pack_field_length;
    }
    const size_t more = (out->program_packet_sequence_counter_flag ? 2 : 0) + (out->P_STD_buffer_flag ? 2 : 0);
    if (!fits(more)) return cut;
    at += more;
    if (out->PES_extension_flag_2) {
      if (!fits(1)) return cut;
      out->PES_extension_field_length = p[at] & 0x7F;
    }
  }
  // The flagged fields may fit while later header data is still to come. With size 20, n 10 and
  // only a PTS (bytes 3 to 7), has_pts is set but the status is truncated.
  return out->size > n ? kMpeg2PesTruncated : kMpeg2PesOk;
}

Mpeg1PacketStatus mpeg1_packet_header(const uint8_t* p, size_t length, const Mpeg1PacketPolicy& policy,
                                      Mpeg1PacketFields* out) {
  *out = Mpeg1PacketFields{};
  ByteSource in{p, length};
  // Lengths past 32 bits cannot be a packet's: the header lies in the first bytes anyway.
  const uint32_t bounded = length > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(length);
  const Mpeg1PacketStatus status = mpeg1_packet_layout(in, bounded, policy, &out->layout);
  if (status != kMpeg1PacketOk) return status;
  const Mpeg1PacketHeader& h = out->layout;
  // An Ok layout found a code byte after the STD field and inside length, so both STD bytes can be
  // read, also with repeated_fields.
  if (h.has_std) {
    const uint8_t* f = p + h.std_at;
    out->std_buffer_scale = f[0] >> 5 & 1;
    out->std_buffer_size = static_cast<uint32_t>(f[0] & 0x1F) << 8 | f[1];
  }
  const uint8_t* stamps = p + h.stamps_at;
  // A stamp field cut short was refused or, in lenient reading, became kMpeg1Unknown, so all 5 or
  // 10 bytes are there.
  if (h.stamps == kMpeg1Pts || h.stamps == kMpeg1PtsDts) {
    out->has_pts = true;
    out->pts = pes_timestamp(stamps);
  }
  if (h.stamps == kMpeg1PtsDts) {
    out->has_dts = true;
    out->dts = pes_timestamp(stamps + 5);
  }
  return kMpeg1PacketOk;
}

PackStatus pack_header(const uint8_t* p, size_t n, PackKind kind, PackHeader* out) {
  *out = PackHeader{};
  if (kind == kPackMpeg2) {
    // Size stays 0 here because the stuffing length sits in the fourteenth byte; the MPEG-1 form
    // has a fixed size and sets it before its check.
    if (n < 14) return kPackTruncated;
    const uint8_t* f = p + 4;
    // Marker bits split the 33 bits into groups of 3, 15 and 15, and the shifts and masks drop
    // them: a first byte of 0x44 is prefix and marker only and adds nothing.
    out->system_clock_reference_base = static_cast<uint64_t>(f[0] >> 3 & 7) << 30 |
                                       static_cast<uint64_t>(f[0] & 3) << 28 | static_cast<uint64_t>(f[1]) << 20 |
                                       static_cast<uint64_t>(f[2] >> 3) << 15 | static_cast<uint64_t>(f[2] & 3) << 13 |
                                       static_cast<uint64_t>(f[3]) << 5 | static_cast<uint64_t>(f[4] >> 3);
    out->system_clock_reference_extension = static_cast<uint32_t>(f[4] & 3) << 7 | f[5] >> 1;
    out->program_mux_rate = static_cast<uint32_t>(f[6]) << 14 | static_cast<uint32_t>(f[7]) << 6 | f[8] >> 2;
    out->pack_stuffing_length = p[13] & 7;
    out->size = 14 + out->pack_stuffing_length;
  } else {
    out->size = 12;
    if (n < 12) return kPackTruncated;
    out->system_clock_reference_base = pes_timestamp(p + 4);
    out->program_mux_rate = static_cast<uint32_t>(p[9] & 0x7F) << 15 | static_cast<uint32_t>(p[10]) << 7 | p[11] >> 1;
  }
  return n < out->size ? kPackTruncated : kPackOk;
}

SystemHeaderStatus system_header(const uint8_t* p, size_t n, SystemHeader* out) {
  *out = SystemHeader{};
  if (n < 6) return kSystemHeaderTruncated;
  out->header_length = static_cast<uint32_t>(p[4]) << 8 | p[5];
  out->size = 6 + out->header_length;
  // Comes before the test against n, so an impossible length is not reported as a need for more
  // bytes. Passing both makes p[6] to p[11] readable.
  if (out->header_length < 6) return kSystemHeaderShort;
  if (n < out->size) return kSystemHeaderTruncated;
  if (!(p[6] & 0x80) || !(p[8] & 0x01) || !(p[10] & 0x20)) return kSystemHeaderBadMarker;
  out->rate_bound = static_cast<uint32_t>(p[6] & 0x7F) << 15 | static_cast<uint32_t>(p[7]) << 7 | p[8] >> 1;
  out->audio_bound = p[9] >> 2;
  out->fixed_flag = p[9] >> 1 & 1;
  out->CSPS_flag = p[9] & 1;
  out->system_audio_lock_flag = p[10] >> 7;
  out->system_video_lock_flag = p[10] >> 6 & 1;
  out->video_bound = p[10] & 0x1F;
  out->packet_rate_restriction_flag = p[11] >> 7;
  uint32_t at = 12;
  for (; at + 3 <= out->size; at += 3) {
    const uint8_t id = p[at];
    if (id != 0xB8 && id != 0xB9 && id < 0xBC) return kSystemHeaderBadStreamId;
    out->entries++;
  }
  // The entries must end exactly at size. A header_length of 9 gives size 15 and one entry; 8
  // gives size 14, where no entry fits and at stays 12.
  return at == out->size ? kSystemHeaderOk : kSystemHeaderBadEntries;
}

DvdLpcmStatus dvd_lpcm_header(const uint8_t* p, size_t n, DvdLpcmHeader* out) {
  static const uint32_t kRates[4] = {48000, 96000, 44100, 32000};
  *out = DvdLpcmHeader{};
  if (n < kDvdLpcmHeaderSize - 1) return kDvdLpcmTruncated;
  out->sub_stream_id = p[0];
  out->number_of_frame_headers = p[1];
  out->first_access_unit_pointer = static_cast<uint32_t>(p[2]) << 8 | p[3];
  out->audio_emphasis_flag = p[4] >> 7;
  out->audio_mute_flag = p[4] >> 6 & 1;
  out->audio_frame_number = p[4] & 0x1F;
  out->quantization_word_length = p[5] >> 6;
  out->sampling_frequency = p[5] >> 4 & 3;
  // The code is two bits wide, so it cannot index past the four rates. A format byte of 0x11 gives
  // 96000 Hz and 2 channels.
  out->sample_rate = kRates[out->sampling_frequency];
  out->channels = (p[5] & 7) + 1u;
  if (n >= kDvdLpcmHeaderSize) {
    out->has_dynamic_range = true;
    out->dynamic_range_control = p[6];
  }
  // Tested last, so the fields are filled in even when the id is refused.
  return out->sub_stream_id >= 0xA0 && out->sub_stream_id <= 0xA7 ? kDvdLpcmOk : kDvdLpcmBadSubStream;
}

}  // namespace formats
