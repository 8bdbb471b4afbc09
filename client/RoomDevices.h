#pragma once

#include <QPoint>
#include <string>
#include <vector>

#include "zmttypes.h"

namespace qorin {
namespace zmt {
class IAudioDevice;
class ICameraDevice;
class IMScreen;
class IMVideo;
class IVideoRender;
}  // namespace zmt
}  // namespace qorin

namespace rtcimp {
class AnnotationDrawing;
}  // namespace rtcimp

// What the shell asks of a room's device modules: the microphone and
// speaker lists and switches, the cameras, the camera preview and its
// capture capability, the device picker, and the drawing over the own
// shared screen. A null module answers as a room without devices: empty
// lists and records, 1005 for the calls, false for the picker, no drawing.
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

// The drawing component over the screen this client shares, which takes
// the strokes the user draws on its tile; null without one. Valid while the
// room's screen module lives.
rtcimp::AnnotationDrawing* OwnScreenDrawing(qorin::zmt::IMScreen* screen);

}  // namespace roomdevices
