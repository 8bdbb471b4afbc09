/*
 * Passes a frame to an encoder, answering 1005 for a null pointer.
 */
#include "zmtbase/yuvutil.h"

namespace rtcbase {

int Util_EncodeYuv(VideoEncoder* encoder, const qorin::zmt::IVideoFrame* frame, bool keyFrame) {
  if (!encoder || !frame) return 1005;
  return encoder->Encode(*frame, keyFrame);
}

}  // namespace rtcbase
