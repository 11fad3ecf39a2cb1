// The test-only BSAC writer. The element header is written field by field;
// the layered data is coded by walking the decoder's layer order with an
// encoder in place of the decoder, then each arithmetic segment's bits are
// placed where the decoder's bit buffer takes them from.
#include "bsac_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>

#include "acodec/aac/bsac/layers.h"

namespace bsactest {

ArithEncoder::ArithEncoder() = default;

void ArithEncoder::carry() {
  for (size_t i = bits_.size(); i-- > 0;) {
    if (bits_[i]) {
      bits_[i] = 0;
    } else {
      bits_[i] = 1;
      return;
    }
  }
}

int ArithEncoder::renormalise() {
  if (low_ >= (1u << 30)) {
    carry();
    low_ -= 1u << 30;
  }
  int s = 0;
  while (range_ < (1u << 29)) {
    bits_.push_back((uint8_t)(low_ >> 29 & 1));
    low_ = (low_ << 1) & ((1u << 30) - 1);
    range_ <<= 1;
    s++;
  }
  return s;
}

int ArithEncoder::encode_bit(int p0, int bit) {
  uint32_t r = range_ >> 14, t = (uint32_t)p0 * r;
  if (!bit) {
    range_ = t;
  } else {
    low_ += t;
    range_ = (uint32_t)(16384 - p0) * r;
  }
  return renormalise();
}

int ArithEncoder::encode_symbol(const uint16_t* cum, int k) {
  uint32_t r = range_ >> 14;
  uint32_t upper = k == 0 ? 16384 : cum[k - 1];
  low_ += (uint64_t)r * cum[k];
  range_ = r * (upper - cum[k]);
  return renormalise();
}

std::vector<uint8_t> ArithEncoder::finish() {
  // The smallest multiple of 2^29 in [low, low + range): one bit, then zeros.
  uint64_t c = (low_ + (1u << 29) - 1) & ~(uint64_t)((1u << 29) - 1);
  if (c >= (1u << 30)) {
    carry();
    c -= 1u << 30;
  }
  std::vector<uint8_t> out = bits_;
  out.push_back((uint8_t)(c >> 29 & 1));
  return out;
}

void to_coding_order(const aac::bsac_header& h, const int32_t* window_order, int32_t* coding) {
  if (h.window_sequence != aac::EIGHT_SHORT) {
    std::memcpy(coding, window_order, 1024 * sizeof(int32_t));
    return;
  }
  int B = 0;
  for (int g = 0; g < h.num_window_groups; g++) {
    int G = h.window_group_length[g];
    for (int u = 0; u < 128; u += 4)
      for (int m = 0; m < G; m++)
        for (int l = 0; l < 4; l++) coding[B * 128 + G * u + 4 * m + l] = window_order[(B + m) * 128 + u + l];
    B += G;
  }
}

namespace {

struct BitWriter {
  std::vector<uint8_t> bits;
  void put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; i--) bits.push_back((uint8_t)(v >> i & 1));
  }
};

// The smallest cband_si whose bit levels hold magnitude bits of `levels`.
int cband_si_for(int levels) {
  if (levels == 0) return 0;
  if (levels <= 7) return 2 * levels - 1;
  return levels + 7;
}

int bit_length(int32_t v) {
  uint32_t a = (uint32_t)(v < 0 ? -v : v);
  int n = 0;
  while (a) {
    n++;
    a >>= 1;
  }
  return n;
}

struct EncodeCoder {
  const FrameCase& c;
  const aac::bsac_header& h;
  const int32_t (*coding)[1024];
  std::vector<std::unique_ptr<ArithEncoder>> segments;
  ArithEncoder* active = nullptr;
  std::string error;

  void begin_segment(int s, long) {
    if ((int)segments.size() <= s) segments.resize((size_t)s + 1);
    segments[(size_t)s] = std::make_unique<ArithEncoder>();
    active = segments[(size_t)s].get();
  }
  void store_segment(int) {}
  void resume_segment(int s) { active = segments[(size_t)s].get(); }

  int cband_max_levels(int ch, int g, int cb) const {
    (void)g;
    int levels = 0;
    // Lines of cband cb of group g in coding order.
    int offset = 0, B = 0;
    for (int k = 0; k < g; k++) B += h.window_group_length[k];
    offset = h.window_sequence == aac::EIGHT_SHORT ? 128 * B : 0;
    for (int i = 32 * cb; i < 32 * cb + 32 && offset + i < 1024; i++) {
      int n = bit_length(coding[ch][offset + i]);
      if (n > levels) levels = n;
    }
    return levels;
  }

  // The first noise energy of a channel: the highest of its noise bands.
  int first_noise(int ch) const {
    int first = -1;
    for (int g = 0; g < h.num_window_groups; g++)
      for (int b = 0; b < c.max_sfb; b++)
        if (c.noise[ch][g][b] && c.scf[ch][g][b] > first) first = c.scf[ch][g][b];
    return first;
  }

