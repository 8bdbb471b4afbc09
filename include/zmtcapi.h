/* The C interface of the engine library: the engine, rooms, their participant
 * lists and chat, cloud recording and outgoing users, as exported functions
 * named zmt_<family>_<operation>, C structs and tables of callback pointers.
 *
 * Where callbacks arrive. Every callback of the engine, the rooms, the room
 * modules and the cloud services runs on one thread, the library's main
 * thread, one at a time and in the order the events happened. Two ways:
 *   1. Do nothing. A program that installs no main thread gets one from the
 *      library: the first engine init starts it, a thread of the library's
 *      own, and every callback arrives there without anybody pumping. Guard
 *      what a callback shares with your other threads.
 *   2. Own thread. Call zmt_main_attach() on the thread that is to receive the
 *      callbacks (a GUI thread) before any engine init; from then on that
 *      thread calls zmt_main_pump() regularly (from its event loop, or in a
 *      loop of its own), and every callback arrives inside one of those pumps.
 *
 * From inside a callback any function of this interface may be called, the
 * uninit of the reporting family, zmt_room_uninit and zmt_engine_uninit
 * included. A callback that blocks holds up every later callback.
 *
 * Results. Every function returns an int: 0 for success, else a code of the
 * SDK's table (zmt_engine_getErrorMessage gives its text). This layer adds:
 *   1007  a room could not be obtained (zmt_room_init*);
 *   1008  a null, unknown or released handle, a null required pointer, or a
 *         value this interface cannot carry;
 *   1015  an uninit or a cloud-service call while the engine is not working;
 *   1019  a text out does not fit the caller's buffer.
 * Functions that answer a yes/no or a count answer 0 for bad input.
 *
 * Handles. Each family's init writes the handle of its module through its
 * last argument; a handle stays good until its room is released with
 * zmt_room_uninit (a module handle keeps serving calls after its own family's
 * uninit). Each family has its own handle type, so handles do not mix.
 *
 * Texts. Texts in are zero-terminated UTF-8. A text out goes into a caller
 * buffer whose size in bytes is passed through a pointer to unsigned int:
 *   - it fits (size > length): the text and a terminating zero are written,
 *     the size becomes the text's length, answer 0;
 *   - it does not: as much of the text as fits before a terminating zero,
 *     never cutting a UTF-8 character, is written, the size becomes the size
 *     needed (length + 1), answer 1019.
 * Text fields of structs filled by the library are always terminated and cut
 * the same way at their width - 1; a field is rewritten whole, so an empty
 * text clears it.
 *
 * Lists out. A pointer to the caller's array pointer and a pointer to its
 * capacity (a count): at most that many entries are written, in order, from
 * entry 0, and the count becomes the number written.
 *
 * Strings and structs handed to a callback are valid only during the call. */
#ifndef ZMT_CAPI_H_
#define ZMT_CAPI_H_

#include <stddef.h>
#include <stdint.h>

#include "zmtcstructs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ handles */

typedef struct ZMTRoom ZMTRoom;               /* a room */
typedef struct ZMTUserManager ZMTUserManager; /* a room's participant list */
typedef struct ZMTChat ZMTChat;               /* a room's chat */

/* ------------------------------------------------------------------ structs */

/* Room mode bits (roomMode): MCU room (clear: peer-to-peer), free room
 * (clear: hosted). Flags for zmt_roomInfo_setModeBits: an even flag sets its
 * bits, an odd one clears the bits of the flag minus 1. */
#define ZMT_ROOMMODE_MCU INT32_MIN
#define ZMT_ROOMMODE_FREE ((int32_t)0x40000000)
#define ZMT_ROOMMODE_FLAG_MCU 0x80000000u
#define ZMT_ROOMMODE_FLAG_P2P 0x80000001u
#define ZMT_ROOMMODE_FLAG_FREE 0x40000000u
#define ZMT_ROOMMODE_FLAG_HOST 0x40000001u

