/* The C interface of the engine library: the engine, rooms, their participant
 * lists, chat, audio, cameras, screens and local recording, cloud recording
 * and outgoing users, renders, frame sources, RTSP clients and importers, as
 * exported functions named zmt_<family>_<operation>, C structs and tables of
 * callback pointers.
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
 * Two kinds of callback are the exception: the packets of a local stream
 * recorder arrive on that recorder's thread, and the frames of an RTSP client
 * on that client's thread (see their tables).
 *
 * From inside a callback any function of this interface may be called, the
 * uninit of the reporting family, zmt_room_uninit and zmt_engine_uninit
 * included (not zmt_rtspclient_destroy of the calling client). A callback
 * that blocks holds up every later callback of its thread. These callbacks
 * are the listener calls of zmtcallbacks.h, and the render, frame and packet
 * callbacks its render calls: what it says of when setListener, leave,
 * release and the engine's uninit return holds for the inits and uninits
 * here, which run in the order the program made them, from any thread.
 *
 * Results. Every function returns an int: 0 for success, else a code of the
 * SDK's table (zmt_engine_getErrorMessage gives its text). This layer adds:
 *   1001  an object could not be made (zmt_*_create);
 *   1007  a room could not be obtained (zmt_room_init*);
 *   1008  a null, unknown or released handle, a null required pointer (a
 *         null data pointer with a non-zero length among them), a negative
 *         size, or a value this interface cannot carry;
 *   1015  an uninit or a cloud-service call while the engine is not working;
 *   1019  a text out does not fit the caller's buffer.
 * Functions that answer a yes/no or a count answer 0 for bad input.
 *
 * Handles. Each family's init writes the handle of its module through its
 * last argument; a handle stays good until its room is released with
 * zmt_room_uninit (a module handle keeps serving calls after its own family's
 * uninit). Renders, frame sources and RTSP clients are made by their create
 * and stay good until their destroy; an importer's handle stays good from its
 * init to its uninit. Each family has its own handle type, so handles do not
 * mix.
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

#include <stdbool.h>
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
typedef struct ZMTLocalRecord ZMTLocalRecord; /* a room's local recording */
typedef struct ZMTAudio ZMTAudio;             /* a room's microphone, speaker and levels */
typedef struct ZMTAudioDevice ZMTAudioDevice; /* a room's audio devices */
typedef struct ZMTVideo ZMTVideo;             /* a room's cameras and video */
typedef struct ZMTCameraDevice ZMTCameraDevice; /* a room's camera registry */
typedef struct ZMTScreen ZMTScreen;           /* a room's screen sharing */
/* Made by this interface apart from any room, good until their destroy. */
typedef struct ZMTRender ZMTRender;               /* a render drawn into a window */
typedef struct ZMTVideoCapturer ZMTVideoCapturer; /* a frame source fed by the caller */
typedef struct ZMTRtspClient ZMTRtspClient;       /* an RTSP client */
/* Obtained by room id apart from any room handle, good until its uninit. */
typedef struct ZMTImporter ZMTImporter; /* sound and pictures fed by the caller, as one user of a room */
/* The base library's injected audio capturer (never made here). */
typedef struct ZMTAudioCapturer ZMTAudioCapturer;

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

/* The outcome of one join call: fires once, with that join's result, before
 * the table's onJoinResult of it. A later join call made before the result
 * replaces it (the earlier join's result then reaches the table alone); a
 * join refused at once replaces nothing. Every join that answered 0 has one
 * result: a join made while one is under way gets that one's, a join cut
 * off by a leave gets 1015. */
typedef void (*ZMTRoomJoinCallback)(const char* roomId, int result);

/* The room of roomId for userId (zmt_room_init: the oldest room of that id),
 * made when there is none; needs a working engine (else 1007, also while an
 * engine init or uninit runs on another thread, since that ends the engine's
 * rooms). One table per room: a second init answers the same handle and puts
 * its table in force. */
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

/* ---------------------------------------------------------------- renders */

/* A render draws the frames of whatever it is attached to (a camera, a
 * screen, an RTSP client) into a native window of the caller, and keeps the
 * last one while capture is on. The same render may be attached to several
 * sources; destroying it detaches it from all of them.
 *
 * Threads: renders are made and destroyed from one thread at a time,
 * normally the thread that owns the windows. A render's handle must not be
 * in use on another thread (an attach, a capture, a frame handed to it by
 * the caller) while zmt_render_destory runs or after it returned: the
 * caller ends those uses first. The sources it is attached to let it go
 * before zmt_render_destory returns. */

/* A render on window, which may be any non-null value the caller's GUI knows
 * the window by; *render is written on success only. One render per window:
 * 1015 while another lives on it; 1001 when the view cannot be made. */
int zmt_render_create(ZMTRender** render, void* window, int fullscreen, int isgdi);
/* Ends the render; what it was attached to drops it. 1011 for a render not
 * made here or already destroyed. (The name is spelled so.) */
int zmt_render_destory(ZMTRender* render);
/* Capture is on only for enable == 1; any other value switches it off, which
 * forgets the kept frame. */
int zmt_render_enableCapture(ZMTRender* render, int enable);
/* Writes the kept frame as a PNG file at path (created or replaced). value is
 * reserved: pass 0. 1015 while capture is off or before the first frame
 * since it was switched on; 1001 when the file cannot be written. */
int zmt_render_captureImage(ZMTRender* render, const char* path, int value);

/* ----------------------------------------------------------- frame sources */

/* Picture formats (FourCC: the four characters in memory order, read as a
 * little-endian word). Raw formats are tightly packed, without padding. */
