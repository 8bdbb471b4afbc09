#pragma once
// The engine singleton: threads, the three initialisation roads, the server
// information, token refresh, engine options and the room REST services.
//
// Lifetime (decide at once, free later). release and uninit decide at once,
// on the caller's thread, also from inside a render call: release takes the
// engine out of Instance() (under its lock; the next Instance() builds a
// fresh engine) and makes the old one's later calls answer 1015; both make
// isWorking false at once and take the cloud services out of their getters.
// An init decides the same at once (it ends a working engine first): until
// its turn has run, nothing that turn frees (a room, an easy room, a cloud
// service) is handed out. The teardown runs in its turn of the engines' one sequence of calls, which
// every engine of the process shares, so a fresh engine's init runs after
// the old engine's teardown. Decisions made on several threads may enter
// their turns in another order: an init's or uninit's turn whose decision is
// no longer the latest when it starts does nothing and answers 0 (a
// release's always runs), so the latest decision holds. A turn never waits
// for a listener call: the answers of an init's requests (1015 for those an uninit ended) go through
// EngineListenerCalls, which only the application's uninit or release made
// outside render calls ends, after its turn.
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "izmtengine.h"
#include "zmtbase/criticalsection.h"
#include "zmtbase/rthttprequest.h"
#include "zmtbase/safetyflag.h"
#include "zmtcommon/callsequence.h"
#include "zmtcommon/moduleinternal.h"
#include "zmtengine/enginelistenercalls.h"
#include "zmtengine/mcuconfig.h"
#include "zmtrecord/restfulclient.h"

namespace rtcimp {

using qorin::zmt::CameraCapability;
using qorin::zmt::EngineOption;
using qorin::zmt::IZMTEngine;
using qorin::zmt::RoomInfo;
using qorin::zmt::RoomInfoCallback;
using qorin::zmt::ScheduleRoomCallback;
using qorin::zmt::User;

// Creates dedicated work and signal threads for the engine's next init; the
// work thread becomes the base library's SDK thread at once. A thread of a
// kind made by an earlier call is kept. The engine frees them when that init
// is undone (uninit or release). 0, or 1015 on an engine that is not idle.
int InitializeThread(bool createWorkThread, bool createSignalThread);

class ZMTEngineImp : public IZMTEngine, public AuthRestFulClient, public ModuleInternal {
 public:
  static constexpr int kTokenRefreshMs = 36000000;
  // The class part of the engine's log lines.
  static constexpr const char* kLogScope = "rtcimp::ZMTEngineImp";
  // Environment variable naming the one partner initWithOEM accepts.
  static constexpr const char* kOemPartnerEnv = "ZMT_OEM_PARTNER";

  ZMTEngineImp();
  ~ZMTEngineImp() override;

  // IZMTEngine
  void release() override;
  int init(IListener* listener, const std::string& serverUri, const std::string& token) override;
  int init(IListener* listener, const std::string& serverUri, const std::string& accessKey,
           const std::string& secretKey) override;
  int initWithOEM(IListener* listener, const std::string& serverUrl, const std::string& oemName) override;
  int uninit() override;
  bool isWorking() override;
  // What a call of an object the engine ends (a room, the broadcaster)
  // answers when it finds the engine not working: 1015 while an end of the
  // engine's objects is decided and its turn has not yet ended (an uninit, a
  // release, or an init, whose turn ends a working engine first), since the
  // object is one that turn ends (zmtcallbacks.h); else 1002, not
  // initialised. Process-wide: the broadcaster finds its engine through
  // Instance(), which hands out a fresh one once a release is decided.
  static int notWorkingAnswer();

