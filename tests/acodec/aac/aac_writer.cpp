/*
 * Builds AAC test streams bit by bit. One path lets the decoder's own parser find where each ADTS
 * frame's element begins and ends, and copies those bits into error-resilient units. The other
 * invents integer spectra and codes them with the decoder's codebook tables, and for low delay
 * also computes the expected PCM from the same values. Both fill a stream, which is then written
 * as a units file or as Matroska.
 */
#include "aac_writer.h"

#include <cmath>
#include <cstring>

#include "aac_run.h"
#include "acodec/aac/codebooks.h"
#include "acodec/aac/internal.h"
#include "acodec/aac/tables.h"
#include "tests/demux/mkv_writer.h"

namespace aacw {

void bit_writer::put(uint32_t value, int bits) {
  // Bits go in highest first, and value bits above the given width are dropped. A zero byte is
  // added whenever the last one is full: put(5, 3) on an empty writer leaves 0xA0.
  for (int b = bits - 1; b >= 0; b--) {
    if (count_ % 8 == 0) data_.push_back(0);
    if ((value >> b) & 1) data_.back() |= (uint8_t)(0x80 >> (count_ % 8));
    count_++;
  }
}

void bit_writer::align() {
  while (count_ % 8) put(0, 1);
}

// The fields add up to 16 bits, so no padding is needed; type 23, index 3, one channel and flag 1
// give 0xB9 0x8C. The object type has to fit five bits.
bytes short_asc(int object_type, int sf_index, int channels, int frame_length_flag) {
  bit_writer w;
  w.put((uint32_t)object_type, 5);
  w.put((uint32_t)sf_index, 4);
  w.put((uint32_t)channels, 4);
  w.put((uint32_t)frame_length_flag, 1);
  w.put(0, 1);  // dependsOnCoreCoder
  w.put(0, 1);  // extensionFlag
  return w.data();
}

static int bit_at(const bytes& b, size_t pos) { return (b[pos / 8] >> (7 - pos % 8)) & 1; }

bool rewrite_to_er(const bytes& adts, stream* out, std::string* error) {
  aactest::decoder d(0, 0);
  uint32_t rate = 0;
  uint8_t channels = 0;
  if (aac::aac_decoder_init(d.lore, adts.data(), (uint32_t)adts.size(), &rate, &channels, 0) < 0) {
    *error = "not an ADTS stream";
    return false;
  }
  aac::aac_lore* lore = d.lore;
  int source_type = lore->audioObjectType;
  if (source_type != aac::OT_LC && source_type != aac::OT_LTP) {
    *error = "only LC and LTP streams are rewritten";
    return false;
  }
  auto frames = aactest::split_adts(adts);
  out->units.clear();
  for (size_t i = 0; i < frames.size(); i++) {
    const bytes& f = frames[i];
    aac::aac_bitreader br;
    aac::bitreader_init(&br, f.data(), (uint32_t)f.size());
    aac::aac_adts_header h{};
    aac::adts_frame_header(&h, &br);
    if (i == 0) out->channels = h.channel_configuration;
    // The 3-bit element id is left out, since the ER units carry none; the copy starts at the
    // instance tag.
    size_t start = aac::bitreader_bits_used(&br) + 3;
    int id = (int)aac::bitreader_read(&br, 3);
    // The element parsers are called directly, not through aac_frame_decode, so the counters are
    // cleared here for every frame.
    lore->frame_element_count = lore->frame_channel_count = 0;
    int tag = 0, r;
    const aac::aac_element* el;
    if (id == aac::ID_SCE) {
      r = aac::single_channel_element(lore, 0, &tag, &br);
      el = &lore->single;
    } else if (id == aac::ID_CPE) {
      r = aac::channel_pair_element(lore, 0, &tag, &br);
      el = &lore->pair;
    } else {
      *error = "frame " + std::to_string(i) + ": not a single channel element";
      return false;
    }
    if (r) {
      *error = "frame " + std::to_string(i) + ": decoding error " + std::to_string(r);
      return false;
    }
    if (el->ics[0].tns_data_present || (id == aac::ID_CPE && el->ics[1].tns_data_present)) {
      *error = "frame " + std::to_string(i) + ": TNS data stand elsewhere in the ER syntax";
      return false;
    }
    // Taken before the end id is read, so that the terminator is not copied. A further element of
    // whatever kind, fill included, makes the rewrite fail.
    size_t end = aac::bitreader_bits_used(&br);
    if (aac::bitreader_read(&br, 3) != aac::ID_END) {
      *error = "frame " + std::to_string(i) + ": more than one element";
      return false;
    }
    bit_writer w;
    // Copied bit by bit because the element is not byte-aligned: after a 7-byte header it starts
    // at bit 59, and in the output at bit 0.
    for (size_t pos = start; pos < end; pos++) w.put((uint32_t)bit_at(f, pos), 1);
    w.align();
    out->units.push_back(w.data());
  }
  int er_type = source_type == aac::OT_LC ? aac::OT_ER_LC : aac::OT_ER_LTP;
  out->rate = (int)rate;
  out->frame_length = 1024;
  out->asc = short_asc(er_type, aac::index_of_sampling_rate((int)rate), out->channels, 0);
  return true;
}

namespace {

struct rng {
  uint32_t s = 12345;
  // The seed is fixed, so each run produces the same streams.
  uint32_t next() { return s = s * 1664525u + 1013904223u; }
  int range(int n) { return (int)((next() >> 8) % (uint32_t)n); }
};

void put_code(bit_writer& w, const aac::huffman_code& c) { w.put(c.code, c.length); }

const aac::huffman_code* spectrum_codebook(int cb) {
  static const aac::huffman_code* books[12] = {nullptr,
                                               aac::spectrum_codebook_1,
                                               aac::spectrum_codebook_2,
                                               aac::spectrum_codebook_3,
                                               aac::spectrum_codebook_4,
                                               aac::spectrum_codebook_5,
                                               aac::spectrum_codebook_6,
                                               aac::spectrum_codebook_7,
                                               aac::spectrum_codebook_8,
                                               aac::spectrum_codebook_9,
                                               aac::spectrum_codebook_10,
                                               aac::spectrum_codebook_11};
  return books[cb];
}

// Takes magnitudes from 16 up. n is the position of the highest set bit; n - 4 ones and a zero
// announce it, then the n bits below the top one follow. For 100, n is 6: two ones, a zero, then
// 36 in six bits.
void put_escape(bit_writer& w, int magnitude) {
  int n = 4;
  while ((magnitude >> (n + 1)) > 0) n++;
  for (int i = 4; i < n; i++) w.put(1, 1);
  w.put(0, 1);
  w.put((uint32_t)(magnitude - (1 << n)), n);
}

// One codeword of codebook cb for 4 or 2 values, with signs and escapes.
void put_values(bit_writer& w, int cb, const int* y) {
  int dim = cb < 5 ? 4 : 2;
  bool is_signed = cb == 1 || cb == 2 || cb == 5 || cb == 6;
  int index = 0;
  if (dim == 4) {
    for (int i = 0; i < 4; i++) index = index * 3 + (is_signed ? y[i] + 1 : std::abs(y[i]));
  } else {
    int mod = cb <= 6 ? 9 : cb <= 8 ? 8 : cb <= 10 ? 13 : 17;
    for (int i = 0; i < 2; i++) {
      // The values are digits of the table index, shifted to start at 0 in signed books. In book
      // 11 the digit 16 stands for 16 and above: {18, -3} gives 16 * 17 + 3 = 275, then signs 0
      // and 1, then the escape for 18.
      int v = is_signed ? y[i] + 4 : std::min(std::abs(y[i]), 16);
      index = index * mod + v;
    }
  }
  put_code(w, spectrum_codebook(cb)[index]);
  if (is_signed) return;
  // Unsigned books send a sign bit for each nonzero value, all of them before the first escape.
  for (int i = 0; i < dim; i++)
    if (y[i]) w.put(y[i] < 0 ? 1 : 0, 1);
  if (cb == 11)
    for (int i = 0; i < 2; i++)
      if (std::abs(y[i]) >= 16) put_escape(w, std::abs(y[i]));
}

// Picks the lowest pair of books whose range holds the band's peak, and the band's parity chooses
// within the pair, so both get used: peak 4 in band 3 gives book 6. Book 0 means that the band is
// all zero and carries no data.
int codebook_for(int largest, int band) {
  if (largest == 0) return 0;
  int alt = band & 1;
  if (largest <= 1) return 1 + alt;
  if (largest <= 2) return 3 + alt;
  if (largest <= 4) return 5 + alt;
  if (largest <= 7) return 7 + alt;
  if (largest <= 12) return 9 + alt;
  return 11;
}

// The standard's low-delay synthesis of one frame's spectrum, in double.
struct ld_model {
  int n;  // frame length
  std::vector<double> overlap;
  int previous_shape = 0;

