// fallowin end to end: synthesised PCM encoded by the program, the output
// decoded by the kit's Vorbis decoder and by oggdec (vorbis-tools), checked
// by ogginfo; the command line's answers and messages.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "ivorbis_support.h"
#include "program.h"
#include "testhost.h"

namespace {

using kit_test::ProgramRun;
using kit_test::run_program;

const std::string kFallowin = std::string(KIT_BIN) + "/tools/oggenc/fallowin";

std::vector<uint8_t> pcm_bytes(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> out;
  for (int16_t s : samples) {
    out.push_back(static_cast<uint8_t>(s & 0xff));
    out.push_back(static_cast<uint8_t>((s >> 8) & 0xff));
  }
  return out;
}

// 2 s of stereo: a sweep with two tones on the left, pink-ish noise on the
// right, and a click every 0.25 s on both (short blocks).
std::vector<int16_t> test_signal(int frames) {
  std::vector<int16_t> out;
  uint32_t seed = 12345;
  double b0 = 0, b1 = 0, b2 = 0;
  for (int i = 0; i < frames; i++) {
    const double t = i / 44100.0;
    const double sweep = std::sin(2 * M_PI * (200 * t + 1500 * t * t));
    const double tones = 0.3 * std::sin(2 * M_PI * 440 * t) + 0.2 * std::sin(2 * M_PI * 3520 * t);
    seed = seed * 1664525u + 1013904223u;
    const double white = (seed >> 8) / double(1 << 24) - 0.5;
    b0 = 0.99765 * b0 + white * 0.0990460;  // a pinking filter
    b1 = 0.96300 * b1 + white * 0.2965164;
    b2 = 0.57000 * b2 + white * 1.0526913;
    const double pink = b0 + b1 + b2 + white * 0.1848;
    const double click = (i % 11025) < 20 ? 0.8 * ((i % 2) ? 1 : -1) : 0.0;
    const double left = 0.35 * sweep + tones * 0.5 + click;
    const double right = 0.4 * pink + click;
    out.push_back(static_cast<int16_t>(std::lround(std::clamp(left, -1.0, 1.0) * 32000)));
    out.push_back(static_cast<int16_t>(std::lround(std::clamp(right, -1.0, 1.0) * 32000)));
  }
  return out;
}

struct Encoded {
  ProgramRun run;
  std::string ogg;
};

Encoded encode(const std::string& dir, const std::string& name, const std::vector<uint8_t>& pcm,
               const std::vector<std::string>& extra = {}) {
  const std::string in = dir + "/" + name + ".pcm", out = dir + "/" + name + ".ogg";
  kit_test::write_bytes(in, pcm);
  std::vector<std::string> args = extra;
  args.push_back("-i" + in);
  args.push_back("-o" + out);
  return {run_program(dir, kFallowin, args), out};
}

// A command's standard output and error.
std::string shell(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = pclose(p);
  return out;
}

void require_vorbis_tools() {
  int status = 0;
  shell("command -v oggdec && command -v ogginfo", &status);
  ASSERT_EQ(status, 0) << "oggdec and ogginfo (vorbis-tools) are needed: bash .ci/deps installs them";
}

// oggdec's raw 16-bit PCM of a file; the messages it printed in *messages.
std::vector<int16_t> oggdec(const std::string& ogg, std::string* messages) {
  int status = 0;
  const std::string raw = ogg + ".raw";
  *messages = shell("oggdec --quiet --raw -o '" + raw + "' '" + ogg + "'", &status);
  EXPECT_EQ(status, 0) << *messages;
  const std::vector<uint8_t> bytes = kit_test::read_bytes(raw);
  std::vector<int16_t> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); i++) out[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return out;
}

double snr_db(const std::vector<int16_t>& ref, const std::vector<int16_t>& got) {
  double s = 0, e = 0;
  for (size_t i = 0; i < ref.size() && i < got.size(); i++) {
    s += double(ref[i]) * ref[i];
    e += (double(ref[i]) - got[i]) * (double(ref[i]) - got[i]);
  }
  return e == 0 ? 200 : 10 * std::log10(s / e);
}

