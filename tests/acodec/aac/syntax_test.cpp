// Crafted frames for the decoder's error codes, and the edge cases of the
// spectral tools and the filterbank as unit tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "aac_run.h"
#include "aac_writer.h"
#include "acodec/aac/codebooks.h"
#include "acodec/aac/internal.h"

using aacw::bit_writer;
using aactest::decoder;

namespace {

// An ics of global_gain, a long ics_info with max_sfb 0 and no tool data.
void empty_ics(bit_writer& w) {
  w.put(100, 8);
  w.put(0, 1);  // ics_reserved_bit
  w.put(0, 2);  // ONLY_LONG_SEQUENCE
  w.put(0, 1);  // window_shape
  w.put(0, 6);  // max_sfb
  w.put(0, 1);  // predictor_data_present
  w.put(0, 3);  // pulse, tns, gain control
}

void empty_sce(bit_writer& w) {
  w.put(aac::ID_SCE, 3);
  w.put(0, 4);
  empty_ics(w);
}

// Starts an SCE with a long ics_info of max_sfb bands (no predictor data).
void sce_head(bit_writer& w, int max_sfb) {
  w.put(aac::ID_SCE, 3);
  w.put(0, 4);
  w.put(100, 8);
  w.put(0, 4);  // reserved, ONLY_LONG, shape 0
  w.put((uint32_t)max_sfb, 6);
  w.put(0, 1);
}

struct crafted {
  const char* what;
  aacw::bytes asc;
  std::function<void(bit_writer&)> frame;
  uint32_t error_code;
};

TEST(AacErrors, CraftedFramesGiveTheirCodes) {
  const aacw::bytes lc = aacw::short_asc(2, 4, 2, 0);
  const aacw::bytes ld = aacw::short_asc(23, 3, 1, 0);
  // ER LC with aacSectionDataResilienceFlag: a section of virtual codebook 16.
  bit_writer resilient_asc;
  resilient_asc.put(17, 5);
  resilient_asc.put(4, 4);
  resilient_asc.put(1, 4);
  resilient_asc.put(0b001, 3);  // frameLengthFlag, dependsOnCoreCoder, extensionFlag
  resilient_asc.put(0b100, 3);  // section, scale factor, spectral resilience
  resilient_asc.put(0, 3);      // extensionFlag3, epConfig
  const crafted cases[] = {
      {"coupling channel element", lc, [](bit_writer& w) { w.put(aac::ID_CCE, 3); }, 4421},
      {"PCE after an SCE", lc,
       [](bit_writer& w) {
         empty_sce(w);
         w.put(aac::ID_PCE, 3);
       },
       4422},
      {"ms_mask_present 3", lc,
       [](bit_writer& w) {
         w.put(aac::ID_CPE, 3);
         w.put(0, 4);
         w.put(1, 1);  // common_window
         w.put(0, 4);
         w.put(0, 6);
         w.put(0, 1);
         w.put(3, 2);
       },
       4501},
      {"ics_reserved_bit", lc,
       [](bit_writer& w) {
         w.put(aac::ID_SCE, 3);
         w.put(0, 4);
         w.put(100, 8);
         w.put(1, 1);
       },
       45231},
      {"LD with a long-start window", ld,
       [](bit_writer& w) {
         w.put(0, 4);
         w.put(100, 8);
         w.put(0, 1);
         w.put(aac::LONG_START, 2);
       },
       45232},
      {"reserved codebook 12", lc,
       [](bit_writer& w) {
         sce_head(w, 1);
         w.put(12, 4);
       },
       4462},
      {"long section of 65 bands", lc,
       [](bit_writer& w) {
         sce_head(w, 49);
         w.put(1, 4);
         w.put(31, 5);
         w.put(31, 5);
         w.put(3, 5);
       },
       4465},
      {"pulse data in a short window", lc,
       [](bit_writer& w) {
         w.put(aac::ID_SCE, 3);
         w.put(0, 4);
         w.put(100, 8);
         w.put(0, 1);
         w.put(aac::EIGHT_SHORT, 2);
         w.put(0, 1);
         w.put(0, 4);  // max_sfb
         w.put(0, 7);  // scale_factor_grouping
         w.put(1, 1);  // pulse_data_present
         w.put(0, 2);  // number_pulse
         w.put(0, 6);  // pulse_start_sfb
         w.put(0, 5);  // pulse_offset
         w.put(1, 4);  // pulse_amp
         w.put(0, 2);  // tns, gain control
         w.put(aac::ID_END, 3);
       },
       45232130},
      {"virtual codebook 16 in the spectral data", resilient_asc.data(),
       [](bit_writer& w) {
         w.put(0, 4);
         w.put(100, 8);
         w.put(0, 4);
         w.put(1, 6);  // max_sfb
         w.put(0, 1);
         w.put(16, 5);  // sect_cb: one band, no length bits
         w.put(0, 1);   // scale factor difference 0
         w.put(0, 3);   // pulse, tns, gain control
       },
       1143472127},
      {"nine single channel elements", lc,
       [](bit_writer& w) {
         for (int i = 0; i < 9; i++) empty_sce(w);
         w.put(aac::ID_END, 3);
       },
       4521210},
  };
  for (const crafted& c : cases) {
    SCOPED_TRACE(c.what);
    decoder d;
    uint32_t rate = 0;
    uint8_t channels = 0;
    ASSERT_EQ(aac::aac_decoder_init(d.lore, c.asc.data(), (uint32_t)c.asc.size(), &rate, &channels, (int)c.asc.size()),
              0);
    bit_writer w;
    c.frame(w);
    w.put(0, 32);  // room behind the element
    w.align();
    aac::aac_frame_info info{};
    EXPECT_EQ(aac::aac_frame_decode(d.lore, &info, w.data().data(), (uint32_t)w.data().size()), nullptr);
    EXPECT_EQ(info.error_code, c.error_code);
  }
}

TEST(AacErrors, ConfigurationRefusals) {
  decoder d;
  uint32_t rate;
  uint8_t channels;
  bit_writer ep;  // ER LC with epConfig 2
  ep.put(17, 5);
  ep.put(4, 4);
  ep.put(2, 4);
  ep.put(0, 3);
  ep.put(2, 2);
  ep.align();
  EXPECT_EQ(aac::aac_decoder_init(d.lore, ep.data().data(), 3, &rate, &channels, 3), 15);
  // epConfig 1 is accepted.
  bit_writer ep1;
  ep1.put(17, 5);
  ep1.put(4, 4);
  ep1.put(2, 4);
  ep1.put(0, 3);
  ep1.put(1, 2);
  ep1.align();
  EXPECT_EQ(aac::aac_decoder_init(d.lore, ep1.data().data(), 3, &rate, &channels, 3), 0);
  // ADTS headers with sampling frequency index 12 to 15 have no tables.
  for (int index = 12; index < 16; index++) {
    uint8_t adts[9] = {0xFF, 0xF1, (uint8_t)(0x40 | index << 2), 0x80, 0x01, 0x3F, 0xFC, 0, 0};
    EXPECT_LT(aac::aac_decoder_init(d.lore, adts, 9, &rate, &channels, 0), 0) << index;
  }
  // An explicit rate takes the index of the nearest standard rate.
  bit_writer explicit_rate;
  explicit_rate.put(2, 5);
  explicit_rate.put(15, 4);
  explicit_rate.put(44000, 24);
  explicit_rate.put(2, 4);
  explicit_rate.put(0, 3);
  explicit_rate.align();
  decoder e;
  EXPECT_EQ(aac::aac_decoder_init(e.lore, explicit_rate.data().data(), (uint32_t)explicit_rate.data().size(), &rate,
                                  &channels, (int)explicit_rate.data().size()),
            0);
  EXPECT_EQ(e.lore->samplingFrequencyIndex, 4);
  // An empty buffer reads nothing: error 13, not a loop.
  aac::aac_frame_info info{};
  uint8_t none = 0;
  EXPECT_EQ(aac::aac_frame_decode(e.lore, &info, &none, 0), nullptr);
  EXPECT_EQ(info.error_code, 13u);
}

// The forms of SBR signalling in an AudioSpecificConfig over a 22050 Hz mono
// LC core: none (implicit), explicit by object type 5 or 29 (SBR and
// parametric stereo) with the core type after them, and the backward
// compatible extension (0x2B7, with or without the PS flag of 0x548).
TEST(AacHeaders, SbrSignallingForms) {
  struct field {
    uint32_t value;
    int bits;
  };
  struct form {
    const char* what;
    std::vector<field> fields;
    int result, rate, sbr_present, downsampled, object_type;
  };
  const std::vector<field> core = {{7, 4}, {1, 4}};  // 22050 Hz, one channel
  auto then = [&](std::vector<field> head, std::vector<field> tail) {
    head.insert(head.end(), core.begin(), core.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const std::vector<form> forms = {
      {"implicit", then({{2, 5}}, {{0, 3}}), 0, 44100, -1, 0, 2},
      {"type 5", then({{5, 5}}, {{4, 4}, {2, 5}, {0, 3}}), 0, 44100, 1, 0, 2},
      {"type 29", then({{29, 5}}, {{4, 4}, {2, 5}, {0, 3}}), 0, 44100, 1, 0, 2},
      {"type 29 at the core rate", then({{29, 5}}, {{7, 4}, {2, 5}, {0, 3}}), 0, 22050, 1, 1, 2},
      {"type 29 over an escaped type", then({{29, 5}}, {{4, 4}, {31, 5}, {1, 6}, {0, 3}}), 16, 0, 0, 0, 0},
      {"type 29 over type 29", then({{29, 5}}, {{4, 4}, {29, 5}, {0, 3}}), 16, 0, 0, 0, 0},
      {"0x2B7", then({{2, 5}}, {{0, 3}, {0x2B7, 11}, {5, 5}, {1, 1}, {4, 4}}), 0, 44100, 1, 0, 2},
      {"0x2B7 and 0x548", then({{2, 5}}, {{0, 3}, {0x2B7, 11}, {5, 5}, {1, 1}, {4, 4}, {0x548, 11}, {1, 1}}), 0, 44100,
       1, 0, 2},
      {"0x2B7 without SBR", then({{2, 5}}, {{0, 3}, {0x2B7, 11}, {5, 5}, {0, 1}}), 0, 22050, 0, 0, 2},
  };
  for (const form& f : forms) {
    bit_writer w;
    for (const field& x : f.fields) w.put(x.value, x.bits);
    w.align();
    decoder d;
    uint32_t rate = 0;
    uint8_t channels = 0;
    const int size = (int)w.data().size();
    EXPECT_EQ(aac::aac_decoder_init(d.lore, w.data().data(), (uint32_t)size, &rate, &channels, size), f.result)
        << f.what;
    if (f.result) continue;
    EXPECT_EQ(rate, (uint32_t)f.rate) << f.what;
    EXPECT_EQ(channels, 2) << f.what;
    EXPECT_EQ(d.lore->sbrPresentFlag, f.sbr_present) << f.what;
    EXPECT_EQ(d.lore->downSampledSBR, f.downsampled) << f.what;
    EXPECT_EQ(d.lore->audioObjectType, f.object_type) << f.what;
    EXPECT_EQ(d.lore->samplingFrequencyIndex, 7) << f.what;  // the core's
  }
}

TEST(AacTools, WindowGroupingOf0x58) {
  decoder d;
  d.lore->samplingFrequencyIndex = 4;
  aac::aac_ics ics{};
  ics.window_sequence = aac::EIGHT_SHORT;
  ics.scale_factor_grouping = 0x58;
  ASSERT_EQ(aac::window_grouping(&ics, d.lore), 0);
  ASSERT_EQ(ics.num_window_groups, 5);
  const int lengths[5] = {2, 3, 1, 1, 1};
  for (int g = 0; g < 5; g++) {
    EXPECT_EQ(ics.window_group_length[g], lengths[g]);
    EXPECT_EQ(ics.sect_sfb_offset[g][ics.num_swb], 128 * lengths[g]);
    EXPECT_EQ(ics.sect_sfb_offset[g][1], 4 * lengths[g]);
  }
}

TEST(AacTools, DequantisationEdges) {
  decoder d;
  d.lore->samplingFrequencyIndex = 4;
  d.lore->audioObjectType = 2;
  struct {
    int scale_factor;
    int q;
    int32_t expected;
  } cases[] = {
      {100, 1, 2048 >> 7},  // 1^(4/3) * 2^4
      {100, 8, 16 << 4},    // 8^(4/3) = 16
      {300, 8191, 0},       // 300 is not 2^(43/4): exponent -25 without fraction, below one unit
      {0, 8191, 0},         // the same as 300
      {100, 8192, 0},       // beyond the power table
      {104, -8, -(16 << 5)},
  };
  for (auto& c : cases) {
    aac::aac_ics ics{};
    ics.window_sequence = aac::ONLY_LONG;
    ics.max_sfb = 1;
    ASSERT_EQ(aac::window_grouping(&ics, d.lore), 0);
    ics.scale_factors[0][0] = (int16_t)c.scale_factor;
    int32_t quant[1024] = {}, spectrum[1024] = {};
    quant[0] = c.q;
    aac::dequantise(d.lore, &ics, quant, spectrum);
    EXPECT_EQ(spectrum[0], c.expected) << c.scale_factor << " " << c.q;
  }
}

TEST(AacTools, EscapeValue35) {
  // Codebook 11, y0 = 16 (escape) and y1 = 0: its codeword, the sign of y0,
  // then the escape 1 0 and the five bits 00011.
  bit_writer w;
  const aac::huffman_code& code = aac::spectrum_codebook_11[17 * 16 + 0];
  w.put(code.code, code.length);
  w.put(1, 1);  // y0 negative
  w.put(0b10, 2);
  w.put(0b00011, 5);
  w.put(0, 16);
  aac::aac_bitreader br;
  aac::bitreader_init(&br, w.data().data(), (uint32_t)w.data().size());
  int32_t values[4] = {};
  ASSERT_EQ(aac::decode_spectral_codeword(values, 11, &br), 0);
  EXPECT_EQ(values[0], -35);
  EXPECT_EQ(values[1], 0);
  EXPECT_EQ(aac::bitreader_bits_used(&br), (uint64_t)code.length + 8);
}

TEST(AacTools, DynamicRangeControl) {
  aac::aac_drc_info drc;
  aac::reset_drc(&drc);
  drc.present = 1;
  drc.prog_ref_level = 80;
  drc.dyn_rng_sgn[0] = 1;
  drc.dyn_rng_ctl[0] = 24;  // exponent -24: one half, no multiplication
  int32_t spectrum[1024];
  for (int i = 0; i < 1024; i++) spectrum[i] = i * 7 - 3000;
  aac::apply_drc(&drc, spectrum);
  for (int i = 0; i < 1024; i++) ASSERT_EQ(spectrum[i], (i * 7 - 3000) >> 1) << i;
  // Exponent 1 multiplies by 2^(1/24).
  drc.dyn_rng_sgn[0] = 0;
  drc.dyn_rng_ctl[0] = 1;
  for (int i = 0; i < 1024; i++) spectrum[i] = 1 << 20;
  aac::apply_drc(&drc, spectrum);
  EXPECT_NEAR(spectrum[0] / (double)(1 << 20), std::pow(2.0, 1 / 24.0), 1e-6);
  // Payload: no tag, no exclusion, no bands, no level, one band: 2 bytes.
  bit_writer w;
  w.put(11, 4);
  w.put(0, 4);
  w.put(1, 1);
  w.put(24, 7);
  aac::aac_bitreader br;
  aac::bitreader_init(&br, w.data().data(), (uint32_t)w.data().size());
  aac::reset_drc(&drc);
  EXPECT_EQ(aac::extension_payload(&drc, 2, &br), 2);
  EXPECT_EQ(drc.num_bands, 1);
  EXPECT_EQ(drc.dyn_rng_ctl[0], 24);
  // More exclusion groups than the record holds are read and counted.
  bit_writer many;
  many.put(11, 4);
  many.put(0, 1);                                                  // pce_tag_present
  many.put(1, 1);                                                  // excluded_chns_present
  for (int g = 0; g < 12; g++) many.put(g < 11 ? 0xFF : 0xFE, 8);  // 7 flags and "more" each
  many.put(0, 2);                                                  // no bands, no reference level
  many.put(0, 8);                                                  // the band's sign and control
  aac::bitreader_init(&br, many.data().data(), (uint32_t)many.data().size());
  aac::reset_drc(&drc);
  EXPECT_EQ(aac::extension_payload(&drc, 20, &br), 1 + 12 + 1);
  for (int ch = 0; ch < 8; ch++) EXPECT_EQ(drc.exclude_mask[ch], 1);
}

// Each element of a program configuration takes its place in the fold to
// stereo by its group and kind; an element the configuration does not
// list has none (the frame then folds by the configured type).
TEST(AacHeaders, ProgramConfigurationPlacesEveryChannel) {
  bit_writer w;
  w.put(0, 4);  // element_instance_tag
  w.put(1, 2);  // object_type (LC)
  w.put(3, 4);  // sampling_frequency_index
  w.put(2, 4);  // front: SCE 0, CPE 0
  w.put(0, 4);  // side: none
  w.put(2, 4);  // back: CPE 1, SCE 1
  w.put(1, 2);  // one LFE, tag 0
  w.put(0, 3);
  w.put(0, 4);
  w.put(0, 3);  // no mixdowns
  for (auto [cpe, tag] : {std::pair{0, 0}, {1, 0}, {1, 1}, {0, 1}}) {
    w.put(cpe, 1);
    w.put(tag, 4);
  }
  w.put(0, 4);  // the LFE's tag
  w.put(0, 2);  // byte alignment
  w.put(0, 8);  // no comment
  aac::aac_bitreader br;
  aac::bitreader_init(&br, w.data().data(), (uint32_t)w.data().size());
  aac::aac_program_config pce;
  ASSERT_EQ(aac::program_config_element(&pce, &br), 0);
  ASSERT_EQ(pce.channels, 7);
  struct Row {
    int id, tag, second;
    aac::aac_fold_role role;
  } rows[] = {
      {aac::ID_SCE, 0, 0, aac::FOLD_CENTRE},
      {aac::ID_CPE, 0, 0, aac::FOLD_LEFT},
      {aac::ID_CPE, 0, 1, aac::FOLD_RIGHT},
      {aac::ID_CPE, 1, 0, aac::FOLD_SURROUND_LEFT},
      {aac::ID_CPE, 1, 1, aac::FOLD_SURROUND_RIGHT},
      {aac::ID_SCE, 1, 0, aac::FOLD_SURROUND_CENTRE},
      {aac::ID_LFE, 0, 0, aac::FOLD_LFE},
      {aac::ID_CPE, 2, 0, aac::FOLD_NONE},
      {aac::ID_SCE, 5, 0, aac::FOLD_NONE},
      {aac::ID_LFE, 1, 0, aac::FOLD_NONE},
  };
  for (const Row& r : rows)
    EXPECT_EQ(aac::pce_fold_role(&pce, r.id, r.tag, r.second), r.role) << r.id << " tag " << r.tag;
}

TEST(AacTools, ShortFrameLeavesZerosAndLdWindows) {
  aac::filterlore* f = aac::aac_filterlore_create();
  aac::filterbank_setup(1024, f);
  std::vector<int32_t> spectrum(1024), out(1024), overlap(1024, 12345);
  for (int i = 0; i < 1024; i++) spectrum[(size_t)i] = (i % 17 - 8) << 12;
  aac::filterbank_synthesis(f, aac::EIGHT_SHORT, 0, 0, spectrum.data(), out.data(), overlap.data(), 2, 1024);
  for (int i = 1024 - 448; i < 1024; i++) ASSERT_EQ(overlap[(size_t)i], 0) << i;
  EXPECT_NE(overlap[100], 0);
  for (int family : {1024, 960}) {
    aac::filterbank_setup(family, f);
    int L = family / 2, edge = 3 * L / 8;
    const int32_t* w = aac::filterbank_window(f, 2, 1);
    for (int i = 0; i < edge; i++) {
      ASSERT_EQ(w[i], 0) << family << " " << i;
      ASSERT_EQ(w[L - 1 - i], 2147483647) << family << " " << i;
    }
    EXPECT_GT(w[edge], 0);
  }
  aac::aac_filterlore_destroy(f);
}

}  // namespace