  double window(int shape, int i) const  // rising half, i < n
  {
    if (shape == 0) return std::sin(M_PI / (2.0 * n) * (i + 0.5));
    // The low-overlap window is 0, then a short sine rise, then 1. For n = 512 it is zero for 192
    // samples, rises over 128 and stays at 1 from sample 320.
    int zeros = 3 * n / 8, rise = n / 4;
    if (i < zeros) return 0;
    if (i < zeros + rise) return std::sin(M_PI / (n / 2.0) * (i - zeros + 0.5));
    return 1;
  }

  void frame(const std::vector<double>& spec, int shape, std::vector<int16_t>& out) {
    int N = 2 * n;
    double n0 = (N / 2.0 + 1) / 2.0;
    std::vector<double> x((size_t)N);
    for (int t = 0; t < N; t++) {
      double sum = 0;
      // A direct sum over all lines rather than a fast transform: slow, but easy to check against
      // the formula.
      for (int k = 0; k < n; k++)
        if (spec[(size_t)k] != 0) sum += spec[(size_t)k] * std::cos(2 * M_PI / N * (t + n0) * (k + 0.5));
      x[(size_t)t] = 2.0 / N * sum;
    }
    if (overlap.empty()) overlap.assign((size_t)n, 0);
    for (int i = 0; i < n; i++) {
      // The rising half takes the previous frame's shape, because the stored overlap was faded out
      // with it; the halves must match for the aliasing to cancel. The first frame adds to an
      // overlap of zeros.
      double v = overlap[(size_t)i] + x[(size_t)i] * window(previous_shape, i);
      // Rounds, with halves going up, and clips before the cast so that the value fits 16 bits.
      v = std::max(-32768.0, std::min(32767.0, std::floor(v + 0.5)));
      out.push_back((int16_t)v);
      // The second half is kept for the next frame under the mirrored window. This must follow the
      // read of overlap[i] above.
      overlap[(size_t)i] = x[(size_t)(n + i)] * window(shape, n - 1 - i);
    }
    previous_shape = shape;
  }
};

}  // namespace

// Each frame's quantised lines are chosen first, then written in bitstream order: side
// information, sections, scalefactors, flags, spectrum. The decoder reads the fields by position,
// so a changed order or width shifts all that follows.
stream synthesise(int object_type, int frame_length, int frames) {
  const int sf_index = 3;
  stream s;
  s.rate = 48000;
  s.channels = 1;
  s.frame_length = frame_length;
  bool ld = object_type == aac::OT_ER_LD;
  bool ltp = object_type == aac::OT_LTP;
  s.asc = short_asc(object_type, sf_index, 1, frame_length == 480 || frame_length == 960);
  aac::band_layout layout = aac::long_band_layout(sf_index, frame_length);
  int max_sfb = std::min(layout.num_swb, 30);
  rng r;
  ld_model model{frame_length, {}, 0};
  for (int f = 0; f < frames; f++) {
    // These are quantised integers, not amplitudes. The line at 40 is at least 20 in size, so
    // every frame uses book 11 and its escapes.
    std::vector<int> q((size_t)frame_length, 0);
    // Two steady tones, one that moves, a burst every few frames and
    // small values across the low bands.
    q[(size_t)(12 + (f % 3))] = 30 + f % 7;
    q[40] = -(20 + (f * 3) % 40);
    q[(size_t)(60 + (f * 5) % 80)] = 9 - f % 19;
    if (f % 5 == 0) q[100] = 100 + 3 * f;
    for (int i = 0; i < 160; i++)
      if (!q[(size_t)i] && r.range(3) == 0) q[(size_t)i] = r.range(5) - 2;
    int global_gain = 150;
    bit_writer w;
    // Low-delay units have no element id here and no end id below.
    if (!ld) w.put(aac::ID_SCE, 3);
    w.put(0, 4);  // element_instance_tag
    w.put((uint32_t)global_gain, 8);
    w.put(0, 1);  // ics_reserved_bit
    w.put(aac::ONLY_LONG, 2);
    // The shape changes every six frames. The model call below computes the same expression, and
    // the two must stay equal for the reference to hold.
    w.put((uint32_t)((f / 6) & 1), 1);  // window_shape
    w.put((uint32_t)max_sfb, 6);
    w.put(ltp ? 1 : 0, 1);  // predictor_data_present
    if (ltp) {
      // Long-term prediction from the third frame on, lag and gain
      // changing, over the lower twenty bands.
      bool present = f >= 2;
      w.put(present, 1);
      if (present) {
        // The lag grows by 37 a frame from 674 at frame 2 and wraps to fit its 11 bits; frame 40
        // would give 2080 - 2048 = 32.
        w.put((uint32_t)(600 + 37 * f) % 2048, 11);
        w.put((uint32_t)(f % 8), 3);
        for (int k = 0; k < std::min(max_sfb, 40); k++) w.put(k < 20 && (k + f) % 4 != 0, 1);
      }
    }
    std::vector<int> cbs((size_t)max_sfb);
    for (int k = 0; k < max_sfb; k++) {
      int largest = 0;
      for (int i = layout.offsets[k]; i < layout.offsets[k + 1]; i++)
        largest = std::max(largest, std::abs(q[(size_t)i]));
      cbs[(size_t)k] = codebook_for(largest, k);
    }
    for (int k = 0; k < max_sfb;) {
      // Joins neighbouring bands with the same book into a section. The other books alternate with
      // the band's parity, so only books 0 and 11 make runs longer than one band.
      int end = k;
      while (end < max_sfb && cbs[(size_t)end] == cbs[(size_t)k]) end++;
      w.put((uint32_t)cbs[(size_t)k], 4);
      int length = end - k;
      // A length field of 31 means that another follows, so a run of exactly 31 would be written
      // as 31 and 0. The cap of 30 bands keeps sections below that.
      for (; length >= 31; length -= 31) w.put(31, 5);
      w.put((uint32_t)length, 5);
      k = end;
    }
    int sf = global_gain;
    std::vector<double> spec((size_t)frame_length, 0.0);
    for (int k = 0; k < max_sfb; k++) {
      if (!cbs[(size_t)k]) continue;
      // Scalefactors are 4 below, at or 4 above the global gain, coded as differences from the
      // last one sent, with 60 as the index of no change. At f = 0, band 0 takes 146, a step of
      // -4, index 56. Bands with book 0 send nothing and leave sf as it was.
      int next = global_gain + 4 * ((k * 7 + f) % 3) - 4;
      put_code(w, aac::scalefactor_codebook[next - sf + 60]);
      sf = next;
      for (int i = layout.offsets[k]; i < layout.offsets[k + 1]; i++) {
        // Dequantisation: 8 at sf 100 becomes 16, and each 4 added to sf doubles the result.
        double m = std::pow(std::abs(q[(size_t)i]), 4.0 / 3.0) * std::pow(2.0, (sf - 100) / 4.0);
        spec[(size_t)i] = q[(size_t)i] < 0 ? -m : m;
      }
    }
    // The model carries its overlap between calls, so it has to see every frame once and in order.
    if (ld) model.frame(spec, (f / 6) & 1, s.reference);
    w.put(0, 1);  // pulse_data_present
    w.put(0, 1);  // tns_data_present
    w.put(0, 1);  // gain_control_data_present
    for (int k = 0; k < max_sfb; k++) {
      int cb = cbs[(size_t)k];
      if (!cb) continue;
      int step = cb < 5 ? 4 : 2;
      // Relies on band widths being multiples of the step; otherwise the last codeword would run
      // into the next band.
      for (int i = layout.offsets[k]; i < layout.offsets[k + 1]; i += step) put_values(w, cb, &q[(size_t)i]);
    }
    if (!ld) w.put(aac::ID_END, 3);
    w.align();
    if (!ltp) {
      s.units.push_back(w.data());
      continue;
    }
    // LTP frames go out as ADTS: profile 3, one channel.
    size_t size = 7 + w.data().size();
    bit_writer h;
    h.put(0xFFF, 12);
    h.put(0, 1);
    h.put(0, 2);
    h.put(1, 1);  // protection_absent
    h.put(aac::OT_LTP - 1, 2);
    h.put((uint32_t)sf_index, 4);
    h.put(0, 1);
    h.put(1, 3);  // channel_configuration
    h.put(0, 4);
    // The length counts the 7 header bytes too, as split_adts expects. The header fields add up to
    // 56 bits, so the payload can be appended as whole bytes.
    h.put((uint32_t)size, 13);
    h.put(0x7FF, 11);
    h.put(0, 2);
    bytes unit = h.data();
    unit.insert(unit.end(), w.data().begin(), w.data().end());
    s.units.push_back(unit);
  }
  return s;
}

bytes units_file(const stream& s) {
  bytes out;
  // Big-endian; an item has to be shorter than 65536 bytes for its length to fit.
  auto put16 = [&](size_t v) {
    out.push_back((uint8_t)(v >> 8));
    out.push_back((uint8_t)v);
  };
  put16(s.asc.size());
  out.insert(out.end(), s.asc.begin(), s.asc.end());
  for (const bytes& u : s.units) {
    put16(u.size());
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

// Fills only asc and units; the file holds no rate, channel count or frame length. An empty or
// truncated file gives false, perhaps with some units already stored, while a config alone gives
// true and no units.
bool read_units_file(const bytes& file, stream* out) {
  size_t at = 0;
  auto take = [&](bytes* to) {
    if (at + 2 > file.size()) return false;
    size_t n = (size_t)file[at] << 8 | file[at + 1];
    at += 2;
    if (at + n > file.size()) return false;
    to->assign(file.begin() + (long)at, file.begin() + (long)(at + n));
    at += n;
    return true;
  };
  if (!take(&out->asc)) return false;
  out->units.clear();
  while (at < file.size()) {
    bytes u;
    if (!take(&u)) return false;
    out->units.push_back(u);
  }
  return true;
}

bytes matroska(const stream& s) {
  using namespace mkvw;
  bytes rate(8);
  double r = s.rate;
  uint64_t bits;
  std::memcpy(&bits, &r, 8);
  // The rate is stored as a big-endian double: 48000 becomes 0x40 0xE7 0x70 and five zero bytes.
  for (int i = 0; i < 8; i++) rate[(size_t)i] = (uint8_t)(bits >> (56 - 8 * i));
  bytes audio = element(0xB5, rate);
  append(audio, unum(0x9F, (uint64_t)s.channels));
  bytes track;
  append(track, unum(0xD7, 1));
  append(track, unum(0x73C5, 1));
  append(track, unum(0x83, 2));
  append(track, str(0x86, "A_AAC"));
  append(track, element(0x63A2, s.asc));
  append(track, element(0xE1, audio));
  bytes segment = element(0x1549A966, unum(0x2AD7B1, 1000000));
  append(segment, element(0x1654AE6B, element(0xAE, track)));
  bytes cluster = unum(0xE7, 0);
  for (size_t i = 0; i < s.units.size(); i++) {
    // Worked out from the index each time, so the truncation does not add up: 512-sample frames at
    // 48000 Hz start at 0, 10, 21 and 32 ms. The time is a signed 16-bit offset within the single
    // cluster, which limits a stream to under 32768 ms.
    int ms = (int)((double)i * s.frame_length * 1000.0 / s.rate);
    bytes block = vint(1);
    block.push_back((uint8_t)(ms >> 8));
    block.push_back((uint8_t)ms);
    block.push_back(0x80);
    append(block, s.units[i]);
    append(cluster, element(0xA3, block));
  }
  append(segment, element(0x1F43B675, cluster));
  bytes out = ebmlHeader();
  append(out, element(0x18538067, segment));
  return out;
}

}  // namespace aacw