  int getRoomByRoomId(unsigned int& callId, const std::string& roomId, RoomInfoCallback func) override;
  int getRoomByRoomId(unsigned int& callId, const std::string& roomId) override;
  int getRoomByAppRoomId(unsigned int& callId, const std::string& appRoomId, RoomInfoCallback func) override;
  int getRoomByAppRoomId(unsigned int& callId, const std::string& appRoomId) override;
  int findRooms(unsigned int& callId, const std::string& filter) override;
  int scheduleRoom(unsigned int& callId, const RoomInfo& info, ScheduleRoomCallback func) override;
  int scheduleRoom(unsigned int& callId, const RoomInfo& info) override;
  int cancelRoom(unsigned int& callId, const std::string& roomId) override;
  int getUsersCount(unsigned int& callId, const std::string& roomId) override;

  using IZMTEngine::setOption;
  int setOption(EngineOption option, const std::string& value) override;
  int setOption(EngineOption option, const void* value) override;
  std::string getOption(EngineOption option) override;
  int getOption(EngineOption option, void* value) override;
  int setUserInfo(const User& user) override;
  User getUserInfo() override;
  std::string getTempDir() override;

  // AuthRestFulClient: the outcome of an authentication answer.
  void onAuthenticate(int result) override;

  // fn in the engines' one sequence of calls (see inTurn): the cloud
  // services' teardown decided inside a render call. Needs no engine.
  static int RunInTurn(const char* what, std::function<int()> fn);

  // Starts the server-information request (on the work thread).
  int getMcuConfigFromServer();
  // Token refresh: re-authenticates when due and re-arms itself on the work thread.
  void UpdateTokenTimer();
  // Replaces the access token of every later request; 1008 when empty.
  int setToken(const std::string& token);
  // A copy of the server information of the current init, taken under the
  // option lock: init and uninit rewrite it on other threads, so a caller
  // keeps the copy instead of a reference.
  McuConfig getServerConfig() const;
  // Asks the service which room server serves roomId (cluster mode). The
  // request is stored through request (it stays listed in this client until
  // the completion removes it); the completion runs on an HTTP thread.
  int getMcuInCluster(const std::string& roomId, rtcbase::scoped_refptr<RtHttpRequest>* request,
                      RtHttpRequest::Completion completion);

  // Stores the temp directory here and in the base library.
  void setTempDir(const std::string& dir);

  // For tests: runs on an init's thread once its turn has begun the init
  // (Status_initing, the base library held) and before it binds its threads;
  // null for none. Process-wide.
  static void setInitStartedHook(std::function<void()> hook);
  // For tests: runs on the caller's thread of an init or uninit once it is
  // decided and before it enters its turn (what: the call's name); null for
  // none. Process-wide.
  static void setDecidedHook(std::function<void(const char* what)> hook);

 protected:
  // AuthRestFulClient: authentication answers are taken under the engine's
  // lock, under which uninitNow ends the requests.
  CriticalSection* answerLock() override { return m_lock; }

 private:
  enum class RoomOp { kGetById, kGetByAppId, kSchedule, kCancel, kUsersCount };
  // How a room request answers: through the listener, or through the callback
  // registered for its call id. The two forms' call ids may coincide.
  enum class AnswerForm { kListener, kCallback };

  // The engine option store; guarded by m_optionLock.
  struct OptionStore {
    bool cameraFrontBack = false;        // 0
    bool publishMultiStream = false;     // 5
    bool signalSessionFlag = true;       // 9
    int codecPriority = 0;               // 6
    int videoRatio = 0;                  // 3
    CameraCapability defaultCapability;  // 1
    int publishQuality = 0;              // 2
    int subscribeQuality = 0;            // 4
    bool tokenRefresh = false;           // refresh flag of the key road
    bool dataChannelTcp = false;         // 8
    bool align16 = false;                // 10
    bool livecastAppRoom = true;         // 1000
    std::string mcuParams;               // 22
  };

  // A registered callback of a callback-form room call.
  struct RoomCallback {
    unsigned int callId = 0;
    RoomInfoCallback roomInfo = nullptr;
    ScheduleRoomCallback schedule = nullptr;
  };