/* A room as scheduled or looked up. The passwords are 16 bytes: scheduling
 * reads all 16 (a password of exactly 16 bytes needs no terminator), a room
 * read back gives at most 15. */
typedef struct _ZMTRoomInfo {
  char roomId[64];
  char roomName[256];
  char appRoomId[64]; /* the application's own id for the room */
  char roomTopic[256];
  char ownerId[40];
  char hostId[40];
  char hostPassword[16];
  char password[16];
  int32_t startTime;
  int32_t duration; /* the end is startTime + duration */
  int32_t bandwidth;
  int32_t maxAttendee;
  int32_t maxAudio; /* open microphones */
  int32_t maxVideo; /* published cameras */
  int32_t roomMode; /* ZMT_ROOMMODE_* bits */
  int32_t status;   /* 0 scheduled, 1 opening, 2 locked, 3 closed */
} ZMTRoomInfo;

/* An MCU room in hosted mode for 5 participants, 3 microphones and 2 cameras,
 * duration 100, bandwidth 1000. */
#define ZMT_ROOMINFO_INITIALIZER \
  { {0}, {0}, {0}, {0}, {0}, {0}, {0}, {0}, 0, 100, 1000, 5, 3, 2, ZMT_ROOMMODE_MCU, 0 }

/* Presence bits of a user's status word. */
#define ZMT_USERSTATUS_HAS_MICROPHONE INT32_MIN
#define ZMT_USERSTATUS_MICROPHONE_ON ((int32_t)0x40000000)
#define ZMT_USERSTATUS_HAS_CAMERA ((int32_t)0x20000000)
#define ZMT_USERSTATUS_CAMERA_ON ((int32_t)0x10000000)
#define ZMT_USERSTATUS_SCREEN_ON ((int32_t)0x02000000)

typedef struct _ZMTUser {
  char userId[40];
  char userName[32];
  char userData[128];
  int32_t status; /* ZMT_USERSTATUS_* bits */
} ZMTUser;

#define ZMT_USER_INITIALIZER \
  { {0}, {0}, {0}, 0 }

/* A chat message. */
typedef struct ZMTMessage {
  int32_t timestamp; /* wall-clock seconds */
  char fromId[40];
  char fromName[32];
  char message[256];
} ZMTMessage;

#define ZMT_MESSAGE_INITIALIZER \
  { 0, {0}, {0}, {0} }

/* Network statistics of a room's media connection. */
typedef struct ZMTRoomStats {
  uint32_t rtt;
  uint32_t lossRate;
  uint32_t jitter;
  int64_t bytesSent;
  int64_t bytesReceived;
  int64_t packetsSent;
  int64_t packetsReceived;
  int64_t packetsLost;
  int32_t publishCount;
  int32_t subscribeCount;
  char localAddress[64];
  char remoteAddress[64];
  char transport[32];
} ZMTRoomStats;

#define ZMT_ROOMSTATS_INITIALIZER \
  { 0u, 0u, 0u, 0, 0, 0, 0, 0, 0, 0, {0}, {0}, {0} }

/* Network statistics of one media stream. */
typedef struct ZMTMediaStats {
  uint32_t rtt;
  uint32_t lossRate;
  uint32_t jitter;
  int64_t bytesSent;
  int64_t bytesReceived;
  int64_t packetsSent;
  int64_t packetsReceived;
  int64_t packetsLost;
  char mediaId[32];
  char codecName[32];
  int32_t bitrate;
  int32_t frameRate;
  int32_t width;
  int32_t height;
  int32_t audioLevel;
} ZMTMediaStats;

#define ZMT_MEDIASTATS_INITIALIZER \
  { 0u, 0u, 0u, 0, 0, 0, 0, 0, {0}, {0}, 0, 0, 0, 0, 0 }

