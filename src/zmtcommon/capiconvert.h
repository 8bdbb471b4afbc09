#pragma once
// Converters between the SDK's device values and their C structs, and the
// list copiers of the C interface.
#include <vector>

#include "zmtcstructs.h"
#include "zmttypes.h"

namespace rtcimp {

using qorin::zmt::CameraCapability;

// SDK to C: each text is cut to its array's width minus one and always
// terminated; numbers and option words are copied. C to SDK: each text is
// read up to its first zero byte, never past its array.
void DeviceCpp2C(const qorin::zmt::Device& from, ZMTDevice& to);
void DeviceC2Cpp(const ZMTDevice& from, qorin::zmt::Device& to);
void VideoCpp2C(const qorin::zmt::VideoDevice& from, ZMTVideoDevice& to);
void VideoC2Cpp(const ZMTVideoDevice& from, qorin::zmt::VideoDevice& to);
void CameraCpp2C(const qorin::zmt::Camera& from, ZMTCamera& to);
void CameraC2Cpp(const ZMTCamera& from, qorin::zmt::Camera& to);
void ScreenCpp2C(const qorin::zmt::ScreenWindow& from, ZMTScreenWindow& to);
void ScreenC2Cpp(const ZMTScreenWindow& from, qorin::zmt::ScreenWindow& to);
// Width, height and rate; C to SDK leaves rotation as it was.
void CapabilityCpp2C(const CameraCapability& from, ZMTCameraCapability& to);
void CapabilityC2Cpp(const ZMTCameraCapability& from, CameraCapability& to);

// Converts the first min(list size, *count) entries into (*array)[0..n-1] and
// sets *count to n. 0; 1008 (nothing written) for a null count, or for a null
// array when something is to be copied.
int ScreenListCpp2C(const std::vector<qorin::zmt::ScreenWindow>& list, unsigned int* count,
                    ZMTScreenWindow** array);
int DeviceListCpp2C(const std::vector<qorin::zmt::Microphone>& list, unsigned int* count, ZMTDevice** array);
int DeviceListCpp2C(const std::vector<qorin::zmt::Speaker>& list, unsigned int* count, ZMTDevice** array);

}  // namespace rtcimp
