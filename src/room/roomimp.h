#pragma once
// The room object behind IRoom. One class, defined by concern:
//   roomimp.cc          construction, teardown, modules, small getters
//   room_join.cc        join, rejoin, leave, server orders, timers
//   room_dispatch.cc    sending, receiving, the type -> handler table
//   room_data.cc        public and private data, room data, kick-out, candidates
//   room_options.cc     options and statistics
//   room_callbacks.cc   listener posting
//   room_order.cc       the modules' calls in the room's sequence, and those
//                       kept while a join is under way
//
// Threads. Work thread (the engine's): join, leave, reJoin, reConnect, release,
// kickoutUser, the data sends and updateAppData are sent there synchronously;
// every report of the sessions and of the room-server lookup is posted there
// and every received packet is handled there, one at a time. Signal thread:
// every listener call and the join callback. Nothing waits on the work thread
// while holding the module lock, and the work thread never waits on the
// signal thread.
//
// Locks (none is held while another object's lock-taking call is made, except
// where noted): m_lock (ModuleInternal) guards the listener, the join callback
// and m_joinResultReported; m_infoLock the user identity and the room info;
// m_sessionLock the session references; m_optionLock the options;
// m_moduleLock the creation of modules; m_appDataLock the room data.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "iroom.h"
#include "room/rejoinpolicy.h"
#include "zmtbase/criticalsection.h"
#include "zmtbase/hostport.h"
#include "zmtbase/refcount.h"
#include "zmtbase/rthttprequest.h"
#include "zmtbase/rtthread.h"
#include "zmtbase/signalsession.h"
#include "zmtbase/streamsession.h"
#include "zmtcommon/callsequence.h"
#include "zmtcommon/moduleinternal.h"
#include "zmtcommon/roommoduleinternal.h"

namespace room_pdu {
class Packet;
}  // namespace room_pdu

namespace rtcimp {

class ZMTEngineImp;
class UserManagerImp;
class ChatImp;
class AudioImp;
class AudioDeviceImp;
class VideoImp;
class CameraDeviceImp;
class ScreenImp;
class ScreenDeviceImp;
class LocalRecordImp;
class DeviceIdCompatibilityManager;

using qorin::zmt::ConnectionStatus;
using qorin::zmt::IRoom;
using qorin::zmt::JoinResultCallback;
using qorin::zmt::MediaStats;
using qorin::zmt::RoomInfo;
using qorin::zmt::RoomOption;
using qorin::zmt::RoomStats;
using qorin::zmt::RoomStatus;
using qorin::zmt::User;
using rtcbase::RtHttpRequest;
using rtcbase::scoped_refptr;

// The join state machine.
enum ClientState : int { cs_init = 0, cs_joining = 1, cs_joinComplete = 2, cs_leave = 3, cs_rejoining = 4 };
// "cs_init" .. "cs_rejoining"; "Error" for another value.
const char* ClientStateToString(int state);
// "init", "connecting", "connected", "connectFailed"; "Error" for another value.
const char* ConnectionStatusToString(int status);
// Signalling states 0..4 -> init, connecting, connected, connecting, connectFailed.
ConnectionStatus SignalStateToConnectionStatus(int state);

// A room-server address "HOST[:PORT][/path]" split for connect, as
// zmtbase/hostport.h reads it: an IPv6 HOST in brackets ("[::1]:9000"), port
// 80 when none is given. "" when address is one, otherwise what is wrong
// with it (*out then untouched).
using McuAddress = rtcbase::HostPort;
std::string ParseMcuAddress(const std::string& address, McuAddress* out);

// The option block (defaults as a fresh room answers them).
struct RoomOptions {
  bool streamFlag = false;          // 0 and 1
  bool dtls = false;                // 2
  int maxConnect = 3;               // 3
  int connectTimeoutMs = 5000;      // 4
  std::string audioCodec = "ISAC";  // 6
  bool flag7 = true;                // 7
  int cameraType = 0;               // 8
  bool autoRejoin = true;           // 9
  int maxRejoin = 3;                // 10
  bool statsEnabled = false;        // enableStats
};

// Link between the room and the threads that report into it from outside
// (signalling sessions, the room-server lookup): they post to the work thread
// through the link, never into a room that is gone.
class RoomLink {
 public:
  explicit RoomLink(class RoomImp* room) : room_(room) {}
  // Runs fn with the room unless detached; never concurrently with detach.
  template <class F>
  void with(F&& fn) {
    std::lock_guard<std::mutex> g(mu_);
    if (room_) fn(room_);
  }
  // After it returns no reporter is inside the room.
  void detach() {
    std::lock_guard<std::mutex> g(mu_);
    room_ = nullptr;
  }

