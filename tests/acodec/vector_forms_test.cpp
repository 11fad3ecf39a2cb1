// KIT_VECTORS=plain turns every codec's vector forms off: run in a child
// process (the forms are chosen once a process), each codec's test of its
// forms answers that none is usable, whatever the processor offers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "acodec/aac/bsac/spectrum.h"
#include "acodec/aac/bsac/synthesis.h"
#include "acodec/aac/fft.h"
#include "acodec/aac/internal.h"
#include "acodec/aac/sbr/qmf.h"
#include "acodec/mp3/dct32.h"
#include "acodec/mp3/imdct36.h"
#include "acodec/mp3/internal.h"
#include "acodec/mp3/layer3.h"
#include "acodec/mp3/synth.h"
#include "acodec/vorbis/internal.h"
#include "common/cpu.h"
#include "program.h"
#include "testhost.h"
#include "vcodec/jpeg/jpeg.h"

namespace {

int plain_form() { return 1; }
int avx2_form() { return 2; }
int v4_form() { return 3; }

// Every form's test, as its caller asks it.
struct forms {
  bool mp3_dct, mp3_window, mp3_alias, mp3_imdct, aac_fft, aac_dequantise, aac_output, sbr_sse41, sbr_avx2, bsac_iquant,
      bsac_synthesis, vorbis, jpeg;
  int mp3_lanes;
};

forms forms_now() {
  return {mp3::v_vectors_avx2_usable(),
          mp3::synth_window_avx2_usable(),
          mp3::alias_avx2_usable(),
          mp3::long_blocks_avx2_usable(),
          aac::fft_avx2_usable(),
          aac::dequantise_avx2_usable(),
          aac::output_avx2_usable(),
          aac::qmf_sse41_usable(),
          aac::qmf_avx2_usable(),
          aac::bsac_iquant_avx2_usable(),
          aac::bsac_synthesis_avx2() != nullptr,
          ivorbis::ivorbis_sse41_usable(),
          jpeg::idct_avx2_usable(),
          mp3::lanes_form(v4_form, avx2_form, plain_form)()};
}

// The child: with KIT_VECTORS=plain, nothing but the plain forms.
TEST(VectorFormsChild, NoneUsable) {
  const char* v = std::getenv("KIT_VECTORS");
  if (!v || std::strcmp(v, "plain") != 0) GTEST_SKIP() << "run by VectorForms.PlainSwitchTurnsThemAllOff";
  for (kit::cpu_feature f : {kit::CPU_SSE41, kit::CPU_AVX2, kit::CPU_AVX2_BMI, kit::CPU_X86_64_V4})
    EXPECT_FALSE(kit::cpu_has(f)) << f;
  const forms f = forms_now();
  for (bool usable : {f.mp3_dct, f.mp3_window, f.mp3_alias, f.mp3_imdct, f.aac_fft, f.aac_dequantise, f.aac_output,
                      f.sbr_sse41, f.sbr_avx2, f.bsac_iquant, f.bsac_synthesis, f.vorbis, f.jpeg})
    EXPECT_FALSE(usable);
  EXPECT_EQ(f.mp3_lanes, 1);
}

TEST(VectorForms, PlainSwitchTurnsThemAllOff) {
  // Without the switch the forms follow the processor.
  const forms f = forms_now();
#if defined(__x86_64__)
  const bool avx2 = __builtin_cpu_supports("avx2");
  EXPECT_EQ(f.mp3_dct, avx2);
  EXPECT_EQ(f.aac_fft, avx2);
  EXPECT_EQ(f.bsac_synthesis, avx2);
  EXPECT_EQ(f.vorbis, (bool)__builtin_cpu_supports("sse4.1"));
  EXPECT_EQ(f.jpeg, avx2 && __builtin_cpu_supports("bmi"));
  EXPECT_EQ(f.mp3_lanes, kit::cpu_has(kit::CPU_X86_64_V4) ? 3 : avx2 ? 2 : 1);
#endif
  kit_test::TempEnv env;
  const kit_test::ProgramRun run =
      kit_test::run_program(env.dir(), "/proc/self/exe", {"--gtest_filter=VectorFormsChild.*"}, {"KIT_VECTORS=plain"});
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(run.has("[  PASSED  ] 1 test")) << run.output;
}

}  // namespace
