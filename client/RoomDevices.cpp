/*
 * Stateless functions that stand between the shell and a room's device modules. Each one takes the
 * module pointer from its caller, tests it and only then calls the module, so the shell needs no
 * null checks of its own. No pointer or list is kept between calls: every question is put to the
 * module afresh.
 */
#include "RoomDevices.h"

#include "iaudiodevice.h"
#include "icameradevice.h"
#include "imscreen.h"
#include "imvideo.h"
#include "kit/DeviceListView.h"
#include "zmtbase/annotationdrawing.h"

namespace roomdevices {

namespace {
// Travels in the same int as a module's own result codes, so a caller handles a missing module
// like a refused call.
constexpr int kNoModule = 1005;
}  // namespace

std::vector<Microphone> Microphones(qorin::zmt::IAudioDevice* devices) {
  std::vector<Microphone> list;
  // The module fills the list through the reference; without one it goes back empty.
  if (devices) devices->getMicrophones(list);
  return list;
}

std::vector<Speaker> Speakers(qorin::zmt::IAudioDevice* devices) {
  std::vector<Speaker> list;
  if (devices) devices->getSpeakers(list);
  return list;
}

Microphone RecordingMicrophone(qorin::zmt::IAudioDevice* devices) {
  return devices ? devices->getRecordingMicrophone() : Microphone();
}

Speaker PlayoutSpeaker(qorin::zmt::IAudioDevice* devices) { return devices ? devices->getPlayoutSpeaker() : Speaker(); }

int SetRecordingMicrophone(qorin::zmt::IAudioDevice* devices, const std::string& id) {
  return devices ? devices->setRecordingMicrophone(id) : kNoModule;
}

int SetPlayoutSpeaker(qorin::zmt::IAudioDevice* devices, const std::string& id) {
  return devices ? devices->setPlayoutSpeaker(id) : kNoModule;
}

bool PickDevice(QPoint at, qorin::zmt::IAudioDevice* devices, std::string& id, int kind) {
  // Without a module no picker opens and id keeps the caller's value.
  if (!devices) return false;
  return CDeviceListView::SelectDevice(at.x(), at.y(), devices, id, kind);
}

std::vector<Camera> LocalCameras(qorin::zmt::ICameraDevice* cameras) {
  std::vector<Camera> list;
  if (cameras) cameras->getLocalCameras(list);
  return list;
}

Camera DefaultCamera(qorin::zmt::ICameraDevice* cameras) { return cameras ? cameras->getDefaultCamera() : Camera(); }

Camera CameraOf(qorin::zmt::ICameraDevice* cameras, const std::string& id) {
  return cameras ? cameras->getCamera(id) : Camera();
}

int SetDefaultCamera(qorin::zmt::ICameraDevice* cameras, const std::string& id) {
  return cameras ? cameras->setDefaultCamera(id) : kNoModule;
}

int PreviewCamera(qorin::zmt::IMVideo* video, const std::string& id, qorin::zmt::IVideoRender* render) {
  return video ? video->previewLocalCamera(id, render) : kNoModule;
}

int UnpreviewCamera(qorin::zmt::IMVideo* video, const std::string& id) {
  return video ? video->unpreviewLocalCamera(id) : kNoModule;
}

int UpdateCaptureCapability(qorin::zmt::IMVideo* video, const std::string& id, const CameraCapability& capability) {
  return video ? video->updateCaptureCapability(id, capability) : kNoModule;
}

rtcimp::AnnotationDrawing* OwnScreenDrawing(qorin::zmt::IMScreen* screen) {
  // Two steps can end in null: there is no screen module, or the module has no own annotation. Of
  // is asked only once both exist.
  qorin::zmt::IMAnnotation* own = screen ? screen->getOwnAnnotation() : nullptr;
  return own ? rtcimp::AnnotationDrawing::Of(own) : nullptr;
}

}  // namespace roomdevices