  int target(const aac::bsac_target& t, int symbols) {
    int v = 0;
    const int g = t.g, b = t.index;
    switch (t.kind) {
      case aac::BSAC_CBAND_SI: v = cband_si_for(cband_max_levels(t.ch, g, b)); break;
      case aac::BSAC_SCF:
        v = (c.noise[t.ch][g][b] ? first_noise(t.ch) : h.max_scalefactor[t.ch]) - c.scf[t.ch][g][b];
        break;
      case aac::BSAC_MS_USED: v = c.ms_used[g][b] ? 1 : 0; break;
      case aac::BSAC_STEREO_INFO: v = c.ms_used[g][b] ? 1 : c.intensity[g][b] ? 1 + c.intensity[g][b] : 0; break;
      case aac::BSAC_INTENSITY_POS: {
        const int position = c.scf[1][g][b];
        v = position >= 0 ? 2 * position : -2 * position - 1;
        break;
      }
      case aac::BSAC_NOISE_FLAG: v = c.noise[t.ch][g][b]; break;
      case aac::BSAC_NOISE_FIRST: v = first_noise(t.ch); break;
      case aac::BSAC_NOISE_MODE: v = c.noise_mode[g][b]; break;
      default: error = "the writer codes no such field"; break;
    }
    if (v < 0 || v >= symbols) {
      error = "value " + std::to_string(v) + " outside its model of " + std::to_string(symbols) + " (kind " +
              std::to_string(t.kind) + ")";
      v = 0;
    }
    return v;
  }

  int symbol(const uint16_t* cum, aac::bsac_target t, int* used) {
    int n = 1;
    while (cum[n - 1] != 0) n++;
    int k = target(t, n);
    *used = active->encode_symbol(cum, k);
    return k;
  }

  int bit(int p, aac::bsac_target t, int* used) {
    int32_t q = coding[t.ch][t.index];
    int b = t.kind == aac::BSAC_SIGN ? q < 0 : (int)(((uint32_t)(q < 0 ? -q : q) >> (t.level - 1)) & 1);
    *used = active->encode_bit(p, b);
    return b;
  }
};

}  // namespace

aac::bsac_header frame_header(const FrameCase& c, int frame_length) {
  aac::bsac_header h{};
  h.frame_length = frame_length;
  h.channel_code = c.channel_code;
  h.sba_mode = c.sba_mode;
  h.top_layer = c.top_layer;
  h.base_snf_thr = c.base_snf_thr;
  h.base_band = c.base_band;
  for (int ch = 0; ch < 2; ch++) {
    h.max_scalefactor[ch] = c.max_scalefactor[ch];
    h.cband_si_type[ch] = c.cband_si_type[ch];
    h.base_scf_model[ch] = c.base_scf_model[ch];
    h.enh_scf_model[ch] = c.enh_scf_model[ch];
    h.max_sfb_si_len[ch] = c.max_sfb_si_len[ch];
    h.tns_data_present[ch] = c.tns_data_present[ch];
    h.tns[ch] = c.tns[ch];
  }
  h.window_sequence = c.window_sequence;
  h.window_shape = c.window_shape;
  h.max_sfb = c.max_sfb;
  h.scale_factor_grouping = c.scale_factor_grouping;
  h.pns_data_present = c.pns_data_present;
  h.pns_start_sfb = c.pns_data_present ? c.pns_start_sfb : 63;
  h.ms_mask_present = c.ms_mask_present;
  h.channels = c.channels;
  aac::bsac_window_grouping(&h);
  return h;
}

namespace {

void write_tns(BitWriter& w, const aac::bsac_tns& t, bool short_windows) {
  for (int win = 0; win < (short_windows ? 8 : 1); win++) {
    w.put((uint32_t)t.n_filt[win], short_windows ? 1 : 2);
    if (t.n_filt[win]) w.put((uint32_t)t.coef_res[win], 1);
    for (int f = 0; f < t.n_filt[win]; f++) {
      w.put((uint32_t)t.length[win][f], short_windows ? 4 : 6);
      w.put((uint32_t)t.order[win][f], short_windows ? 3 : 5);
      if (!t.order[win][f]) continue;
      w.put((uint32_t)t.direction[win][f], 1);
      w.put((uint32_t)t.coef_compress[win][f], 1);
      int bits = t.coef_res[win] + 3 - t.coef_compress[win][f];
      for (int i = 0; i < t.order[win][f]; i++) w.put((uint32_t)t.coef[win][f][i] & ((1u << bits) - 1), bits);
    }
  }
}

}  // namespace

std::vector<uint8_t> header_bits(const FrameCase& c, const aac::bsac_header& h) {
  BitWriter w;
  w.put((uint32_t)h.frame_length, 11);
  if (c.extension) w.put((uint32_t)c.channel_code, 4);
  w.put(0, 4);  // header_length
  w.put((uint32_t)h.sba_mode, 1);
  w.put((uint32_t)h.top_layer, 6);
  w.put((uint32_t)h.base_snf_thr, 2);
  for (int ch = 0; ch < h.channels; ch++) w.put((uint32_t)h.max_scalefactor[ch], 8);
  w.put((uint32_t)h.base_band, 5);
  for (int ch = 0; ch < h.channels; ch++) {
    w.put((uint32_t)h.cband_si_type[ch], 5);
    w.put((uint32_t)h.base_scf_model[ch], 3);
    w.put((uint32_t)h.enh_scf_model[ch], 3);
    w.put((uint32_t)h.max_sfb_si_len[ch], 4);
  }
  w.put(0, 1);
  w.put((uint32_t)h.window_sequence, 2);
  w.put((uint32_t)h.window_shape, 1);
  if (h.window_sequence == aac::EIGHT_SHORT) {
    w.put((uint32_t)h.max_sfb, 4);
    w.put((uint32_t)h.scale_factor_grouping, 7);
  } else {
    w.put((uint32_t)h.max_sfb, 6);
  }
  w.put((uint32_t)h.pns_data_present, 1);
  if (h.pns_data_present) w.put((uint32_t)h.pns_start_sfb, 6);
  if (h.channels == 2) w.put((uint32_t)h.ms_mask_present, 2);
  for (int ch = 0; ch < h.channels; ch++) {
    w.put((uint32_t)h.tns_data_present[ch], 1);
    if (h.tns_data_present[ch]) write_tns(w, h.tns[ch], h.window_sequence == aac::EIGHT_SHORT);
    w.put(0, 1);
  }
  while (w.bits.size() % 8) w.bits.push_back(0);
  return w.bits;
}

