/* C forms of the SDK's device values, for the C interface. Plain data, no
 * pointers: an array of them is contiguous. Texts are zero-terminated within
 * their arrays. */
#ifndef ZMT_CSTRUCTS_H_
#define ZMT_CSTRUCTS_H_

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZMTDevice {
  char id[256];
  char name[64];
  int status; /* DeviceStatus: 0 none, 1 ready, 2 published, 3 muted */
} ZMTDevice;

/* A ZMTDevice's three fields first, then the video part. */
typedef struct ZMTVideoDevice {
  char id[256];
  char name[64];
  int status;
  int level;
  char description[128];
  unsigned int deviceOptions;  /* VideoDeviceOptions word */
  unsigned int publishOptions; /* PublishVideoOptions word */
} ZMTVideoDevice;

typedef struct ZMTCamera {
  char id[256];
  char name[64];
  int status;
  int level;
  char description[128];
  unsigned int deviceOptions;
  unsigned int publishOptions;
  int type; /* CameraType: 0 unknown, 1 front, 2 back */
} ZMTCamera;

typedef struct ZMTScreenWindow {
  char id[256];
  char name[64];
  int status;
  int level;
  char description[128];
  unsigned int deviceOptions;
  unsigned int publishOptions;
  int type; /* 1 a whole screen, 2 an application window */
} ZMTScreenWindow;

typedef struct ZMTCameraCapability {
  int width;
  int height;
  int maxFPS;
} ZMTCameraCapability;

/* Initialisers: zero texts and numbers; a screen window's type starts at 1. */
#define ZMT_DEVICE_INITIALIZER \
  { {0}, {0}, 0 }
#define ZMT_VIDEODEVICE_INITIALIZER \
  { {0}, {0}, 0, 0, {0}, 0u, 0u }
#define ZMT_CAMERA_INITIALIZER \
  { {0}, {0}, 0, 0, {0}, 0u, 0u, 0 }
#define ZMT_SCREENWINDOW_INITIALIZER \
  { {0}, {0}, 0, 0, {0}, 0u, 0u, 1 }
#define ZMT_CAMERACAPABILITY_INITIALIZER \
  { 0, 0, 0 }

#ifdef __cplusplus
}
#endif

#endif /* ZMT_CSTRUCTS_H_ */
