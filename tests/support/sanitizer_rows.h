// Long tables of whole-file runs keep a few rows in the sanitizer builds,
// one a path: graphrun runs several times slower there, and the rows left
// out differ from the kept ones only in sizes, settings or seek points.
// KIT_SANITIZER_ROWS is defined for the tests of a sanitizer build.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

namespace kit_test {

// Every row of `all`, or in a sanitizer build those whose `name` is listed.
template <typename Row, size_t N>
std::vector<Row> sanitizer_rows(const Row (&all)[N], std::initializer_list<const char*> kept) {
  std::vector<Row> rows;
  for (const Row& row : all) {
    bool keep = true;
#ifdef KIT_SANITIZER_ROWS
    keep = false;
    for (const char* name : kept) keep = keep || std::string(row.name) == name;
#endif
    if (keep) rows.push_back(row);
  }
  (void)kept;
  return rows;
}

}  // namespace kit_test
