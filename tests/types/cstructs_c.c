/* The C structs and their initialisers, compiled as C. */
#include <stddef.h>

#include "zmtcstructs.h"

/* Fills out with what the initialisers give, read from C. */
void zmt_cstructs_from_c(int* screenType, int* cameraType, int* deviceStatus, int* firstIdByte,
                         size_t* cameraTypeOffset, size_t* screenTypeOffset) {
  ZMTDevice device = ZMT_DEVICE_INITIALIZER;
  ZMTVideoDevice video = ZMT_VIDEODEVICE_INITIALIZER;
  ZMTCamera camera = ZMT_CAMERA_INITIALIZER;
  ZMTScreenWindow screen = ZMT_SCREENWINDOW_INITIALIZER;
  ZMTCameraCapability capability = ZMT_CAMERACAPABILITY_INITIALIZER;
  *screenType = screen.type;
  *cameraType = camera.type;
  *deviceStatus = device.status + video.status + capability.width;
  *firstIdByte = device.id[0] + video.description[0] + camera.name[0];
  *cameraTypeOffset = offsetof(ZMTCamera, type);
  *screenTypeOffset = offsetof(ZMTScreenWindow, type);
}
