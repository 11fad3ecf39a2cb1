// The engine's debug lines carry the transport-stream prefix.
#include "filters/debugreport.h"

const FilterDebugFile g_FilterDebugFile = FILTER_DEBUG_TSDEMUX;
