#pragma once
// The engine's own: applications do not use it, and it may change in any
// release.
//
// Picture helpers around the video encoders.
#include "ivideoframe.h"
#include "zmtbase/videoencoder.h"

namespace rtcbase {

// Encodes one picture; 1005 for a null encoder or frame, else the encoder's result.
int Util_EncodeYuv(VideoEncoder* encoder, const qorin::zmt::IVideoFrame* frame, bool keyFrame);

}  // namespace rtcbase