  // The init roads' bodies, run in the engine's turn.
  int initWithKeys(IListener* listener, const std::string& serverUri, const std::string& accessKey,
                   const std::string& secretKey);
  int initWithToken(IListener* listener, const std::string& serverUri, const std::string& token);
  int initWithPartner(IListener* listener, const std::string& serverUrl, const std::string& oemName);
  // keepListener: see UninitInternal.
  int uninitNow(bool keepListener = false);
  // Decides an init, uninit or release and runs turn(decision) in its order:
  // the cloud services are out of their getters at once, the outcomes of the
  // inits decided before are superseded (EngineListenerCalls::supersede,
  // whose number the turn gets and *decided is given), and the turn is
  // queued in decision order with every other engine's inits and ends, then
  // run in the engines' sequence (inTurn). Answers the turn's result; kOk
  // when it could not wait (inside a render call), and failed then gets the
  // turn's failure. The caller counts the call (TurnCount) before.
  struct TurnCount;
  int decidedTurn(const char* what, std::function<int(uint64_t decision)> turn,
                  std::function<void(uint64_t decision, int result)> failed, uint64_t* decided = nullptr);
  // 1015 (logged for name) once release was decided.
  int checkNotReleased(const char* name) const;
  // Under m_lock: ends every listed request and answers each room request
  // among them with 1015 (its listener or its callback), so that a request
  // the engine accepted is answered once.
  void endRequestsLocked();
  // fn in the engines' one sequence: from inside a render call queued (0), a
  // failure in its turn going to failed.
  int inTurn(const char* what, std::function<int()> fn, CallSequence::Report failed = nullptr);
  // An init road, decided at once (decidedTurn, counted in m_initsPending:
  // isWorking answers false until its turn has ended): its
  // turn ends the working engine, then runs init. A failure of an init
  // queued from a render goes to failureListener's onInitResult when given.
  // listener (when given) is the engine's listener from the decision on:
  // a request queued from a render call after it, which the turn may end or
  // refuse at any point of its teardown, is answered there.
  int initTurn(const char* what, std::function<int()> init, IListener* listener,
               IListener* failureListener = nullptr);
  // An init queued from a render that failed: onInitResult of its listener,
  // as the outcome of the init decided as decision.
  void reportInitFailure(IListener* listener, uint64_t decision, int result);
  // A room request: the argument check at once, the request in the engine's
  // turn on the work thread (queued from a render with its call id given at
  // once; a failure then reported as the request's answer).
  int roomRequestInTurn(RoomOp op, unsigned int& callId, const std::string& id, const RoomInfo* info);
  int callbackRequestInTurn(RoomOp op, unsigned int callId, const std::string& id, const RoomInfo* info,
                            const RoomCallback& cb);
  int checkRoomRequest(RoomOp op, const std::string& id);
  void reportRoomRequestFailure(RoomOp op, unsigned int callId, int result);
  void setThreads();
  // The start every init road shares: the base library held and
  // Status_initing, then setThreads; 1008 (logged for the operation name)
  // without a work or signal thread.
  int beginInit(const char* name);
  // heldBase: the init held the base library (m_holdsBase, taken by the
  // uninit under m_lock with the status), given back here.
  // keepListener: the listener stays (an init's turn: set at its decision).
  void UninitInternal(bool heldBase, bool keepListener);
  static void runInitStartedHook();
  static void runDecidedHook(const char* what);
  // Ends the threads InitializeThread made for this engine, if any.
  void endOwnThreads();
  // Disables the process-wide injected microphone (the start and end of an init).
  void switchOffInjectedMicrophone();
  // Stores the option defaults and hands the base library its option block.
  void initOptionDefaults();
  // Runs fn on the work thread and waits; on the caller's thread when there is
  // no work thread, the caller is on it or the thread takes no work.
  int runOnWork(const std::function<int()>& fn);
  // One step of the refresh chain whose flag is alive.
  void tokenTimerFired(const std::shared_ptr<const rtcbase::SafetyFlag::Flag>& alive);
  // A room request answering in form; runs on the work thread.
  int startRoomRequest(RoomOp op, unsigned int& callId, const std::string& id, const RoomInfo* info,
                       AnswerForm form = AnswerForm::kListener);
  // Registers cb for callId under the lock, then starts the callback form.
  int startCallbackRequest(RoomOp op, unsigned int callId, const std::string& id, const RoomInfo* info,
                           const RoomCallback& cb);
  bool hasUsedCallId(unsigned int callId);
  // Removes and returns the entry of callId of that kind; false (logged for
  // name unless it is null) when there is none.
  bool takeRoomCallback(const char* name, unsigned int callId, bool schedule, RoomCallback* out);
  // Sets the stored capture capability and the values derived from it.
  void applyCapability(const CameraCapability& cap);