namespace {

// One attempt at a frame length; empty when the data does not fit.
std::vector<uint8_t> attempt(const FrameCase& c, int frame_length, std::string* error, bool* too_small,
                             long* data_end_bits, std::vector<long>* layer_ends, int* skipped_layers = nullptr) {
  *too_small = false;
  aac::bsac_header h = frame_header(c, frame_length);
  const std::vector<uint8_t> header = header_bits(c, h);
  const long header_end = (long)header.size();
  const long frame_bits = 8L * frame_length;
  const aac::bsac_bands* bands = aac::bsac_band_tables(c.sampling_rate);
  aac::bsac_layout layout;
  aac::bsac_make_layout(h, *bands, &layout);
  auto plan = std::make_unique<aac::bsac_plan>();
  aac::bsac_plan_layers(h, layout, c.sampling_rate, header_end, frame_bits, plan.get());
  auto coding = std::make_unique<int32_t[][1024]>(2);
  for (int ch = 0; ch < c.channels; ch++) to_coding_order(h, c.q[ch], coding[ch]);
  auto values = std::make_unique<aac::bsac_values>();
  auto state = std::make_unique<aac::bsac_line_state>();
  std::memset(values.get(), 0, sizeof(*values));
  std::memset(state.get(), 0, sizeof(*state));
  EncodeCoder coder{c, h, coding.get(), {}, nullptr, {}};
  std::vector<long> positions((size_t)plan->layers + 1, 0);
  if (layout.max_sfb > 0) {
    aac::bsac_layer_walk<EncodeCoder> walk{coder, h, layout, *plan, *values, *state};
    walk.run(positions.data());
    if (skipped_layers) *skipped_layers = walk.skipped_layers;
  }
  if (!coder.error.empty()) {
    *error = coder.error;
    return {};
  }
  // Where each layer's bits start in the frame: each takes the frame's next
  // span bits, none for a span below 0 (a base layer whose side information
  // outruns the frame), and nothing past the frame's end.
  std::vector<long> from((size_t)plan->layers + 1, header_end);
  for (int l = 0; l < plan->layers; l++)
    from[(size_t)l + 1] = std::min(frame_bits, from[(size_t)l] + std::max(0L, plan->P[l + 1] - plan->P[l]));
  if (layer_ends) layer_ends->assign(from.begin() + 1, from.end());
  // Every value must be complete: else the frame is too short.
  for (int ch = 0; ch < c.channels && !c.truncate; ch++)
    for (int k = 0; k < 1024; k++)
      if (values->q[ch][k] != coding[ch][k]) {
        *too_small = true;
        *error = "values do not fit";
        return {};
      }
  std::vector<uint8_t> bits = header;
  bits.resize((size_t)(frame_bits > header_end ? frame_bits : header_end), 0);
  long end = header_end;
  // Bits past a segment's span read as zeros: they may only be zeros.
  auto place = [&](const std::vector<uint8_t>& seg, long at, long room) {
    for (size_t i = room > 0 ? (size_t)room : 0; i < seg.size() && !c.truncate; i++)
      if (seg[i]) return false;
    const long n = (long)seg.size() < room ? (long)seg.size() : room;
    for (long i = 0; i < n; i++) {
      if (at + i >= (long)bits.size()) bits.resize((size_t)(at + i) + 1, 0);
      bits[(size_t)(at + i)] = seg[(size_t)i];
    }
    if (at + n > end) end = at + n;
    return true;
  };
  if (layout.max_sfb > 0 && !h.sba_mode) {
    std::vector<uint8_t> seg = coder.segments[0]->finish();
    if (!place(seg, header_end, frame_bits - header_end)) {
      *too_small = true;
      *error = "arithmetic data past the frame";
      return {};
    }
  } else if (layout.max_sfb > 0) {
    int s = -1;
    for (int l = 0; l < plan->layers; l++) {
      if (l == 0 || plan->layer[l - 1].segment_end) {
        s++;
        int last = l;
        while (!plan->layer[last].segment_end) last++;
        const long at = from[(size_t)l], room = from[(size_t)last + 1] - at;
        std::vector<uint8_t> seg = coder.segments[(size_t)s]->finish();
        if (!place(seg, at, room)) {
          *too_small = true;
          *error = "segment " + std::to_string(s) + " overshoots its span";
          return {};
        }
      }
    }
  }
  if ((long)bits.size() > frame_bits) {
    *too_small = true;
    *error = "frame too short";
    return {};
  }
  if (data_end_bits) *data_end_bits = end;
  std::vector<uint8_t> out((size_t)frame_length, 0);
  for (size_t i = 0; i < bits.size(); i++)
    if (bits[i]) out[i / 8] |= (uint8_t)(0x80 >> (i % 8));
  return out;
}

}  // namespace

namespace {

std::vector<uint8_t> write_with_header(const FrameCase& c, std::string* error, long* data_end_bits,
                                       std::vector<long>* layer_ends = nullptr, int* skipped_layers = nullptr) {
  bool too_small = false;
  if (c.frame_length) return attempt(c, c.frame_length, error, &too_small, data_end_bits, layer_ends, skipped_layers);
  // Coarse steps up to the first length that holds everything, then the
  // smallest one below it.
  for (int length = 16; length <= 2047 + 31; length += 32) {
    int coarse = length < 2047 ? length : 2047;
    std::vector<uint8_t> out = attempt(c, coarse, error, &too_small, data_end_bits, nullptr);
    if (out.empty() && !too_small) return out;
    if (out.empty()) continue;
    for (int fine = coarse - 31 > 16 ? coarse - 31 : 16; fine < coarse; fine++) {
      std::vector<uint8_t> smaller = attempt(c, fine, error, &too_small, data_end_bits, nullptr);
      if (!smaller.empty()) return smaller;
    }
    return attempt(c, coarse, error, &too_small, data_end_bits, nullptr);
  }
  return {};
}

}  // namespace

