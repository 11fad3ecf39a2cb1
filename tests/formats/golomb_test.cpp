// Exp-Golomb codes over the shared bit reader: each code length, the
// longest code, codes cut by the end of the data, and too many zeros.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "formats/bitreader.h"
#include "formats/golomb.h"

namespace {

// The bytes of a string of '0' and '1' (padded with zeros).
std::vector<uint8_t> bits(const std::string& s) {
  std::vector<uint8_t> b((s.size() + 7) / 8);
  for (size_t i = 0; i < s.size(); i++)
    if (s[i] == '1') b[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  return b;
}

TEST(Golomb, TableOfCodes) {
  using namespace formats;
  const std::string zeros31(31, '0');
  const struct {
    const char* what;
    std::string code;
    size_t valid_bits;  // of the data (0: all of the bytes)
    GolombStatus status;
    uint32_t value;
    int64_t consumed;
  } cases[] = {
      {"0", "1", 0, kGolombOk, 0, 1},
      {"1", "010", 0, kGolombOk, 1, 3},
      {"2", "011", 0, kGolombOk, 2, 3},
      {"7", "0001000", 0, kGolombOk, 7, 7},
      {"largest", zeros31 + "1" + std::string(31, '1'), 0, kGolombOk, 0xFFFFFFFEu, 63},
      {"32 zeros", zeros31 + "01", 0, kGolombTooLong, 0, 0},
      {"zeros to the end", "0000", 4, kGolombEnd, 0, 0},
      {"no data", "", 0, kGolombEnd, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> data = bits(c.code);
    BitReader r = BitReader::over(data.data(), data.size());
    if (c.valid_bits) r.end = static_cast<int64_t>(c.valid_bits);
    uint32_t v = 0;
    ASSERT_EQ(golomb_ue(r, &v), c.status);
    if (c.status != kGolombOk) continue;
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(r.pos, c.consumed);
  }
  // The value's bits cut by the end: the zero fill, and the overrun says so.
  const std::vector<uint8_t> cut = bits("0001");
  BitReader r = BitReader::over(cut.data(), cut.size());
  r.end = 4;
  uint32_t v;
  EXPECT_EQ(golomb_ue(r, &v), kGolombOk);
  EXPECT_EQ(v, 7u);
  EXPECT_TRUE(r.overrun());
}

TEST(Golomb, SignedValues) {
  const int32_t expected[] = {0, 1, -1, 2, -2, 3};
  for (uint32_t k = 0; k < 6; k++) EXPECT_EQ(formats::golomb_se(k), expected[k]) << k;
  EXPECT_EQ(formats::golomb_se(0xFFFFFFFEu), -0x7FFFFFFF);
  EXPECT_EQ(formats::golomb_se(0xFFFFFFFDu), 0x7FFFFFFF);
}

}  // namespace
