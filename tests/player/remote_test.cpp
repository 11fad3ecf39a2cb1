// A second start hands its name to the running player and ends.
#include "playerhost.h"

namespace kestova_test {
namespace {
}  // namespace
}  // namespace kestova_test