#define ZMT_FOURCC_I420 0x30323449u /* "I420": Y plane, then U and V at half width and height */
#define ZMT_FOURCC_NV12 0x3231564Eu /* "NV12": Y plane, then interleaved U/V at half size */
#define ZMT_FOURCC_BGRA 0x41524742u /* "BGRA": 4 bytes a pixel, blue first */
#define ZMT_FOURCC_RGBA 0x41424752u /* "RGBA": 4 bytes a pixel, red first */
#define ZMT_FOURCC_H264 0x34363248u /* "H264": Annex-B access units */

/* A frame source the caller feeds, to be previewed or published as a camera
 * (or a screen when isScreen is not 0), or fed by an RTSP client. format is
 * a ZMT_FOURCC_* value: a raw format takes pictures, H264 access units.
 * 1001 (and *capturer NULL) for an unknown format. */
int zmt_fakeVideoCapturer_create(ZMTVideoCapturer** capturer, uint32_t format, int isScreen);
/* Ends every use of the capturer (a preview or publication of it ends as if
 * unpublished; an RTSP client feeding it lets it go), then frees it. Nothing
 * may feed it meanwhile. NULL answers 0; 1011 for a capturer not made here or
 * already destroyed. (The name is spelled so.) */
int zmt_fakeVideoCapturer_destory(ZMTVideoCapturer* capturer);
/* One raw picture, in any raw ZMT_FOURCC_* format whatever the capturer's:
 *   timestampNs   capture time in nanoseconds (stampArrival: replaced by the
 *                 arrival time)
 *   width, height 2 to 4096
 *   data, length  the picture; length may exceed what the format needs,
 *                 never fall short
 *   rotation      0, 90, 180 or 270, undone before the picture goes on
 * 0, also for a picture dropped because nothing uses the capturer; 1008 for
 * bad values. Any thread. */
int zmt_fakeVideoCapturer_inputCapturedFrame(ZMTVideoCapturer* capturer, int64_t timestampNs, uint32_t format,
                                             int width, int height, const uint8_t* data, uint32_t length,
                                             int rotation, bool stampArrival);
/* One H.264 access unit (Annex B) of length bytes; width and height 0 to
 * 4096 (0: as the stream says); keyFrame: an IDR picture. 0; 1008 for bad
 * values. Any thread. */
int zmt_fakeVideoCapturer_inputEncodedFrame(ZMTVideoCapturer* capturer, int64_t timestampNs, const uint8_t* data,
                                            uint32_t length, int width, int height, bool keyFrame);

/* -------------------------------------------------------------------- audio */

/* A level report: the own microphone's level (info1), a reserved value
 * (info2), and count entries of user id and level, one per subscribed
 * microphone. The arrays hold count entries each (NULL for count 0); the ids
 * are cut at 39 bytes (never inside a UTF-8 character) and terminated. All
 * of it is valid during the call only. */
typedef struct ZMTAudioInfo {
  int32_t info1;
  int32_t info2;
  uint32_t count;
  char** userIds;
  uint32_t* levels;
} ZMTAudioInfo;

#define ZMT_AUDIOINFO_INITIALIZER \
  { 0, 0, 0u, NULL, NULL }

typedef struct ZMTAudioCallbacks {
  /* status: 0 none, 1 ready, 2 published, 3 muted; fromId: the owner. */
  void (*onMicrophoneStatusNotify)(ZMTAudio* audio, int status, const char* fromId);
  /* While monitoring is on. */
  void (*onAudioLevelMonitorNotify)(ZMTAudio* audio, const ZMTAudioInfo* info);
  void (*onOpenMicrophoneResult)(ZMTAudio* audio, int result);
  void (*onCloseMicrophoneResult)(ZMTAudio* audio, int result);
  /* The outcome of zmt_audio_subscribe and zmt_audio_unsubscribe. */
  void (*onSubscribeResult)(ZMTAudio* audio, int result, const char* userId);
  void (*onUnsubscribeResult)(ZMTAudio* audio, int result, const char* userId);
} ZMTAudioCallbacks;

#define ZMT_AUDIOCALLBACKS_INITIALIZER \
  { NULL, NULL, NULL, NULL, NULL, NULL }
int zmt_audioCallbacks_init(ZMTAudioCallbacks* callbacks);

/* The room's audio. One table per room: a second init answers the same
 * handle and keeps the first table. */
int zmt_audio_init(ZMTRoom* room, const ZMTAudioCallbacks* callbacks, ZMTAudio** audio);
/* Stops reporting to the table; 1015 while the engine is not working. */
int zmt_audio_uninit(ZMTAudio* audio);
/* Publishes the default microphone; the outcome comes through
 * onOpenMicrophoneResult. */
int zmt_audio_openMicrophone(ZMTAudio* audio);
int zmt_audio_closeMicrophone(ZMTAudio* audio);
/* The own microphone's status (0 for a bad handle). */
int zmt_audio_getMicrophoneStatus(ZMTAudio* audio);
int zmt_audio_muteMicrophone(ZMTAudio* audio);
int zmt_audio_unmuteMicrophone(ZMTAudio* audio);
/* 1 or 0. */
int zmt_audio_ismuteMicrophone(ZMTAudio* audio);
int zmt_audio_muteSpeaker(ZMTAudio* audio);
int zmt_audio_unmuteSpeaker(ZMTAudio* audio);
int zmt_audio_ismuteSpeaker(ZMTAudio* audio);
int zmt_audio_monitorAudioLevel(ZMTAudio* audio);
int zmt_audio_unmonitorAudioLevel(ZMTAudio* audio);
int zmt_audio_ismonitorAudioLevel(ZMTAudio* audio);
/* The status of userId's microphone (0 for bad input). */
int zmt_audio_getRemoteMicrophoneStatus(ZMTAudio* audio, const char* userId);
/* Receives (stops receiving) userId's microphone: 1011 when the user has
 * none published; the outcome comes through onSubscribeResult
 * (onUnsubscribeResult), and a received microphone's level is in the level
 * reports. */
