// The APE writer: each decoding step of a frame, inverted.
#include "apewriter.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace apewriter {

namespace {

// Turns interleaved samples into the bytes of an APE file. write_ape cuts them into frames;
// write_frame takes each through the stereo transform, the channel predictors with their filter
// stages, the residual model and the range encoder, into one logical byte stream that is then
// stored as reversed words. Predictors, stages and models adapt after each sample just as a
// decoder would, so the order of their updates is part of the format. They start afresh at each
// frame. Sums and products in the predictor go through unsigned types so that they wrap on
// overflow.
int32_t add(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }
int32_t sub(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b); }
int32_t mul(int32_t a, int32_t b) { return (int32_t)((uint32_t)a * (uint32_t)b); }

// ---- Range encoder: low is a 31-bit window on the code; the decoder's
// normalisation takes a byte exactly where this one emits one.
class RangeEncoder {
 public:
  explicit RangeEncoder(std::vector<uint8_t>& out) : out_(out) {}
  void Start() {
    first_ = out_.size();
    out_.push_back(0);  // the byte the decoder skips
    low_ = 0;
    range_ = 1u << 31;
  }
  // Symbol s takes the share totals[s] to totals[s + 1] of 65536. That share must not be empty: it
  // would leave range_ at 0, and Normalise would then loop forever.
  void Symbol(const uint32_t* totals, int s) {
    Normalise();
    uint32_t r = range_ >> 16;
    Add(r * totals[s]);
    range_ = r * (totals[s + 1] - totals[s]);
  }
  void Uniform(uint32_t count, uint32_t v) {
    Normalise();
    uint32_t r = range_ / count;
    Add(r * v);
    range_ = r;
  }
  void Shift(int bits, uint32_t v) {
    Normalise();
    uint32_t r = range_ >> bits;
    Add(r * v);
    range_ = r;
  }
  // The decoder skips bytes while its range is small, then the next frame
  // begins: emit those bytes and the window.
  void Finish() {
    // After this the four bytes carry all 31 bits of low_: bits 30-23, 22-15, 14-7, and the last
    // seven shifted up by one.
    Normalise();
    for (int shift : {23, 15, 7}) out_.push_back((uint8_t)(low_ >> shift));
    out_.push_back((uint8_t)(low_ << 1));
  }

 private:
  void Normalise() {
    // Keeps range_ above 2^23 before each coding step, so a division into 65536 parts still leaves
    // at least 128 for each.
    while (range_ <= (1u << 23)) {
      out_.push_back((uint8_t)(low_ >> 23));
      low_ = (low_ << 8) & 0x7FFFFFFF;
      range_ <<= 8;
    }
  }
  void Add(uint32_t v) {
    uint64_t l = (uint64_t)low_ + v;
    if (l >= (1u << 31)) {
      // A carry out of the window goes into the bytes already written: 12 FF becomes 13 00. It
      // stops at first_, so the frames before this one stay as they are.
      for (size_t i = out_.size(); i-- > first_;)
        if (++out_[i] != 0) break;
      l -= 1u << 31;
    }
    low_ = (uint32_t)l;
  }
  std::vector<uint8_t>& out_;
  size_t first_ = 0;
  uint32_t low_ = 0, range_ = 0;
};

const uint32_t kTotals3980[65] = {0,     14824, 28224, 39348, 47855, 53994, 58171, 60926, 62682, 63786, 64463,
                                  64878, 65126, 65276, 65365, 65419, 65450, 65469, 65480, 65487, 65491};
const uint32_t kTotals3990[65] = {0,     19578, 36160, 48417, 56323, 60899, 63265, 64435, 64971, 65232,
                                  65351, 65416, 65447, 65466, 65476, 65482, 65485, 65488, 65490};