/* A cloud recording. */
typedef struct ZMTRecordInfo {
  char id[256];
  char name[64];
  char description[128];
  char tags[128];
  char userId[40];  /* the recorded user */
  int32_t fileType; /* 0 mp4, 1 webm */
  int32_t audioType; /* 0 none, 1 the user's own, 2 every user's */
  int32_t videoType; /* 0 none, 1 main, 2 first assist, 3 second assist stream */
  char url[256];
  int64_t size;
  char createTime[64];
  int64_t duration;
  int32_t status; /* 0 created, 1 recording, 2 available, 3 removed, 4 failed */
  char roomId[64];
} ZMTRecordInfo;

#define ZMT_RECORDINFO_INITIALIZER \
  { {0}, {0}, {0}, {0}, {0}, 0, 1, 1, {0}, 0, {0}, 0, 0, {0} }

/* Initialisers as functions (the macros' values, the device structs' of
 * zmtcstructs.h too); 1008 for a null pointer. */
int zmt_roomInfo_init(ZMTRoomInfo* info);
int zmt_user_init(ZMTUser* user);
int zmt_message_init(ZMTMessage* message);
int zmt_roomStats_init(ZMTRoomStats* stats);
int zmt_mediaStats_init(ZMTMediaStats* stats);
int zmt_recordInfo_init(ZMTRecordInfo* record);
int zmt_device_init(ZMTDevice* device);
int zmt_videoDevice_init(ZMTVideoDevice* device);
int zmt_camera_init(ZMTCamera* camera);
int zmt_screenWindow_init(ZMTScreenWindow* window);
int zmt_cameraCapability_init(ZMTCameraCapability* capability);
/* Changes roomMode by a ZMT_ROOMMODE_FLAG_* value. */
int zmt_roomInfo_setModeBits(ZMTRoomInfo* info, uint32_t flag);

/* -------------------------------------------------------------- main thread */

/* Makes the calling thread the library's main thread (way 2 above). Before
 * any engine init; again on the same thread it answers 0. 1015 when the
 * library already runs with another main thread. */
int zmt_main_attach(void);
/* Runs the callbacks and other main-thread work that are due, waiting up to
 * waitMs milliseconds for some to arrive. *ran (when not NULL) receives how
 * many ran. 1015 off the main thread. */
int zmt_main_pump(int waitMs, unsigned int* ran);

/* ------------------------------------------------------------------- engine */

typedef struct ZMTEngineCallbacks {
  void (*onInit)(int result);   /* once per init */
  void (*onUninit)(int result); /* never called */
  void (*onRoomInfo)(unsigned int callId, int result, const ZMTRoomInfo* room);
  void (*onRoomInfos)(unsigned int callId, int result, ZMTRoomInfo** rooms, unsigned int count); /* never */
  void (*onScheduleRoom)(unsigned int callId, int result, const char* roomId);
  void (*onCancelRoom)(unsigned int callId, int result, const char* roomId);
  void (*onGetUsersCount)(unsigned int callId, int result, unsigned int count, const char* roomId);
} ZMTEngineCallbacks;

#define ZMT_ENGINECALLBACKS_INITIALIZER \
  { NULL, NULL, NULL, NULL, NULL, NULL, NULL }
int zmt_engineCallbacks_init(ZMTEngineCallbacks* callbacks);

/* Initialises the engine with the conference service's address and an
 * application key pair (or a token, or a partner name). The table is copied
 * (NULL: nothing reported); it replaces the table of an earlier init. An init
 * of a working engine first uninits every room of this interface. The
 * outcome arrives through onInit. */
int zmt_engine_init(const ZMTEngineCallbacks* callbacks, const char* serverUri, const char* accessKey,
                    const char* secretKey);