std::vector<uint8_t> write_element(const FrameCase& c, std::string* error, long* data_end_bits,
                                   std::vector<long>* layer_ends, int* skipped_layers) {
  std::string scratch;
  if (!error) error = &scratch;
  std::vector<uint8_t> out = write_with_header(c, error, data_end_bits, layer_ends, skipped_layers);
  if (!out.empty() || !c.sba_mode || c.truncate) return out;
  // A segment whose last symbol ran past its span: other side-information
  // estimates move the layer boundaries without changing any value.
  for (int type : {c.cband_si_type[0], 24, 26, 27, 28, 29, 30, 31})
    for (int len = 0; len < 16; len++) {
      FrameCase t = c;
      t.cband_si_type[0] = t.cband_si_type[1] = type;
      t.max_sfb_si_len[0] = t.max_sfb_si_len[1] = len;
      out = write_with_header(t, error, data_end_bits, layer_ends, skipped_layers);
      if (!out.empty()) return out;
    }
  return out;
}

void fit_bandwidth(aac::bsac_header* h, int rate) {
  const aac::bsac_bands* bands = aac::bsac_band_tables(rate);
  auto plan = std::make_unique<aac::bsac_plan>();
  // The top layer's lines move with max_sfb (they stop at its band end):
  // lower it until it holds.
  for (int round = 0; round < 8; round++) {
    aac::bsac_layout layout;
    aac::bsac_make_layout(*h, *bands, &layout);
    aac::bsac_plan_layers(*h, layout, rate, 1L << 30, 0, plan.get());
    const aac::bsac_layer& last = plan->layer[plan->layers - 1];
    int max_sfb = layout.max_sfb;
    for (int g = 0; g < layout.groups; g++)
      while (max_sfb > 0 && layout.band_end[g][max_sfb] > last.top[g]) max_sfb--;
    if (max_sfb == h->max_sfb) break;
    h->max_sfb = max_sfb;
  }
}

FrameCase random_case(const CaseShape& w, int window_shape, uint32_t seed) {
  std::mt19937 rng(seed);
  FrameCase c;
  c.sampling_rate = w.rate;
  c.channels = w.channels;
  c.window_sequence = w.window_sequence;
  c.window_shape = window_shape;
  c.scale_factor_grouping = w.grouping;
  c.sba_mode = w.sba;
  c.top_layer = w.top_layer;
  c.base_snf_thr = w.snf;
  c.base_band = w.base_band;
  c.ms_mask_present = w.ms;
  c.max_sfb = w.max_sfb;
  aac::bsac_header h{};
  h.window_sequence = w.window_sequence;
  h.scale_factor_grouping = w.grouping;
  aac::bsac_window_grouping(&h);
  const aac::bsac_bands* bands = aac::bsac_band_tables(w.rate);
  const bool sw = w.window_sequence == aac::EIGHT_SHORT;
  const int16_t* end = sw ? bands->short_end : bands->long_end;
  // The top layer sets the bandwidth.
  h.max_sfb = w.max_sfb;
  h.base_band = w.base_band;
  h.top_layer = w.top_layer;
  h.channels = w.channels;
  fit_bandwidth(&h, w.rate);
  c.max_sfb = h.max_sfb;
  const int max_sfb = c.max_sfb;
  for (int ch = 0; ch < w.channels; ch++) {
    // Scalefactors of 144 and more: the fixed-point gains are whole
    // numbers, within 1/2048 of the exact ones only from there on.
    c.max_scalefactor[ch] = 147 + (int)(rng() % 3);
    for (int g = 0; g < h.num_window_groups; g++)
      for (int b = 0; b < max_sfb; b++) {
        c.scf[ch][g][b] = c.max_scalefactor[ch] - (int)(rng() % 4);
        c.ms_used[g][b] = (int)(rng() % 2);
      }
    for (int win = 0; win < (sw ? 8 : 1); win++)
      for (int i = 0; i < end[max_sfb]; i++) {
        int32_t v = 0;
        int kind = (int)(rng() % 8);
        if (kind >= 3) v = (int32_t)(rng() % 4);
        if (kind >= 6) v = (int32_t)(rng() % 40);
        // Rare large values in plain long windows without TNS only: short
        // windows, the flat parts of the start and stop windows and TNS
        // raise the time signal's peaks past the output's range.
        if (kind == 7 && rng() % 4 == 0 && w.window_sequence == aac::ONLY_LONG && !w.tns) v = (int32_t)(rng() % 400);
        if (rng() % 2) v = -v;
        c.q[ch][(sw ? 128 * win : 0) + i] = v;
      }
    if (w.tns) {
      c.tns_data_present[ch] = 1;
      for (int win = 0; win < (sw ? 8 : 1); win++) {
        c.tns[ch].n_filt[win] = sw ? 1 : 2;
        c.tns[ch].coef_res[win] = w.tns == 1;
        for (int f = 0; f < c.tns[ch].n_filt[win]; f++) {
          c.tns[ch].length[win][f] = sw ? 6 : 12 + 8 * f;
          c.tns[ch].order[win][f] = sw ? 3 : 4 + f;
          c.tns[ch].direction[win][f] = f & 1;
          c.tns[ch].coef_compress[win][f] = f & 1;
          const int span = 4;  // small codes: a stable filter of moderate gain
          for (int i = 0; i < c.tns[ch].order[win][f]; i++) c.tns[ch].coef[win][f][i] = (int)(rng() % span) - span / 2;
        }
      }
    }
  }
  // Intensity stereo: a third of the bands, in or out of phase, the second
  // channel's values there left out; M/S in another third.
  if (w.ms == 3 && w.channels == 2)
    for (int g = 0; g < h.num_window_groups; g++)
      for (int b = 0; b < max_sfb; b++) {
        const int kind = (int)(rng() % 3);
        c.ms_used[g][b] = kind == 1;
        if (kind != 2) continue;
        c.intensity[g][b] = 1 + (int)(rng() % 2);
        c.scf[1][g][b] = (int)(rng() % 11) - 5;
      }
  // Noise substitution: a third of the bands from the middle on, their
  // energies within 3 of each other, their values left out.
  if (w.pns) {
    c.pns_data_present = 1;
    c.pns_start_sfb = max_sfb / 2;
    for (int ch = 0; ch < w.channels; ch++) {
      const int energy = 90 + (int)(rng() % 60);
      for (int g = 0; g < h.num_window_groups; g++)
        for (int b = c.pns_start_sfb; b < max_sfb; b++) {
          if (rng() % 3) continue;
          c.noise[ch][g][b] = 1;
          c.scf[ch][g][b] = energy - (int)(rng() % 4);
        }
    }
    for (int g = 0; g < h.num_window_groups; g++)
      for (int b = 0; b < max_sfb; b++)
        if (c.intensity[g][b] == 2 && c.noise[0][g][b] && c.noise[1][g][b]) c.noise_mode[g][b] = (int)(rng() % 4);
  }
  // Bands whose values are not sent: noise bands, and the second channel's
  // intensity bands (its scf there is the intensity position).
  int window = 0;
  for (int g = 0; g < h.num_window_groups; g++) {
    for (int b = 0; b < max_sfb; b++)
      for (int ch = 0; ch < w.channels; ch++) {
        if (!c.noise[ch][g][b] && !(ch == 1 && c.intensity[g][b])) continue;
        for (int win = window; win < window + h.window_group_length[g]; win++)
          for (int i = end[b]; i < end[b + 1]; i++) c.q[ch][(sw ? 128 * win : 0) + i] = 0;
      }
    window += h.window_group_length[g];
  }
  return c;
}

