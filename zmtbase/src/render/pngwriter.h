#pragma once
// PNG files of I420 pictures, on libavcodec's PNG coder.
#include <cstdint>
#include <string>
#include <vector>

#include "ivideoframe.h"

namespace rtcbase {

// 0, or 1001 when the picture cannot be converted or the file written (no
// partial file is left).
int WritePng(const qorin::zmt::IVideoFrame& frame, const std::string& path);
// RGB24 pixels of a PNG file; false when it cannot be read.
bool ReadPng(const std::string& path, int* width, int* height, std::vector<uint8_t>* rgb);

}  // namespace rtcbase
