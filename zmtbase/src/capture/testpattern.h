#pragma once
// Draws the virtual cameras' picture (layout in zmtbase/testpattern.h).
#include <cstdint>
#include <string>

#include "capture/frameconvert.h"
#include "zmtbase/testpattern.h"

namespace rtcbase {

void DrawTestPattern(I420Buffer& picture, uint32_t frameNumber, const Yuv& colour, const std::string& name);
// Text in a 5x7 font, each font pixel scale x scale, in luma only.
void DrawText(const I420Planes& planes, int x, int y, int scale, const std::string& text, uint8_t luma);

}  // namespace rtcbase