struct Tables {
  uint32_t t3980[65], t3990[65], bound[32];
  Tables() {
    // The entries past the listed ones climb by one up to 65536 at index 64, which gives the rare
    // symbols a width of 1 and keeps each share above zero.
    for (int i = 0; i < 65; i++) {
      t3980[i] = i < 21 ? kTotals3980[i] : 65472 + i;
      t3990[i] = i < 19 ? kTotals3990[i] : 65472 + i;
    }
    // bound[k] is the lowest k_sum that belongs to k, 2^(k + 4). bound[0] is 0, and no unsigned
    // sum lies below that, so k can't drop under 0.
    for (int k = 0; k < 32; k++) bound[k] = k >= 1 && k <= 27 ? 1u << (k + 4) : 0;
  }
};
const Tables kTables;

// The two starting values agree: bound[10] is 2^14 = 16384, the lower edge of k = 10.
struct Model {
  int k = 10;
  uint32_t k_sum = 16384;
};

int bit_length(uint32_t v) { return v ? 32 - __builtin_clz(v) : 0; }

// Raw bits as the decoder reads them: up to 16 at once, low half first.
void encode_bits(RangeEncoder& rc, int bits, uint32_t v) {
  if (bits <= 16) {
    rc.Shift(bits, v);
  } else {
    rc.Shift(16, v & 0xFFFF);
    rc.Shift(bits - 16, v >> 16);
  }
}

void encode_residual(RangeEncoder& rc, Model& m, int version, int32_t residual) {
  // Folds the sign into the low bit: 0 gives 0, 3 gives 5 and -3 gives 6.
  uint32_t value = residual > 0 ? (uint32_t)residual * 2 - 1 : (uint32_t) - (int64_t)residual * 2;
  if (version >= 3990) {
    // The pivot is about the mean size of recent residuals. At the start it is 16384 >> 5 = 512,
    // so a value of 1300 is coded as overflow 2 and base 276.
    uint32_t pivot = std::max(m.k_sum >> 5, 1u);
    uint32_t overflow = value / pivot, base = value % pivot;
    // Symbol 63 is an escape: the whole overflow follows in 32 bits, high half first, unlike
    // encode_bits.
    if (overflow >= 63) {
      rc.Symbol(kTables.t3990, 63);
      rc.Shift(16, overflow >> 16);
      rc.Shift(16, overflow & 0xFFFF);
    } else {
      rc.Symbol(kTables.t3990, (int)overflow);
    }
    if (pivot < 65536) {
      rc.Uniform(pivot, base);
    } else {
      // A large pivot is coded in two steps so that no count exceeds 65536. For 100000 (17 bits)
      // split is 2, giving counts of 50001 and 2.
      uint32_t split = 1u << (bit_length(pivot) - 16);
      rc.Uniform(pivot / split + 1, base / split);
      rc.Uniform(split, base % split);
    }
  } else {
    // Here the divisor is a power of two. With k = 10 at the start, 9 low bits are sent raw: 1300
    // gives overflow 2 and low bits 276.
    int k = m.k < 1 ? 0 : m.k - 1;
    uint32_t overflow = k < 32 ? value >> k : 0;
    if (overflow >= 63) {
      int bits = std::max(bit_length(value), 1);
      rc.Symbol(kTables.t3980, 63);
      rc.Shift(5, (uint32_t)bits);
      encode_bits(rc, bits, value);
    } else {
      rc.Symbol(kTables.t3980, (int)overflow);
      encode_bits(rc, k, value & ((1u << k) - 1));
    }
  }
  // Adds the residual's magnitude and takes away about 1/32 of the sum. For -650 from the start:
  // 16384 + 650 - 512 = 16522. This must follow the coding above, since a decoder has only the old
  // state when it reads the residual.
  m.k_sum += ((value >> 1) + (value & 1)) - ((m.k_sum + 16) >> 5);
  // k moves by at most one per residual, even after a large jump. The limit of 27 is needed
  // because bound[28] is 0 and would always let k rise.
  if (m.k_sum < kTables.bound[m.k]) m.k--;
  else if (m.k < 27 && m.k_sum >= kTables.bound[m.k + 1]) m.k++;
}

