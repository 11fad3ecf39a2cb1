// The codec libraries' debug print: narrow formats widened into one buffer,
// messages formatted into 500 characters and written unchanged.
#include <gtest/gtest.h>

#include <string>

#include "acodec/codec_debug.h"
#include "testhost.h"

namespace {

TEST(CodecDebug, WidensAndPrints) {
  kit_test::DebugCapture debug;
  codec_debug_print(codec_widen_format("aac frame %d of %hs\n"), 7, "clip");
  ASSERT_EQ(debug.lines().size(), 1u);
  EXPECT_EQ(debug.lines()[0], "aac frame 7 of clip");
}

TEST(CodecDebug, LongTextIsCut) {
  std::string longFormat(600, 'x');
  LPCWSTR wide = codec_widen_format(longFormat.c_str());
  EXPECT_EQ(wcslen(wide), 511u);
  EXPECT_EQ(codec_widen_format(longFormat.c_str()), wide);  // one buffer for the process
  kit_test::DebugCapture debug;
  codec_debug_print(codec_widen_format((longFormat + "\n").c_str()));
  codec_debug_print(L"\n");
  ASSERT_FALSE(debug.lines().empty());
  EXPECT_EQ(debug.lines()[0], std::string(499, 'x'));
}

}  // namespace
