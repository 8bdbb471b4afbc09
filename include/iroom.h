#pragma once
// A conference room as one local user sees it.
#include <cstdint>
#include <string>

#include "zmttypes.h"

namespace qorin {
namespace zmt {

// The signalling connection as the application sees it.
enum ConnectionStatus : int {
  cn_init = 0,
  cn_connecting = 1,
  cn_connected = 2,
  cn_connectFailed = 3,
};

// Numbered room options (setOption / getOption). The comment gives the value
// type of the pointer form; "text" is what the text form accepts and answers.
enum RoomOption : int {
  ro_stream_flag = 0,       // bool (one byte); no text form. Handed to the stream session's connect.
  ro_stream_flag_alias = 1, // the same flag as 0
  ro_dtls = 2,              // bool; text "true"/"false". Default false.
  ro_max_connect = 3,       // int; decimal text. Signalling connect attempts, default 3.
  ro_connect_timeout = 4,   // int; decimal text. Per attempt in ms, default 5000.
  ro_reserved_5 = 5,        // not offered (1004)
  ro_audio_codec = 6,       // std::string; text. Default "ISAC".
  ro_flag_7 = 7,            // bool; set "true", read as "". Default true; stored only.
  ro_camera_type = 8,       // int CameraType; text "front" or "back". Default unknown.
  ro_auto_rejoin = 9,       // bool; set "true", read as "". Default true.
  ro_max_rejoin = 10,       // int; decimal text. Default 3; negative: no limit.
  ro_stream_option11 = 11,  // int, the stream session's (1015 without one)
  ro_stream_option12 = 12,  // bool, the stream session's; text "true"/"false"
};

// Per-join callback: the room id and the join result (0 joined).
typedef void (*JoinResultCallback)(const std::string& roomId, int result);

// A room is obtained with obtain, joined with join, and given back with
// release (never deleted). Every operation may be called from any thread;
// join, leave, reJoin, reConnect, kickoutUser, the data sends and
// updateAppData run on the engine's work thread while the caller waits.
// Listener calls and render calls, what may be called from inside them, and
// when setListener, leave and release return and what may be freed then:
// zmtcallbacks.h. The same listener set again keeps its queued calls.
//
// Who is in the room. When onJoinResult(0) arrives the participant list
// (IMUserManager) is normally still empty: the room server announces the
// members already present just after the join. Each of them is then
// reported by IMUserManager::IListener::onUserJoinNotify, like every member
// who comes later, and IMUserManager::getParticipants lists them from then
// on. Set the user manager's listener before join to hear them all.
class IRoom {
 public:
  class IListener {
   public:
    // Once per join or reJoin: 0 joined, else the failure's code (1014 time
    // out, 1016 network failure, 404 no such room, 401 refused, ...). The
    // members present are reported after it (see "Who is in the room").
    virtual void onJoinResult(int result) = 0;
    // The room has left because the server closed it (1029, empty id) or a
    // user or the server removed the own user (reason and that user's id).
    virtual void onLeaveIndication(int reason, const std::string& fromUserId) = 0;
    virtual void onPublicData(const char* data, uint32_t len, const std::string& fromUserId) = 0;
    virtual void onPrivateData(const char* data, uint32_t len, const std::string& fromUserId) = 0;
    // A room data pair changed (not for the own updateAppData).
    virtual void onAppDataNotify(const std::string& key, const std::string& value) = 0;
    // Never called.
    virtual void onRoomStatusNotify(RoomStatus status) = 0;
    // While joined: connecting, connected; connectFailed once rejoining gave up.
    virtual void onConnectionStatus(ConnectionStatus status) = 0;

   protected:
    virtual ~IListener() = default;
  };

  // The room of roomId (blanks around it ignored) for userId, created when
  // there is none. Null while the engine is not working or for an empty id.
  // With an empty userId the oldest room of that id is answered. Made while
  // the engine's uninit runs on another thread: null, or a room that uninit
  // ends.
  static IRoom* obtain(const std::string& roomId, const std::string& userId);
  static IRoom* obtain(const std::string& roomId);

