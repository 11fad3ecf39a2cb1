// A failed check in codec code, for every codec: the assertion line (with
// the enclosing function's name and file), the message, bit 0 of the
// context's error byte, and the kind raised through the codec core.
#pragma once

#include "common/log.h"
#include "vcodec/vcodec.h"

#define VCODEC_FAIL(ctx, rel, kind, ...) VCODEC_FAIL_AS(LOG_FAIL, ctx, rel, kind, __VA_ARGS__)
// The same for a stream the codec refuses: the message is also the
// sentence the person is shown (LOG_REFUSE).
#define VCODEC_REFUSE(ctx, rel, kind, ...) VCODEC_FAIL_AS(LOG_REFUSE, ctx, rel, kind, __VA_ARGS__)
#define VCODEC_FAIL_AS(log, ctx, rel, kind, ...) \
  do {                                           \
    log(rel, __VA_ARGS__);                       \
    (ctx)->error |= 1;                           \
    vcodecError(kind);                           \
  } while (0)
