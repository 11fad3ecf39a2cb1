/*
 * Drives the AAC decoder over whole inputs for the tests. A decoder object owns the library state
 * and its buffers; the decode functions set it up from the stream's own header or config, then
 * hand it one frame after another and gather every result, failed frames included.
 */
#include "aac_run.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include "tests/support/files.h"

namespace aactest {

decoder::decoder(int sbr_enabled, int downmatrix) {
  vars.reset(new uint8_t[aac::aac_frame_vars_size()]());
  samples.reset(new int16_t[aac::SAMPLE_BUFFER_BYTES / 2]());
  filters = aac::aac_filterlore_create();
  lore = aac::aac_create(sbr_enabled, vars.get(), filters, samples.get());
  aac::aac_configuration c{44100, 2, downmatrix, 16};
  aac::set_aac_configuration(lore, &c);
  aac::aac_buffer_reset(lore);
}

decoder::~decoder() {
  // The unique_ptr members are freed only after this body, so vars and samples still exist while
  // the library state goes. lore is destroyed before the filters it was created with.
  aac::aac_destroy(lore);
  aac::aac_filterlore_destroy(filters);
}

std::vector<uint8_t> read_file(const std::string& path) { return kit_test::read_bytes(path); }

static void keep(decode_result& r, decoder& d, const aac::aac_frame_info& info, const int16_t* out,
                 bool keep_pcm = true) {
  r.frames.push_back({info, out != nullptr});
  // out only tells whether a frame came out; the PCM is read from d.samples, and sample_count
  // counts 16-bit values.
  if (out && keep_pcm) r.pcm.insert(r.pcm.end(), d.samples.get(), d.samples.get() + info.sample_count);
}

decode_result decode_adts(const std::vector<uint8_t>& file, decoder& d, bool keep_pcm) {
  decode_result r;
  r.init = aac::aac_decoder_init(d.lore, file.data(), (uint32_t)file.size(), &r.rate, &r.channels, 0);
  if (r.init < 0) return r;
  size_t at = (size_t)r.init;
  while (at < file.size()) {
    aac::aac_frame_info info{};
    const int16_t* out = aac::aac_frame_decode(d.lore, &info, file.data() + at, (uint32_t)(file.size() - at));
    keep(r, d, info, out, keep_pcm);
    // A frame that consumes nothing would repeat for ever; its result is already kept.
    if (info.bytesconsumed == 0) break;
    at += info.bytesconsumed;
  }
  return r;
}

decode_result decode_raw(const std::vector<uint8_t>& asc, const std::vector<std::vector<uint8_t>>& units, decoder& d,
                         bool keep_pcm) {
  decode_result r;
  r.init = aac::aac_decoder_init(d.lore, asc.data(), (uint32_t)asc.size(), &r.rate, &r.channels, (int)asc.size());
  if (r.init != 0) return r;
  for (const auto& u : units) {
    aac::aac_frame_info info{};
    const int16_t* out = aac::aac_frame_decode(d.lore, &info, u.data(), (uint32_t)u.size());
    keep(r, d, info, out, keep_pcm);
  }
  return r;
}

std::vector<std::vector<uint8_t>> split_adts(const std::vector<uint8_t>& file) {
  std::vector<std::vector<uint8_t>> frames;
  size_t at = 0;
  while (at + 7 <= file.size() && file[at] == 0xFF && (file[at + 1] & 0xF0) == 0xF0) {
    // The 13-bit length spans three bytes and includes the header: low bits 0, then 0x20 and 0x3F,
    // give 256 + 1 = 257.
    size_t length = ((size_t)(file[at + 3] & 3) << 11) | ((size_t)file[at + 4] << 3) | (file[at + 5] >> 5);
    if (length < 7 || at + length > file.size()) break;
    frames.emplace_back(file.begin() + (long)at, file.begin() + (long)(at + length));
    at += length;
  }
  return frames;
}

}  // namespace aactest