// ---- One filter stage, inverted: the output is given, the input found.
class Stage {
 public:
  Stage(int order, int shift) : order_(order), shift_(shift), weights_(order) { Reset(); }
  void Reset() {
    input_.assign(order_, 0);
    adapt_.assign(order_, 0);
    std::fill(weights_.begin(), weights_.end(), 0);
    average_ = 0;
  }
  int32_t Invert(int32_t output) {
    // The windows are the last order_ entries of histories that grow by one per sample. Both
    // pointers are used up before the push_back calls below, which may move the storage.
    const int16_t* in = input_.data() + input_.size() - order_;
    const int16_t* ad = adapt_.data() + adapt_.size() - order_;
    uint32_t dot = 0;
    for (int i = 0; i < order_; i++) dot += (uint32_t)(in[i] * weights_[i]);
    // Adding half of the divisor before the shift rounds the prediction: with a shift of 11, 1024
    // is added.
    int32_t input = sub(output, (int32_t)(dot + (1u << (shift_ - 1))) >> shift_);
    // The weights follow the sign of the input found here, which is what a decoder reads. adapt_
    // holds steps of the opposite sign to past outputs, hence the subtraction for a positive
    // input. Zero changes nothing.
    for (int i = 0; i < order_; i++) {
      if (input < 0) weights_[i] = (int16_t)(weights_[i] + ad[i]);
      if (input > 0) weights_[i] = (int16_t)(weights_[i] - ad[i]);
    }
    // The history keeps 16 bits, so a larger output is clamped here, while the step and average
    // below use its full size.
    input_.push_back((int16_t)std::clamp(output, -32768, 32767));
    int64_t m = output < 0 ? -(int64_t)output : output;
    // The step grows with how far the output stands above the average. With an average of 300,
    // sizes 1000, 500 and 100 give 32, 16 and 8.
    int16_t step = m > average_ * 3 ? 32 : m > average_ * 4 / 3 ? 16 : m > 0 ? 8 : 0;
    adapt_.push_back(output > 0 ? (int16_t)-step : output < 0 ? step : 0);
    size_t n = adapt_.size();
    // Each step is halved when it is 1, 2 and 8 samples old, so 32 fades to 16, 8 and 4. The zeros
    // put in by Reset make these indices valid from the first sample.
    adapt_[n - 2] >>= 1;
    adapt_[n - 3] >>= 1;
    adapt_[n - 9] >>= 1;
    // The division truncates: from 300, a size of 1000 adds 43, and a difference below 16 adds
    // nothing.
    average_ += (m - average_) / 16;
    return input;
  }

 private:
  int order_, shift_;
  std::vector<int16_t> input_, adapt_, weights_;
  int64_t average_ = 0;
};

// The sign is reversed on purpose; Residual multiplies it by a direction that is reversed too, so
// the two cancel.
int32_t sign_adapt(int32_t v) { return v > 0 ? -1 : v < 0 ? 1 : 0; }