int zmt_audio_subscribe(ZMTAudio* audio, const char* userId);
int zmt_audio_unsubscribe(ZMTAudio* audio, const char* userId);
/* Asks userId's client to open (close) its microphone. */
int zmt_audio_remotecmdOpenMicrophone(ZMTAudio* audio, const char* userId);
int zmt_audio_remotecmdCloseMicrophone(ZMTAudio* audio, const char* userId);

/* Injected audio, process-wide: while enabled, a published microphone
 * carries the audio fed here instead of its device's. Disabling frees the
 * injected capturer (RTSP clients feeding it let it go); feeding makes it
 * again. Not to be called while another thread feeds. */
int zmt_audio_enableImportAudioData(int enable);
/* 16-bit interleaved PCM: capture time in ns, sample rate 8000 to 192000, 1
 * or 2 channels, length bytes of whole samples. 1008 for bad values. */
int zmt_audio_importCapturedFrame(int64_t timestampNs, int sampleRate, int channels, const uint8_t* data,
                                  uint32_t length);
/* One AAC frame: hasAdts 1 when it starts with an ADTS header, else a raw
 * AAC-LC frame of that rate and channel count. 1001 when it cannot be
 * decoded. */
int zmt_audio_importAACFrame(int64_t timestampNs, int sampleRate, int channels, const uint8_t* data, uint32_t length,
                             int hasAdts);

/* ------------------------------------------------------------ audio devices */

typedef struct ZMTAudioDeviceCallbacks {
  void (*onMicrophonePlugin)(ZMTAudioDevice* device, const ZMTDevice* microphone);
  void (*onMicrophonePlugout)(ZMTAudioDevice* device, const ZMTDevice* microphone);
  void (*onSpeakerPlugin)(ZMTAudioDevice* device, const ZMTDevice* speaker);
  void (*onSpeakerPlugout)(ZMTAudioDevice* device, const ZMTDevice* speaker);
  /* 0 to 100. */
  void (*onMicrophoneVolumeChanged)(ZMTAudioDevice* device, unsigned int volume);
  void (*onSpeakerVolumeChanged)(ZMTAudioDevice* device, unsigned int volume);
} ZMTAudioDeviceCallbacks;

#define ZMT_AUDIODEVICECALLBACKS_INITIALIZER \
  { NULL, NULL, NULL, NULL, NULL, NULL }
int zmt_audioDeviceCallbacks_init(ZMTAudioDeviceCallbacks* callbacks);

/* The room's audio devices, reached from its audio. One table per room. */
int zmt_audiodevice_init(ZMTAudio* audio, const ZMTAudioDeviceCallbacks* callbacks, ZMTAudioDevice** device);
int zmt_audiodevice_uninit(ZMTAudioDevice* device);
/* The number of microphones; also takes the list that the entry and list
 * functions read (a plug event does not change it): call it first. 0 for a
 * bad handle. */
int zmt_audiodevice_getMicrophoneCount(ZMTAudioDevice* device);
/* Entry index of the list the last count took; 1008 past its end. */
int zmt_audiodevice_getMicrophone(ZMTAudioDevice* device, int index, ZMTDevice* microphone);
int zmt_audiodevice_getMicrophones(ZMTAudioDevice* device, unsigned int* count, ZMTDevice** array);
int zmt_audiodevice_getSpeakerCount(ZMTAudioDevice* device);
int zmt_audiodevice_getSpeaker(ZMTAudioDevice* device, int index, ZMTDevice* speaker);
int zmt_audiodevice_getSpeakers(ZMTAudioDevice* device, unsigned int* count, ZMTDevice** array);
/* The device in use (the empty device when there is none). */
int zmt_audiodevice_getRecordingMicrophone(ZMTAudioDevice* device, ZMTDevice* microphone);
int zmt_audiodevice_setRecordingMicrophone(ZMTAudioDevice* device, const char* deviceId);
int zmt_audiodevice_getPlayoutSpeaker(ZMTAudioDevice* device, ZMTDevice* speaker);
int zmt_audiodevice_setPlayoutSpeaker(ZMTAudioDevice* device, const char* deviceId);
/* 0 to 100 (0 for a bad handle); setting above 100 answers 1008. */
int zmt_audiodevice_getRecordingVolume(ZMTAudioDevice* device);
int zmt_audiodevice_getPlayoutVolume(ZMTAudioDevice* device);
int zmt_audiodevice_setRecordingVolume(ZMTAudioDevice* device, unsigned int volume);
int zmt_audiodevice_setPlayoutVolume(ZMTAudioDevice* device, unsigned int volume);
/* The recording microphone played on the speaker until stopped. */
int zmt_audiodevice_recordPlayStart(ZMTAudioDevice* device);
int zmt_audiodevice_recordPlayStop(ZMTAudioDevice* device);
/* A 16-bit PCM WAV file on the speaker, looped when loop is not 0, at
 * volume 0 to 100; 1015 while a file plays. */
int zmt_audiodevice_playVoice(ZMTAudioDevice* device, const char* file, int loop, int volume);
int zmt_audiodevice_stopVoice(ZMTAudioDevice* device);
/* 1 or 0 (0 for a bad handle). */
int zmt_audiodevice_isPlayingVoice(ZMTAudioDevice* device);
/* Peak of the last 100 ms in percent of full scale (0 for a bad handle). */
int zmt_audiodevice_getRecordLevel(ZMTAudioDevice* device);
int zmt_audiodevice_getPlayoutLevel(ZMTAudioDevice* device);
/* The id of the microphone that carries injected audio ("" when none), by
 * the text rule. */
