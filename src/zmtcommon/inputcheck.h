#pragma once
// Argument checks of the public calls: 0 for a good argument, else one log
// line and 1008.
#include <string>

#include "zmttypes.h"

namespace rtcimp {

using qorin::zmt::AnnotationToolType;
using qorin::zmt::AudioCodecInst;
using qorin::zmt::CameraCapability;
using qorin::zmt::CameraType;
using qorin::zmt::Device;

// Not empty.
int InputStringArgValid(const std::string& value);
// Both not empty.
int InputStringArgValid(const std::string& key, const std::string& value);
// Not null.
int InputPointArgValid(const void* pointer);
// Its id is not empty.
int InputDeviceArgValid(const Device& device);
// Not empty and without '{' or '}'; writes no log line.
int InputDeviceIdArgValid(const std::string& deviceId);
// A user id to join with: not empty and without '{' or '}', blanks around it
// ignored.
int InputUserIdArgValid(const std::string& userId);
// Width below 1920, height below 1080, rate below 60, compared unsigned.
int InputCapabilityArgValid(const CameraCapability& capability);
// Not 0 (unknown).
int InputCameraTypeArgValid(CameraType type);
// A C API handle: not null.
int InputHandleArgValid(const void* handle);
// Equal (name not compared) to one of the six accepted L16 codecs.
int InputCodecArgValid(const AudioCodecInst& codec);
// minimum <= value <= maximum; a NaN fails.
int InputValueRange(int value, int minimum, int maximum);
int InputValueRange(float value, float minimum, float maximum);
// Exactly one tool bit, and that tool is supported.
int InputAnnotationToolArgValid_OnlyOne(AnnotationToolType tool);

// The six accepted codecs in check order.
const AudioCodecInst* SupportedAudioCodecs(int* count);

}  // namespace rtcimp