std::vector<uint8_t> er_bsac_config(int rate, int channels) {
  static const int rates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                22050, 16000, 12000, 11025, 8000,  7350};
  int index = 3;
  for (int i = 0; i < 13; i++)
    if (rates[i] == rate) index = i;
  BitWriter w;
  w.put(22, 5);
  w.put((uint32_t)index, 4);
  w.put((uint32_t)channels, 4);
  w.put(0, 1);   // frameLengthFlag: 1024 lines
  w.put(0, 1);   // dependsOnCoreCoder
  w.put(1, 1);   // extensionFlag
  w.put(0, 5);   // numOfSubFrame
  w.put(0, 11);  // layer_length
  w.put(0, 1);   // extensionFlag3
  w.put(0, 2);   // epConfig
  while (w.bits.size() % 8) w.bits.push_back(0);
  std::vector<uint8_t> out(w.bits.size() / 8, 0);
  for (size_t i = 0; i < w.bits.size(); i++)
    if (w.bits[i]) out[i / 8] |= (uint8_t)(0x80 >> (i % 8));
  return out;
}

std::vector<uint8_t> cut_frame(const std::vector<uint8_t>& frame, long bits) {
  size_t n = (size_t)((bits + 7) / 8);
  if (n > frame.size()) n = frame.size();
  if (n < 2) n = 2;
  std::vector<uint8_t> out(frame.begin(), frame.begin() + (long)n);
  out[0] = (uint8_t)(n >> 3);
  out[1] = (uint8_t)((out[1] & 0x1F) | (n & 7) << 5);
  return out;
}

