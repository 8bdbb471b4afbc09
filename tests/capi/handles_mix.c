/* Handles of different families do not mix: built once with the right handle
 * (it compiles) and once with a chat handle where a room is wanted (it must
 * not). */
#include "zmtcapi.h"

#ifdef ZMT_RIGHT_HANDLE
int leave(ZMTRoom* room) { return zmt_room_leave(room, 0); }
#else
int leave(ZMTChat* chat) { return zmt_room_leave(chat, 0); }
#endif