// Each output decodes cleanly with both decoders to exactly the input's
// frames; ogginfo finds nothing to warn about.
TEST(Fallowin, OutputsDecodeToTheInputLength) {
  require_vorbis_tools();
  kit_test::TempEnv env;  // a folder removed at the end
  const std::string dir = env.dir();
  const std::vector<int16_t> signal = test_signal(2 * 44100);
  struct Case {
    const char* name;
    std::vector<uint8_t> pcm;
  };
  std::vector<uint8_t> full = pcm_bytes(signal);
  const std::vector<Case> cases = {
      {"signal", full},
      {"bytes100", std::vector<uint8_t>(full.begin() + 40000, full.begin() + 40100)},
      {"bytes4096", std::vector<uint8_t>(full.begin() + 80000, full.begin() + 80000 + 4096)},
      {"odd", std::vector<uint8_t>(full.begin(), full.begin() + 10003)},  // a partial frame at the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Encoded e = encode(dir, c.name, c.pcm);
    ASSERT_EQ(e.run.code, 0) << e.run.output;
    const size_t frames = c.pcm.size() / 4;

    std::vector<ivorbis_test::Packet> packets = ivorbis_test::ogg_packets(e.ogg);
    ASSERT_GE(packets.size(), 4u);
    EXPECT_TRUE(packets.back().eos);
    EXPECT_EQ(packets.back().granule, static_cast<int64_t>(frames));
    const ivorbis_test::Decoded d = ivorbis_test::decode(packets);
    EXPECT_EQ(d.bad_packets, 0);
    EXPECT_EQ(d.channels, 2);
    EXPECT_EQ(d.pcm.size(), frames * 2);

    std::string messages;
    const std::vector<int16_t> ref = oggdec(e.ogg, &messages);
    EXPECT_EQ(messages, "");
    EXPECT_EQ(ref.size(), frames * 2);
    int status = 0;
    const std::string info = shell("ogginfo '" + e.ogg + "'", &status);
    EXPECT_EQ(status, 0) << info;
    EXPECT_EQ(info.find("WARNING"), std::string::npos) << info;
    EXPECT_EQ(info.find("Warning"), std::string::npos) << info;

    if (c.pcm.size() == full.size()) {
      // The kit's decoder and oggdec agree, and the coding is faithful.
      const std::vector<int16_t> src(signal.begin(), signal.begin() + frames * 2);
      const double ours = snr_db(src, d.pcm), theirs = snr_db(src, ref);
      std::printf("signal: %zu bytes, SNR %.1f dB (kit decoder), %.1f dB (oggdec)\n",
                  kit_test::read_bytes(e.ogg).size(), ours, theirs);
      EXPECT_GE(theirs, 10.0);
      EXPECT_GE(snr_db(ref, d.pcm), 60.0);
    }
  }
}

// -s exchanges the channels: a tone on the left comes out on the right.
TEST(Fallowin, SwapExchangesTheChannels) {
  kit_test::TempEnv env;  // a folder removed at the end
  const std::string dir = env.dir();
  std::vector<int16_t> pcm;
  for (int i = 0; i < 44100; i++) {
    pcm.push_back(static_cast<int16_t>(std::lround(16000 * std::sin(2 * M_PI * 1000 * i / 44100.0))));
    pcm.push_back(0);
  }
  for (bool swap : {false, true}) {
    const Encoded e = encode(dir, swap ? "swapped" : "straight", pcm_bytes(pcm),
                             swap ? std::vector<std::string>{"-s"} : std::vector<std::string>{});
    ASSERT_EQ(e.run.code, 0) << e.run.output;
    EXPECT_EQ(e.run.has("Swapping left and right channels"), swap);
    std::vector<ivorbis_test::Packet> packets = ivorbis_test::ogg_packets(e.ogg);
    const ivorbis_test::Decoded d = ivorbis_test::decode(packets);
    double energy[2] = {};
    for (size_t i = 0; i < d.pcm.size(); i++) energy[i % 2] += double(d.pcm[i]) * d.pcm[i];
    const int loud = swap ? 1 : 0;
    EXPECT_GT(energy[loud], 1000 * (energy[1 - loud] + 1)) << "swap " << swap;
  }
}

