// Long tables of whole-file runs keep a few rows in the sanitizer builds,
// one a path: graphrun runs several times slower there, and the rows left
// out differ from the kept ones only in sizes, settings or seek points.
// KIT_SANITIZER_ROWS is defined for the tests of a sanitizer build.
#pragma once

#include <initializer_list>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

namespace kit_test {

// Every row of `all`, or in a sanitizer build those whose `name` is listed.
template <typename Rows>
auto sanitizer_rows(const Rows& all, std::initializer_list<const char*> kept) {
  std::vector<std::decay_t<decltype(*std::begin(all))>> rows;
  for (const auto& row : all) {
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
