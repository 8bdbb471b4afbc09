#pragma once
// The room's audio module (IMAudio): the own microphone and speaker, level
// reports, other participants' microphones (announcements, commands,
// subscriptions) and the decoded audio handed to the application.
//
// audioimp.cc: lifecycle, the own microphone and speaker, level reports, the
//   session's publish reports, presence bits and the listener posting.
// audioimp_remote.cc: the audio room messages, remote commands, subscriptions.
// audioimp_data.cc: setMixerDataListener and the PCM subscriptions.
// audioimp_order.cc: the application's calls that act, in the room's sequence.
//
// Threads: the public calls that act (all but the getters and
// setMixerDataListener) run in the room's one sequence (audioimp_order.cc):
// on the caller's thread after the room's calls queued before them, queued
// from inside a render call, kept while a join is under way; then straight
// into the stream session. Room messages on the work thread; session reports on the
// session's thread; plug events (through the device module) on the device
// manager's thread; every listener call on the signal thread.
// Locks: the module lock guards the listener and the posting; m_micLock the
// own microphone's status decisions (see there); m_stateLock the
// pending lists, the last level report and the streams muted on arrival;
// m_dataLock the data adapter and its subscriptions. None is held while
// another module or the stream session is called, except m_dataLock, which
// is held across the session's PCM-tap calls so that an adapter is never
// destroyed while a tap may still call it, and m_micLock, held across the
// session's two calls that never wait (ownStanding, muteAudio) and the
// user manager's bit update (a leaf: it calls nothing back).
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "imaudio.h"
#include "zmtbase/criticalsection.h"
#include "zmtbase/refcount.h"
#include "zmtbase/streamsession.h"
#include "zmtcommon/streamsessionholder.h"

