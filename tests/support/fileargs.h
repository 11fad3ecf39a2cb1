// The FILE [OUT] arguments of the test decoder programs: FILE opened for
// reading, OUT for writing ("-" or none: standard output), so each program
// answers a missing or unopenable file the same way.
#pragma once

#include <cstdio>
#include <string_view>

namespace kit_test {

struct FileArgs {
  FILE* in = nullptr;
  FILE* out = nullptr;
};

// 0 with both files open; otherwise the exit code (2: usage, 1: a file
// would not open), its message printed.
inline int open_file_args(const char* name, int argc, char** argv, FileArgs* files) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s FILE [OUT]\n", name);
    return 2;
  }
  files->in = fopen(argv[1], "rb");
  if (!files->in) {
    perror(argv[1]);
    return 1;
  }
  files->out = argc > 2 && std::string_view(argv[2]) != "-" ? fopen(argv[2], "wb") : stdout;
  if (!files->out) {
    perror(argv[2]);
    return 1;
  }
  return 0;
}

}  // namespace kit_test