int zmt_engine_initWithToken(const ZMTEngineCallbacks* callbacks, const char* serverUri, const char* token);
int zmt_engine_initWithOEM(const ZMTEngineCallbacks* callbacks, const char* serverUri, const char* oemName);
/* Uninits every room of this interface, then the engine, and ends it. */
int zmt_engine_uninit(void);
/* 1 or 0. */
int zmt_engine_isWorking(void);
int zmt_engine_setLogParams(const char* params, const char* fileName);
int zmt_engine_getVersion(char* buffer, unsigned int* size);
/* 1004: not offered. */
int zmt_engine_findRooms(unsigned int* callId, const char* filter);
/* The REST requests: *callId in and out (0 asks for a new id, written back);
 * the answer arrives through the callback with the same id. */
int zmt_engine_scheduleRoom(unsigned int* callId, const ZMTRoomInfo* room);
int zmt_engine_cancelRoom(unsigned int* callId, const char* roomId);
int zmt_engine_getRoomByRoomId(unsigned int* callId, const char* roomId);
int zmt_engine_getRoomByAppRoomId(unsigned int* callId, const char* appRoomId);
int zmt_engine_getUsersCount(unsigned int* callId, const char* roomId);
/* The English text of a result code (empty for an unknown code). */
int zmt_engine_getErrorMessage(int code, char* buffer, unsigned int* size);
/* Options in their text forms. */
int zmt_engine_setOption2(int option, const char* value);
int zmt_engine_getOption2(int option, char* buffer, unsigned int* size);
/* Options by value: value points to an int for the yes/no options (read as
 * non-zero, written as 1 or 0) and the integer and enumeration options, to a
 * float for option 15, to a ZMTCameraCapability for option 1. Options held as
 * text (7, 22, 2000) and unknown numbers answer 1008: use the text forms. */
int zmt_engine_setOption(int option, const void* value);
int zmt_engine_getOption(int option, void* value);

/* --------------------------------------------------------------------- room */

typedef struct ZMTRoomCallbacks {
  void (*onJoinResult)(ZMTRoom* room, int result);
  void (*onLeaveIndication)(ZMTRoom* room, int reason, const char* fromUserId);
  void (*onPublicData)(ZMTRoom* room, const char* data, unsigned int length, const char* fromUserId);
  void (*onPrivateData)(ZMTRoom* room, const char* data, unsigned int length, const char* fromUserId);
  void (*onAppDataNotify)(ZMTRoom* room, const char* key, const char* value);
  void (*onRoomStatusNotify)(ZMTRoom* room, int status); /* never called */
  void (*onConnectionStatus)(ZMTRoom* room, int status); /* 0 init, 1 connecting, 2 connected, 3 failed */
} ZMTRoomCallbacks;

#define ZMT_ROOMCALLBACKS_INITIALIZER \
  { NULL, NULL, NULL, NULL, NULL, NULL, NULL }
int zmt_roomCallbacks_init(ZMTRoomCallbacks* callbacks);

/* The outcome of one join call: fires once, before the table's onJoinResult,
 * with the first join result after the call (a later join call replaces it). */
typedef void (*ZMTRoomJoinCallback)(const char* roomId, int result);

/* The room of roomId for userId (zmt_room_init: the oldest room of that id),
 * made when there is none; needs a working engine (else 1007). One table per
 * room: a second init answers the same handle and puts its table in force. */
int zmt_room_init(const char* roomId, const ZMTRoomCallbacks* callbacks, ZMTRoom** room);
int zmt_room_initWithUserId(const char* roomId, const char* userId, const ZMTRoomCallbacks* callbacks,
                            ZMTRoom** room);
/* Uninits the room's modules of this interface, leaves and releases the room;
 * its handles are dead afterwards. */
int zmt_room_uninit(ZMTRoom* room);
/* A NULL password is the empty password. */
int zmt_room_join(ZMTRoom* room, const ZMTUser* user, const char* password, ZMTRoomJoinCallback callback);
int zmt_room_joinWithToken(ZMTRoom* room, const ZMTUser* user, const char* password, ZMTRoomJoinCallback callback,
                           const char* token);