int zmt_audiodevice_getFakeMicrophoneId(ZMTAudioDevice* device, char* buffer, unsigned int* size);

/* -------------------------------------------------------------------- video */

/* Camera device ids have the room-wide form "<owner user id>_<device id>". */
typedef struct ZMTVideoCallbacks {
  /* status: 0 none, 1 ready, 2 published, 3 muted. */
  void (*onCameraStatusNotify)(ZMTVideo* video, int status, const char* deviceId);
  void (*onCameraDataNotify)(ZMTVideo* video, int level, const char* description, const char* deviceId);
  /* A camera of anybody in the room was published or unpublished. */
  void (*onPublishCameraNotify)(ZMTVideo* video, const ZMTCamera* camera);
  void (*onUnpublishCameraNotify)(ZMTVideo* video, const ZMTCamera* camera);
  void (*onSubscribeResult)(ZMTVideo* video, int result, const char* deviceId);
  void (*onUnsubscribeResult)(ZMTVideo* video, int result, const char* deviceId);
  /* The outcome of publishing (unpublishing) a local camera. */
  void (*onPublishLocalResult)(ZMTVideo* video, int result, const char* deviceId);
  void (*onUnpublishLocalResult)(ZMTVideo* video, int result, const char* deviceId);
} ZMTVideoCallbacks;

#define ZMT_VIDEOCALLBACKS_INITIALIZER \
  { NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL }
int zmt_videoCallbacks_init(ZMTVideoCallbacks* callbacks);

/* The room's video. One table per room: a second init answers the same
 * handle and keeps the first table. */
int zmt_video_init(ZMTRoom* room, const ZMTVideoCallbacks* callbacks, ZMTVideo** video);
/* Stops reporting to the table; 1015 while the engine is not working. */
int zmt_video_uninit(ZMTVideo* video);
/* Bitrate range of a camera's publication, in bits per second. */
int zmt_video_setVideoBitrate(ZMTVideo* video, const char* deviceId, int minBitrate, int maxBitrate);
/* Preview of the default camera, or of deviceId, in a render. */
int zmt_video_previewLocalCamera(ZMTVideo* video, ZMTRender* render);
int zmt_video_previewLocalCameraWithDeviceId(ZMTVideo* video, const char* deviceId, ZMTRender* render);
/* Preview of the pictures fed through capturer as camera (render may be
 * NULL). camera->id names it: on success it is rewritten with the id the
 * room knows it by ("<own user id>_<id>"), by the text rule of struct fields. */
int zmt_video_previewLocalCameraWithFakeCapturer(ZMTVideo* video, ZMTCamera* camera, ZMTVideoCapturer* capturer,
                                                 ZMTRender* render);
int zmt_video_unpreviewLocalCamera(ZMTVideo* video);
int zmt_video_unpreviewLocalCameraWithDeviceId(ZMTVideo* video, const char* deviceId);
/* Publishing; the outcome comes through onPublishLocalResult. The default
 * camera, a local camera with its options, or a frame source (its id written
 * back as for the preview; an H264 source without publish options publishes
 * its main stream in high quality). */
int zmt_video_publishLocalCamera(ZMTVideo* video);
int zmt_video_publishLocalCameraWithDevice(ZMTVideo* video, const ZMTCamera* camera);
int zmt_video_publishLocalCameraWithFakeCapturer(ZMTVideo* video, ZMTCamera* camera, ZMTVideoCapturer* capturer);
int zmt_video_unpublishLocalCamera(ZMTVideo* video);
int zmt_video_unpublishLocalCameraWithDeviceId(ZMTVideo* video, const char* deviceId);
int zmt_video_switchLocalCamera(ZMTVideo* video, const char* fromId, const char* toId);
int zmt_video_muteLocalCamera(ZMTVideo* video, const char* deviceId);
int zmt_video_unmuteLocalCamera(ZMTVideo* video, const char* deviceId);
/* Another participant's camera; the outcome comes through onSubscribeResult. */
int zmt_video_subscribe(ZMTVideo* video, const char* deviceId);
int zmt_video_unsubscribe(ZMTVideo* video, const char* deviceId);
/* 1 or 0 (0 for bad input). */
int zmt_video_isCameraPublished(ZMTVideo* video, const char* deviceId);
int zmt_video_isCameraSubscribed(ZMTVideo* video, const char* deviceId);
int zmt_video_remotecmdPublishCamera(ZMTVideo* video, const ZMTCamera* camera);
int zmt_video_remotecmdUnpublishCamera(ZMTVideo* video, const char* deviceId);
/* Shows a camera (own in preview or published, or subscribed) in a render;
 * a camera may be shown in several. */
int zmt_video_attachRender(ZMTVideo* video, const char* deviceId, ZMTRender* render);
/* Detaches the render from every camera, or every render of the camera. */
int zmt_video_detachRender(ZMTVideo* video, ZMTRender* render);
int zmt_video_detachRenderWithDeviceId(ZMTVideo* video, const char* deviceId);
/* The published cameras of the room (own ones too): the count takes the list
 * that the entry and array functions read; call it first. 0 for a bad
 * handle. Entry index: 1008 past the end. */
int zmt_video_getPublishedCameraCount(ZMTVideo* video);
int zmt_video_getPublishedCamera(ZMTVideo* video, unsigned int index, ZMTCamera* camera);
int zmt_video_getPublishedCameras(ZMTVideo* video, unsigned int* count, ZMTCamera** array);
/* The cameras this client subscribes to, likewise. */
int zmt_video_getSubscribedCameraCount(ZMTVideo* video);
int zmt_video_getSubscribedCamera(ZMTVideo* video, unsigned int index, ZMTCamera* camera);
int zmt_video_getSubscribedCameras(ZMTVideo* video, unsigned int* count, ZMTCamera** array);