// ---- The channel predictor, inverted: the sample is given, the residual
// that the decoder turns into it is found.
class Predictor {
 public:
  explicit Predictor(int level) {
    static const int kStages[5][3][2] = {
        {}, {{16, 11}}, {{64, 11}}, {{32, 10}, {256, 13}}, {{16, 11}, {256, 13}, {1280, 15}}};
    // The level indexes the table directly and so must be 1000 to 5000. Pairs with order 0 are
    // unused, which leaves level 1000 with no stage.
    for (const auto& s : kStages[level / 1000 - 1])
      if (s[0]) stages_.emplace_back(s[0], s[1]);
    Reset();
  }
  void Reset() {
    for (auto& s : stages_) s.Reset();
    static const int32_t kMa[4] = {360, 317, -109, 98};
    std::copy(kMa, kMa + 4, ma_);
    std::fill(mb_, mb_ + 5, 0);
    // Eight zeros of history let the first sample reach back four entries.
    pa_.assign(8, 0);
    pb_.assign(8, 0);
    aa_.assign(8, 0);
    ab_.assign(8, 0);
    memory_a_ = memory_b_ = last_a_ = 0;
  }
  int32_t Residual(int32_t result, int32_t b) {
    // All four histories grow together before any pointer is taken into them, so one index serves
    // them all.
    for (auto* v : {&pa_, &pb_, &aa_, &ab_}) v->push_back(0);
    size_t p = pa_.size() - 1;
    int32_t* pa = &pa_[p];
    int32_t* pb = &pb_[p];
    pa[0] = last_a_;
    // The newest entry is a value and the older ones are differences: the value stored last time
    // is turned into a difference in place.
    pa[-1] = sub(pa[0], pa[-1]);
    // Takes 31/32 of the previous value away from b, so a steady 640 leaves 20.
    pb[0] = sub(b, mul(memory_b_, 31) >> 5);
    memory_b_ = b;
    pb[-1] = sub(pb[0], pb[-1]);
    int32_t predicted_a = 0, predicted_b = 0;
    for (int i = 0; i < 4; i++) predicted_a = add(predicted_a, mul(pa[-i], ma_[i]));
    for (int i = 0; i < 5; i++) predicted_b = add(predicted_b, mul(pb[-i], mb_[i]));
    int32_t current_a = sub(result, mul(memory_a_, 31) >> 5);
    int32_t a = sub(current_a, add(predicted_a, predicted_b >> 1) >> 10);
    int32_t* aa = &aa_[p];
    int32_t* ab = &ab_[p];
    aa[0] = sign_adapt(pa[0]);
    // Worked out again because pa[-1] has changed from a value to a difference since its sign was
    // stored.
    aa[-1] = sign_adapt(pa[-1]);
    ab[0] = sign_adapt(pb[0]);
    ab[-1] = sign_adapt(pb[-1]);
    // The weights adapt to the residual as it stands before the filter stages are inverted, so
    // this must come before the loop over stages_.
    int direction = a > 0 ? -1 : a < 0 ? 1 : 0;
    for (int i = 0; i < 4; i++) ma_[i] = add(ma_[i], direction * aa[-i]);
    for (int i = 0; i < 5; i++) mb_[i] = add(mb_[i], direction * ab[-i]);
    memory_a_ = result;
    last_a_ = current_a;
    // A decoder runs the stages in table order, so undoing them begins with the last one.
    for (auto s = stages_.rbegin(); s != stages_.rend(); ++s) a = s->Invert(a);
    return a;
  }

 private:
  std::vector<Stage> stages_;
  int32_t ma_[4], mb_[5];
  std::vector<int32_t> pa_, pb_, aa_, ab_;
  int32_t memory_a_, memory_b_, last_a_;
};