namespace {

// Frames whose short windows' span holds an attack: a 64-sample block of the
// first difference's energy 10 times the mean of the 8 before it, and loud
// enough to hear. Frame j's short windows span source samples
// [1024 j + 448, 1024 j + 1600) of the zero-led source.
std::vector<int> attack_windows(const std::vector<std::vector<double>>& x, size_t frames) {
  const size_t n = x[0].size();
  std::vector<double> energy(n / 64, 0.0);
  for (const std::vector<double>& c : x)
    for (size_t i = 1; i < n; i++) energy[i / 64] += (c[i] - c[i - 1]) * (c[i] - c[i - 1]);
  std::vector<int> attack(frames, -1);  // the short window holding it, or -1
  for (size_t j = 1; j + 1 < frames; j++)
    for (size_t b = (1024 * j + 512) / 64; b < (1024 * j + 1536) / 64 && b < energy.size(); b++) {
      double before = 0;
      for (size_t k = b - 8; k < b; k++) before += energy[k] / 8;
      if (energy[b] > 10 * before && energy[b] > 64.0 * 200 * 200 * (double)x.size()) {
        attack[j] = std::min(7, (int)(64 * b - 1024 * j - 512) / 128);
        break;
      }
    }
  return attack;
}

// Window sequences from the attacks: short frames, a start window before
// each run and a stop window after it; a long frame between two short ones
// turns short too.
std::vector<int> window_sequences(std::vector<int>& attack) {
  const size_t frames = attack.size();
  for (size_t j = 1; j + 1 < frames; j++)
    if (attack[j] < 0 && attack[j - 1] >= 0 && attack[j + 1] >= 0) attack[j] = 8;
  std::vector<int> sequence(frames, aac::ONLY_LONG);
  for (size_t j = 0; j < frames; j++) {
    if (attack[j] >= 0) sequence[j] = aac::EIGHT_SHORT;
    else if (j + 1 < frames && attack[j + 1] >= 0) sequence[j] = aac::LONG_START;
    else if (j > 0 && attack[j - 1] >= 0) sequence[j] = aac::LONG_STOP;
  }
  return sequence;
}

// The frame's window over its 2048 samples (sine shape), for the long
// sequences.
double long_window(int sequence, int n) {
  auto rising_long = [](int k) { return std::sin(M_PI / 2048 * (k + 0.5)); };
  auto rising_short = [](int k) { return std::sin(M_PI / 256 * (k + 0.5)); };
  if (n < 1024) {
    if (sequence != aac::LONG_STOP) return rising_long(n);
    return n < 448 ? 0 : n < 576 ? rising_short(n - 448) : 1;
  }
  if (sequence != aac::LONG_START) return rising_long(2047 - n);
  return n < 1472 ? 1 : n < 1600 ? rising_short(1599 - n) : 0;
}

// Forward MDCT of N windowed samples, X[k] = 2 sum z[n] cos(2 pi / N (n + n0)
// (k + 1/2)), n0 = N / 4 + 1/2: the decoder's synthesis with its windows and
// overlap gives z back. cosine holds 8192 steps of a turn.
void forward_mdct(const double* z, int N, int lines, const std::vector<double>& cosine, double* X) {
  const int unit = 8192 / (4 * N);  // (2 n + 2 n0)(2 k + 1) in steps of 2 pi / (4 N)
  for (int k = 0; k < lines; k++) {
    double sum = 0;
    for (int n = 0; n < N; n++) {
      long phase = (long)(2 * n + N / 2 + 1) * (2 * k + 1) * unit % 8192;
      sum += z[n] * cosine[(size_t)phase];
    }
    X[k] = 2 * sum;
  }
}

// Groups for a short frame: the windows before the attack, the attack's
// window, the windows after it (one group for a frame made short to join
// two runs).
int grouping_for(int attack) {
  if (attack > 7) return 0x7F;
  int bits = 0;
  for (int w = 1; w < 8; w++)
    if (w != attack && w != attack + 1) bits |= 1 << (6 - (w - 1));
  return bits;
}

// One TNS filter over each short window's bands (order 2, 4-bit codes),
// written into c; the spectrum is filtered with its inverse, so that the
// decoder's all-pole filter gives it back.
void short_window_tns(FrameCase* c, int ch, const aac::bsac_bands& bands, double* X) {
  c->tns_data_present[ch] = 1;
  aac::bsac_tns& t = c->tns[ch];
  const int limit = std::min(aac::bsac_tns_max_bands(bands.sf_index, 1), c->max_sfb);
  const int start = bands.short_end[0], stop = bands.short_end[limit];
  const int codes[2] = {3, -2};
  // The decoder's LPC from the codes' reflection coefficients.
  double a[3] = {1, 0, 0};
  for (int m = 1; m <= 2; m++) {
    const int v = codes[m - 1];
    const double k = std::sin(v / ((v >= 0 ? 7.5 : 8.5) / (M_PI / 2)));
    const double previous[3] = {a[0], a[1], a[2]};
    for (int i = 1; i < m; i++) a[i] = previous[i] + k * previous[m - i];
    a[m] = k;
  }
  for (int w = 0; w < 8; w++) {
    t.n_filt[w] = 1;
    t.coef_res[w] = 1;
    t.length[w][0] = bands.num_swb_short;
    t.order[w][0] = 2;
    t.direction[w][0] = w & 1;
    t.coef_compress[w][0] = 0;
    t.coef[w][0][0] = codes[0];
    t.coef[w][0][1] = codes[1];
    double* x = X + 128 * w;
    const int step = t.direction[w][0] ? -1 : 1;
    double before[2] = {0, 0};  // the inputs one and two lines back
    for (int i = 0, n = step > 0 ? start : stop - 1; i < stop - start; i++, n += step) {
      const double in = x[n];
      x[n] = in + a[1] * before[0] + a[2] * before[1];
      before[1] = before[0];
      before[0] = in;
    }
  }
}

// Whether the frame's bits leave every layer some: where the layers'
// side-information estimates outrun the frame, the base layer's lowest
// layers get none and decode nothing, and no rate control can then make
// the frame carry their lines.
bool every_layer_has_bits(const FrameCase& c) {
  const aac::bsac_header h = frame_header(c, c.frame_length);
  const long header_end = (long)header_bits(c, h).size();
  aac::bsac_layout layout;
  aac::bsac_make_layout(h, *aac::bsac_band_tables(c.sampling_rate), &layout);
  auto plan = std::make_unique<aac::bsac_plan>();
  aac::bsac_plan_layers(h, layout, c.sampling_rate, header_end, 8L * c.frame_length, plan.get());
  // Only the lowest spans can fall short (the boundaries are laid top-down);
  // with sba_mode a segment's first bit is not the data's.
  return plan->P[1] - plan->P[0] > (c.sba_mode ? 1 : 0);
}

}  // namespace

