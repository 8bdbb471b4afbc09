// Generated classes of the room signalling schema (package room_pdu).
#ifndef ZMT_PDU_ROOM_CMD_PB_H_
#define ZMT_PDU_ROOM_CMD_PB_H_

#include "room_cmd_2.1.0.pb.h"

#endif  // ZMT_PDU_ROOM_CMD_PB_H_