// CRC-32 (reflected 0xEDB88320) register update.
uint32_t crc_update(uint32_t crc, const uint8_t* p, size_t n) {
  static uint32_t table[256];
  if (!table[1])
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t c = i;
      for (int k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
  for (size_t i = 0; i < n; i++) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

void put_be32(std::vector<uint8_t>& v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back((uint8_t)(x >> s));
}

// One frame of blocks into the logical byte stream.
void write_frame(const Options& o, const int32_t* samples, int blocks, Predictor& px, Predictor& py,
                 std::vector<uint8_t>& stream) {
  std::vector<int32_t> frame(samples, samples + (size_t)blocks * o.channels);
  // The CRC is of the PCM the decoder writes: (X, Y) pairs give
  // X - Y / 2 and that plus Y.
  std::vector<int32_t> pcm = frame;
  for (size_t i = 0; o.xy && i + 1 < pcm.size(); i += 2) {
    pcm[i] = frame[i] - frame[i + 1] / 2;
    pcm[i + 1] = pcm[i] + frame[i + 1];
  }
  uint32_t crc = 0xFFFFFFFFu;
  auto bytes = pcm_bytes(o, pcm);
  // Dropping a bit of the CRC leaves the top bit free to announce the special-frame word.
  crc = (crc_update(crc, bytes.data(), bytes.size()) ^ 0xFFFFFFFFu) >> 1;

  bool silent = !o.xy && std::all_of(frame.begin(), frame.end(), [](int32_t s) { return s == 0; });
  bool pseudo = o.channels == 2 && !silent && !o.xy;
  for (int b = 0; pseudo && b < blocks; b++) pseudo = frame[2 * b] == frame[2 * b + 1];
  uint32_t special = silent ? (o.channels == 2 ? 3 : 1) : pseudo ? 4 : 0;

  put_be32(stream, special ? crc | 0x80000000u : crc);
  if (special) put_be32(stream, special);
  RangeEncoder rc(stream);
  rc.Start();
  // Fresh models and reset predictors make each frame independent of the ones before it.
  Model mx, my;
  px.Reset();
  py.Reset();
  int32_t last_x = 0;
  if (!silent) {
    for (int b = 0; b < blocks; b++) {
      // One channel is enough when both are equal; it is coded as X with nothing to predict from
      // in the other channel.
      if (o.channels == 1 || pseudo) {
        encode_residual(rc, mx, o.version, px.Residual(frame[(size_t)b * o.channels], 0));
        continue;
      }
      int32_t left = frame[2 * b], right = frame[2 * b + 1];
      int32_t y = o.xy ? right : right - left;
      // The division truncates toward zero and has to match the decoder's X - Y / 2. Left 10 and
      // right 7 give Y = -3 and X = 9, and back 9 + 1 = 10 and 10 - 3 = 7.
      int32_t x = o.xy ? left : left + y / 2;
      // Y is predicted from the X of the block before and X from the Y of this block, so Y must be
      // coded first.
      int32_t ny = py.Residual(y, last_x);
      int32_t nx = px.Residual(x, y);
      last_x = x;
      encode_residual(rc, my, o.version, ny);
      encode_residual(rc, mx, o.version, nx);
    }
  }
  rc.Finish();
}

}  // namespace

void put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back((uint8_t)x);
  v.push_back((uint8_t)(x >> 8));
}

void put32(std::vector<uint8_t>& v, uint32_t x) {
  put16(v, x);
  put16(v, x >> 16);
}

std::vector<uint8_t> encode_residuals(int version, const std::vector<int32_t>& residuals) {
  std::vector<uint8_t> stream;
  RangeEncoder rc(stream);
  rc.Start();
  Model m;
  for (int32_t r : residuals) encode_residual(rc, m, version, r);
  rc.Finish();
  return stream;
}

std::vector<uint8_t> to_file_words(std::vector<uint8_t> logical) {
  // Pads with zeros to a multiple of four, so the swaps below stay inside the vector: 5 bytes
  // become 8.
  logical.resize((logical.size() + 3) / 4 * 4, 0);
  for (size_t i = 0; i < logical.size(); i += 4) {
    std::swap(logical[i], logical[i + 3]);
    std::swap(logical[i + 1], logical[i + 2]);
  }
  return logical;
}

std::vector<uint8_t> pcm_bytes(const Options& o, const std::vector<int32_t>& samples) {
  std::vector<uint8_t> out;
  for (int32_t s : samples) {
    if (o.bits == 8) {
      out.push_back((uint8_t)(s + 128));
    } else {
      out.push_back((uint8_t)s);
      out.push_back((uint8_t)(s >> 8));
      if (o.bits == 24) out.push_back((uint8_t)(s >> 16));
    }
  }
  return out;
}

