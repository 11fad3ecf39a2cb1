// BSAC layer bookkeeping against a plain model of the standard's decoding
// order, written here apart from the decoder's walk: it codes a frame's
// values in that order with the writer's arithmetic encoder and says what a
// decoder must get back. Each table below holds frames in which one rule
// decides the decoded values:
//   1. the base layer's leftover bits are spread over its small layers,
//      whatever their count;
//   2. a layer covers the scalefactor bands up to the last line of its
//      segment (the layers up to the next new cband or group);
//   3. with sba_mode, a base-layer segment's leftover bits go on over all
//      of the base's lines;
//   4. stereo information and scalefactors are read channel by channel;
//   5. a layer with no bits decodes nothing, its side information included.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bsac_writer.h"
#include "acodec/aac/bsac/bsac.h"
#include "acodec/aac/bsac/element.h"

namespace {

using namespace aac;
using bsactest::FrameCase;

int ceil32(int lines) { return (lines + 31) / 32; }

int top_level(int m) { return m <= 14 ? (m + 1) / 2 : m - 7; }

// The smallest cband_si whose levels hold `levels` magnitude bits.
int cband_si_for(int levels) { return levels == 0 ? 0 : levels <= 7 ? 2 * levels - 1 : levels + 7; }

int bits_of(int32_t v) {
  uint32_t a = (uint32_t)(v < 0 ? -v : v);
  int n = 0;
  for (; a; a >>= 1) n++;
  return n;
}

// The layer plan by the rules: line ranges, groups and segment ends from
// the decoder's plan (the layer structure itself is not in question here),
// the bands each layer covers, estimates and boundaries from the rules.
struct RulePlan {
  int s = 0, n = 0;
  std::vector<int> group, segment_end;
  std::vector<std::array<int, 8>> top, cbands, sfbs;
  std::vector<long> estimate, P;
  long leftover = -1;  // the base layer's bits beyond its estimates (-1: short of them)
};

RulePlan plan_by_rule(const bsac_header& h, const bsac_layout& lay, int rate, long header_end, long frame_bits) {
  auto lib = std::make_unique<bsac_plan>();
  bsac_plan_layers(h, lay, rate, header_end, frame_bits, lib.get());
  RulePlan p;
  p.s = lib->slayer_size;
  p.n = lib->layers;
  const int n = p.n, ch = h.channels;
  for (int l = 0; l < n; l++) {
    p.group.push_back(lib->layer[l].group);
    p.segment_end.push_back(lib->layer[l].segment_end);
    std::array<int, 8> top{}, cb{};
    for (int g = 0; g < 8; g++) top[g] = lib->layer[l].top[g], cb[g] = ceil32(top[g]);
    p.top.push_back(top);
    p.cbands.push_back(cb);
  }
  // Bands: those whose lines the segment's last layer reaches.
  for (int l = 0; l < n; l++) {
    const int g = p.group[l];
    int last = l;
    while (!p.segment_end[last]) last++;
    const int reach = p.top[last][g];
    std::array<int, 8> sfbs = l ? p.sfbs[l - 1] : std::array<int, 8>{};
    int count = 0;
    while (count < lay.max_sfb && lay.band_end[g][count] < reach) count++;
    if (count > sfbs[g]) sfbs[g] = count;
    p.sfbs.push_back(sfbs);
    const int prev_cb = l ? p.cbands[l - 1][g] : 0, prev_sfb = l ? p.sfbs[l - 1][g] : 0;
    long est = 0;
    for (int c = 0; c < ch; c++) {
      for (int cb = prev_cb; cb < p.cbands[l][g]; cb++) est += cb == 0 ? 11 : bsac_si_length[h.cband_si_type[c]];
      est += (long)(h.max_sfb_si_len[c] + 5) * (sfbs[g] - prev_sfb);
    }
    p.estimate.push_back(est);
  }
  // Boundaries top-down from the frame's end, the small layers' leftover
  // spread over all of them.
  std::vector<long>& P = p.P;
  P.assign((size_t)n + 1, 0);
  P[0] = header_end;
  P[n] = std::max(frame_bits, ch * bsac_layer_budget(rate, 1024, h.top_layer));
  long V = P[n] - p.estimate[n - 1];
  for (int l = n - 1; l >= p.s; l--) {
    P[l] = std::min(V, ch * bsac_layer_budget(rate, 1024, l - p.s));
    V = P[l] - (l ? p.estimate[l - 1] : 0);
  }
  for (int l = p.s - 1; l >= 1; l--) {
    P[l] = V;
    V = P[l] - p.estimate[l - 1];
  }
  if (V < header_end) {
    long shortfall = header_end - V;
    for (int l = n - 1; l >= p.s && shortfall > 0; l--) {
      long give = std::min(P[l + 1] - P[l] - p.estimate[l], shortfall);
      if (give <= 0) continue;
      for (int k = 1; k <= l; k++) P[k] += give;
      shortfall -= give;
    }
  } else {
    const long leftover = p.leftover = V - header_end;
    for (int i = 1; i < p.s; i++) P[i] = P[i - 1] + p.estimate[i - 1] + leftover / p.s + (i <= leftover % p.s);
  }
  for (int l = 1; l <= n; l++) P[l] = std::min(P[l], frame_bits);
  return p;
}

// A frame coded in the rules' order, and what decoding it gives.
struct RuleFrame {
  std::vector<uint8_t> bytes;
  std::unique_ptr<bsac_values> want = std::make_unique<bsac_values>();
  int small_layers = 0, skipped_layers = 0, resumed_segments = 0;
  int negative_spans = 0;  // layers whose boundaries cross (P[l + 1] < P[l])
  long leftover = -1;
  bool overflow = false;  // a segment's code ran past its span, or a value past its model
};

class RuleCoder {
 public:
  RuleCoder(const FrameCase& c, int frame_length) : c_(c) {
    h_ = bsactest::frame_header(c, frame_length);
    header_ = bsactest::header_bits(c, h_);
    bsac_make_layout(h_, *bsac_band_tables(c.sampling_rate), &lay_);
    p_ = plan_by_rule(h_, lay_, c.sampling_rate, (long)header_.size(), 8L * frame_length);
    for (int ch = 0; ch < c.channels; ch++) bsactest::to_coding_order(h_, c.q[ch], coding_[ch]);
    std::memset(out_.want.get(), 0, sizeof(bsac_values));
    out_.small_layers = p_.s;
    out_.leftover = p_.leftover;
    for (int l = 0; l < p_.n; l++) out_.negative_spans += p_.P[l + 1] < p_.P[l];
  }