/* ----------------------------------------------------------- video devices */

typedef struct ZMTVideoDeviceCallbacks {
  void (*onCameraPlugin)(ZMTCameraDevice* device, const ZMTCamera* camera);
  void (*onCameraPlugout)(ZMTCameraDevice* device, const ZMTCamera* camera);
} ZMTVideoDeviceCallbacks;

#define ZMT_VIDEODEVICECALLBACKS_INITIALIZER \
  { NULL, NULL }
int zmt_videoDeviceCallbacks_init(ZMTVideoDeviceCallbacks* callbacks);

/* The room's camera registry, reached from its video. One table per room. */
int zmt_videodevice_init(ZMTVideo* video, const ZMTVideoDeviceCallbacks* callbacks, ZMTCameraDevice** device);
int zmt_videodevice_uninit(ZMTCameraDevice* device);
/* A local or remote camera by id; 1011 when there is none. */
int zmt_videodevice_getCamera(ZMTCameraDevice* device, const char* deviceId, ZMTCamera* camera);
/* The cameras a user announced (the own user's: the local ones), asked
 * anew each time; 0 for bad input. */
int zmt_videodevice_getRemoteCameraCount(ZMTCameraDevice* device, const char* userId);
int zmt_videodevice_getRemoteCameras(ZMTCameraDevice* device, const char* userId, unsigned int* count,
                                     ZMTCamera** array);
/* This machine's cameras: the count takes the list that the entry and array
 * functions read (both need zmt_video_init of the video the registry was
 * reached from); call it first. 0 for bad input. */
int zmt_videodevice_getLocalCameraCount(ZMTCameraDevice* device);
int zmt_videodevice_getLocalCameras(ZMTCameraDevice* device, unsigned int* count, ZMTCamera** array);
int zmt_videodevice_getLocalCamera(ZMTCameraDevice* device, unsigned int index, ZMTCamera* camera);
/* The id of the first local camera of type (0 unknown, 1 front, 2 back) by
 * the text rule; "" when there is none. */
int zmt_videodevice_getLocalCameraIdByType(ZMTVideo* video, int type, char* buffer, unsigned int* size);
/* The capture formats of a local camera (none for another), asked anew. */
int zmt_videodevice_getCameraCapabilitiesCount(ZMTCameraDevice* device, const char* deviceId);
int zmt_videodevice_getCameraCapabilities(ZMTCameraDevice* device, const char* deviceId, unsigned int* count,
                                          ZMTCameraCapability** array);
/* The default local camera (the empty camera when there is none). */
int zmt_videodevice_getDefaultCamera(ZMTCameraDevice* device, ZMTCamera* camera);
int zmt_videodevice_setDefaultCamera(ZMTCameraDevice* device, const char* deviceId);

/* ------------------------------------------------------------------- screen */

/* Screen and window device ids have the room-wide form "<owner user id>_<id>". */
typedef struct ZMTScreenCallbacks {
  /* status: 2 published, 1 ready again, 0 its owner left. */
  void (*onScreenStatusNotify)(ZMTScreen* screen, int status, const char* fromId);
  void (*onScreenDataNotify)(ZMTScreen* screen, int level, const char* description, const char* deviceId);
  /* A screen of anybody in the room was published or unpublished. */
  void (*onPublishScreenNotify)(ZMTScreen* screen, const ZMTScreenWindow* window);
  void (*onUnpublishScreenNotify)(ZMTScreen* screen, const ZMTScreenWindow* window);
  void (*onSubscribeResult)(ZMTScreen* screen, int result, const char* fromId);
  void (*onUnsubscribeResult)(ZMTScreen* screen, int result, const char* fromId);
  /* Every outcome of an own publish or unpublish. */
  void (*onPublishScreenResult)(ZMTScreen* screen, int result, const char* fromId);
  void (*onUnpublishScreenResult)(ZMTScreen* screen, int result, const char* fromId);
} ZMTScreenCallbacks;

#define ZMT_SCREENCALLBACKS_INITIALIZER \
  { NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL }
int zmt_screenCallbacks_init(ZMTScreenCallbacks* callbacks);

/* The room's screen sharing. One table per room: a second init answers the
 * same handle and keeps the first table. */
int zmt_screen_init(ZMTRoom* room, const ZMTScreenCallbacks* callbacks, ZMTScreen** screen);
/* Stops reporting to the table; 1015 while the engine is not working. */
int zmt_screen_uninit(ZMTScreen* screen);
/* Shares a screen or window of this machine, as the window list gave it
 * (1011 for one that is not shareable); the outcome comes through
 * onPublishScreenResult. */
int zmt_screen_publishScreen(ZMTScreen* screen, const ZMTScreenWindow* window);
/* Stops the share (1015 when nothing is shared). */
int zmt_screen_unpublishScreen(ZMTScreen* screen);
/* Shares another own window instead. (The name is spelled so.) */
int zmt_screen_swithToScreen(ZMTScreen* screen, const char* deviceId);
int zmt_screen_subscribe(ZMTScreen* screen, const char* deviceId);
int zmt_screen_unsubscribe(ZMTScreen* screen, const char* deviceId);
int zmt_screen_attachRender(ZMTScreen* screen, const char* deviceId, ZMTRender* render);
int zmt_screen_detachRender(ZMTScreen* screen, ZMTRender* render);
int zmt_screen_detachRenderWithDeviceId(ZMTScreen* screen, const char* deviceId);
/* Three lists, each taken by its count (0 for a bad handle) and read by its
 * entry and array functions (1008 past the end): the published screens of
 * the room, the subscribed ones, and this machine's shareable screens (type
 * 1) and windows (type 2), empty without a display. */