namespace rtcimp {

class AudioDeviceImp;
class DataCb2Listener;
using qorin::zmt::AudioCodecInst;
using qorin::zmt::AudioInfo;
using qorin::zmt::DeviceStatus;
using qorin::zmt::IAudioRender;
using qorin::zmt::IMAudio;
using qorin::zmt::Microphone;

class AudioImp : public RoomSessionModule<IMAudio>,
                 public ConnectionAudioSink,
                 public RetainedListenerHost<IMAudio::IListener> {
 public:
  AudioImp();
  ~AudioImp() override;

  // ---- for the room ----
  // closeMicrophone's body.
  int closeMicrophone(InTurn);
  // The room's leave closes the microphone in its turn: no call of the
  // application asked for it, so its outcome is not reported (the status
  // notice is).
  int closeMicrophoneAtLeave();
  // Keeps the device module and the session (null: none yet; its sink is
  // registered), then binds the module to the room and threads. Always 0.
  int init(RoomImp* room, StreamSession* session, AudioDeviceImp* audioDevice, RtThread* workThread,
           RtThread* signalThread);
  // Takes the session of a (re)join: registers the sink and applies to it what
  // the module keeps across joins: speaker mute, level reports, the mixed-audio
  // subscription. Always 0.
  int setStreamSession(StreamSession* session);
  // After a rejoin's invitation answer: the own microphone that was open (or
  // muted) is published again on the new session, or told closed.
  void restoreAfterRejoin();
  // Detaches the sink, drops the session and unbinds; the listener, the flags,
  // the adapter and the pending lists stay. Always 0.
  int uninit();
  // The room's end (its teardown, after the end was decided): the adapter's
  // taps end on the session they were made on, a call under way on another
  // thread waited for, and the adapter and that session are let go. Later
  // setMixerDataListener calls with a render answer 1015.
  void endData();
  // ADD_SPEAKER_MSG, REMOVE_SPEAKER_MSG and AUDIO_INDICTION (work thread);
  // other types (PUB_AUDIO_REQ, PUB_AUDIO_REP) are ignored.
  void onMessage(int type, int priority, int src, int dst, const std::string& body) override;
  // Serialises ADD_SPEAKER_MSG for mic into out: the own node id and the
  // microphone as id, name, status init and type Audio. 1008 for a null out.
  int BuildAddSpeakerMsg(const Microphone& mic, std::string* out);
  // REMOVE_SPEAKER_MSG: the own node id and the device id. 1008 for a null out.
  int BuildRemoveSpeakerMsg(const std::string& deviceId, std::string* out);
  // Ends every audio subscription of a leaving participant, with a none
  // notice each (one for its microphones when the session had ended them
  // already), and forgets the participant's microphones. Always 0.
  int CloseAllSubscriptionAudio(const std::string& userId);
  AudioDeviceImp* GetAudioDeviceInternal() { return m_audioDevice; }

  // ---- for the device module (the device manager's thread) ----
  // The first microphone was plugged in: announced to the room, ready notice.
  void AnnounceMicrophone(const Microphone& mic);
  // The last one went while in the room (mic carries its status then): closed
  // when published, REMOVE_SPEAKER_MSG sent from the work thread.
  void WithdrawMicrophone(const Microphone& mic);
  // Recomputes the user's two microphone bits in the participant list.
  void UpdateUserMicrophoneStatus(const std::string& userId);

  // ---- PCM subscriptions through the adapter (for setMixerDataListener and tests) ----
  // userId: ZMT_userId_allUser, ZMT_userId_allUserWithoutMe, the own user or
  // another user. 1008 empty user, codec not one of the six L16 forms or no
  // adapter; 1005/1015 room; 1011 no microphone of that user; 1015 the user's
  // microphone is not published; else the session's result.
  virtual int subscribeAudioData(const std::string& userId, const AudioCodecInst& codec);
  // 1008 empty user; 1015 without a session; else the session's result.
  virtual int unsubscribeAudioData(const std::string& userId);
  // The adapter installed now (null: none); for tests.
  DataCb2Listener* dataListenerForTest();

  // ---- IMAudio ----
  int setListener(IListener* listener) override;
  // RetainedListenerHost: an SDK object listening (the easy room, the broadcaster).
  void setRetainedListener(IListener* listener, std::shared_ptr<void> keep) override;
  int openMicrophone() override;
  int closeMicrophone() override;
  DeviceStatus getMicrophoneStatus() override;
  int muteMicrophone() override;
  int unmuteMicrophone() override;
  bool ismuteMicrophone() override;
  int muteSpeaker() override;
  int unmuteSpeaker() override;
  bool ismuteSpeaker() override;
  DeviceStatus getRemoteMicrophoneStatus(const std::string& userId) override;
  int remotecmdOpenMicrophone(const std::string& userId) override;
  int remotecmdCloseMicrophone(const std::string& userId) override;
  qorin::zmt::IAudioDevice* getAudioDevice() override;
  int monitorAudioLevel() override;
  int unmonitorAudioLevel() override;
  bool ismonitorAudioLevel() override;
  int setMixerDataListener(IAudioRender* render, int sampleRate) override;
  int setMixerDataListener(IAudioRender* render) override;
  int subscribe(const std::string& userId) override;
  int unsubscribe(const std::string& userId) override;

  // ---- ConnectionAudioSink (the session's thread) ----
  void onPublishAudio(int result, const int& nodeId, const std::string& deviceId) override;
  void onUnpublishAudio(int result, const int& nodeId, const std::string& deviceId) override;
  void onSubscriptionAudio(int result, const int& nodeId, const std::string& deviceId) override;
  void onUnSubscriptionAudio(int result, const int& nodeId, const std::string& deviceId) override;
  void onAudioLevel(const AudioInfo& info) override;
  void onRemotePublishAudio(int nodeId, const std::string& deviceId) override;
  void onRemoteUnpublishAudio(int nodeId, const std::string& deviceId) override;

  // The last level report as posted; for tests.
  AudioInfo lastAudioInfo();
  // How many leavers are remembered by node (at most kMaxLeavers); for tests.
  static constexpr size_t kMaxLeavers = 16;
  size_t leaversForTest();

 protected:
  // Posters of the listener calls (queued for the signal thread under the module lock).
  virtual void CallBack_onMicrophoneStatusNotify(DeviceStatus status, std::string fromId);
  virtual void CallBack_onOpenMicrophoneResult(int result);
  virtual void CallBack_onCloseMicrophoneResult(int result);
  // Only logged: the target's client reports nothing back.
  virtual void CallBack_onOpenRemoteMicrophoneResult(int result, std::string fromId);
  virtual void CallBack_onCloseRemoteMicrophoneResult(int result, std::string fromId);
  virtual void CallBack_onSubscribeMicrophoneResult(int result, std::string fromId);
  virtual void CallBack_onUnsubscribeMicrophoneResult(int result, std::string fromId);

 private:
  // ---- the application's calls in their turn ----
  // The bodies of the public calls of the same names, which run them in the
  // room's sequence (audioimp_order.cc). In their files.
  int openMicrophone(InTurn);
  int muteSpeaker(InTurn);
  int unmuteSpeaker(InTurn);
  int monitorAudioLevel(InTurn);
  int unmonitorAudioLevel(InTurn);
  int subscribe(InTurn, const std::string& userId);
  int unsubscribe(InTurn, const std::string& userId);

  // ---- own microphone ----
  MediaId ownMicrophone(const Microphone& mic);
  int setOwnMicrophoneMuted(bool mute);
  // The own microphone's status, the own user's microphone bits and the
  // status notice (queued for the signal thread), under m_micLock.
  void setOwnStatusLocked(AudioDeviceImp* device, const std::string& self, DeviceStatus status);
  // Unpublishes the microphone (a muted one stays muted on its way out);
  // byLeave: the leave's own close (closeMicrophoneAtLeave).
  int closeOwnMicrophone(StreamSession* session, const MediaId& m, bool byLeave = false);
  void SendRemoveSpeakerMsg(const std::string& deviceId);

  // ---- remote side (audioimp_remote.cc) ----
  void HandleAddMicphone(const std::string& body, int src);
  void HandleRemoveMicphone(const std::string& body, int src);
  void HandleResourceIndiction(const std::string& body, int src);
  // The own default microphone an indication to publish (unpublish) names,
  // with the session; false (logged) without a microphone or a session, when
  // it is published (not published) already or the indication names another.
  struct OwnMicrophone {
    Microphone mic;
    MediaId media;
    rtcbase::scoped_refptr<StreamSession> session;
  };
  bool indicatedOwnMicrophone(const std::string& body, bool publish, OwnMicrophone* own);
  void HandlePubResourceIdc(const std::string& body);
  void HandleUnpubResourceIdc(const std::string& body);
  void HandleSubResourceIdc(const std::string& body);
  void HandleUnsubResourceIdc(const std::string& body);
  void HandleMuteResourceIdc(const std::string& body);
  void HandleUnmuteResourceIdc(const std::string& body);
  void HandleForbidResourceIdc(const std::string& body);
  void HandleUnforbidResourceIdc(const std::string& body);
  // The announced sender of a resource message is its source node, unless the
  // server (0) relays it.
  bool senderMatches(int nodeId, int src, const char* what);
  // The id the owner announced for a room-wide id.
  std::string announcedId(const std::string& roomWideId);
  // The room-wide id of a stream of userId's reported by its announced id.
  std::string roomWideId(const std::string& userId, const std::string& deviceId);
  // The member a reported stream's node belongs to: listed now, else one of
  // the newest leavers (left true), else "" (a node no member holds).
  std::string ownerOfNode(int nodeId, bool* left);
  // The member of nodeId is leaving (its streams' ends still to come).
  void rememberLeaver(int nodeId, const std::string& userId);
  // The user's first microphone as a stream; false (logged, *code set) when the
  // user is not in the room or has no microphone.
  bool remoteMicrophone(const std::string& userId, bool needId, MediaId* m, int* code);
  int sendRemoteCommand(const std::string& userId, bool open);
  // Takes the oldest entry of the user a report answers: true when there was
  // one (each request taken is reported once).
  bool takePending(std::vector<std::string>& list, const std::string& userId);
  // Takes back the entry a refused request added.
  void dropOnePending(std::vector<std::string>& list, const std::string& userId);

  // ---- data (audioimp_data.cc) ----
  int subscribeAudioDataLocked(StreamSession* session, const std::string& userId, const AudioCodecInst& codec);
  int unsubscribeAudioDataLocked(StreamSession* session, const std::string& userId);
  // Ends every tap of the adapter on the session they were made on, then
  // retires the adapter: destroyed at once unless its call is under way on
  // this thread (see m_retiredListeners).
  void dropDataListenerLocked();
  // Moves the adapter's mixed-audio subscription to a new session; the other
  // taps end with the old one.
  void reapplyDataLocked(StreamSession* newSession);
  // Work thread: another participant's microphone opened or closed.
  void RemoteMicrophoneOpened(int nodeId, const std::string& deviceId, bool open);
  // Marks m told open (true when it was not before).
  bool markOpen(const MediaId& m);

  ListenerSlot<IListener> m_listener;  // guarded by the module lock
  AtomicPtr<AudioDeviceImp> m_audioDevice;
  std::atomic<bool> m_speakerMuted{false};
  std::atomic<bool> m_levelMonitoring{false};

  // The own microphone's status with its user bits and its notice: the
  // application's mute (its session call and the status it gives), the
  // session's publish and unpublish reports (the flag they read and the
  // status they write) and the plug events each decide in one step under it,
  // so that none loses another's change and the notices are queued in the
  // order the statuses were set. Held across the session's ownStanding and
  // muteAudio only (neither waits for another thread, and the session makes
  // no report under its locks), never across a publish or unpublish, and
  // never across a listener call: the notices are queued, and the listener
  // gets them on the signal thread once the lock is let go.
  std::mutex m_micLock;
  CriticalSection m_stateLock;
  AudioInfo m_audioInfo;                           // guarded by m_stateLock
  std::vector<std::string> m_pendingSubscribes;    // guarded by m_stateLock
  // Users asked for while their microphone was closed, told once in the log
  // until it is heard again; guarded by m_stateLock.
  std::set<std::string> m_closedAsked;
  std::vector<std::string> m_pendingUnsubscribes;  // guarded by m_stateLock
  // The closes of the own microphone whose unpublish report is still to
  // come: those reported (the application's, a remote command's, a
  // withdrawal's) and the leave's, which is not. The session reports them
  // in the order asked. Guarded by m_stateLock.
  int m_closesReported = 0;
  int m_closesByLeave = 0;
  // Remote streams muted on arrival while the speaker was muted.
  std::set<MediaId> m_mutedOnArrival;  // guarded by m_stateLock
  // The newest members who left while this session lasted, by the node they
  // had: the late reports of their streams (the session ends a stream after
  // the participant list has let its member go) name them. Bounded: the
  // oldest goes first.
  struct Leaver {
    int node;
    std::string userId;
  };
  std::deque<Leaver> m_leavers;  // guarded by m_stateLock
  // Other participants' microphones told open (published), by the ids their
  // owners announced: each opening and closing is told once.
  std::set<MediaId> m_openRemote;  // guarded by m_stateLock

  std::mutex m_dataLock;
  std::unique_ptr<DataCb2Listener> m_dataListener;  // guarded by m_dataLock
  // The targets tapped through the adapter, and the session they were tapped on.
  std::set<std::string> m_dataTargets;               // guarded by m_dataLock
  rtcbase::scoped_refptr<StreamSession> m_dataSession;  // guarded by m_dataLock
  AudioCodecInst m_mixedCodec;          // guarded by m_dataLock
  // Adapters replaced from inside their own call, kept until it has returned.
  std::vector<std::unique_ptr<DataCb2Listener>> m_retiredListeners;  // guarded by m_dataLock
};

}  // namespace rtcimp