  RuleFrame run() {
    walk();
    for (int ch = 0; ch < 2; ch++)
      for (int k = 0; k < 1024; k++) out_.want->q[ch][k] = negative_[ch][k] ? -magnitude_[ch][k] : magnitude_[ch][k];
    assemble();
    return std::move(out_);
  }

 private:
  // ---- the walk
  void walk() {
    const int n = p_.n;
    const bool sba = h_.sba_mode != 0;
    std::vector<int> last_layer;
    std::vector<long> left;
    long avail = 0;
    for (int l = 0; l < n; l++) {
      const long span = p_.P[l + 1] - p_.P[l];
      if (l == 0 || (sba && p_.segment_end[l - 1])) {
        enc_.emplace_back();
        first_layer_.push_back(l);
        avail = sba ? span - 1 : span;
      } else {
        avail += span;
      }
      if (avail <= 0) {
        out_.skipped_layers++;
      } else {
        avail -= side_info(l);
        std::array<int, 8> from{}, to{};
        from[p_.group[l]] = l ? p_.top[l - 1][p_.group[l]] : 0;
        to[p_.group[l]] = p_.top[l][p_.group[l]];
        avail = pass(from, to, l < p_.s ? h_.base_snf_thr + 1 : 1, avail, sba);
        if (!sba && avail > 0) avail = pass({}, p_.top[l], 1, avail, false);
      }
      if (last_layer.size() < enc_.size()) last_layer.push_back(l), left.push_back(0);
      last_layer.back() = l;
      left.back() = avail;
    }
    if (!sba) return;
    for (size_t s = 0; s < enc_.size(); s++) {
      if (left[s] <= 0) continue;
      active_ = (int)s;
      out_.resumed_segments++;
      for (int l = std::max(last_layer[s], p_.s - 1); l < n && left[s] > 0; l++)
        left[s] = pass({}, p_.top[l], 1, left[s], true);
    }
  }