  // Leaves, drops queued listener calls and gives the room back. Decided at
  // once: every later call of the room and of its modules answers 1015
  // (isWorking false), also from inside the callback that released it. When
  // the pointer dies: zmtcallbacks.h ("When an ended object's pointer dies").
  virtual void release() = 0;
  virtual int setListener(IListener* listener) = 0;
  // Stores token as the engine's access token, then joins as below.
  virtual int join(const User& user, const std::string& password, JoinResultCallback callback,
                   const std::string& token) = 0;
  // 0 when the join started (or is running, or is done: onJoinResult(0)
  // again); 1002 without a working engine or room-server address; 1008 for a
  // bad user id; 1007, 1032 or the lookup's code when connecting could not
  // start. The outcome goes to callback when given, else to onJoinResult,
  // once for every join and reJoin that answered 0: one made while a join or
  // rejoin is under way hears that one's outcome; a leave that cuts a join
  // or rejoin off answers it 1015 (not joined). After the room's release or
  // the engine's end neither the listener nor the callback hears it.
  virtual int join(const User& user, const std::string& password, JoinResultCallback callback) = 0;
  // 0 (1015 once released). Tells the room server when joined; sends nothing
  // while joining.
  // When joined it returns once the leave is written to the connection (up to
  // about 3 s when the server does not read); release leaves the same way.
  // From inside a render call leave and release are queued in the room's
  // order and return at once (zmtcallbacks.h); the render may still get
  // pictures until they have run.
  virtual int leave(int reason) = 0;
  // 1004.
  virtual int notImplemented() = 0;
  // Joins again with the last join's user; 1015 before any join.
  virtual int reJoin() = 0;
  // Reconnects the stream or signalling session; 1015 when neither can be.
  virtual int reConnect() = 0;
  // Asks the room to remove a participant. 1015 not joined, 1008 empty id,
  // 1011 not a participant, 401 (nothing sent) when the own user is neither
  // the room's host nor its owner: the other clients obey no one else.
  virtual int kickoutUser(int reason, const std::string& userId) = 0;
  // 1015 not joined, else 1004; nothing is sent.
  virtual int updateRoomStatus(RoomStatus status) = 0;
  virtual RoomStatus getRoomStatus() = 0;
  virtual const std::string& getRoomId() = 0;
  virtual const std::string& getAppRoomId() = 0;
  virtual const std::string& getRoomName() = 0;
  virtual const std::string& getRoomTopic() = 0;
  // The room as the last invitation answer described it.
  virtual const RoomInfo& getRoomInfo() = 0;
  // 1015 not joined, 1008 null data or len 0.
  virtual int sendPublicData(const char* data, uint32_t len) = 0;
  // As sendPublicData; 1011 for a user not in the room.
  virtual int sendPrivateData(const char* data, uint32_t len, const std::string& toUserId) = 0;
  // The room data value of key, "" when unknown.
  virtual std::string getAppData(const std::string& key) = 0;
  // Stores the pair at once and sends it to the room. 1015 not joined, 1008
  // for an empty key or value.
  virtual int updateAppData(const std::string& key, const std::string& value) = 0;
  // The device id in the own room-wide form "<userId>_<deviceId>".
  virtual std::string toSelfDeviceId(const std::string& deviceId) = 0;
  // Joined and connected.
  virtual bool isWorking() = 0;
  virtual int enableStats(bool enable) = 0;
  // Statistics of the stream session (empty ones without a session). The
  // references stay valid until the next join or leave.
  virtual const RoomStats& getRoomStats() = 0;
  virtual const MediaStats& getMediaStats(const std::string& deviceId) = 0;
  virtual const MediaStats& getAudioStats() = 0;
  // 0 stored; 1004 unknown option or one without a text form; 1008 null value.
  virtual int setOption(RoomOption option, const std::string& value) = 0;
  virtual int setOption(RoomOption option, const void* value) = 0;
  // A text literal is a text value, never a typed value's address.
  int setOption(RoomOption option, const char* value) { return setOption(option, std::string(value ? value : "")); }
  virtual std::string getOption(RoomOption option) = 0;
  virtual int getOption(RoomOption option, void* value) = 0;

 protected:
  virtual ~IRoom() {}
};

}  // namespace zmt
}  // namespace qorin
