/*
 * Parses transport packet headers, adaptation fields and section headers from the caller's bytes,
 * and decides which audio PID to follow when a program map changes. Each parser clears its output
 * first, then fills it as far as the bytes reach, so a failing status can still come with usable
 * fields. The audio functions compare stream types by kind rather than by value. No state is kept
 * here; the caller passes in the playing PID and track.
 */
#include "formats/mpegts.h"

namespace formats {

TsStatus ts_packet_header(const uint8_t* p, size_t n, const TsPacketPolicy& policy, TsPacket* out) {
  *out = TsPacket{};
  if (n < kTsHeaderSize) return kTsTruncated;
  if (p[0] != kTsSyncByte) return kTsNoSync;
  out->transport_error_indicator = p[1] >> 7;
  out->payload_unit_start_indicator = p[1] >> 6 & 1;
  out->transport_priority = p[1] >> 5 & 1;
  out->PID = static_cast<uint32_t>(p[1] & 0x1F) << 8 | p[2];
  out->transport_scrambling_control = p[3] >> 6;
  out->adaptation_field_control = p[3] >> 4 & 3;
  out->continuity_counter = p[3] & 15;
  // Set before any later return, so a reserved control value or bad adaptation length leaves an
  // empty payload at the packet's end.
  out->payload_offset = kTsPacketSize;
  if (out->adaptation_field_control == 0) return kTsReservedControl;
  uint32_t offset = kTsHeaderSize;
  if (out->has_adaptation()) {
    if (n < kTsHeaderSize + 1) return kTsTruncated;
    out->adaptation_field_length = p[4];
    // 183 bytes follow the length; a payload needs at least one of them.
    const uint32_t most = out->has_payload() && !policy.empty_payload ? 182 : 183;
    if (out->adaptation_field_length > most) return kTsBadAdaptation;
    // The extra 1 is the length byte itself: a length of 7 puts the payload at 12 and leaves 176
    // bytes.
    offset += 1 + out->adaptation_field_length;
  }
  if (out->has_payload()) {
    out->payload_offset = offset;
    // Measured against the full 188 bytes, not n; a caller holding only the header must have the
    // rest before reading the payload.
    out->payload_length = kTsPacketSize - offset;
  }
  return kTsOk;
}

namespace {

// A program clock reference: 33-bit base, 6 reserved bits, 9-bit extension.
void clock(const uint8_t* c, uint64_t* base, uint32_t* extension) {
  *base = static_cast<uint64_t>(c[0]) << 25 | static_cast<uint64_t>(c[1]) << 17 | static_cast<uint64_t>(c[2]) << 9 |
          static_cast<uint64_t>(c[3]) << 1 | c[4] >> 7;
  *extension = static_cast<uint32_t>(c[4] & 1) << 8 | c[5];
}

}  // namespace

TsStatus ts_adaptation_field(const uint8_t* p, size_t length, TsAdaptationField* out) {
  *out = TsAdaptationField{};
  if (length == 0) return kTsOk;
  const uint8_t flags = p[0];
  out->discontinuity_indicator = flags >> 7;
  out->random_access_indicator = flags >> 6 & 1;
  out->elementary_stream_priority_indicator = flags >> 5 & 1;
  out->PCR_flag = flags >> 4 & 1;
  out->OPCR_flag = flags >> 3 & 1;
  out->splicing_point_flag = flags >> 2 & 1;
  out->transport_private_data_flag = flags >> 1 & 1;
  out->adaptation_field_extension_flag = flags & 1;
  size_t at = 1;
  if (out->PCR_flag) {
    // The subtraction cannot wrap: length is at least 1 here, and at moves on only after six bytes
    // were found to fit.
    if (length - at < 6) return kTsTruncated;
    clock(p + at, &out->pcr_base, &out->pcr_extension);
    out->has_pcr = true;
    at += 6;
  }
  if (out->OPCR_flag) {
    if (length - at < 6) return kTsTruncated;
    clock(p + at, &out->opcr_base, &out->opcr_extension);
    out->has_opcr = true;
  }
  // splice_countdown, private data and the extension: nothing a host uses.
  return kTsOk;
}

PsiStatus psi_section_header(const uint8_t* p, size_t n, PsiSectionHeader* out) {
  *out = PsiSectionHeader{};
  // Three bytes suffice for section_length, so it is filled even when the rest of the header is
  // not at hand.
  if (n < 3) return kPsiTruncated;
  out->table_id = p[0];
  out->section_syntax_indicator = p[1] >> 7;
  out->section_length = static_cast<uint32_t>(p[1] & 0x0F) << 8 | p[2];
  if (n < kPsiSectionHeader) return kPsiTruncated;
  out->table_id_extension = static_cast<uint32_t>(p[3]) << 8 | p[4];
  out->version_number = p[5] >> 1 & 0x1F;
  out->current_next_indicator = p[5] & 1;
  out->section_number = p[6];
  out->last_section_number = p[7];
  return kPsiOk;
}

uint32_t psi_crc32(const uint8_t* p, size_t n) {
  // Bit by bit: sections are small and rare.
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; i++) {
    for (int bit = 7; bit >= 0; bit--) {
      const uint32_t in = (p[i] >> bit) & 1u;
      // The top bit must be taken before the shift discards it. Bits enter most significant first,
      // and an empty input returns the initial 0xFFFFFFFF.
      const uint32_t top = crc >> 31;
      crc <<= 1;
      if (top ^ in) crc ^= 0x04C11DB7u;
    }
  }
  return crc;
}