TEST(Fallowin, CommandLine) {
  kit_test::TempEnv env;  // a folder removed at the end
  const std::string dir = env.dir();
  const ProgramRun help = run_program(dir, kFallowin, {"-h"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.output,
            "_MSC_VER 579,\nUNDER_CE 600\n"
            "fallowin.exe [-s] -ifile.pcm -ofilename.ogg\n-s   swap left and right channels\n"
            "-q   quiet (suppress messages)\n");
  kit_test::write_bytes(dir + "/in.pcm", std::vector<uint8_t>(1000, 0));
  const std::string invalid = "Invalid argument.  Type fallowin -h for help.\n";
  struct Bad {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Bad> bad = {
      {{"-x"}, invalid},
      {{"plain"}, invalid},
      {{"-i" + dir + "/in.pcm"}, invalid},   // no output
      {{"-o" + dir + "/out.ogg"}, invalid},  // no input
      {{"-i" + dir + "/missing.pcm", "-o" + dir + "/o.ogg"}, "Could not open for read " + dir + "/missing.pcm.\n"},
      {{"-i" + dir + "/in.pcm", "-o" + dir + "/no/such/dir.ogg"},
       "Could not open for write " + dir + "/no/such/dir.ogg\n"},
  };
  for (const Bad& b : bad) {
    const ProgramRun r = run_program(dir, kFallowin, b.args);
    EXPECT_EQ(r.code, 1) << b.args[0];
    EXPECT_TRUE(r.has(b.message)) << r.output;
  }
  // A write that fails (a full device) ends the program with a message.
  const ProgramRun full = run_program(dir, kFallowin, {"-q", "-i" + dir + "/in.pcm", "-o/dev/full"});
  EXPECT_EQ(full.code, 1) << full.output;
  EXPECT_TRUE(full.has("Could not write the output /dev/full: No space left on device.\n")) << full.output;
  // Upper-case letters work; -q silences what follows it.
  const ProgramRun quiet = run_program(dir, kFallowin, {"-I" + dir + "/in.pcm", "-Q", "-O" + dir + "/out.ogg"});
  EXPECT_EQ(quiet.code, 0) << quiet.output;
  EXPECT_TRUE(quiet.has("Opening " + dir + "/in.pcm for read.\n"));
  EXPECT_FALSE(quiet.has("for write"));
  EXPECT_FALSE(quiet.has("cumulative encode ratio"));
  EXPECT_TRUE(quiet.has("\ncompression: output is "));
}

// The statistics: 176,400 bytes are 1000 ms of audio, so the bit rate is
// the output's bytes x 8 / 1000; inputs under 177 bytes divide by nothing
// (an empty input is refused).
TEST(Fallowin, Statistics) {
  kit_test::TempEnv env;  // a folder removed at the end
  const std::string dir = env.dir();
  const std::vector<int16_t> signal = test_signal(44100);
  const Encoded second = encode(dir, "second", pcm_bytes(signal));
  ASSERT_EQ(second.run.code, 0) << second.run.output;
  const long size = static_cast<long>(kit_test::read_bytes(second.ogg).size());
  EXPECT_TRUE(second.run.has("actual " + std::to_string(size * 8 / 1000) + " kbps,")) << second.run.output;
  EXPECT_TRUE(second.run.has("output is " + std::to_string(size * 100 / 176400) + "% of input")) << second.run.output;
  EXPECT_EQ(second.run.count("cumulative encode ratio"), 1);

  for (size_t bytes : {size_t(100), size_t(176)}) {
    const Encoded e = encode(dir, "short" + std::to_string(bytes), std::vector<uint8_t>(bytes, 7));
    EXPECT_EQ(e.run.code, 0) << e.run.output;
    EXPECT_TRUE(e.run.has("Target bitrae 128 kbps, actual 0 kbps,")) << e.run.output;
    EXPECT_TRUE(e.run.has("ms to encode, 0% of real time")) << e.run.output;
  }
}

// The files a folder holds, by name.
std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// What a person who mistypes meets: every failure says why, exits 1 and
// leaves every file as it was, with no partial or temporary file beside
// them; a good run replaces the output whole and keeps its permissions.
TEST(Fallowin, FailuresLeaveEveryFileAsItWas) {
  kit_test::TempEnv env;  // a folder removed at the end
  const std::vector<uint8_t> pcm = pcm_bytes(test_signal(44100));
  const std::vector<uint8_t> old = {'o', 'l', 'd', ' ', 'o', 'u', 't', 'p', 'u', 't'};
  // Each case in a folder of its own holding in.pcm, empty.pcm, a folder
  // sub/, keep.ogg (old bytes, mode 0640), link.pcm, a second name of
  // in.pcm, and alias.ogg, a symbolic link to keep.ogg; paths are relative
  // to that folder.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::string message;          // in the output ("{}" the case's folder); "" for none
    bool keepChanges;             // keep.ogg is rewritten (a good run)
    const char* limit = nullptr;  // a file-size limit in KB, SIGXFSZ ignored
  };
  const std::vector<Case> cases = {
      {"missing input", {"-okeep.ogg", "-inosuch.pcm"}, 1, "Could not open for read {}nosuch.pcm.\n", false},
      {"two -o", {"-okeep.ogg", "-onew.ogg", "-iin.pcm"}, 1, "Only one -i and one -o may be given.\n", false},
      {"two -i", {"-iin.pcm", "-iempty.pcm", "-okeep.ogg"}, 1, "Only one -i and one -o may be given.\n", false},
      {"same path", {"-iin.pcm", "-oin.pcm"}, 1, "The output {}in.pcm is the input file.\n", false},
      {"same file", {"-ilink.pcm", "-o./in.pcm"}, 1, "The output {}./in.pcm is the input file.\n", false},
      {"a folder", {"-isub", "-okeep.ogg"}, 1, "Could not read {}sub: Is a directory.\n", false},
      {"empty input", {"-iempty.pcm", "-okeep.ogg"}, 1, "The input {}empty.pcm is empty.\n", false},
      {"no such folder", {"-iin.pcm", "-onone/out.ogg"}, 1, "Could not open for write {}none/out.ogg\n", false},
      {"file-size limit",
       {"-iin.pcm", "-okeep.ogg"},
       1,
       "Could not write the output {}keep.ogg: File too large.\n",
       false,
       "8"},
      {"good run", {"-iin.pcm", "-okeep.ogg"}, 0, "", true},
      {"through a link", {"-iin.pcm", "-oalias.ogg"}, 0, "", true},  // the file linked to is replaced
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = env.path(c.name);
    ASSERT_TRUE(std::filesystem::create_directories(dir + "/sub"));
    kit_test::write_bytes(dir + "/in.pcm", pcm);
    kit_test::write_bytes(dir + "/empty.pcm", {});
    kit_test::write_bytes(dir + "/keep.ogg", old);
    ASSERT_EQ(chmod((dir + "/keep.ogg").c_str(), 0640), 0);
    ASSERT_EQ(link((dir + "/in.pcm").c_str(), (dir + "/link.pcm").c_str()), 0);
    ASSERT_EQ(symlink("keep.ogg", (dir + "/alias.ogg").c_str()), 0);
    const std::set<std::string> before = names_in(dir);

    std::vector<std::string> args = {"-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string program = kFallowin;
    if (c.limit) {
      // ulimit -f counts KB in bash; an ignored SIGXFSZ is inherited.
      args.insert(args.begin(),
                  {"-c", std::string("ulimit -f ") + c.limit + " && trap '' XFSZ && exec \"$0\" \"$@\"", kFallowin});
      program = "/bin/bash";
    }
    // Paths in the case's folder; the output log lands in the test's.
    for (std::string& a : args)
      if (a.rfind("-i", 0) == 0 || a.rfind("-o", 0) == 0) a.insert(2, dir + "/");
    const ProgramRun r = run_program(env.dir(), program, args);
    EXPECT_EQ(r.code, c.code) << r.output;
    if (!c.message.empty()) {
      std::string message = c.message;  // "{}" stands for the case's folder
      if (message.find("{}") != std::string::npos) message.replace(message.find("{}"), 2, dir + "/");
      EXPECT_TRUE(r.has(message)) << "wanted " << message << "got " << r.output;
    }
    EXPECT_EQ(names_in(dir), before) << "a file was left or removed";
    EXPECT_EQ(kit_test::read_bytes(dir + "/in.pcm"), pcm);
    EXPECT_EQ(kit_test::read_bytes(dir + "/empty.pcm").size(), 0u);
    const std::vector<uint8_t> kept = kit_test::read_bytes(dir + "/keep.ogg");
    struct stat st {};
    ASSERT_EQ(stat((dir + "/keep.ogg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the output's permissions";
    ASSERT_EQ(lstat((dir + "/alias.ogg").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    if (!c.keepChanges) {
      EXPECT_EQ(kept, old);
      continue;
    }
    // The good run's output is whole: both decoders read it.
    ASSERT_GT(kept.size(), 4000u);
    std::vector<ivorbis_test::Packet> packets = ivorbis_test::ogg_packets(dir + "/keep.ogg");
    ASSERT_FALSE(packets.empty());
    EXPECT_TRUE(packets.back().eos);
    EXPECT_EQ(packets.back().granule, static_cast<int64_t>(pcm.size() / 4));
  }
}

// A new output gets the permissions the user's umask gives; a device is
// written in place.
TEST(Fallowin, NewOutputsFollowTheUmask) {
  kit_test::TempEnv env;  // a folder removed at the end
  kit_test::write_bytes(env.path("in.pcm"), pcm_bytes(test_signal(4000)));
  const mode_t mask = umask(0);
  umask(mask);
  const ProgramRun r = run_program(env.dir(), kFallowin, {"-q", "-i" + env.path("in.pcm"), "-o" + env.path("new.ogg")});
  ASSERT_EQ(r.code, 0) << r.output;
  struct stat st {};
  ASSERT_EQ(stat(env.path("new.ogg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
  const ProgramRun null = run_program(env.dir(), kFallowin, {"-q", "-i" + env.path("in.pcm"), "-o/dev/null"});
  EXPECT_EQ(null.code, 0) << null.output;
  struct stat dev {};
  ASSERT_EQ(stat("/dev/null", &dev), 0);
  EXPECT_TRUE(S_ISCHR(dev.st_mode)) << "/dev/null is still a device";
}

// An output that is a symbolic link naming nothing, or one that loops, has
// no file to replace: the link itself is replaced by a plain file holding
// the encode (no file is made where a dangling link points).
TEST(Fallowin, ADanglingOrLoopingLinkBecomesAPlainFile) {
  kit_test::TempEnv env;  // a folder removed at the end
  kit_test::write_bytes(env.path("in.pcm"), pcm_bytes(test_signal(4000)));
  ASSERT_EQ(symlink("nowhere.ogg", env.path("dangling.ogg").c_str()), 0);
  ASSERT_EQ(symlink("looping.ogg", env.path("looping.ogg").c_str()), 0);
  for (const char* name : {"dangling.ogg", "looping.ogg"}) {
    SCOPED_TRACE(name);
    const ProgramRun r = run_program(env.dir(), kFallowin, {"-q", "-i" + env.path("in.pcm"), "-o" + env.path(name)});
    ASSERT_EQ(r.code, 0) << r.output;
    struct stat st {};
    ASSERT_EQ(lstat(env.path(name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_FALSE(ivorbis_test::ogg_packets(env.path(name)).empty());
  }
  EXPECT_FALSE(std::filesystem::exists(env.path("nowhere.ogg")));
}

// Without arguments the storage card's default paths are used, under the
// device root.
TEST(Fallowin, DefaultPathsUnderTheDeviceRoot) {
  kit_test::TempEnv env;  // a folder removed at the end
  const std::string dir = env.dir();
  const std::string card = dir + "/Storage Card";
  ASSERT_EQ(std::system(("mkdir -p '" + card + "'").c_str()), 0);
  kit_test::write_bytes(card + "/toredown.wav", pcm_bytes(test_signal(8000)));
  const ProgramRun r = run_program(dir, kFallowin, {}, {"KIT_DEVICE_ROOT=" + dir});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(r.has("Opening \\Storage Card\\toredown.wav for read.")) << r.output;
  EXPECT_TRUE(r.has("Opening \\Storage Card\\e.ogg for write.")) << r.output;
  EXPECT_GT(kit_test::read_bytes(card + "/e.ogg").size(), 4000u);
}

}  // namespace
