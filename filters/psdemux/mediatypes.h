// The media types the program-stream filter offers: the platform's, the
// demultiplexers' shared ones and MPEG-4 Part 2 video as "MP4T".
#pragma once

#include "filters/splitterbase/mediatypes.h"
#include "filters/splitterbase/videoinfoext.h"

// MPEG-4 Part 2 video of the MPEG-2 demultiplexers (biCompression "MP4T");
// the same value as the video decoder filter's (filters/mediatypes.h).
KIT_GUID(MEDIASUBTYPE_MP4T_Video, 0xa35f91bd, 0x2305, 0x450c, 0x96, 0x98, 0xec, 0xf1, 0x10, 0x72, 0x29, 0x41);
