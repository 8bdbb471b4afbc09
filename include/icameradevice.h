#pragma once
// The room's camera registry: this machine's cameras (the local ones) and the
// cameras the other participants announced, one list per user, with a
// default local camera. Reached through IMVideo::getCameraDevice.
//
// Device ids have the room-wide form "<owner user id>_<device id>"; the owner
// is the text before the last '_'.
#include <string>
#include <vector>

#include "zmttypes.h"

namespace qorin {
namespace zmt {

class ICameraDevice {
 public:
  // Listener calls (zmtcallbacks.h), each with a copy of the camera.
  class IListener {
   public:
    // A camera was plugged into this machine (while the room is joined).
    virtual void onCameraPlugin(const Camera& camera) = 0;
    // A local camera was removed.
    virtual void onCameraPlugout(const Camera& camera) = 0;

   protected:
    virtual ~IListener() = default;
  };

  // Null stops the events. The listener stays across leave and join. 0;
  // 1015 for a listener once the room has ended. When it returns, and what
  // may be freed then: zmtcallbacks.h.
  virtual int setListener(IListener* listener) = 0;

  // The getters below that answer a Camera reference answer a copy held for
  // the calling thread, in a ring of 8: it stays valid until the same thread
  // has made 8 further such answers. Copy it to keep it. A look-up that finds
  // nothing answers a shared empty camera (empty id) that is never written.

  // A local or remote camera by its id.
  virtual const Camera& getCamera(const std::string& deviceId) = 0;
  // Its type; unknown for an empty or unknown id.
  virtual CameraType getCameraType(const std::string& deviceId) = 0;
  // The capture capabilities of a local camera; empty for a remote or unknown one.
  virtual std::vector<CameraCapability> getCameraCapability(const std::string& deviceId) = 0;
  // The default local camera; empty when there is none.
  virtual const Camera& getDefaultCamera() = 0;
  // Makes the first local camera of that type, or the local camera with that
  // id, the default. 1008 for type unknown or an empty id, 1011 when there is
  // no such local camera (a remote camera never becomes the default).
  virtual int setDefaultCamera(CameraType type) = 0;
  virtual int setDefaultCamera(const std::string& deviceId) = 0;
  // Appends the local cameras (the list is not cleared). 0; 1005 before the
  // room was joined.
  virtual int getLocalCameras(std::vector<Camera>& cameras) = 0;
  // The first local camera of that type.
  virtual const Camera& getLocalCamera(CameraType type) = 0;
  // Appends the user's cameras (the own user's: the local ones). 0; 1011 for
  // a user without a list (the out list is left as it was).
  virtual int getRemoteCameras(const std::string& userId, std::vector<Camera>& cameras) = 0;

 protected:
  virtual ~ICameraDevice() = default;
};

}  // namespace zmt
}  // namespace qorin
