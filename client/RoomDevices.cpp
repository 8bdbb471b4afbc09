#include "RoomDevices.h"

namespace roomdevices {

namespace {
constexpr int kNotImplemented = 1004;
}  // namespace

std::vector<Microphone> Microphones(qorin::zmt::IAudioDevice*) { return {}; }

std::vector<Speaker> Speakers(qorin::zmt::IAudioDevice*) { return {}; }

Microphone RecordingMicrophone(qorin::zmt::IAudioDevice*) { return Microphone(); }

Speaker PlayoutSpeaker(qorin::zmt::IAudioDevice*) { return Speaker(); }

int SetRecordingMicrophone(qorin::zmt::IAudioDevice*, const std::string&) { return kNotImplemented; }

int SetPlayoutSpeaker(qorin::zmt::IAudioDevice*, const std::string&) { return kNotImplemented; }

bool PickDevice(QPoint, qorin::zmt::IAudioDevice*, std::string&, int) { return false; }

std::vector<Camera> LocalCameras(qorin::zmt::ICameraDevice*) { return {}; }

Camera DefaultCamera(qorin::zmt::ICameraDevice*) { return Camera(); }

Camera CameraOf(qorin::zmt::ICameraDevice*, const std::string&) { return Camera(); }

int SetDefaultCamera(qorin::zmt::ICameraDevice*, const std::string&) { return kNotImplemented; }

int PreviewCamera(qorin::zmt::IMVideo*, const std::string&, qorin::zmt::IVideoRender*) { return kNotImplemented; }

int UnpreviewCamera(qorin::zmt::IMVideo*, const std::string&) { return kNotImplemented; }

int UpdateCaptureCapability(qorin::zmt::IMVideo*, const std::string&, const CameraCapability&) {
  return kNotImplemented;
}

}  // namespace roomdevices
