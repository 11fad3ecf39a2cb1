// Error-resilient and low-delay streams: ER LC and ER LTP units decode
// bit-identically to the ADTS streams they were rewritten from; hand-made LD
// (512 and 480 lines) and 960-line LC frames match their references (ffmpeg;
// for LD 480 the standard's synthesis in double precision, tests/data/make-aac.sh).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "aac_run.h"
#include "aac_writer.h"

using namespace aactest;

namespace {

std::string data(const std::string& name) { return std::string(KIT_DATA) + "/aac/" + name; }

// A failed read is recorded without ending the test, so the caller goes on with whatever the
// stream then holds.
aacw::stream units(const std::string& name) {
  aacw::stream s;
  EXPECT_TRUE(aacw::read_units_file(read_file(data(name)), &s)) << name;
  return s;
}

// The count is asserted before the loop because the loop indexes `r.frames` up to `frames`. A
// fatal failure here returns from this helper only; the calling test carries on.
void expect_clean(const decode_result& r, size_t frames) {
  ASSERT_EQ(r.frames.size(), frames);
  for (size_t i = 0; i < frames; i++) {
    EXPECT_EQ(r.frames[i].info.error_code, 0u) << "frame " << i;
    EXPECT_TRUE(r.frames[i].produced) << "frame " << i;
  }
}

TEST(AacResilient, UnitsDecodeLikeTheirSource) {
  struct {
    const char* units;
    const char* source;
    int object_type;
  } cases[] = {
      {"erlc.units", "lcer.aac", 17},
      {"erltp.units", "ltp.aac", 19},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.units);
    aacw::stream s = units(c.units);
    decoder er, adts;
    decode_result a = decode_raw(s.asc, s.units, er);
    ASSERT_EQ(a.init, 0);
    EXPECT_EQ(aac::aac_object_type(er.lore), c.object_type);
    expect_clean(a, s.units.size());
    for (size_t i = 0; i < s.units.size(); i++)
      EXPECT_EQ(a.frames[i].info.bytesconsumed, s.units[i].size()) << "unit " << i;
    decode_result b = decode_adts(read_file(data(c.source)), adts);
    ASSERT_EQ(a.pcm.size(), b.pcm.size());
    EXPECT_TRUE(a.pcm == b.pcm);
    // Two decoders that both delivered nothing would pass the comparison above, so output is
    // required as well.
    EXPECT_FALSE(a.pcm.empty());
  }
}

// The loop runs to the end of `want` and indexes `got` alike, so `got` must be at least as long;
// the caller asserts equal sizes first. A constant error of 1 against samples of magnitude 10000
// gives 10 * log10(1e8) = 80 dB.
double snr(const std::vector<int16_t>& got, const std::vector<int16_t>& want, int* worst) {
  double signal = 0, noise = 0;
  *worst = 0;
  for (size_t i = 0; i < want.size(); i++) {
    double d = (double)got[i] - want[i];
    signal += (double)want[i] * want[i];
    noise += d * d;
    *worst = std::max(*worst, (int)std::fabs(d));
  }
  // Identical output has zero noise, which would divide by zero; 200 dB stands for an exact match.
  return noise ? 10 * std::log10(signal / noise) : 200.0;
}

TEST(AacResilient, HandMadeFramesMatchReferences) {
  struct {
    const char* name;
    int frame_length;
    int object_type;
  } cases[] = {
      {"ld512", 512, 23},
      {"ld480", 480, 23},
      {"lc960", 960, 2},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    aacw::stream s = units(std::string(c.name) + ".units");
    decoder d;
    decode_result r = decode_raw(s.asc, s.units, d);
    ASSERT_EQ(r.init, 0);
    EXPECT_EQ(aac::aac_frame_length(d.lore), c.frame_length);
    ASSERT_EQ(r.frames.size(), s.units.size());
    for (size_t i = 0; i < s.units.size(); i++) {
      EXPECT_EQ(r.frames[i].info.error_code, 0u) << "frame " << i;
      EXPECT_EQ(r.frames[i].info.bytesconsumed, s.units[i].size()) << "frame " << i;
    }
    // LD delivers its first frame; LC does not.
    EXPECT_EQ(r.frames[0].info.sample_count, c.object_type == 23 ? 2u * c.frame_length : 0u);
    auto bytes = read_file(data(std::string(c.name) + ".pcm"));
    std::vector<int16_t> want(bytes.size() / 2);
    std::memcpy(want.data(), bytes.data(), want.size() * 2);
    // Counted in samples of one channel, as the reference is mono: for lc960 the first 960 values
    // go, for LD none.
    size_t skip = c.object_type == 23 ? 0 : (size_t)c.frame_length;  // ffmpeg keeps the first frame
    // Erasing more than the vector holds would be undefined, and an equal length would leave
    // nothing to compare.
    ASSERT_GT(want.size(), skip);
    want.erase(want.begin(), want.begin() + (long)skip);
    std::vector<int16_t> left;
    // The decoder puts the mono signal out on both channels, interleaved. Each pair must agree,
    // and one value of it is kept to line up with the mono reference.
    for (size_t i = 0; i + 1 < r.pcm.size(); i += 2) {
      ASSERT_EQ(r.pcm[i], r.pcm[i + 1]);
      left.push_back(r.pcm[i]);
    }
    ASSERT_EQ(left.size(), want.size());
    int worst = 0;
    double db = snr(left, want, &worst);
    std::printf("%s: SNR %.1f dB, max difference %d\n", c.name, db, worst);
    // 70 dB allows noise energy of at most one ten-millionth of the signal's.
    EXPECT_GE(db, 70.0);
  }
}

}  // namespace