/* 1 or 0. */
int zmt_room_isWorking(ZMTRoom* room);
int zmt_room_leave(ZMTRoom* room, int reason);
int zmt_room_reJoin(ZMTRoom* room);
int zmt_room_reConnect(ZMTRoom* room);
int zmt_room_kickoutUser(ZMTRoom* room, int reason, const char* userId);
int zmt_room_updateRoomStatus(ZMTRoom* room, int status);
/* The status (0 for a bad handle, as for "scheduled"). */
int zmt_room_getRoomStatus(ZMTRoom* room);
int zmt_room_getAppData(ZMTRoom* room, const char* key, char* buffer, unsigned int* size);
int zmt_room_updateAppData(ZMTRoom* room, const char* key, const char* value);
int zmt_room_getRoomId(ZMTRoom* room, char* buffer, unsigned int* size);
int zmt_room_getAppRoomId(ZMTRoom* room, char* buffer, unsigned int* size);
int zmt_room_getRoomName(ZMTRoom* room, char* buffer, unsigned int* size);
int zmt_room_getRoomTopic(ZMTRoom* room, char* buffer, unsigned int* size);
int zmt_room_getRoomInfo(ZMTRoom* room, ZMTRoomInfo* info);
int zmt_room_sendPublicData(ZMTRoom* room, const char* data, unsigned int length);
int zmt_room_sendPrivateData(ZMTRoom* room, const char* data, unsigned int length, const char* toUserId);
int zmt_room_enableStats(ZMTRoom* room, int enable);
int zmt_room_getRoomStats(ZMTRoom* room, ZMTRoomStats* stats);
int zmt_room_getMediaStats(ZMTRoom* room, const char* deviceId, ZMTMediaStats* stats);
int zmt_room_getAudioStats(ZMTRoom* room, ZMTMediaStats* stats);
/* Options by value: an int for every yes/no (read as non-zero, written as 1
 * or 0) and integer option; the text option 6 and unknown numbers answer
 * 1008 (use the text forms). */
int zmt_room_setOption(ZMTRoom* room, int option, const void* value);
int zmt_room_getOption(ZMTRoom* room, int option, void* value);
int zmt_room_setOption2(ZMTRoom* room, int option, const char* value);
int zmt_room_getOption2(ZMTRoom* room, int option, char* buffer, unsigned int* size);

/* ------------------------------------------------------------- participants */

typedef struct ZMTUserManagerCallbacks {
  void (*onUserJoinNotify)(ZMTUserManager* users, const ZMTUser* user);
  void (*onUserLeaveNotify)(ZMTUserManager* users, const ZMTUser* user);
  void (*onUserUpdateNotify)(ZMTUserManager* users, const ZMTUser* user);
  void (*onUserStatusNotify)(ZMTUserManager* users, int status, const char* userId);
  /* The data as bytes with their length (it may hold zeros). */
  void (*onUserDataNotify)(ZMTUserManager* users, const char* userData, unsigned int length, const char* fromId);
} ZMTUserManagerCallbacks;

#define ZMT_USERMANAGERCALLBACKS_INITIALIZER \
  { NULL, NULL, NULL, NULL, NULL }
int zmt_userManagerCallbacks_init(ZMTUserManagerCallbacks* callbacks);

/* The room's participant list. One table per room: a second init answers the
 * same handle and keeps the first table. */