int zmt_screen_getPublishedScreenCount(ZMTScreen* screen);
int zmt_screen_getPublishedScreen(ZMTScreen* screen, unsigned int index, ZMTScreenWindow* window);
int zmt_screen_getPublishedScreens(ZMTScreen* screen, unsigned int* count, ZMTScreenWindow** array);
int zmt_screen_getSubscribedScreenCount(ZMTScreen* screen);
int zmt_screen_getSubscribedScreen(ZMTScreen* screen, unsigned int index, ZMTScreenWindow* window);
int zmt_screen_getSubscribedScreens(ZMTScreen* screen, unsigned int* count, ZMTScreenWindow** array);
int zmt_screen_getScreenWindowCount(ZMTScreen* screen);
int zmt_screen_getScreenWindow(ZMTScreen* screen, unsigned int index, ZMTScreenWindow* window);
int zmt_screen_getScreenWindows(ZMTScreen* screen, unsigned int* count, ZMTScreenWindow** array);

/* ----------------------------------------------------------- option words */

/* The two option words of a ZMTVideoDevice, read and changed without a
 * handle. These functions answer plain values and refuse nothing with 1008
 * but zmt_videooption_getStreamCapability.
 *   stream   0 main, 1 first assist, 2 second assist
 *   quality  1 low, 2 normal, 4 high
 *   ratio    0 4:3, 1 16:9, 2 CIF
 *   codec    0 VP8, 1 H.264, 2 VP9, 3 H.265 */
/* 1 when the device captures some resolution of that quality, else 0. */
int zmt_videooption_hasQuality(unsigned int deviceOptions, int quality);
/* The number of capture formats of the device word. */
int zmt_videooption_getCapabilitiesCount(unsigned int deviceOptions);
/* The capture formats: when *array (or array) is NULL, *count receives their
 * number; else at most *count are written from entry 0 (*count unchanged). */
void zmt_videooption_getCapabilities(unsigned int deviceOptions, unsigned int* count, ZMTCameraCapability** array);
int zmt_videooption_getRatio(unsigned int publishOptions);
/* An unknown ratio leaves the word as it was. */
void zmt_videooption_setRatio(unsigned int* publishOptions, int ratio);
/* Sets one stream to a quality (or a capture format) and a codec. 0; -1 for
 * an unknown stream, quality, codec or format, or a NULL word or format. The
 * word is written back in every case. */
int zmt_videooption_setStreamOptions(unsigned int* publishOptions, int stream, int quality, int codec);
int zmt_videooption_setStreamOptionsWithCapability(unsigned int* publishOptions, int stream,
                                                   const ZMTCameraCapability* capability, int codec);
/* The stream's capture format into *capability (written also when it is
 * refused): 0, or 1008 when its width or height is 0 (no such stream) or
 * capability is NULL. */
int zmt_videooption_getStreamCapability(unsigned int publishOptions, int stream, ZMTCameraCapability* capability);
/* 0 when the stream is absent. */
int zmt_videooption_getStreamQuality(unsigned int publishOptions, int stream);
/* VP8 (0) when the stream is absent. */
int zmt_videooption_getStreamCodec(unsigned int publishOptions, int stream);

/* ---------------------------------------------------------- local record */

/* The packets of a stream recorder. They arrive on the recorder's own
 * thread, one call at a time, each stream's in the order of their times,
 * never after zmt_localrecord_stopRecorder (or stopRecorderAll, the uninit,
 * the room's uninit) has returned, also when another thread's stop of the
 * recorder is under way (it is waited for). From inside one, stopping its own
 * recorder returns at once and nothing follows. They are render calls
 * (zmtcallbacks.h): the stops and the room's leave wait for the one under
 * way, and a call made from inside one never waits for the library's threads
 * (it is queued as from a render).
 *   recorderId  the recorder's id
 *   data        length bytes, valid during the call
 *   ptsMs       the packet's time in ms from the recording's first packet
 *   codec       1 H.264 (Annex B, SPS and PPS before each key frame),
 *               2 AAC-LC (each packet with its 7-byte ADTS header)
 *   keyFrame    an IDR picture; width, height: the picture's size
 *   sampleRate  in Hz, channels: of the encoded audio */
typedef struct ZMTStreamOutCallbacks {
  void (*onVideoPacket)(const char* recorderId, const uint8_t* data, int64_t length, int64_t ptsMs, int codec,
                        bool keyFrame, int width, int height);
  void (*onAudioPacket)(const char* recorderId, const uint8_t* data, int64_t length, int64_t ptsMs, int codec,
                        int sampleRate, int channels);
} ZMTStreamOutCallbacks;

#define ZMT_STREAMOUTCALLBACKS_INITIALIZER \
  { NULL, NULL }
int zmt_streamOutCallbacks_init(ZMTStreamOutCallbacks* callbacks);

/* The room's local recording. A second init answers the same handle. */
int zmt_localrecord_init(ZMTRoom* room, ZMTLocalRecord** record);
/* Stops the handle's stream recorders (file recorders run on until the room
 * leaves); 1015 while the engine is not working. */
int zmt_localrecord_uninit(ZMTLocalRecord* record);
/* A recorder writing filePath (".mp4" or ".flv", a local file, created or
 * replaced). recorderId is a buffer of *length bytes (never negative) that
 * receives the new recorder's id by the text rule; an id that does not fit
 * answers 1019 with the size needed, and the recorder is stopped again. */
int zmt_localrecord_createRecorder(ZMTLocalRecord* record, const char* filePath, char* recorderId, int* length,
                                   int continueDecode);