bool ts_has_descriptor(const uint8_t* d, size_t length, uint8_t tag) {
  // The tests run in order, so the length byte is read only once it is known to be inside the
  // loop. Each step advances at least 2, so zero-length descriptors still end the walk; a null d
  // gives false.
  for (size_t at = 0; d && at + 2 <= length && at + 2 + d[at + 1] <= length; at += 2 + d[at + 1])
    if (d[at] == tag) return true;
  return false;
}

uint32_t ts_audio_kind(uint32_t stream_type) {
  // The returned value only stands for its kind: 0x03 for both MPEG types, 0x81 for both AC-3
  // types. Compare it with another result of this function, not with a raw stream_type.
  if (stream_type == 0x04) return 0x03;
  if (stream_type == 0x06) return 0x81;
  return stream_type;
}

const wchar_t kTsAudioPauseSentence[] =
    L"the audio track changed to a format this stream cannot take (PMT version %u): the sound is left out while the "
    L"pictures play on";

bool ts_is_audio_type(uint32_t stream_type) {
  switch (stream_type) {
    case 0x03:
    case 0x04:
    case 0x06:
    case 0x0F:
    // Accepted on the type alone, since no descriptors are seen here.
    case 0x11:
    case 0x80:
    case 0x81: return true;
    default: return false;
  }
}

TsAudioFollow ts_follow_audio(const TsAudioEntry* audio, size_t count, uint32_t playing, uint32_t stream_type,
                              size_t track) {
  const uint32_t kind = ts_audio_kind(stream_type);
  // Staying on the current PID comes first, even if its place in the table changed, because a move
  // means a discontinuity. While paused, playing is kTsNullPid and this pass matches nothing.
  for (size_t n = 0; n < count; n++)
    if (audio[n].pid == playing && playing != kTsNullPid && ts_audio_kind(audio[n].stream_type) == kind)
      return {TsAudioStep::kKeep, playing};
  // Track 1 of type 0x03 moves to entry 1 if that is 0x04, the same kind; if it is 0x0F, the
  // search below takes the first MPEG entry instead.
  if (track < count && ts_audio_kind(audio[track].stream_type) == kind) return {TsAudioStep::kMove, audio[track].pid};
  for (size_t n = 0; n < count; n++)
    if (ts_audio_kind(audio[n].stream_type) == kind) return {TsAudioStep::kMove, audio[n].pid};
  // Also reached with an empty table. Passing this null PID back as playing lets a later table
  // resume the sound through a move.
  return {TsAudioStep::kPause, kTsNullPid};
}

}  // namespace formats