bool encode_pcm(const std::vector<int16_t>& pcm, const PcmOptions& o, PcmStream* out, std::string* error) {
  const int nch = o.channels;
  const size_t length = pcm.size() / (size_t)nch;
  const size_t frames = (length + 1023) / 1024 + 1;
  // Source with 1024 zeros before it: block j spans samples [1024 (j - 1), 1024 (j + 1)).
  std::vector<std::vector<double>> x((size_t)nch, std::vector<double>((frames + 1) * 1024, 0.0));
  for (size_t i = 0; i < length; i++)
    for (int ch = 0; ch < nch; ch++) x[(size_t)ch][1024 + i] = pcm[i * (size_t)nch + (size_t)ch];
  std::vector<double> cosine(8192);
  for (int i = 0; i < 8192; i++) cosine[(size_t)i] = std::cos(2 * M_PI / 8192 * i);
  std::vector<int> attack = attack_windows(x, frames);
  if (!o.block_switching) attack.assign(frames, -1);
  const std::vector<int> sequence = window_sequences(attack);
  const aac::bsac_bands* bands = aac::bsac_band_tables(o.rate);
  const long budget = nch * aac::bsac_layer_budget(o.rate, aac::BSAC_BLOCK_LENGTH, o.top_layer);
  if (budget < 64 || budget / 8 > 2047) {
    *error = "no budget for this rate and layer";
    return false;
  }
  out->asc = er_bsac_config(o.rate, nch);
  out->units.clear();
  out->layer_ends.clear();
  out->short_frames = 0;
  out->skipped_layers = 0;
  out->narrowed_frames = 0;
  auto c = std::make_unique<FrameCase>();
  for (size_t j = 0; j < frames; j++) {
    const bool short_windows = sequence[j] == aac::EIGHT_SHORT;
    *c = FrameCase{};
    c->sampling_rate = o.rate;
    c->channels = nch;
    c->top_layer = o.top_layer;
    c->sba_mode = o.sba_mode;
    c->window_sequence = sequence[j];
    c->scale_factor_grouping = short_windows ? grouping_for(attack[j]) : 0;
    c->ms_mask_present = nch == 2 ? o.ms_mask_present : 0;
    c->base_snf_thr = o.base_snf_thr;
    c->frame_length = (int)(budget / 8);
    c->cband_si_type[0] = c->cband_si_type[1] = 31;
    c->base_scf_model[0] = c->base_scf_model[1] = 1;
    c->enh_scf_model[0] = c->enh_scf_model[1] = 1;
    c->max_sfb_si_len[0] = c->max_sfb_si_len[1] = 0;
    // The base band and the bands the top layer's lines reach.
    aac::bsac_header h{};
    h.window_sequence = c->window_sequence;
    h.scale_factor_grouping = c->scale_factor_grouping;
    aac::bsac_window_grouping(&h);
    h.max_sfb = short_windows ? bands->num_swb_short : bands->num_swb_long;
    h.base_band = o.base_band;
    h.top_layer = o.top_layer;
    h.channels = nch;
    fit_bandwidth(&h, o.rate);
    c->base_band = h.base_band;
    c->max_sfb = h.max_sfb;
    // Fewer bands where the layers' side information outruns the frame
    // (at 64000 Hz and above a layer of 16 kbit/s holds few bands' side
    // information); the header's length as the frame will have it.
    if (o.noise && nch == 2 && c->ms_mask_present == 3) c->pns_data_present = 1;
    if (o.short_tns && short_windows) {
      std::vector<double> scratch(1024, 0.0);
      for (int ch = 0; ch < nch; ch++) short_window_tns(c.get(), ch, *bands, scratch.data());
    }
    const int full_band = c->max_sfb;
    while (!every_layer_has_bits(*c)) {
      if (c->max_sfb == 1) {
        *error = "at " + std::to_string(o.rate) + " Hz the side information of a single band outruns " +
                 std::to_string(budget) + " bits a frame: no layout of " + std::to_string(o.top_layer) +
                 " layers carries sound";
        return false;
      }
      c->max_sfb--;
    }
    h.max_sfb = c->max_sfb;
    out->narrowed_frames += c->max_sfb < full_band;
    const int max_sfb = h.max_sfb;
    const int lines = short_windows ? bands->short_end[max_sfb] : bands->long_end[max_sfb];
    // The spectra in window order.
    std::vector<std::vector<double>> X((size_t)nch, std::vector<double>(1024, 0.0));
    for (int ch = 0; ch < nch; ch++) {
      const double* block = x[(size_t)ch].data() + j * 1024;
      double z[2048];
      if (!short_windows) {
        for (int n = 0; n < 2048; n++) z[n] = block[n] * long_window(sequence[j], n);
        forward_mdct(z, 2048, lines, cosine, X[(size_t)ch].data());
      } else {
        for (int w = 0; w < 8; w++) {
          for (int n = 0; n < 256; n++)
            z[n] = block[448 + 128 * w + n] * std::sin(M_PI / 256 * ((n < 128 ? n : 255 - n) + 0.5));
          forward_mdct(z, 256, lines, cosine, X[(size_t)ch].data() + 128 * w);
        }
      }
    }
    if (o.short_tns && short_windows)
      for (int ch = 0; ch < nch; ch++) short_window_tns(c.get(), ch, *bands, X[(size_t)ch].data());
    // Per group and band: its lines in window order.
    const int16_t* end = short_windows ? bands->short_end : bands->long_end;
    auto for_lines = [&](int g, int b, auto&& f) {
      int first = 0;
      for (int k = 0; k < g; k++) first += h.window_group_length[k];
      for (int w = short_windows ? first : 0; w < (short_windows ? first + h.window_group_length[g] : 1); w++)
        for (int i = end[b]; i < end[b + 1]; i++) f((size_t)(128 * w + i));
    };
    // Noise and intensity bands from three quarters of the bands up: even
    // bands noise in both channels; odd ones intensity, in phase (b % 4 ==
    // 1) or out of phase with noise in both channels and a noise mode.
    if (o.noise && nch == 2 && c->ms_mask_present == 3) {
      c->pns_data_present = 1;
      c->pns_start_sfb = max_sfb * 3 / 4;
      for (int g = 0; g < h.num_window_groups; g++)
        for (int b = c->pns_start_sfb; b < max_sfb; b++) {
          c->ms_used[g][b] = 0;
          if (b % 2 == 1) c->intensity[g][b] = b % 4 == 1 ? 1 : 2;
          const bool noise = b % 2 == 0 || c->intensity[g][b] == 2;
          c->noise[0][g][b] = c->noise[1][g][b] = noise;
          if (c->intensity[g][b] == 2) c->noise_mode[g][b] = 1;
        }
    }
    // M/S: every band, or (ms_mask_present 1 and 3) the bands whose
    // channels are alike.
    if (nch == 2 && c->ms_mask_present)
      for (int g = 0; g < h.num_window_groups; g++)
        for (int b = 0; b < max_sfb; b++) {
          if (c->noise[0][g][b] || c->intensity[g][b]) continue;
          double sum = 0, difference = 0;
          for_lines(g, b, [&](size_t k) {
            sum += (X[0][k] + X[1][k]) * (X[0][k] + X[1][k]);
            difference += (X[0][k] - X[1][k]) * (X[0][k] - X[1][k]);
          });
          c->ms_used[g][b] = c->ms_mask_present == 2 || difference < 0.25 * sum;
          if (!c->ms_used[g][b]) continue;
          for_lines(g, b, [&](size_t k) {
            const double l = X[0][k], r = X[1][k];
            X[0][k] = (l + r) / 2;
            X[1][k] = (l - r) / 2;
          });
        }
    // Finer scalefactors in bands quieter than the channel's loudest (not
    // below 120: the decoder's gains are whole numbers).
    int finer[2][8][52] = {};
    for (int ch = 0; ch < nch && o.band_scalefactors; ch++) {
      double peak = 1e-9;
      for (double v : X[(size_t)ch]) peak = std::max(peak, std::fabs(v));
      for (int g = 0; g < h.num_window_groups; g++)
        for (int b = 0; b < max_sfb; b++) {
          double band_peak = 1e-9;
          for_lines(g, b, [&](size_t k) { band_peak = std::max(band_peak, std::fabs(X[(size_t)ch][k])); });
          finer[ch][g][b] = std::min(3, (int)std::log2(peak / band_peak));
        }
    }
    // Rate control: the finest quantiser whose values the top layer holds
    // in full, starting from the one that keeps every value below 4096.
    // Below 120 scalefactors go in steps of 4 (the decoder's integer gains
    // are exact there only for multiples of 4).
    auto next = [](int sf) { return sf < 120 ? sf + 4 : sf + 1; };
    int sf[2] = {100, 100};
    for (int ch = 0; ch < nch; ch++) {
      double peak = 0;
      for (double v : X[(size_t)ch]) peak = std::max(peak, std::fabs(v));
      while (sf[ch] < 248 && std::pow(peak / std::pow(2.0, (sf[ch] - 100) / 4.0), 0.75) + 0.4054 >= 4096)
        sf[ch] = next(sf[ch]);
    }
    std::vector<long> ends;
    std::vector<uint8_t> unit;
    int skipped = 0;
    while (unit.empty()) {
      for (int ch = 0; ch < nch; ch++) {
        c->max_scalefactor[ch] = sf[ch];
        for (int g = 0; g < h.num_window_groups; g++)
          for (int b = 0; b < max_sfb; b++) {
            int& scf = c->scf[ch][g][b];
            scf = sf[ch] - std::min(finer[ch][g][b], std::max(0, sf[ch] - 120));
            // Values the band does not send: noise, and the second
            // channel's intensity bands (its scf is the position, 0).
            const bool sent = !c->noise[ch][g][b] && !(ch == 1 && c->intensity[g][b]);
            if (c->noise[ch][g][b]) scf = sf[ch] - 2;
            if (ch == 1 && c->intensity[g][b] && !c->noise[ch][g][b]) scf = 0;
            const double gain = std::pow(2.0, (scf - 100) / 4.0);
            for_lines(g, b, [&](size_t k) {
              const double v = sent ? X[(size_t)ch][k] : 0;
              int32_t q = (int32_t)(std::pow(std::fabs(v) / gain, 0.75) + 0.4054);
              c->q[ch][k] = v < 0 ? -q : q;
            });
          }
      }
      // At the coarsest quantiser the values still do not fit: what the
      // frame would carry is its code cut short, noise rather than sound.
      if (sf[0] >= 252 || sf[nch - 1] >= 252) {
        *error = "frame " + std::to_string(j) + ": the layers' bits hold its values at no scalefactor";
        return false;
      }
      skipped = 0;
      unit = write_element(*c, error, nullptr, &ends, &skipped);
      for (int ch = 0; ch < nch; ch++) sf[ch] = next(sf[ch]);
    }
    // The base layer's small layers, for cutting frames after it.
    aac::bsac_layout layout;
    aac::bsac_make_layout(h, *bands, &layout);
    auto plan = std::make_unique<aac::bsac_plan>();
    aac::bsac_plan_layers(h, layout, o.rate, 1L << 30, 0, plan.get());
    out->units.push_back(unit);
    out->layer_ends.push_back(ends);
    out->small_layers.push_back(plan->slayer_size);
    out->short_frames += short_windows;
    out->skipped_layers += skipped;
  }
  return true;
}

}  // namespace bsactest