/* A recorder handing its packets to the table (copied; entries may be NULL),
 * its id written out as above. 1015 after the handle's uninit. */
int zmt_localrecord_createRecorderWithStreamOut(ZMTLocalRecord* record, const ZMTStreamOutCallbacks* callbacks,
                                                char* recorderId, int* length, int continueDecode);
/* The camera deviceId ("<owner id>_<id>") from its next key frame on. */
int zmt_localrecord_selectVideo4Recorder(ZMTLocalRecord* record, const char* recorderId, const char* deviceId);
/* The microphone of userId; all audio; all audio but this client's own. */
int zmt_localrecord_selectAudio4Recorder(ZMTLocalRecord* record, const char* recorderId, const char* userId);
int zmt_localrecord_selectAllAudio4Recorder(ZMTLocalRecord* record, const char* recorderId);
int zmt_localrecord_selectAllAudioWithoutMe4Recorder(ZMTLocalRecord* record, const char* recorderId);
/* The file is finished (the last packet handed on) when it returns. */
int zmt_localrecord_stopRecorder(ZMTLocalRecord* record, const char* recorderId);
int zmt_localrecord_stopRecorderAll(ZMTLocalRecord* record);

/* ------------------------------------------------------------ RTSP client */

/* The frames of an RTSP client, on the client's own thread, one call at a
 * time; no call follows zmt_rtspclient_destroy (or the replacing or
 * clearing set-listener) once it has returned. No handle is passed.
 * Encoded video: one H.264 access unit (Annex B; a key frame carries its SPS
 * and PPS) of length bytes, presentation and decoding time in ms of the
 * stream, codec (1 H.264), key flag, picture size (0 until known).
 * YUV: one decoded picture, its Y, U and V planes with their pitches, its
 * size, presentation time in ms, fourcc (ZMT_FOURCC_I420), rotation (0). */
typedef struct ZMTRtspVideoCallbacks {
  void (*onVideoCallbackEncoded)(const uint8_t* data, int64_t length, int64_t ptsMs, int64_t dtsMs, int codec,
                                 bool keyFrame, int width, int height);
  void (*onVideoCallbackYUV)(const uint8_t* y, const uint8_t* u, const uint8_t* v, int yPitch, int uPitch,
                             int vPitch, int width, int height, int64_t ptsMs, uint32_t fourcc, int rotation);
} ZMTRtspVideoCallbacks;

/* Encoded audio: one frame of length bytes, presentation time in ms, codec
 * (101 Opus, 102 PCMU, 103 PCMA, 104 AAC), sample rate, channels, samples per
 * channel (0 when unknown). PCM: one decoded block of 16-bit samples,
 * channels interleaved, length in bytes, then as above. */
typedef struct ZMTRtspAudioCallbacks {
  void (*onAudioCallbackEncoded)(const uint8_t* data, int64_t length, int64_t ptsMs, int codec, int sampleRate,
                                 int channels, int samples);
  void (*onAudioCallbackPCM)(const int16_t* data, int64_t length, int64_t ptsMs, int sampleRate, int channels,
                             int samples);
} ZMTRtspAudioCallbacks;

#define ZMT_RTSPVIDEOCALLBACKS_INITIALIZER \
  { NULL, NULL }
#define ZMT_RTSPAUDIOCALLBACKS_INITIALIZER \
  { NULL, NULL }
int zmt_rtspVideoCallbacks_init(ZMTRtspVideoCallbacks* callbacks);
int zmt_rtspAudioCallbacks_init(ZMTRtspAudioCallbacks* callbacks);

/* A client; 1001 (and *client NULL) when none can be made. */
int zmt_rtspclient_create(ZMTRtspClient** client);
/* Stops and frees the client; no callback of it follows. Called from one of
 * the client's own callbacks it is ignored (logged). NULL is ignored. The
 * client's handle must not be in use on another thread (a start, stop or set
 * call) while this runs or after it returned: the caller ends those calls
 * first, as for a render. */
void zmt_rtspclient_destroy(ZMTRtspClient* client);
/* Opens url ("rtsp://host[:port]/path", over TCP within 5 s) and answers
 * once the stream is open; user and password answer the server's
 * authentication (NULL or "": none beyond what the url holds; never logged).
 * 1008 not an rtsp url, 1015 already running, 401 credentials refused, 1014
 * no answer in time, 1016 unreachable or nothing usable served. */
int zmt_rtspclient_start(ZMTRtspClient* client, const char* url, const char* user, const char* password);
int zmt_rtspclient_stop(ZMTRtspClient* client);
/* The table (copied; entries may be NULL) replaces the one set before, which
 * is not called once this returns. Set-listener calls, create and destroy of
 * one client come from one thread at a time. */
int zmt_rtspclient_setVideoListener(ZMTRtspClient* client, const ZMTRtspVideoCallbacks* callbacks);
int zmt_rtspclient_setAudioListener(ZMTRtspClient* client, const ZMTRtspAudioCallbacks* callbacks);
/* The render gets each decoded picture, in place of the one set before; a
 * destroyed render is dropped. */
int zmt_rtspclient_setRender(ZMTRtspClient* client, ZMTRender* render);
/* The stream into a frame source, in place of the one set before: an H264
 * capturer gets the access units from the next key frame on, any other each
 * decoded picture. A destroyed capturer is dropped. */
int zmt_rtspclient_setVideoCapture(ZMTRtspClient* client, ZMTVideoCapturer* capturer);
/* The decoded sound into the base library's injected audio capturer (the
 * process's one, as C++ code of the program obtains it; it carries sound
 * while audio import is enabled). A destroyed capturer is dropped. */
