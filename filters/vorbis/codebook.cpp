// Codebooks (in progress).
#include "internal.h"