int zmt_usermanager_init(ZMTRoom* room, const ZMTUserManagerCallbacks* callbacks, ZMTUserManager** users);
/* Stops reporting to the table; 1015 while the engine is not working. */
int zmt_usermanager_uninit(ZMTUserManager* users);
int zmt_usermanager_updateUser(ZMTUserManager* users, const ZMTUser* user);
int zmt_usermanager_getHost(ZMTUserManager* users, ZMTUser* user);
int zmt_usermanager_getSelfUser(ZMTUserManager* users, ZMTUser* user);
/* 1 or 0. */
int zmt_usermanager_hasUser(ZMTUserManager* users, const char* userId);
/* An unknown user gives the empty user. */
int zmt_usermanager_getUser(ZMTUserManager* users, const char* userId, ZMTUser* user);
int zmt_usermanager_getSelfUserId(ZMTUserManager* users, char* buffer, unsigned int* size);
int zmt_usermanager_getSelfUserData(ZMTUserManager* users, char* buffer, unsigned int* size);
int zmt_usermanager_updateSelfUserData(ZMTUserManager* users, const char* userData);
int zmt_usermanager_updateSelfUserStatus(ZMTUserManager* users, int status);
/* The number of participants (the own user not counted); also takes the list
 * that zmt_usermanager_getParticipant reads: call it first. */
int zmt_usermanager_getParticipantsCount(ZMTUserManager* users);
/* Entry index of the list the last count took; 1008 past its end. */
int zmt_usermanager_getParticipant(ZMTUserManager* users, unsigned int index, ZMTUser* user);
/* Up to *count participants from index begin into *users. */
int zmt_usermanager_getParticipants(ZMTUserManager* users, unsigned int begin, unsigned int* count,
                                    ZMTUser** array);
/* 1 or 0. */
int zmt_usermanager_isSelfUser(ZMTUserManager* users, const char* userId);
/* 1 when the device's owner (the text before its last '_') is the own user. */
int zmt_usermanager_isSelfDevice(ZMTUserManager* users, const char* deviceId);
/* The owner id of a device id; 1008 when it has none. */
int zmt_usermanager_getOwnerId(ZMTUserManager* users, const char* deviceId, char* buffer, unsigned int* size);
/* The owner's user name (empty for an unknown owner). */
int zmt_usermanager_getOwnerName(ZMTUserManager* users, const char* deviceId, char* buffer, unsigned int* size);

/* --------------------------------------------------------------------- chat */

typedef struct ZMTChatCallbacks {
  void (*onPublicMessage)(ZMTChat* chat, const ZMTMessage* message);
  void (*onPrivateMessage)(ZMTChat* chat, const ZMTMessage* message);
} ZMTChatCallbacks;

#define ZMT_CHATCALLBACKS_INITIALIZER \
  { NULL, NULL }
int zmt_chatCallbacks_init(ZMTChatCallbacks* callbacks);

/* The room's chat. One table per room, as for the participant list. */
int zmt_chat_init(ZMTRoom* room, const ZMTChatCallbacks* callbacks, ZMTChat** chat);
int zmt_chat_uninit(ZMTChat* chat);
/* The text is length bytes. */
int zmt_chat_sendPublicMessage(ZMTChat* chat, const char* text, unsigned int length);
int zmt_chat_sendPrivateMessage(ZMTChat* chat, const char* text, unsigned int length, const char* toUserId);
/* Up to *count kept messages, skipping begin from the chosen end (newest first
 * when newestFirst is not 0), into *messages; 1011 outside a join. */
int zmt_chat_getPublicHistoryMessage(ZMTChat* chat, int newestFirst, unsigned int begin, unsigned int* count,
                                     ZMTMessage** messages);
int zmt_chat_getPrivateHistoryMessage(ZMTChat* chat, const char* peerId, int newestFirst, unsigned int begin,
                                      unsigned int* count, ZMTMessage** messages);

/* ---------------------------------------------------------- cloud recording */

/* The answers of the cloud recording service. No handle; the call id by
 * value. onCreateRecord and onSelectMedia4Record are never called (the
 * service offers neither request). */