 private:
  std::mutex mu_;
  class RoomImp* room_;
};

class RoomImp : public IRoom,
                public RetainedListenerHost<IRoom::IListener>,
                public rtcbase::RefCountInterface,
                public rtcbase::RtMessageHandler,
                public ModuleInternal,
                public ConnectionSink {
 public:
  // Delayed messages on the work thread.
  enum MessageId : uint32_t { kJoinTimeout = 0, kRejoinTimeout = 1, kStreamCheck = 2, kKeptCallsDue = 3 };
  static constexpr int kJoinTimeoutMs = 10000;
  static constexpr int kRejoinTimeoutMs = 10000;
  // When the tries of an automatic rejoin start.
  static constexpr RejoinPolicy kRejoinPolicy{};
  static constexpr int kStreamCheckMs = 10000;
  // From the loss of media that flowed to the check that rejoins.
  static constexpr int kStreamLostCheckMs = 1000;
  static constexpr uint32_t kKeepUsersMs = 30000;
  // Longest wait of leave for its closing signalling session to write what
  // it queued (the session itself gives up after 2 s).
  static constexpr int kLeaveFlushWaitMs = 3000;
  // A candidate that arrives before the stream session is retried this often,
  // for this long.
  static constexpr int kCandidateRetryMs = 100;
  static constexpr int kCandidateRetryLimitMs = 10000;
  // Longest wait, after the invitation answer, for the list of the members
  // present before the modules' calls kept for the join run without it.
  static constexpr int kMemberListWaitMs = 2000;

  RoomImp(IListener* listener, const std::string& roomId, const std::string& userId);
  ~RoomImp() override;
  RoomImp(const RoomImp&) = delete;
  RoomImp& operator=(const RoomImp&) = delete;

  // Binds the room to the engine (null: the singleton), a stream-session
  // manager (null: a new one) and the engine's threads. Without a work
  // thread (the engine's end took it) the room works on the SDK thread,
  // never on the signal thread.
  void init(ZMTEngineImp* engine, scoped_refptr<StreamSessionManager> manager, RtThread* workThread,
            RtThread* signalThread);

  // ---- IRoom ----
  void release() override;
  int setListener(IListener* listener) override;
  // RetainedListenerHost: an SDK object listening (the easy room, the broadcaster).
  void setRetainedListener(IListener* listener, std::shared_ptr<void> keep) override;
  int join(const User& user, const std::string& password, JoinResultCallback callback,
           const std::string& token) override;
  int join(const User& user, const std::string& password, JoinResultCallback callback) override;
  // When joined, returns once the leave has been written to the connection
  // (at most kLeaveFlushWaitMs), so that a process may end right after it;
  // from inside a render call it is queued instead (callOnWork).
  int leave(int reason) override;
  int notImplemented() override;
  int reJoin() override;
  int reConnect() override;
  int kickoutUser(int reason, const std::string& userId) override;
  int updateRoomStatus(RoomStatus status) override;
  RoomStatus getRoomStatus() override;
  const std::string& getRoomId() override;
  const std::string& getAppRoomId() override;
  const std::string& getRoomName() override;
  const std::string& getRoomTopic() override;
  const RoomInfo& getRoomInfo() override;
  int sendPublicData(const char* data, uint32_t len) override;
  int sendPrivateData(const char* data, uint32_t len, const std::string& toUserId) override;
  std::string getAppData(const std::string& key) override;
  int updateAppData(const std::string& key, const std::string& value) override;
  std::string toSelfDeviceId(const std::string& deviceId) override;
  // False once released.
  bool isWorking() override;
  int enableStats(bool enable) override;
  const RoomStats& getRoomStats() override;
  const MediaStats& getMediaStats(const std::string& deviceId) override;
  const MediaStats& getAudioStats() override;
  using IRoom::setOption;
  int setOption(RoomOption option, const std::string& value) override;
  int setOption(RoomOption option, const void* value) override;
  std::string getOption(RoomOption option) override;
  int getOption(RoomOption option, void* value) override;

  // ---- modules: each created on first use (under m_moduleLock), never null ----
  UserManagerImp* getUserManager();
  ChatImp* getChat();
  AudioImp* getAudio();
  AudioDeviceImp* getAudioDevice();
  VideoImp* getVideo();
  CameraDeviceImp* getCameraDevice();
  ScreenImp* getScreen();
  ScreenDeviceImp* getScreenDevice();
  LocalRecordImp* getLocalRecord();
  DeviceIdCompatibilityManager* getDeviceIdCompatibilityManager();
  // The room's stream session, a default one made when there is none.
  StreamSession* getStreamSession();

  // ---- for the modules and the participant list ----
  // The user id the room was obtained or joined with.
  std::string userId();
  bool isJoined();
  // Joined and connected (what isWorking answers until the release).
  bool joinedAndConnected();
  // The room's end was decided (its release, or the engine's uninit that
  // ends it), also while its teardown is still queued or running: from then
  // on the room's and its modules' getters answer their values before any
  // join, and their other calls 1015 (roommodule::roomEnded).
  bool hasEnded() const { return m_sequence.ended(); }
  // 0, or 1015 (logged) while not joined and connected.
  int isRoomWorking();
  int getSelfNodeId();
  // The node may act as operator (kick, remote commands): the server (0), or
  // a listed participant whose user id is the room's host or owner id, or
  // whom the server's list names host.
  bool isOperatorNode(int nodeId);
  // Whether the own user is the room's host or owner (per the room info the
  // server named): the only members whose orders to others (kick-out, remote
  // camera and microphone) the other clients obey.
  bool selfMayOrderOthers();
  // One Packet through the signalling session, on the caller's thread. 1016
  // without a session; 1008 for a negative node id or an empty body; else the
  // channel's answer.
  int SendData(int type, int priority, int src, int dst, const std::string& body);
  // SendData(type, 0, own node id, 0, body).
  int SendPacket(int type, const std::string& body);
  static void PackPacket(int type, int priority, int src, int dst, const std::string* body, std::string* out);
  // The own user was removed by the server or by another user (the list
  // calls these on the work thread). The room leaves on its next turn on the
  // work thread and then tells the listener.
  void KickoutByServer(int reason, const User& by);
  void KickoutByOthers(int reason, const User& by);

  // ---- reports (any thread; posted to the work thread) ----
  // ConnectionSink: the stream session's state.
  void onStateChange(int state) override;
  // RtMessageHandler: the delayed messages.
  void OnMessage(rtcbase::RtMessage* msg) override;

  // The room's teardown in its turn, after every call queued before it: it
  // leaves, no session report enters it any more, and its later calls answer
  // 1015. Once; a later end (the destructor's) does nothing. Its memory goes
  // with its last reference, which a module's call running meanwhile on its
  // caller's thread holds until it returns (roommodule::callInOrder).
  void end();

  // The room is being released: the registry no longer answers it to
  // IRoom::obtain (its release, decided, may still be queued).
  void retire() { m_retired = true; }
  bool isRetired() const { return m_retired.load(); }

  // ---- for tests ----
  int clientState() const { return m_clientState.load(); }
  int connectionState() const { return m_connectionState.load(); }
  int rejoinCount() const { return m_rejoinCount.load(); }
  // The room has taken its stream session's connected report (its media check is off).
  bool streamConnected() const { return m_streamUp.load(); }
  int moduleInitCount() const { return m_moduleInitCount.load(); }
  scoped_refptr<SignalSession> signalSessionForTest() { return signalSessionRef(); }
  // The stream session managers from now on come from make (the tests'
  // scripted ones, zmtbase/streamsessionhooks.h); null: plain ones.
  using StreamSessionManagerMaker = std::function<scoped_refptr<StreamSessionManager>()>;
  void useStreamSessionManagers(StreamSessionManagerMaker make);

  // The modules' calls in the room's sequence (see callOnWork below), which
  // need not run on the work thread: from inside a render call as
  // callOnWork; otherwise fn runs on the caller's thread, but only after the
  // calls queued before it (waiting for them on the work thread while there
  // are some). failed: see callOnWork.
  //
  // While a join the application asked for is under way (join or reJoin,
  // until its outcome: joined, failed, or the room left), a call whose turn
  // comes is kept instead and answers 0; the calls kept run in their order,
  // in one turn of the sequence, once the join is answered (joined: once the
  // room has also taken the list of the members present, which the server
  // sends right after its answer, kMemberListWaitMs at most; the calls made
  // meanwhile are kept behind them), so that "join, then publish" publishes
  // in the room joined and "join, then a private message" finds its
  // addressee. Kept calls never wait for a later join: those whose join has
  // had its outcome (or was left) run before a later join or reJoin starts.
  // A join during which nothing was kept keeps nothing after its answer. A
  // kept call that fails then goes to failed as a queued one does. Every
  // failure reported to failed is logged (info); one without failed is
  // logged as a warning. A call with WhileJoining::kRunsNow made outside
  // render calls is never kept: the calls kept before it run first, then it
  // (the application may free what it ends or hands over once it returns).
  int callInOrder(const char* what, std::function<int()> fn, std::function<int()> argumentCheck = nullptr,
                  CallSequence::Report failed = nullptr,
                  roommodule::WhileJoining joining = roommodule::WhileJoining::kKept);
  // The number of the modules' calls kept for the join under way; for tests.
  size_t keptCallsForTest();

  // ModuleInternal: the sequence follows the work thread.
  void OnThreadDestroyedSignal(RtThread* thread) override;

 private:
  class SignalRelay;
  struct Handler;
  friend class SignalRelay;

  // ---- roomimp.cc ----
  // The module in slot, made by make under m_moduleLock on first use.
  template <class M, class Make>
  M* moduleOf(AtomicPtr<M>& slot, Make make);
  template <class M, class D>
  M* mediaModuleOf(AtomicPtr<M>& slot, AtomicPtr<D>& deviceSlot);
  void InitAllModules();
  void UnInitAllModules();
  void ClearPendingWork();
  void releaseOnWork();
  void teardownOnWork();
  // The end of the room's listener and of every outcome the room and its
  // modules still owe (ModuleInternal::endOutcomes): nothing more reaches the
  // application's listeners. Never waits.
  void endReports();
  scoped_refptr<StreamSession> streamSessionRef();
  scoped_refptr<SignalSession> signalSessionRef();
  scoped_refptr<StreamSessionManager> managerRef(bool create);
  scoped_refptr<StreamSessionManager> newManagerLocked();
  void setRoomInfo(const RoomInfo& info);
  RoomInfo roomInfoCopy();
  RoomOptions optionsCopy();
  std::string userName();
  bool engineIsWorking();
  // Runs fn on the work thread later (dropped by ClearPendingWork).
  void postWork(std::function<void()> fn, int delayMs = 0);
  // The room's one sequence of application calls, its own and its modules'
  // (m_sequence, a CallSequence on the work thread): every call runs on the
  // work thread after the ones queued before it.
  //
  // callOnWork runs fn there while the caller waits (inline on the work
  // thread) and answers its result (fn checks state and arguments in its own
  // order); 1015 when the room went before it ran. From inside a render call
  // on another thread it never waits: that thread may be handing over the
  // very picture the work thread waits for (a leave takes the renders off);
  // it answers argumentCheck's refusal at once, else queues fn and answers 0,
  // and a failure of fn goes to failed (the listener method of the call's
  // outcome, a join's onJoinResult), else it is logged. fn and argumentCheck
  // hold copies of what they use.
  int callOnWork(const char* what, std::function<int()> fn, std::function<int()> argumentCheck = nullptr,
                 CallSequence::Report failed = nullptr);
  // A queued join that failed when its turn came: its callback, else the
  // listener's onJoinResult, hears the code.
  void reportJoinFailure(JoinResultCallback callback, int result);

  // ---- room_order.cc ----
  // A module's call kept while a join is under way (runOrKeep).
  struct KeptCall {
    std::function<int()> fn;
    CallSequence::Report failed;
  };
  // A module's call whose turn has come: kept while a join is under way
  // (answering 0), else run now; runsNow: never kept, after the calls kept
  // before it.
  int runOrKeep(const char* what, const std::function<int()>& fn, const CallSequence::Report& failed,
                bool runsNow);
  // Runs a kept call, reporting its failure.
  static void runKept(const KeptCall& call);
  // A join the application asked for is under way: the modules' calls are
  // kept from now on (work thread, in the join's turn, before the join
  // changes anything). Calls kept for an earlier join that has had its
  // outcome and not run yet run first: they were made before this join.
  void keepModuleCalls();
  // The join was answered: the kept calls wait for the list of the members
  // present (work thread).
  void awaitMemberList();
  // The join ended, or the room took the list it awaited (work thread): the
  // kept calls run in one turn of the sequence, queued behind whatever is
  // queued now. listTaken: only when the list was awaited.
  void releaseModuleCalls(bool listTaken = false);
  // That turn: the kept calls in order, and those that come meanwhile.
  void runKeptCalls();

  // ---- room_join.cc ----
  int joinOnWork(const User& user, const std::string& password, JoinResultCallback callback);
  int reJoinOnWork();
  int reConnectOnWork();
  int leaveOnWork(int reason);
  int GetMcuAndConnect();
  // Arms a join timer, then connects; a synchronous failure clears the timer
  // and puts the room back to cs_init.
  int connectWithTimer(int timeoutMs, uint32_t timer);
  void handleMcuAnswer(scoped_refptr<RtHttpRequest> request);
  int Connect2SignalServer();
  std::string GetAccessToken();
  void iSyncCloseSignalSession();
  void iAsynCloseSignalSession();
  void handleSignalState(SignalChannel* channel, int state);
  void handleStreamState(uint64_t generation, int state);
  int SendInviteRequest();
  std::string BuildInviteRequest();
  void HandleOpenResponse(const std::string& body);
  void HandleInviteResponse(const std::string& body);
  void setupStreamSession(int nodeId, const std::string& setup, const std::string& iceUfrag,
                          const std::string& icePwd, const std::string& fingerprint);
  void announceOwnDevices();
  void iJoinSuccess(int result);
  void iJoinFailed(int code);
  void CheckingStreamSessionState();
  // The next try of an automatic rejoin (kRejoinPolicy), if the room may
  // make one; timedOut: the last try ran into the room's timeout.
  bool canRejoin(RejoinPolicy::Step* step, bool timedOut = false);
  void iAsynReJoin(RejoinPolicy::Step step);
  void iSycnReJoin(bool sameAttempt);
  void HandleRejoinFromServer(const std::string& body, int src);
  void HandleCloseFromServer(const std::string& body, int src);
  void leaveAndIndicate(int reason, const std::string& fromId);
  void removeJoinTimers();
  void closeStreamSession(bool drop);
  // Makes the stream session of the coming invitation answer and has it listen
  // on the signalling channel before the invitation goes out, so that it hears
  // the others' publication messages that follow the answer.
  void prepareNextStreamSession();
  // The prepared session when it listens on channel (else it is closed), or null.
  scoped_refptr<StreamSession> takeNextStreamSession(SignalChannel* channel);

  // ---- room_dispatch.cc ----
  // One received frame, on the work thread.
  void handlePacket(const std::string& bytes);
  static const Handler* findHandler(int type);
  void toVideo(const room_pdu::Packet& p);
  void toAudio(const room_pdu::Packet& p);
  void toScreen(const room_pdu::Packet& p);
  void toUserManager(const room_pdu::Packet& p);
  void toChat(const room_pdu::Packet& p);
  void onRoomDataPacket(const room_pdu::Packet& p);
  void onPublicDataPacket(const room_pdu::Packet& p);
  void onPrivateDataPacket(const room_pdu::Packet& p);
  void onRejoinPacket(const room_pdu::Packet& p);
  void onClosePacket(const room_pdu::Packet& p);
  void onOpenRepPacket(const room_pdu::Packet& p);
  void onInviteRepPacket(const room_pdu::Packet& p);
  bool awaitsAnswerFrom(const room_pdu::Packet& p);
  void onCandidatePacket(const room_pdu::Packet& p);
  // The server's keepalive: answered at once, so a live member is never taken for gone.
  void onPingPacket(const room_pdu::Packet& p);

  // ---- room_data.cc ----
  int sendPublicDataOnWork(const char* data, uint32_t len);
  int sendPrivateDataOnWork(const char* data, uint32_t len, const std::string& toUserId);
  int updateAppDataOnWork(const std::string& key, const std::string& value);
  int kickoutUserOnWork(int reason, const std::string& userId);
  void HandleRoomDataInfo(const std::string& body, int src);
  void HandlePublicData(const std::string& body, int src);
  void HandlePrivateData(const std::string& body, int src, int dst);
  void HandleCandidateMsg(const std::string& body, int src);
  void applyCandidate(const std::string& body, int64_t deadlineMs);
  std::string BuildKickoutIndiction(int reason);

  // ---- room_callbacks.cc ----
  // Posts fn(listener) to the signal thread with the listener set now.
  template <class F>
  void postToListener(const char* name, F fn);
  // The outcome of the join under way (once: to its callback, else to the
  // listener), and of every join made while it was under way.
  void CallBack_onJoinResult(int result);
  // The joins made while another was under way (m_joinsWaiting) hear result.
  void answerWaitingJoins(int result);
  // One join's outcome: to callback when given, else to onJoinResult.
  void answerJoin(JoinResultCallback callback, int result);
  void CallBack_onLeaveIndication(int reason, const std::string& fromId);
  void CallBack_onConnectionStatus(ConnectionStatus status);
  void CallBack_onPublicData(const std::string& content, const std::string& fromId);
  void CallBack_onPrivateData(const std::string& content, const std::string& fromId);
  void CallBack_onAppDataNotify(const std::string& key, const std::string& value);

  ZMTEngineImp* m_engine = nullptr;
  ListenerSlot<IListener> m_listener;         // guarded by m_lock
  JoinResultCallback m_joinCallback = nullptr;  // guarded by m_lock
  bool m_joinResultReported = false;          // guarded by m_lock
  // The joins and reJoins that answered 0 while a join or rejoin was under
  // way: each hears that one's outcome (a null callback: the listener).
  std::vector<JoinResultCallback> m_joinsWaiting;  // guarded by m_lock
  // Queued listener calls die when it is reset (setListener, leave, release).

  const std::string m_roomId;
  // Identity and room info; guarded by m_infoLock.
  CriticalSection m_infoLock;
  std::string m_userId;
  std::string m_userName;
  std::string m_userData;
  std::string m_password;
  RoomInfo m_roomInfo;

  // Work thread only.
  std::string m_roomToken;
  std::string m_mcuAddress;
  std::string m_mcuAccessToken;
  scoped_refptr<RtHttpRequest> m_mcuRequest;
  bool m_leavePending = false;

  // Modules; pointers read without a lock, written under m_moduleLock.
  CriticalSection m_moduleLock;
  AtomicPtr<UserManagerImp> m_userManager;
  AtomicPtr<ChatImp> m_chat;
  AtomicPtr<AudioImp> m_audio;
  AtomicPtr<AudioDeviceImp> m_audioDevice;
  AtomicPtr<VideoImp> m_video;
  AtomicPtr<CameraDeviceImp> m_cameraDevice;
  AtomicPtr<ScreenImp> m_screen;
  AtomicPtr<ScreenDeviceImp> m_screenDevice;
  AtomicPtr<LocalRecordImp> m_localRecord;
  AtomicPtr<DeviceIdCompatibilityManager> m_deviceIdManager;
  std::atomic<bool> m_modulesInitialised{false};
  std::atomic<int> m_moduleInitCount{0};

  // Sessions; guarded by m_sessionLock.
  CriticalSection m_sessionLock;
  scoped_refptr<SignalSession> m_signalSession;
  std::shared_ptr<SignalRelay> m_signalRelay;
  scoped_refptr<StreamSession> m_streamSession;
  // The session prepared for the awaited invitation answer (on the channel already).
  scoped_refptr<StreamSession> m_nextStreamSession;
  SignalChannel* m_nextStreamChannel = nullptr;  // compared only
  scoped_refptr<StreamSessionManager> m_sessionManager;
  StreamSessionManagerMaker m_makeManager;
  // Counts stream sessions; a report of an earlier one is ignored.
  std::atomic<uint64_t> m_streamGeneration{0};
  // The current stream session reported connected (written on the work thread).
  std::atomic<bool> m_streamUp{false};

  std::atomic<bool> m_retired{false};
  // release was called: isWorking answers false.
  std::atomic<bool> m_released{false};
  std::atomic<int> m_clientState{cs_init};
  std::atomic<int> m_connectionState{qorin::zmt::cn_init};
  std::atomic<int> m_rejoinCount{0};
  std::atomic<int64_t> m_rejoinStartMs{0};  // base clock, when the attempt under way began

  CriticalSection m_optionLock;
  RoomOptions m_options;  // guarded by m_optionLock

  CriticalSection m_appDataLock;
  std::map<std::string, std::string> m_appData;  // guarded by m_appDataLock

  std::shared_ptr<RoomLink> m_link;

  enum class Keeping { kNo, kWhileJoining, kUntilListed, kRunning };
  // The modules' calls kept while a join is under way (room_order.cc).
  std::mutex m_keptLock;
  Keeping m_keeping = Keeping::kNo;  // guarded by m_keptLock
  std::deque<KeptCall> m_kept;       // guarded by m_keptLock

  // The room's one sequence of calls, on the work thread (callOnWork); closed
  // by the teardown.
  CallSequence m_sequence{"room", {nullptr, CallSequence::Runs::kOnThread}};
};

}  // namespace rtcimp
