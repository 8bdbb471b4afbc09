#pragma once

#include <QPoint>
#include <string>
#include <vector>

#include "zmttypes.h"

namespace qorin {
namespace zmt {
class IAudioDevice;
class ICameraDevice;
class IMVideo;
class IVideoRender;
}  // namespace zmt
}  // namespace qorin

// What the shell asks of a room's device modules: the microphone and
// speaker lists and switches, the cameras, the camera preview and its
// capture capability, and the device picker. The engine's device modules do
// not offer these operations yet, so each answers as for a room without
// devices: empty lists and records, 1004 ("not implemented") for the calls,
// false for the picker. A null module gives the same answers.
namespace roomdevices {

using qorin::zmt::Camera;
using qorin::zmt::CameraCapability;
using qorin::zmt::Microphone;
using qorin::zmt::Speaker;

std::vector<Microphone> Microphones(qorin::zmt::IAudioDevice* devices);
std::vector<Speaker> Speakers(qorin::zmt::IAudioDevice* devices);
Microphone RecordingMicrophone(qorin::zmt::IAudioDevice* devices);
Speaker PlayoutSpeaker(qorin::zmt::IAudioDevice* devices);
int SetRecordingMicrophone(qorin::zmt::IAudioDevice* devices, const std::string& id);
int SetPlayoutSpeaker(qorin::zmt::IAudioDevice* devices, const std::string& id);
// The modal microphone (kind 0) or speaker (kind 1) picker at a screen point;
// true when the user accepted a device, whose id is then in id.
bool PickDevice(QPoint at, qorin::zmt::IAudioDevice* devices, std::string& id, int kind);

std::vector<Camera> LocalCameras(qorin::zmt::ICameraDevice* cameras);
Camera DefaultCamera(qorin::zmt::ICameraDevice* cameras);
Camera CameraOf(qorin::zmt::ICameraDevice* cameras, const std::string& id);
int SetDefaultCamera(qorin::zmt::ICameraDevice* cameras, const std::string& id);

int PreviewCamera(qorin::zmt::IMVideo* video, const std::string& id, qorin::zmt::IVideoRender* render);
int UnpreviewCamera(qorin::zmt::IMVideo* video, const std::string& id);
int UpdateCaptureCapability(qorin::zmt::IMVideo* video, const std::string& id, const CameraCapability& capability);

}  // namespace roomdevices