typedef struct ZMTRecordCallbacks {
  void (*onCreateRecord)(unsigned int callId, int result, const ZMTRecordInfo* record);
  void (*onSelectMedia4Record)(unsigned int callId, int result, const char* text1, const char* text2);
  void (*onCreateUserRecord)(unsigned int callId, int result, const ZMTRecordInfo* record);
  void (*onStopRecord)(unsigned int callId, int result, const char* recordId);
  void (*onRecordInfo)(unsigned int callId, int result, const ZMTRecordInfo* record);
  /* One page in the service's order. */
  void (*onRecordInfos)(unsigned int callId, int result, unsigned int total, unsigned int begin,
                        ZMTRecordInfo** records, unsigned int count);
  void (*onDeleteRecord)(unsigned int callId, int result, const char* recordId);
} ZMTRecordCallbacks;

#define ZMT_RECORDCALLBACKS_INITIALIZER \
  { NULL, NULL, NULL, NULL, NULL, NULL, NULL }
int zmt_recordCallbacks_init(ZMTRecordCallbacks* callbacks);

/* Puts the table in force (NULL: no answer reported), replacing the one of
 * an earlier init. Before the engine works the table is kept (answer 0) and
 * takes effect when the engine reports its init, before onInit. */
int zmt_record_init(const ZMTRecordCallbacks* callbacks);
/* No answer is reported afterwards. Always 0. */
int zmt_record_uninit(void);
/* The requests: *callId in and out (0 asks for a new id, written back); the
 * answer carries the same id. 1015 while the engine is not working. */
int zmt_record_createRecord(unsigned int* callId, const ZMTRecordInfo* record);
int zmt_record_selectMedia4Record(unsigned int* callId, const char* recordId, const char* text1, const char* text2);
/* Records record->userId in record->roomId (audioType and videoType say
 * what). */
int zmt_record_createUserRecord(unsigned int* callId, const ZMTRecordInfo* record);
int zmt_record_stopRecord(unsigned int* callId, const char* recordId);
int zmt_record_getRecordInfo(unsigned int* callId, const char* recordId);
/* count recordings from index begin whose room id, user id or name holds
 * filter ("" for all); 1008 for a negative begin or count. */
int zmt_record_findRecordInfos(unsigned int* callId, int begin, int count, const char* filter);
int zmt_record_deleteRecord(unsigned int* callId, const char* recordId);

/* ----------------------------------------------------------- outgoing users */

/* The answers of the outgoing-user service. No handle; callId points to a
 * copy of the answer's call id. */
typedef struct ZMTOutgoingCallbacks {
  void (*onCreateOutgoingUser)(unsigned int* callId, int result, const char* roomId, const char* userId,
                               const char* userAddress);
  void (*onDestoryOutgoingUser)(unsigned int* callId, int result, const char* roomId, const char* userId,
                                const char* userAddress);
  /* The users in the service's order, each with its address in userData. */
  void (*onGetOutgoingUsers)(unsigned int* callId, int result, const char* roomId, ZMTUser** users,
                             unsigned int count);
} ZMTOutgoingCallbacks;

#define ZMT_OUTGOINGCALLBACKS_INITIALIZER \
  { NULL, NULL, NULL }
int zmt_outgoingCallbacks_init(ZMTOutgoingCallbacks* callbacks);

/* As zmt_record_init and zmt_record_uninit. */
int zmt_outgoing_init(const ZMTOutgoingCallbacks* callbacks);
int zmt_outgoing_uninit(void);
/* Brings the endpoint at userAddress into roomId as user. loginName,
 * loginPassword and assistAddress are optional (NULL or ""). 1015 while the
 * engine is not working. */
int zmt_outgoing_createOutgoingUser(unsigned int* callId, const char* roomId, const ZMTUser* user,
                                    const char* userAddress, const char* loginName, const char* loginPassword,
                                    const char* assistAddress);
/* userAddress is optional (NULL or ""). */
int zmt_outgoing_destoryOutgoingUser(unsigned int* callId, const char* roomId, const char* userId,
                                     const char* userAddress);
int zmt_outgoing_getOutgoingUsers(unsigned int* callId, const char* roomId);

#ifdef __cplusplus
}
#endif

#endif /* ZMT_CAPI_H_ */
