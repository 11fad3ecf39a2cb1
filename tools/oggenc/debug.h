// The encoder's messages: codec_debug_print with a widened narrow format.
#pragma once

#include "acodec/codec_debug.h"

#define VENC_MSG(text) codec_debug_print(codec_widen_format(text))
#define VENC_MSGF(format, ...) codec_debug_print(codec_widen_format(format), __VA_ARGS__)
