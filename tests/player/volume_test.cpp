// The volume conversions and their table.
#include <gtest/gtest.h>

#include <cmath>

#include "player/kestova.h"

namespace {

TEST(PlayerVolume, TableFollowsTheDecibelFormula) {
  EXPECT_EQ(VolumeTable[0], 0u);
  EXPECT_EQ(VolumeTable[964], 65535u);  // 0 dB fits 16 bits
  for (int i = 0; i < 964; ++i) {
    const long double exact = 65536.0L * std::pow(10.0L, (10.0L * i - 9640.0L) / 2000.0L);
    EXPECT_EQ(VolumeTable[i], static_cast<DWORD>(std::floor(exact))) << "entry " << i;
    if (i > 0) {
      EXPECT_LE(VolumeTable[i - 1], VolumeTable[i]) << "entry " << i;
    }
  }
}

TEST(PlayerVolume, Conversions) {
  struct {
    LONG level;
    DWORD amplitude;
  } const toAmplitude[] = {{0, 65535},
                           {-9640, 0},
                           {-10000, 0},
                           {1, 65535},
                           {500, 65535},
                           {-600, 32845},
                           {-4, 65535},
                           {-5, VolumeTable[963]},
                           {-14, VolumeTable[963]},
                           {-15, VolumeTable[962]}};
  for (auto& c : toAmplitude) EXPECT_EQ(VolumeToAmplitude(c.level), c.amplitude) << c.level;

  EXPECT_EQ(AmplitudeToVolume(0), -9640);
  EXPECT_EQ(AmplitudeToVolume(65535), 0);
  EXPECT_EQ(AmplitudeToVolume(65536), 0);  // every entry below: the last one
  EXPECT_EQ(AmplitudeToVolume(VolumeTable[904]), -600);
  EXPECT_EQ(AmplitudeToVolume(VolumeTable[904] + 1), -590);

  EXPECT_EQ(PercentToVolume(100), 0);
  EXPECT_EQ(PercentToVolume(0), -9640);
  EXPECT_EQ(PercentToVolume(50), AmplitudeToVolume(32767));
  // Out of range (a damaged registry value) stays at the ends.
  EXPECT_EQ(PercentToVolume(-3), -9640);
  EXPECT_EQ(PercentToVolume(250), 0);

  EXPECT_EQ(VolumeToPercent(-600), 50);
  EXPECT_EQ(VolumeToPercent(0), 100);
  EXPECT_EQ(VolumeToPercent(-9640), 0);
  // Percents map onto rising levels and come back within one point (levels
  // are 0.1 dB steps, amplitudes rounded).
  for (int p = 0; p <= 100; ++p) {
    EXPECT_NEAR(VolumeToPercent(PercentToVolume(p)), p, 1) << p;
    if (p > 0) {
      EXPECT_LE(PercentToVolume(p - 1), PercentToVolume(p)) << p;
    }
  }
}

}  // namespace
