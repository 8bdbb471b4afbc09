#pragma once
// For applications: what reads back the virtual cameras' pictures (zmt_bot
// does).
//
// The picture of the virtual cameras, as far as readers need it.
//
// Layout at w x h: dark grey ground; the top-left w/4 x h/4 block in the
// camera's own colour; the camera's name to the right of it; a white bar of
// width w/16 that moves 1/64 of the width per frame between h/4 and the strip;
// the bottom h/8 rows a strip of 18 equal blocks: white, the frame number
// modulo 65536 in 16 blocks (most significant first, white = 1), black.
#include <cstdint>

#include "ivideoframe.h"

namespace rtcbase {

constexpr int kTestPatternBits = 16;

// The frame number a virtual camera drew into a picture, also after scaling;
// -1 when the strip's end blocks are not white and black.
int ReadTestPatternNumber(const qorin::zmt::IVideoFrame& frame);

}  // namespace rtcbase
