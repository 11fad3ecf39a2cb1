// The duration each MPEG demultiplexer announces before a run is the span
// its streams play: from the earliest first stamp to where the last
// picture or sound frame ends (not that unit's stamp, nor the last audio
// packet's stamp when the packet holds several frames, nor the last clock
// reference). Files as ffmpeg makes them at its defaults, short and long,
// transport and program streams, through the three filters that read them.
//
// The reference is ffprobe's: each stream from its first stamp for as many
// frames as ffprobe decodes from it, 1/25 s a picture, 1152 (MP2) or 1024
// (AAC) samples a sound frame. ffprobe's own format duration is not it: it
// adds one frame to the last stamped packet, so it falls short where an
// audio packet holds several frames or the last pictures of a pack have no
// stamp of their own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/program.h"
#include "tests/support/testhost.h"

namespace {

double after(const std::string& text, const std::string& key) {
  const size_t at = text.find(key);
  return at == std::string::npos ? -1 : std::atof(text.c_str() + at + key.size());
}

std::string output_of(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  return out;
}

// One stream as ffprobe sees it: its first stamp and its frames.
struct Probed {
  double start = 0;
  long frames = 0;
};

Probed probe(const std::string& file, const char* stream) {
  std::istringstream in(output_of(std::string("ffprobe -v error -count_frames -select_streams ") + stream +
                                  " -show_entries stream=start_time,nb_read_frames -of csv=p=0 '" + file + "'"));
  Probed p;
  char comma;
  in >> p.start >> comma >> p.frames;
  return p;
}

struct Shape {
  const char* name;
  const char* container;  // ffmpeg's -f
  const char* video;      // encoder and its options
  const char* audio;
  int samplesPerFrame;  // of the audio
  double seconds;
};

// graphrun picks brunelle for a transport stream and caldrew for a program
// stream; the MPEG-2 demultiplexer only when it is added first.
const char* const kRuvelle = "--filter={81D595C4-74E4-437D-A6B1-47D5066D15AC}";

class Durations : public kit_test::HostTest {};

TEST_F(Durations, AnnouncedBeforeRunIsTheSpanThatPlays) {
  // H.264 in Main profile (High is not decoded), progressive and
  // interlaced.
  const char* const h264 = "libx264 -pix_fmt yuv420p -profile:v main";
  const char* const h264i = "libx264 -pix_fmt yuv420p -profile:v main -x264opts interlaced=1";
  const Shape shapes[] = {
      {"m2v-mp2-0.5.ts", "mpegts", "mpeg2video", "mp2", 1152, 0.5},
      {"m2v-mp2-8.ts", "mpegts", "mpeg2video", "mp2", 1152, 8},
      {"h264-aac-0.5.ts", "mpegts", h264, "aac", 1024, 0.5},
      {"h264-aac-8.ts", "mpegts", h264, "aac", 1024, 8},
      {"h264i-aac-8.ts", "mpegts", h264i, "aac", 1024, 8},
      {"m2v-mp2-0.5.mpg", "mpeg", "mpeg2video", "mp2", 1152, 0.5},
      {"m2v-mp2-8.mpg", "mpeg", "mpeg2video", "mp2", 1152, 8},
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.name);
    const std::string file = env.path(s.name);
    const std::string make =
        "ffmpeg -v error -y -nostdin -f lavfi -i testsrc=size=160x128:rate=25 -f lavfi -i "
        "sine=frequency=440:sample_rate=48000 -t " +
        std::to_string(s.seconds) + " -c:v " + s.video + " -c:a " + s.audio + " -f " + s.container + " '" + file + "'";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    const Probed v = probe(file, "v"), a = probe(file, "a");
    ASSERT_GT(v.frames, 0);
    ASSERT_GT(a.frames, 0);
    const double videoEnd = v.start + v.frames / 25.0;
    const double audioEnd = a.start + static_cast<double>(a.frames * s.samplesPerFrame) / 48000;
    const double span = std::max(videoEnd, audioEnd) - std::min(v.start, a.start);
    const bool programStream = std::string(s.container) == "mpeg";
    for (bool ruvelle : {false, true}) {
      SCOPED_TRACE(ruvelle ? "ruvelle" : "the filter graphrun picks");
      std::vector<std::string> args = {"--fast", file};
      if (ruvelle) args.insert(args.begin(), kRuvelle);
      const kit_test::ProgramRun run =
          kit_test::run_program(env.dir(), KIT_GRAPHRUN, args, {"KIT_FILTER_PATH=" KIT_FILTERS, "KIT_AUDIO=none"});
      ASSERT_EQ(run.code, 0) << run.output;
      // The filters count whole milliseconds, truncated, from 90 kHz
      // stamps: within 2 ms of the reference, and of what played.
      const double announced = after(run.output, "\nduration ");
      EXPECT_NEAR(announced, span, 0.002) << run.output;
      // Not for the program streams yet: their sound comes in packets that
      // do not begin on a frame, and the MP2 decoder stamps the frame that
      // ends at a packet's start with the packet's time, one frame (24 ms)
      // late, so the run ends that much after the sound does.
      if (!programStream) {
        EXPECT_NEAR(after(run.output, "\nduration at end "), announced, 0.002) << run.output;
      }
    }
  }
}

}  // namespace