  int symbol(const uint16_t* cum, int k) {
    int n = 1;
    while (cum[n - 1] != 0) n++;
    if (k < 0 || k >= n) {  // a row's value its model cannot code
      out_.overflow = true;
      k = 0;
    }
    return enc_.back().encode_symbol(cum, k);
  }

  long side_info(int l) {
    active_ = (int)enc_.size() - 1;
    const int g = p_.group[l], nch = c_.channels;
    const int prev_cb = l ? p_.cbands[l - 1][g] : 0, prev_sfb = l ? p_.sfbs[l - 1][g] : 0;
    long used = 0;
    bsac_values& v = *out_.want;
    for (int ch = 0; ch < nch; ch++)
      for (int cb = prev_cb; cb < p_.cbands[l][g]; cb++) {
        int levels = 0;
        for (int i = 32 * cb; i < 32 * cb + 32; i++)
          levels = std::max(levels, bits_of(coding_[ch][lay_.group_offset[g] + i]));
        const int m = cband_si_for(levels);
        const int type = h_.cband_si_type[ch];
        used += symbol(bsac_cband_si_model[prev_cb == 0 ? 7 : bsac_si_model[type]], m);
        v.cband_si[ch][g][cb] = m;
        for (int i = 32 * cb; i < 32 * cb + 32; i++) remaining_[ch][lay_.group_offset[g] + i] = top_level(m);
      }
    // Channel by channel; the first channel's bands carry the stereo and
    // noise information before their scalefactors.
    for (int ch = 0; ch < nch; ch++)
      for (int b = prev_sfb; b < p_.sfbs[l][g]; b++) {
        if (ch == 0 && nch == 2) {
          if (c_.ms_mask_present == 1) used += symbol(bsac_ms_used_model, v.ms_used[g][b] = c_.ms_used[g][b]);
          if (c_.ms_mask_present == 3) {
            const int si = c_.ms_used[g][b] ? 1 : c_.intensity[g][b] ? 1 + c_.intensity[g][b] : 0;
            used += symbol(bsac_stereo_info_model, si);
            v.ms_used[g][b] = si == 1;
            v.intensity[g][b] = c_.intensity[g][b];
          }
        }
        if (ch == 0 && c_.pns_data_present && b >= c_.pns_start_sfb && (nch == 1 || c_.ms_mask_present != 2)) {
          for (int k = 0; k < nch; k++) used += symbol(bsac_noise_flag_model, v.noise[k][g][b] = c_.noise[k][g][b]);
          if (nch == 2 && c_.intensity[g][b] == 2 && c_.noise[0][g][b] && c_.noise[1][g][b])
            used += symbol(bsac_noise_mode_model, v.noise_mode[g][b] = c_.noise_mode[g][b]);
        }
        const int model = l < p_.s ? h_.base_scf_model[ch] : h_.enh_scf_model[ch];
        int d;
        if (v.noise[ch][g][b]) {
          int first = -1;
          for (int gg = 0; gg < 8; gg++)
            for (int bb = 0; bb < c_.max_sfb; bb++)
              if (c_.noise[ch][gg][bb]) first = std::max(first, c_.scf[ch][gg][bb]);
          if (!noise_started_[ch]) used += symbol(bsac_uniform_model, first);
          noise_started_[ch] = true;
          d = first - c_.scf[ch][g][b];
        } else if (ch == 1 && c_.intensity[g][b]) {
          const int position = c_.scf[1][g][b];
          d = position >= 0 ? 2 * position : -2 * position - 1;
        } else {
          d = h_.max_scalefactor[ch] - c_.scf[ch][g][b];
        }
        if (model) used += symbol(bsac_scf_model[model], d);
        v.scf[ch][g][b] = c_.scf[ch][g][b];
      }
    return used;
  }

