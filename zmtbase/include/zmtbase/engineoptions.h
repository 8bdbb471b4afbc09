#pragma once
// The engine's own: applications do not use it, and it may change in any
// release.
//
// The base library's engine-wide media settings: the two engine options it
// keeps (11 and 12), the preferred video codec, 16-pixel resolution alignment
// and the frame-rate limit of the capabilities it reports.
#include <string>

namespace rtcimp {

// Starting values of engine options 11 and 12.
struct Engine4BaseOptions {
  bool normalizePublishOptions = false;  // option 11
  bool hardwareEncoderPriority = false;  // option 12
};

// Stores the block's flags as the values of options 11 and 12.
void initEngineOption(const Engine4BaseOptions& options);

// Options 11 and 12, both bool. 0 on success, 1004 for another number, 1008
// for a null value. Reading an option never set writes nothing and answers 0.
int setEngineOption(int option, const void* value);
int getEngineOption(int option, void* value);

// The codec media sessions prefer: "VP8", "VP9", "H264" or "H265" ("VP8" at start).
void setVideoPriorityCodec(const std::string& codecName);
std::string getVideoPriorityCodec();

// Capture resolutions are aligned to multiples of 16 (false at start).
void setResolution16BAlign(bool align);
bool isResolution16BAlign();

// Highest frame rate of the capabilities reported for devices (0: no limit).
void setSupportedCapabilitiesMaxFps(int maxFps);
int getSupportedCapabilitiesMaxFps();

}  // namespace rtcimp
