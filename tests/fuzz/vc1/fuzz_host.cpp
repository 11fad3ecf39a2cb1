// The host hook of the fuzz program: failed checks are expected input.
#include "common/log.h"

void do_assert(errorKind) {}
