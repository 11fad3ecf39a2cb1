// The codecs of this build: the records playerStart registers, in order, and
// the log-zone lookups of the decoders' options. A decoder joins by adding its
// record and lookup here.
#include <iterator>

#include "sondrel/player.h"
#include "vcodec/vcodec.h"
#include "vcodec/mpeg1/mpeg1.h"
#include "vcodec/mpeg2/mpeg2.h"
#include "vcodec/mpeg4/mpeg4.h"
#include "vcodec/h263/h263.h"
#include "vcodec/msmpeg4/msmpeg4.h"
#include "vcodec/jpeg/jpeg.h"
#include "vcodec/h264/h264.h"
#include "vcodec/vc1/vc1.h"

// Registration order: mpeg1, mpeg2, mpeg4, msmpeg4v1, msmpeg4v2, msmpeg4v3,
// wmv7, wmv9, vc1, h263, h264, jpeg.
const vcodec_t* const playerCodecs[] = {
    &mpeg1_codec, &mpeg2_codec, &mpeg4_codec, &msmpeg4v1, &msmpeg4v2,  &msmpeg4v3,
    &wmv7,        &wmv9_codec,  &vc1_codec,   &h263,      &h264_codec, &jpeg_codec,
};
const int playerCodecCount = (int)std::size(playerCodecs);

// m1log, m2log, m4log, msm4log, h264log, vc1log.
const logZoneLookup_t playerLogZones[6] = {mpeg1_log_zone,   mpeg2_log_zone, mpeg4_log_zone,
                                           msmpeg4_log_zone, h264_log_zone,  vc1_log_zone};