  // One bit-slice pass: levels down to `lowest`, then groups, lines and
  // channels; returns the bits left.
  long pass(const std::array<int, 8>& from, const std::array<int, 8>& to, int lowest, long avail, bool floor) {
    int vmax = 0;
    for (int g = 0; g < lay_.groups; g++)
      for (int i = from[g]; i < to[g]; i++)
        for (int ch = 0; ch < c_.channels; ch++) vmax = std::max(vmax, remaining_[ch][lay_.group_offset[g] + i]);
    if (vmax < lowest || avail <= 0) return avail;
    bsactest::ArithEncoder& enc = enc_[(size_t)active_];
    for (int v = vmax; v >= lowest; v--)
      for (int g = 0; g < lay_.groups; g++)
        for (int i = from[g]; i < to[g]; i++)
          for (int ch = 0; ch < c_.channels; ch++) {
            const int k = lay_.group_offset[g] + i;
            if (remaining_[ch][k] < v) continue;
            if (!visit(enc, ch, g, k, avail, floor)) return avail;
          }
    return avail;
  }

  int probability(int index, long avail, bool floor) const {
    int p = bsac_P[std::min(std::max(index, 0), 1015)];
    if (floor && avail <= 13) p = std::min(std::max(p, 16384 >> avail), 16384 - (16384 >> avail));
    return p;
  }

  // Codes line k's next bit (and its sign after its first 1 bit); false
  // when the bits are used up.
  bool visit(bsactest::ArithEncoder& enc, int ch, int g, int k, long& avail, bool floor) {
    const int32_t q = coding_[ch][k];
    int32_t& magnitude = magnitude_[ch][k];
    if (pending_[ch][k]) {
      pending_[ch][k] = false;
      avail -= enc.encode_bit(8192, q < 0);
      negative_[ch][k] = q < 0;
      remaining_[ch][k]--;
      return avail > 0;
    }
    const int u = k / 4, level = remaining_[ch][k];
    if (k % 4 == 0) {
      prev_[ch][u] |= cur_[ch][u];
      cur_[ch][u] = 0;
    }
    const int m = std::min(out_.want->cband_si[ch][g][(k - lay_.group_offset[g]) / 32], 30);
    const int d = std::max(top_level(m) - level, 0);
    const int bit = (int)((uint32_t)(q < 0 ? -q : q) >> (level - 1) & 1);
    int& s = s_[ch][k];
    const int index =
        s == 0 ? bsac_O[m][std::min(d, 3)] + bsac_X[((prev_[ch][u] & 15) * 4 + (k & 3)) * 8 + (cur_[ch][u] & 7)]
               : bsac_O[m][3 + std::min(d, 4)] + std::min(s, 16) - 1;
    avail -= enc.encode_bit(probability(index, avail, floor), bit);
    cur_[ch][u] = (cur_[ch][u] * 2 + bit) & 0xFF;
    if (bit) magnitude += (int32_t)1 << (level - 1);
    if (s == 0 && bit) {
      s = 1;
      if (avail <= 0) {  // the sign waits for the line's next visit
        pending_[ch][k] = true;
        return false;
      }
      avail -= enc.encode_bit(8192, q < 0);
      negative_[ch][k] = q < 0;
    } else if (s) {
      s = s * 2 + bit;
    }
    remaining_[ch][k] = level - 1;
    return avail > 0;
  }

