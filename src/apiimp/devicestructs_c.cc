// The device structs' initialisers as functions, and the main-thread
// functions of the C interface.
#include "apiimp/capiframe.h"
#include "zmtbase/resultcode.h"
#include "zmtcapi.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/inputcheck.h"

using rtcbase::result::kOk;
using rtcimp::AttachCApiMainThread;
using rtcimp::InputPointArgValid;
using rtcimp::PumpCApiMainThread;

// Sets every field from the initialiser macro, giving C callers that cannot use the macro the same
// starting values. The old contents are overwritten unread, so the struct may be uninitialised
// memory.
int zmt_device_init(ZMTDevice* device) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(device));
  *device = ZMTDevice ZMT_DEVICE_INITIALIZER;
  return kOk;
}

int zmt_videoDevice_init(ZMTVideoDevice* device) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(device));
  *device = ZMTVideoDevice ZMT_VIDEODEVICE_INITIALIZER;
  return kOk;
}

int zmt_camera_init(ZMTCamera* camera) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(camera));
  *camera = ZMTCamera ZMT_CAMERA_INITIALIZER;
  return kOk;
}

int zmt_screenWindow_init(ZMTScreenWindow* window) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(window));
  *window = ZMTScreenWindow ZMT_SCREENWINDOW_INITIALIZER;
  return kOk;
}

// A null pointer is answered with the check's error and nothing is written, as in the other struct
// initialisers here.
int zmt_cameraCapability_init(ZMTCameraCapability* capability) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(capability));
  *capability = ZMTCameraCapability ZMT_CAMERACAPABILITY_INITIALIZER;
  return kOk;
}

int zmt_main_attach(void) {
  ZMT_RETURN_IF_FAILED(AttachCApiMainThread());
  return kOk;
}

// Neither argument is checked here: waitMs and ran, null included, go to PumpCApiMainThread as
// they are, and its failure code is returned unchanged.
int zmt_main_pump(int waitMs, unsigned int* ran) {
  ZMT_RETURN_IF_FAILED(PumpCApiMainThread(waitMs, ran));
  return kOk;
}