  // The common steps of a room answer, under the engine lock: false (the answer
  // dropped) when the engine is not working or there is no request; else the
  // call id and result, read run on a successful answer (a member of the wrong
  // type makes the result 1014), and the request unlisted.
  bool takeRoomAnswer(const char* name, RtHttpRequest* request, const std::function<void(const JsonReader&)>& read,
                      unsigned int* callId, int* result);
  void onGetMcuConfig_Response(RtHttpRequest* request);
  void onRoomInfo_Response(RtHttpRequest* request, AnswerForm form);
  void onScheduleRoom_Response(RtHttpRequest* request, AnswerForm form);
  void onCancelRoom_Response(RtHttpRequest* request);
  void onGetUsersCount_Response(RtHttpRequest* request);

  // A call of the current listener, posted to EngineListenerCalls with
  // copies of args; nothing without a listener or a signal thread. Under the
  // engine lock (taken here).
  template <class... MArgs, class... Args>
  void postToListener(EngineListenerCalls::Kind kind, const char* name, void (IListener::*method)(MArgs...), Args&&... args);

  void CallBack_onInitResult(int result);
  void CallBack_onRoomInfo(unsigned int callId, int result, const RoomInfo& info);
  void CallBack_onScheduleRoom(unsigned int callId, int result, const std::string& roomId);
  void CallBack_onCancelRoom(unsigned int callId, int result, const std::string& roomId);
  void CallBack_onGetUsersCount(unsigned int callId, int result, unsigned int count, const std::string& roomId);

  IListener* m_listener;
  bool m_initResultPending;
  // One count of the base library (InitZmtBase) taken by beginInit, given
  // back by the uninitNow that ends that init: set and cleared under m_lock
  // together with m_status, so it is held whenever the status is not idle.
  bool m_holdsBase = false;
  // The decision number of the init whose turn ran last (its outcomes carry
  // it); guarded by m_lock.
  uint64_t m_initDecision = 0;
  // Written under m_lock and m_optionLock both; read under either.
  McuConfig m_mcuConfig;
  OptionStore m_options;
  User m_selfUser;
  std::string m_tempDir;
  std::list<RoomCallback> m_roomCallbacks;

  // A leaf lock: nothing is called out while it is held.
  mutable CriticalSection m_optionLock;
  // The refresh chain of the current init; reset (under m_lock) by uninit, so
  // a refresh closure of an earlier init does nothing.
  rtcbase::SafetyFlag m_tokenTimerSafety;

  friend int InitializeThread(bool createWorkThread, bool createSignalThread);
  // The threads of InitializeThread; guarded by the module lock.
  std::unique_ptr<RtThread> m_ownWorkThread;
  std::unique_ptr<RtThread> m_ownSignalThread;
  // The thread the call whose turn runs now was made on (none between
  // turns); guarded by the module lock.
  RtThread* m_turnCaller = nullptr;
  // Decided ends (uninit, release) and inits whose turn has not ended yet.
  std::atomic<int> m_endsPending{0};
  std::atomic<int> m_initsPending{0};
  // release was decided: later calls answer 1015.
  std::atomic<bool> m_released{false};
};

}  // namespace rtcimp
