// Placeholders of the fourteen firmware images, at their real lengths.
#include "vcodec/brisolt/firmware.h"

// Builds one constant record per codec or picture mode, pairing a tagged code array with a zeroed
// data array. The last two arguments are the code and data lengths in 32-bit words; the macro
// stores them as bytes and stops the build if either exceeds its engine buffer.
FIRMWARE_PLACEHOLDER(fwmpeg1, "fwmpeg1", "build/firmware/firmware_only/bsamodel/fw/mpeg1/fwmpeg1.elf", 1842, 1538);
FIRMWARE_PLACEHOLDER(fwmpeg2, "fwmpeg2", "build/firmware/firmware_only/bsamodel/fw/mpeg2/fwmpeg2.elf", 2596, 1962);
// The longest code image here: 2950 words are 11800 bytes, under the 12800 limit.
FIRMWARE_PLACEHOLDER(fwmpeg4, "fwmpeg4", "build/firmware/firmware_only/bsamodel/fw/mpeg4/fwmpeg4.elf", 2950, 1748);
FIRMWARE_PLACEHOLDER(fwh263, "fwh263", "build/firmware/firmware_only/bsamodel/fw/h263/fwh263.elf", 1994, 730);
FIRMWARE_PLACEHOLDER(fwmsmpeg4v1, "fwmsmpeg4v1", "build/firmware/firmware_only/bsamodel/fw/msmpeg4v1/fwmsmpeg4v1.elf",
                     1964, 2262);
FIRMWARE_PLACEHOLDER(fwmsmpeg4v2, "fwmsmpeg4v2", "build/firmware/firmware_only/bsamodel/fw/msmpeg4v2/fwmsmpeg4v2.elf",
                     2174, 2236);
FIRMWARE_PLACEHOLDER(fwmsmpeg4v3, "fwmsmpeg4v3", "build/firmware/firmware_only/bsamodel/fw/msmpeg4v3/fwmsmpeg4v3.elf",
                     2630, 2730);
// The longest data image here: 2792 words are 11168 bytes, under the 12288 limit.
FIRMWARE_PLACEHOLDER(fwwmv7, "fwwmv7", "build/firmware/firmware_only/bsamodel/fw/wmv7/fwwmv7.elf", 2684, 2792);
FIRMWARE_PLACEHOLDER(fwcabac, "fwcabac", "build/firmware/firmware_only/bsamodel/fw/cabac/fwcabac.elf", 2654, 2442);
FIRMWARE_PLACEHOLDER(fwcavlc, "fwcavlc", "build/firmware/firmware_only/bsamodel/fw/cavlc/fwcavlc.elf", 2598, 2276);
// The four VC-1 images share the file name fwvc1.elf, so only the tag and the directory tell them
// apart.
FIRMWARE_PLACEHOLDER(vc1__PROGRESSIVE, "vc1__PROGRESSIVE",
                     "build/firmware/firmware_only/bsamodel/fw/vc1__PROGRESSIVE/fwvc1.elf", 2842, 2560);
FIRMWARE_PLACEHOLDER(vc1__INTERLACE_FRAME, "vc1__INTERLACE_FRAME",
                     "build/firmware/firmware_only/bsamodel/fw/vc1__INTERLACE_FRAME/fwvc1.elf", 2714, 2484);
FIRMWARE_PLACEHOLDER(vc1__INTERLACE_FIELD, "vc1__INTERLACE_FIELD",
                     "build/firmware/firmware_only/bsamodel/fw/vc1__INTERLACE_FIELD/fwvc1.elf", 2534, 2362);
// Code is 1864 bytes, data 8776; swapped lengths would still pass the size check.
FIRMWARE_PLACEHOLDER(vc1__SKIP, "vc1__SKIP", "build/firmware/firmware_only/bsamodel/fw/vc1__SKIP/fwvc1.elf", 466, 2194);
