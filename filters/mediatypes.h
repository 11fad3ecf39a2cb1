// The kit's own media subtypes and format types (the platform's are in
// platform/dshow/strmif.h; the decoded-picture subtype MPE1 in
// platform/dshow/mpe1.h).
#pragma once

#include "platform/dshow/strmif.h"

// MPEG-4 Part 2 video to the video decoder filter.
KIT_GUID(MEDIASUBTYPE_MPEG4_Video, 0xc046a911, 0xf8f1, 0x4211, 0xb8, 0xdb, 0x70, 0x0e, 0xa0, 0x82, 0xd0, 0x66);
// MPEG-4 Part 2 video of the MPEG-2 demultiplexer (biCompression "MP4T").
KIT_GUID(MEDIASUBTYPE_MP4T_Video, 0xa35f91bd, 0x2305, 0x450c, 0x96, 0x98, 0xec, 0xf1, 0x10, 0x72, 0x29, 0x41);
// A VIDEOINFOHEADER, the 32-bit block size, a reserved word, then the
// codec's private data.
KIT_GUID(FORMAT_VideoInfoExt, 0x05589f90, 0xc356, 0x11ce, 0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a);
// The Vorbis private format block of the Vorbis decoder's input.
KIT_GUID(FORMAT_VorbisPrivate, 0x6bddfa7e, 0x9f22, 0x46a9, 0xa9, 0x4d, 0x88, 0x4e, 0xff, 0x29, 0x4d, 0x9f);