std::vector<int32_t> samples_from_pcm(const Options& o, const std::vector<uint8_t>& pcm) {
  std::vector<int32_t> out;
  size_t step = (size_t)o.bits / 8;
  // An incomplete sample at the end is dropped. The 24-bit case builds the sample in the top three
  // bytes and shifts it down to extend the sign: FF FF FF gives -1.
  for (size_t i = 0; i + step <= pcm.size(); i += step) {
    if (o.bits == 8) out.push_back((int32_t)pcm[i] - 128);
    else if (o.bits == 16) out.push_back((int16_t)(pcm[i] | pcm[i + 1] << 8));
    else out.push_back((int32_t)((uint32_t)pcm[i] << 8 | (uint32_t)pcm[i + 1] << 16 | (uint32_t)pcm[i + 2] << 24) >> 8);
  }
  return out;
}

std::vector<uint8_t> write_ape(const Options& o, const std::vector<int32_t>& samples) {
  int blocks = (int)(samples.size() / o.channels);
  // Rounds up, so 10000 blocks in frames of 4096 make 3 frames, the last with 1808 blocks.
  int frames = (blocks + o.blocks_per_frame - 1) / o.blocks_per_frame;
  int final_blocks = frames ? blocks - (frames - 1) * o.blocks_per_frame : 0;

  // Frames, one logical byte stream, and where each begins in it.
  Predictor px(o.level), py(o.level);
  std::vector<uint8_t> stream;
  std::vector<uint32_t> starts;
  for (int f = 0; f < frames; f++) {
    // Frames are not aligned to words, so a start can be any byte offset.
    starts.push_back((uint32_t)stream.size());
    int n = f == frames - 1 ? final_blocks : o.blocks_per_frame;
    write_frame(o, samples.data() + (size_t)f * o.blocks_per_frame * o.channels, n, px, py, stream);
  }
  // Whole words, each stored little-endian; one spare word at the end.
  stream.resize(stream.size() + 4, 0);
  std::vector<uint8_t> frame_data = to_file_words(stream);

  int block_align = o.bits / 8 * o.channels;
  std::vector<uint8_t> wav;
  if (o.store_wav_header) {
    uint32_t data_bytes = (uint32_t)blocks * block_align;
    wav = {'R', 'I', 'F', 'F'};
    // The RIFF size counts all but its own first 8 bytes: 44 bytes of header less 8, plus the
    // data.
    put32(wav, data_bytes + 36);
    for (char c : std::string("WAVEfmt ")) wav.push_back((uint8_t)c);
    put32(wav, 16);
    put16(wav, 1);
    put16(wav, o.channels);
    put32(wav, o.rate);
    put32(wav, o.rate * block_align);
    put16(wav, block_align);
    put16(wav, o.bits);
    for (char c : std::string("data")) wav.push_back((uint8_t)c);
    put32(wav, data_bytes);
  }
  // Descriptor, header, seek table and stored WAV header come before the frames: 3 frames without
  // a WAV header begin at 88. The sizes must agree with the fields written below.
  uint32_t first_frame = 52 + 24 + 4 * frames + (uint32_t)wav.size();

  std::vector<uint8_t> file{'M', 'A', 'C', ' '};
  put16(file, o.version);
  put16(file, 0);
  put32(file, 52);
  put32(file, 24);
  put32(file, 4 * frames);
  put32(file, (uint32_t)wav.size());
  put32(file, (uint32_t)frame_data.size());
  put32(file, 0);
  put32(file, 0);
  file.resize(file.size() + 16, 0);  // MD5, not checked
  // The descriptor ends at byte 52 and the 24-byte header begins here.
  put16(file, o.level);
  put16(file, o.store_wav_header ? 0 : 0x20);
  put32(file, o.blocks_per_frame);
  put32(file, final_blocks);
  put32(file, frames);
  put16(file, o.bits);
  put16(file, o.channels);
  put32(file, o.rate);
  // An entry counts bytes in logical order; within its word the stored byte lies at the mirrored
  // place.
  for (uint32_t s : starts) put32(file, first_frame + s);
  file.insert(file.end(), wav.begin(), wav.end());
  file.insert(file.end(), frame_data.begin(), frame_data.end());
  return file;
}

}  // namespace apewriter
