// The operations of the media library that need the filter: codec
// registration with the library's settings for this host, and the start and
// stop of the codec threads with the filter's hooks installed.
#include <cstring>
#include <iterator>

#include "filters/videodecoder/marvask.h"
#include "vcodec/brisolt/qvxhal.h"
#include "vcodec/h264/h264.h"
#include "vcodec/libjpeg/libjpeg.h"
#include "vcodec/mpeg1/mpeg1.h"
#include "vcodec/mpeg2/mpeg2.h"
#include "vcodec/mpeg4/mpeg4.h"
#include "vcodec/msmpeg4/msmpeg4.h"
#include "vcodec/vc1/vc1.h"

namespace {

// Registration order of the filter: no H.263 and no processor JPEG; JPEG
// and MJPG go to the engine through libjpeg, registered eleventh.
const vcodec_t* const kCodecs[] = {
    &mpeg1_codec, &mpeg2_codec, &mpeg4_codec, &msmpeg4v1,  &msmpeg4v2,     &msmpeg4v3,
    &wmv7,        &wmv9_codec,  &vc1_codec,   &h264_codec, &libjpeg_codec,
};

// The filter's check lines name the VC-1 decoder's files by one source; set
// when the filter file loads, before any thread of the library runs.
[[maybe_unused]] const bool checkNamesSet = (log_rename_sources("vcodec/vc1/", "vc1/decoder.cpp"), true);

void pictureCreated(void* filter, VideoSample_t* pic) {
  vdecWrapVideoSample(static_cast<CVDecoderFilter*>(filter), pic);
}
void pictureDestroyed(void*, VideoSample_t* pic) { vdecUnwrapVideoSample(pic); }

}  // namespace

void vcodecRegisterCodecs(void) {
  bitBufferPoolInit();
  memset(vcodecs, 0, sizeof vcodecs);
  // The filter accepts exactly the types it registers.
  vcodecAcceptedTypes = 0;
  for (const vcodec_t* codec : kCodecs) {
    vcodecRegister(codec);
    vcodecAcceptedTypes |= VCODEC_TYPE_BIT(codec->type);
  }
}

void vcodecStartPipeline(CVDecoderFilter* filter) {
  log_message(2, LOG_VCODEC, 1, "Bitstream %s\n", vcodecConfig.streaming ? "streaming" : "packetized");
  // Pictures come from the engine's YUV memory and leave through the filter.
  vsampleHooks.allocBuffer = qvxhal_alloc_picture;
  vcodecOutputSink = vcodecFilterOutput;
  vcodecOutputContext = filter;
  vcodecPictureCreated = pictureCreated;
  vcodecPictureDestroyed = pictureDestroyed;
  vcodecPictureContext = filter;
  vsampleHooks.reclaim = vdecReclaimPictures;  // the renderer keeps the picture on show
  vsampleHooks.reclaimContext = filter;
  bitBufferPoolInit();  // again after a stop
  qvxhal_reset();
  vsamplePoolsInit();
  vcodecStartThreads();
}

void vcodecStopPipeline(void) {
  if (bitBuffer_t* node = bitBufferAlloc()) {
    node->flags = BB_END_OF_STREAM;
    vcodecStreamPush(node);
  }
  vcodecStopThreads();
  vsampleHooks.reclaim = nullptr;
  vsampleHooks.reclaimContext = nullptr;
  vsamplePoolsDestroy();
  if (bbPool.initialised) bitBufferPoolTeardown();
}