  // ---- the frame's bits
  void assemble() {
    const long frame_bits = 8L * h_.frame_length, header_end = (long)header_.size();
    std::vector<uint8_t> bits = header_;
    bits.resize((size_t)frame_bits, 0);
    // With sba_mode each layer's bits follow the previous layer's in the
    // frame, span by span: a span below 0 takes none.
    std::vector<long> at_layer((size_t)p_.n + 1, header_end);
    for (int l = 0; l < p_.n; l++) at_layer[(size_t)l + 1] = at_layer[(size_t)l] + std::max(0L, p_.P[l + 1] - p_.P[l]);
    for (size_t s = 0; s < enc_.size(); s++) {
      const int first = first_layer_[s];
      int last = first;
      if (h_.sba_mode)
        while (!p_.segment_end[last]) last++;
      else last = p_.n - 1;
      const long at = h_.sba_mode ? at_layer[(size_t)first] : header_end;
      const long room = std::min(h_.sba_mode ? at_layer[(size_t)last + 1] : frame_bits, frame_bits) - at;
      const std::vector<uint8_t> code = enc_[s].finish();
      for (long i = 0; i < (long)code.size(); i++) {
        if (i < room) bits[(size_t)(at + i)] = code[(size_t)i];
        else if (code[(size_t)i]) out_.overflow = true;
      }
    }
    out_.bytes.assign((size_t)h_.frame_length, 0);
    for (size_t i = 0; i < bits.size(); i++)
      if (bits[i]) out_.bytes[i / 8] |= (uint8_t)(0x80 >> (i % 8));
  }

