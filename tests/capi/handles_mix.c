/* Handles of different families do not mix, nor do handles and data structs:
 * built once with the right types (it compiles) and once per ZMT_MIX case
 * with a wrong one (it must not). */
#include "zmtcapi.h"

#if defined(ZMT_RIGHT_HANDLE)
int leave(ZMTRoom* room) { return zmt_room_leave(room, 0); }
int camera(ZMTCameraDevice* registry, ZMTCamera* out) { return zmt_videodevice_getCamera(registry, "u1_c", out); }
#elif ZMT_MIX == 1
/* A chat handle where a room is wanted. */
int leave(ZMTChat* chat) { return zmt_room_leave(chat, 0); }
#elif ZMT_MIX == 2
/* The video-device data struct where the camera registry is wanted. */
int camera(ZMTVideoDevice* data, ZMTCamera* out) { return zmt_videodevice_getCamera(data, "u1_c", out); }
#endif
