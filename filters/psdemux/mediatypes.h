// The media types the program-stream filter offers: the platform's and the
// demultiplexers' shared ones, MPEG-4 Part 2 video ("MP4T") among them.
#pragma once

#include "filters/mediatypes.h"
#include "filters/splitterbase/mediatypes.h"
#include "filters/splitterbase/videoinfoext.h"