  const FrameCase& c_;
  bsac_header h_;
  std::vector<uint8_t> header_;
  bsac_layout lay_;
  RulePlan p_;
  RuleFrame out_;
  int32_t coding_[2][1024] = {};
  int remaining_[2][1024] = {}, s_[2][1024] = {}, prev_[2][256] = {}, cur_[2][256] = {};
  int32_t magnitude_[2][1024] = {};
  bool pending_[2][1024] = {}, negative_[2][1024] = {}, noise_started_[2] = {};
  std::vector<bsactest::ArithEncoder> enc_;
  std::vector<int> first_layer_;
  int active_ = 0;
};

// Decodes the frame and compares every value with the rules' ones.
RuleFrame expect_decodes_as_the_rules_say(const FrameCase& c, int frame_length, const std::string& row) {
  auto coder = std::make_unique<RuleCoder>(c, frame_length);
  RuleFrame f = coder->run();
  EXPECT_FALSE(f.overflow) << row << ": the row's frame is too short for its code, or a value for its model";
  if (f.overflow) return f;
  BsacDecoder* d = bsac_decoder_create();
  init_bsac_decoder(d, c.sampling_rate, 12800);
  aac_bitreader br;
  bitreader_init(&br, f.bytes.data(), (uint32_t)f.bytes.size());
  int32_t *c0, *c1;
  int channels = c.channels, samples = 0;
  bsac_frame_decode(d, &br, &c0, &c1, &channels, &samples);
  const bsac_values& got = bsac_last_base_element(d)->values;
  const bsac_values& want = *f.want;
  int wrong = 0;
  for (int ch = 0; ch < c.channels; ch++) {
    for (int k = 0; k < 1024; k++)
      if (got.q[ch][k] != want.q[ch][k] && wrong++ < 3)
        ADD_FAILURE() << row << ": ch " << ch << " line " << k << " " << got.q[ch][k] << " != " << want.q[ch][k];
    for (int g = 0; g < 8; g++)
      for (int b = 0; b < 52; b++)
        if ((got.scf[ch][g][b] != want.scf[ch][g][b] || got.noise[ch][g][b] != want.noise[ch][g][b]) && wrong++ < 3)
          ADD_FAILURE() << row << ": ch " << ch << " group " << g << " band " << b << " scf " << got.scf[ch][g][b]
                        << " != " << want.scf[ch][g][b] << ", noise " << got.noise[ch][g][b];
  }
  for (int g = 0; g < 8; g++)
    for (int b = 0; b < 52; b++)
      if ((got.ms_used[g][b] != want.ms_used[g][b] || got.intensity[g][b] != want.intensity[g][b] ||
           got.noise_mode[g][b] != want.noise_mode[g][b]) &&
          wrong++ < 3)
        ADD_FAILURE() << row << ": group " << g << " band " << b << " stereo information differs";
  bsac_decoder_destroy(d);
  // The test writer codes the same frame.
  FrameCase w = c;
  w.frame_length = frame_length;
  w.truncate = 1;
  std::string error;
  EXPECT_EQ(bsactest::write_element(w, &error), f.bytes) << row << " " << error;
  return f;
}

// A frame's content: small values in the lines below max_sfb (with
// `levels` magnitude bits at most, none where levels is 0) and
// scalefactors that differ from band to band.
struct Shape {
  int rate, channels, window_sequence, grouping, sba, top_layer, base_band, max_sfb, levels;
  int ms = 0, snf = 0;
};

// A table row: a frame of this shape at this length (bytes).
struct Row {
  const char* name;
  Shape shape;
  int frame_length;
};

std::unique_ptr<FrameCase> frame_of(const Shape& s, uint32_t seed) {
  std::mt19937 rng(seed);
  auto c = std::make_unique<FrameCase>();
  c->sampling_rate = s.rate;
  c->channels = s.channels;
  c->window_sequence = s.window_sequence;
  c->scale_factor_grouping = s.grouping;
  c->sba_mode = s.sba;
  c->top_layer = s.top_layer;
  c->base_band = s.base_band;
  c->max_sfb = s.max_sfb;
  c->ms_mask_present = s.ms;
  c->base_snf_thr = s.snf;
  for (int ch = 0; ch < 2; ch++) {
    c->cband_si_type[ch] = 31;
    c->base_scf_model[ch] = c->enh_scf_model[ch] = 3;  // 16 symbols
    c->max_sfb_si_len[ch] = 4;
    c->max_scalefactor[ch] = 140 + ch;
    for (int g = 0; g < 8; g++)
      for (int b = 0; b < s.max_sfb; b++) c->scf[ch][g][b] = c->max_scalefactor[ch] - (int)(rng() % 12);
  }
  const bsac_bands* bands = bsac_band_tables(s.rate);
  const bool sw = s.window_sequence == EIGHT_SHORT;
  const int lines = sw ? bands->short_end[s.max_sfb] : bands->long_end[s.max_sfb];
  for (int ch = 0; ch < s.channels && s.levels; ch++)
    for (int w = 0; w < (sw ? 8 : 1); w++)
      for (int i = 0; i < lines; i++) {
        int32_t v = rng() % 3 ? 0 : (int32_t)(rng() % ((1u << s.levels) - 1)) + 1;
        c->q[ch][128 * w + i] = rng() % 2 ? -v : v;
      }
  return c;
}

// 1. The leftover spread over every count of small layers, and the extra
// bit of the first (leftover mod count) layers above a leftover of 255.
// sba_mode: each small layer is an arithmetic segment read from its own
// boundary.
TEST(BsacRules, LeftoverIsSpreadOverEveryCountOfSmallLayers) {
  struct {
    int base_band, frame_length, small_layers;
  } rows[] = {{2, 120, 2}, {5, 180, 5}, {9, 230, 9}, {10, 290, 10}, {13, 330, 13}, {16, 300, 16}};
  for (const auto& r : rows) {
    const std::string row = "base_band " + std::to_string(r.base_band);
    auto c = frame_of({48000, 1, ONLY_LONG, 0, 1, 0, r.base_band, 40, 2}, (uint32_t)r.base_band);
    RuleFrame f = expect_decodes_as_the_rules_say(*c, r.frame_length, row);
    EXPECT_EQ(f.small_layers, r.small_layers) << row;
    // 10 to 13 small layers had their share before, but not the extra bit
    // above 255.
    if (r.small_layers >= 10 && r.small_layers <= 13) {
      EXPECT_GT(f.leftover, 255) << row;
      EXPECT_NE(f.leftover % r.small_layers, 0) << row;
    } else {
      EXPECT_GE(f.leftover, r.small_layers) << row;
    }
  }
}

// 2. A layer takes the bands up to the last line its segment reaches: at
// 48000 Hz a cband's layers end at lines 12, 24 and 32 into it, and its
// bands (108, 120, 132 above 96 lines) all come with its first layer.
TEST(BsacRules, ACbandsBandsComeWithItsFirstLayer) {
  const Row rows[] = {
      {"stereo long", {48000, 2, ONLY_LONG, 0, 0, 6, 3, 22, 2}, 200},
      {"mono long sba", {48000, 1, ONLY_LONG, 0, 1, 6, 3, 22, 2}, 160},
      {"stereo short, groups of 3", {48000, 2, EIGHT_SHORT, 0x1B, 0, 8, 2, 10, 2}, 400},
      {"mono short sba", {48000, 1, EIGHT_SHORT, 0x1B, 1, 8, 2, 10, 2}, 300},
  };
  for (const auto& r : rows) expect_decodes_as_the_rules_say(*frame_of(r.shape, 7), r.frame_length, r.name);
}

// 3. sba_mode: the base's segments decode their levels below base_snf_thr
// + 1 after the last layer, over all the base's lines at each level.
TEST(BsacRules, BaseSegmentsGoOnOverAllTheBasesLines) {
  const Row rows[] = {
      {"mono long", {48000, 1, ONLY_LONG, 0, 1, 0, 3, 17, 3, 0, 2}, 200},
      {"stereo long, two layers", {48000, 2, ONLY_LONG, 0, 1, 2, 3, 18, 3, 1, 2}, 400},
      {"stereo short", {48000, 2, EIGHT_SHORT, 0x1B, 1, 4, 2, 9, 3, 2, 1}, 500},
  };
  for (const auto& r : rows) {
    RuleFrame f = expect_decodes_as_the_rules_say(*frame_of(r.shape, 3), r.frame_length, r.name);
    EXPECT_GT(f.resumed_segments, 0) << r.name;
  }
}

// 4. Channel by channel: channel 0's bands with their stereo and noise
// information, then channel 1's scalefactors.
TEST(BsacRules, SideInformationIsReadChannelByChannel) {
  struct {
    const char* name;
    int ms, pns;
  } rows[] = {{"ms_mask_present 0", 0, 0}, {"ms_mask_present 1", 1, 0},        {"ms_mask_present 2", 2, 0},
              {"ms_mask_present 3", 3, 0}, {"ms_mask_present 3, noise", 3, 1}, {"ms_mask_present 1, noise", 1, 1}};
  for (const auto& r : rows) {
    auto c = frame_of({48000, 2, ONLY_LONG, 0, 0, 4, 3, 24, 2, r.ms}, 11);
    std::mt19937 rng(5);
    for (int b = 0; b < c->max_sfb; b++) {
      c->ms_used[0][b] = r.ms != 0 && r.ms != 2 && rng() % 2;
      if (r.ms == 3 && b % 3 == 2) {
        c->ms_used[0][b] = 0;
        c->intensity[0][b] = 1 + (b / 3) % 2;
        c->scf[1][0][b] = (int)(rng() % 7) - 3;
      }
    }
    if (r.pns) {
      c->pns_data_present = 1;
      c->pns_start_sfb = 12;
      for (int ch = 0; ch < 2; ch++)
        for (int b = 12; b < c->max_sfb; b++)
          if (b % 2 == 0 || (ch == 1 && b % 3 == 2)) {
            c->noise[ch][0][b] = 1;
            c->scf[ch][0][b] = 90 + ch - (b % 4);
          }
      for (int b = 0; b < c->max_sfb; b++)
        if (c->intensity[0][b] == 2 && c->noise[0][0][b] && c->noise[1][0][b]) c->noise_mode[0][b] = b % 4;
    }
    // Bands without values: noise bands, the second channel's intensity
    // bands.
    const int16_t* end = bsac_band_tables(48000)->long_end;
    for (int ch = 0; ch < 2; ch++)
      for (int b = 0; b < c->max_sfb; b++)
        if (c->noise[ch][0][b] || (ch == 1 && c->intensity[0][b]))
          for (int i = end[b]; i < end[b + 1]; i++) c->q[ch][i] = 0;
    expect_decodes_as_the_rules_say(*c, 220, r.name);
  }
}

// 5. At 64000 Hz a layer adds 64 lines for 16 bits a channel: side
// information that costs more than its estimate outruns the layers' bits,
// and a layer left with none decodes nothing. With sba_mode, the layers
// of a frame cut short of its top layer's budget have none.
TEST(BsacRules, ALayerWithoutBitsDecodesNothing) {
  const Row rows[] = {
      {"stereo", {64000, 2, ONLY_LONG, 0, 0, 8, 4, 40, 2}, 500},
      {"mono", {64000, 1, ONLY_LONG, 0, 0, 8, 4, 40, 2}, 200},
      {"mono sba, cut", {64000, 1, ONLY_LONG, 0, 1, 3, 1, 40, 0}, 32},
  };
  for (const auto& r : rows) {
    auto c = frame_of(r.shape, 9);
    c->max_sfb_si_len[0] = 0;
    for (int ch = 0; ch < 2 && !r.shape.sba; ch++) {
      // Estimates of 6 bits a cband and 5 a band; differences of up to 63
      // in 64-symbol models cost more.
      c->cband_si_type[ch] = 0;
      c->max_sfb_si_len[ch] = 0;
      c->base_scf_model[ch] = c->enh_scf_model[ch] = 7;
      for (int b = 0; b < r.shape.max_sfb; b++) c->scf[ch][0][b] = c->max_scalefactor[ch] - 20 - b % 40;
    }
    RuleFrame f = expect_decodes_as_the_rules_say(*c, r.frame_length, r.name);
    EXPECT_GT(f.skipped_layers, 0) << r.name;
  }
}

// 6. With sba_mode, a base layer whose side information outruns the frame
// leaves its lowest span below 0: that layer has no bits, and each layer
// after it reads the frame's bits from where the previous one stopped, not
// from its own boundary. Values only in the lines whose code fits the frame
// (the last layers read past its end).
TEST(BsacRules, NegativeSpansMoveTheLaterLayers) {
  struct {
    const char* name;
    Shape shape;
    int frame_length, lines;
  } rows[] = {
      {"mono, no layer above the base", {64000, 1, ONLY_LONG, 0, 1, 0, 10, 30, 2}, 46, 64},
      {"mono, 4 layers", {64000, 1, ONLY_LONG, 0, 1, 4, 10, 30, 1}, 48, 128},
  };
  for (const auto& r : rows) {
    auto c = frame_of(r.shape, 13);
    for (int k = r.lines; k < 1024; k++) c->q[0][k] = 0;
    RuleFrame f = expect_decodes_as_the_rules_say(*c, r.frame_length, r.name);
    EXPECT_GT(f.negative_spans, 0) << r.name;
    EXPECT_GT(f.skipped_layers, 0) << r.name;
    int decoded = 0;
    for (int k = 0; k < 1024; k++) decoded += f.want->q[0][k] != 0;
    EXPECT_GT(decoded, 10) << r.name;
  }
}

}  // namespace