int zmt_rtspclient_setAudioCapture(ZMTRtspClient* client, ZMTAudioCapturer* capturer);
/* Which callbacks are made; all are off at first. */
int zmt_rtspclient_enableVideoCallbackEncoded(ZMTRtspClient* client, bool enable);
int zmt_rtspclient_enableVideoCallbackYUV(ZMTRtspClient* client, bool enable);
int zmt_rtspclient_enableAudioCallbackEncoded(ZMTRtspClient* client, bool enable);
int zmt_rtspclient_enableAudioCallbackPCM(ZMTRtspClient* client, bool enable);

/* --------------------------------------------------------------- importer */

/* An importer joins a room as one user and publishes that user's microphone
 * and camera with the sound and pictures the caller feeds (PCM or AAC, raw
 * pictures or H.264). It runs on an engine it starts itself
 * (zmt_avimporter_initEngine; a process may use it without zmt_engine_init)
 * and is obtained by room id, not from a room handle. Its callbacks arrive on
 * the library's main thread like every other (see the head of this file).
 * zmt_avimporter_init, _uninit and _join come from one thread at a time; the
 * other functions, the inputs among them, from any thread, also while
 * another thread uninits the importer. */

/* The outcome of zmt_avimporter_initEngine, at most once per call. */
typedef void (*ZMTImporterInitCallback)(int result);

typedef struct ZMTImporterCallbacks {
  void (*onStatus)(ZMTImporter* importer, int status); /* never called */
  /* After a successful join: 1080 publishing the camera failed, 1081
   * opening the microphone failed; 1082 the importer left on the room's leave
   * indication (kicked, room closed); 1016 the connection failed for good. */
  void (*onError)(ZMTImporter* importer, int code);
} ZMTImporterCallbacks;

#define ZMT_IMPORTERCALLBACKS_INITIALIZER \
  { NULL, NULL }
int zmt_importerCallbacks_init(ZMTImporterCallbacks* callbacks);

/* The outcome of one join call with the importer's room id: fires once, with
 * that join's result (a later join call made before the result replaces it;
 * a join refused at once replaces nothing). */
typedef void (*ZMTImporterJoinCallback)(const char* roomId, int result);

/* Starts the importers' engine with the conference service's address and an
 * application key pair; the outcome arrives through onInitResult (NULL: not
 * reported). A later call replaces the callback of an earlier one. It is the
 * engine of zmt_engine_init: on a working engine this init (with arguments
 * the engine takes) and the uninit first uninit every room of this
 * interface and end every importer, and the engine then reports to the
 * importers only. */
int zmt_avimporter_initEngine(ZMTImporterInitCallback onInitResult, const char* serverUri, const char* accessKey,
                              const char* secretKey);
/* Ends every importer (their handles stay good until their uninit, and
 * report nothing more), then the engine. */
int zmt_avimporter_uninitEngine(void);
/* The importer of roomId (once the engine reported its start), made when
 * there is none. The table is copied (NULL: nothing reported). One table
 * per importer: a second init of the same room answers the same handle and
 * puts its table in force, and one uninit ends it. 1001 when no importer can
 * be obtained; 1015 when it has no room (the engine does not work). */
int zmt_avimporter_init(const char* roomId, const ZMTImporterCallbacks* callbacks, ZMTImporter** importer);
/* Leaves the room and frees the importer: no callback follows, and an input
 * running meanwhile on another thread returns first. */
int zmt_avimporter_uninit(ZMTImporter* importer);
/* Joins the room as userId with userName; the outcome comes through
 * onJoinResult. Joined already: 0, and the callback fires with 0. */
int zmt_avimporter_join(ZMTImporter* importer, const char* userId, const char* userName,
                        ZMTImporterJoinCallback onJoinResult);
/* The room id, by the text rule. */
int zmt_avimporter_getRoomId(ZMTImporter* importer, char* buffer, unsigned int* size);
/* Which media are published, before or after the join (the camera under the
 * joining user's id and name). */
int zmt_avimporter_enableAudio(ZMTImporter* importer, int enable);
int zmt_avimporter_enableVideo(ZMTImporter* importer, int enable);
/* 1 while the importer is in its room, else 0 (0 for a bad handle). */
int zmt_avimporter_isWorking(ZMTImporter* importer);
/* The inputs answer 0, or 1008 for bad values, while the medium is not
 * enabled, and once the importer has left its room.
 * PCM: 16-bit interleaved samples, capture time in ns, sample rate 8000 to
 * 192000, 1 or 2 channels, length bytes of whole samples. */
int zmt_avimporter_audio_inputPCMFrame(ZMTImporter* importer, uint64_t timestampNs, int sampleRate, int channels,
                                       const uint8_t* data, unsigned int length);
/* One AAC frame: hasAdts 1 when it starts with an ADTS header, else a raw
 * AAC-LC frame of that rate and channel count. */
int zmt_avimporter_audio_inputAACFrame(ZMTImporter* importer, uint64_t timestampNs, int sampleRate, int channels,
                                       const uint8_t* data, unsigned int length, int hasAdts);
/* One raw picture, as zmt_fakeVideoCapturer_inputCapturedFrame takes it
 * (fourcc a raw ZMT_FOURCC_* value). */
int zmt_avimporter_video_inputRAWFrame(ZMTImporter* importer, int64_t timestampNs, uint32_t fourcc, int width,
                                       int height, const uint8_t* data, uint32_t length, int rotation,
                                       bool stampArrival);
/* One H.264 access unit (Annex B), as zmt_fakeVideoCapturer_inputEncodedFrame
 * takes it. */
int zmt_avimporter_video_input264Frame(ZMTImporter* importer, int64_t timestampNs, const uint8_t* data,
                                       uint32_t length, int width, int height, bool keyFrame);

#ifdef __cplusplus
}
#endif

#endif /* ZMT_CAPI_H_ */
