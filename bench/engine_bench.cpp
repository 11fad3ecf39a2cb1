// Processor-side cost of the engine layer per picture at 720x576: the test
// codec drives picture contexts, transactions, jobs, the submission threads
// and the display order through the whole pipeline, with BSA and MPE
// drivers that complete every request at once. Runs on one core.
//
//   bench_engine [pictures] [model]
//
// "model" uses the real drivers and the engine model instead (the model's
// own picture writes are then part of the figure).
#include <sched.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pipeline.h"
#include "qvxtest.h"
#include "stub_drivers.h"
#include "vcodec/brisolt/qvxhal.h"
#include "vcodec/vcodec.h"

namespace {

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (double)u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + (double)u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

long statusKb(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + strlen(key));
  return 0;
}

// Resident kB of the mappings that hold the given host addresses (the
// memory-pool regions).
long residentKbOf(const std::vector<const void*>& addrs) {
  std::ifstream f("/proc/self/smaps");
  std::string line;
  bool inside = false;
  long kb = 0;
  while (std::getline(f, line)) {
    unsigned long lo, hi;
    if (sscanf(line.c_str(), "%lx-%lx ", &lo, &hi) == 2 && line.find(':') > line.find(' ')) {
      inside = false;
      for (const void* a : addrs) inside |= (unsigned long)a >= lo && (unsigned long)a < hi;
    } else if (inside && line.rfind("Rss:", 0) == 0) {
      kb += std::atol(line.c_str() + 4);
    }
  }
  return kb;
}

int errors;

}  // namespace

// The host's error hook: the benchmark counts errors and reports them.
void do_assert(errorKind kind) {
  errors++;
  fprintf(stderr, "error %d (%s)\n", (int)kind, errorKindString(kind));
}

int main(int argc, char** argv) {
  int pictures = argc > 1 ? std::atoi(argv[1]) : 20000;
  bool model = argc > 2 && strcmp(argv[2], "model") == 0;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(0, &one);
  sched_setaffinity(0, sizeof one, &one);
  if (!model) stub_drivers::install();
  qvxtest::keepPictures = false;

  engine_pipeline::options_t opt;
  opt.width = 720;
  opt.height = 576;
  opt.engineBytes = 96u << 20;
  opt.yuvBytes = 32u << 20;
  if (!engine_pipeline::start(opt)) {
    fprintf(stderr, "configuration refused\n");
    return 1;
  }
  const uint8_t pattern[4] = {qvxtest::TYPE_I, qvxtest::TYPE_P, qvxtest::TYPE_B, qvxtest::TYPE_B};
  std::vector<std::vector<uint8_t>> samples;
  for (int i = 0; i < 4; i++) samples.push_back(qvxtest::picture(pattern[i], 3, 0, 16384, (uint8_t)i));

  auto t0 = std::chrono::steady_clock::now();
  double c0 = cpuSeconds();
  qvxtest::push_sample(qvxtest::seq(720, 576, 4), 0);
  for (int i = 0; i < pictures; i++) qvxtest::push_sample(samples[i % 4], i);
  // The pool regions hold what the engine and the pictures touched.
  while (vcodecConfig.progress < (uint32_t)pictures) sched_yield();
  long poolKb = residentKbOf({qvxhal.mem.engineVirt, qvxhal.mem.yuvVirt});
  engine_pipeline::stop();
  double cpu = cpuSeconds() - c0;
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  long peakKb = statusKb("VmHWM:");
  printf("engine layer, 720x576, %d pictures (%s), one core\n", pictures,
         model ? "engine model" : "completing at once");
  printf("  wall %.3f s, cpu %.3f s\n", wall, cpu);
  printf("  %.0f pictures per second (wall), %.1f us of processor time per picture\n", pictures / wall,
         cpu * 1e6 / pictures);
  printf("  peak memory %ld kB, of which engine and YUV pool pages %ld kB: %ld kB beside the pool\n", peakKb, poolKb,
         peakKb - poolKb);
  printf("  engine layer state (qvxhal_t) %zu kB\n", sizeof(qvxhal_t) / 1024);
  if (errors) printf("  %d errors\n", errors);
  return errors ? 1 : 0;
}
