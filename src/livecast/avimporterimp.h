#pragma once
// AVImporterImp: the importer. Joins its room as one user and publishes that
// user's microphone and camera fed by injected capturers (the shared fake
// audio capturer, and a fake video capturer of its own that takes raw
// pictures and H.264 alike).
// AVImporterManager: the registry of importers.
//
// Calls: join, enableAudio, enableVideo, the leave on the room's leave
// indication, the media started once joined, and the end run in the
// importer's one sequence (m_sequence), one at a time, in the order made
// (from inside a render call: queued, answering 0). release (and the
// registry's cleanup in the engine's uninit) decides the end at once: the
// listener hears nothing more, obtain no longer hands this object out, and
// every later call answers 1015 (isWorking false); the teardown (the room
// left and given back) runs in its turn, and the caller that waits for it
// then waits for a listener call under way (ListenerSlot::waitAfterTurn).
// The memory stays until every callback under way when the last reference
// went has returned (the registry makes it RefCountedAfterCallbacks), and
// every public method begins with a CallHold (zmtcommon/callhold.h), so
// another thread's release never frees it under a call of the application.
//
// Locks: m_lock guards the listener slot, the room and module pointers, the
// room id and the enable flags, and is held only to read or write them:
// never across a call into the room or the listener. Each turn takes its own
// reference to the room under it. The listener is called
// on the signal thread outside it, with a reference to this object held for
// the call; the room and its modules report to this object through retained
// listeners (listenerslot.h), so taking them off never waits. m_inputLock
// guards only the capturer pointers: the inputs (any thread) feed under it,
// and the leave takes the capturers out under it, so a capturer is never
// destroyed while an input uses it.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "iavimporter.h"
#include "imaudio.h"
#include "imvideo.h"
#include "iroom.h"
#include "livecast/objmanager.h"
#include "zmtbase/criticalsection.h"
#include "zmtbase/refcount.h"
#include "zmtcommon/callsequence.h"
#include "zmtcommon/listenerslot.h"

namespace rtcimp {

class FakeVideoCapturer;
class FakeAudioCapturer;
class RoomImp;

class AVImporterImp : public qorin::zmt::IRoom::IListener,
                      public qorin::zmt::IMAudio::IListener,
                      public qorin::zmt::IMVideo::IListener,
                      public qorin::zmt::IAVImporter,
                      public rtcbase::RefCountInterface {
 public:
  using Camera = qorin::zmt::Camera;
  using User = qorin::zmt::User;
  using Sink = qorin::zmt::IAVImporter::IListener;

  explicit AVImporterImp(const std::string& roomId);
  ~AVImporterImp() override;

  // The registry's end of this object (the engine's uninit): decided at once,
  // then, in turn, the room left and given back, the listener and the room id
  // dropped (after a release: that release's teardown). Harmless when
  // repeated.
  void cleanup();
  // The importer's one order of calls (for tests).
  CallSequence& sequence() { return m_sequence; }

  // ---- IAVImporter ----
  int release() override;
  int setListener(Sink* sink) override;
  // A copy per thread, read under m_lock.
  const std::string& getRoomId() override;
  int join(const User& user) override;
  int enableAudio(bool enable) override;
  int enableVideo(bool enable) override;
  bool isWorking() override;
  int audio_inputPCMFrame(uint64_t timestampNs, int sampleRate, int channels, const uint8_t* data,
                          unsigned int length) override;
  int audio_inputAACFrame(uint64_t timestampNs, int sampleRate, int channels, const uint8_t* data,
                          unsigned int length, int hasAdts) override;
  int video_inputRAWFrame(int64_t timestampNs, uint32_t fourcc, int width, int height, const uint8_t* data,
                          uint32_t length, int rotation, bool stampArrival) override;
  int video_input264Frame(int64_t timestampNs, const uint8_t* data, uint32_t length, int width, int height,
                          bool keyFrame) override;

  // ---- IRoom::IListener ----
  void onJoinResult(int result) override;
  void onLeaveIndication(int reason, const std::string& fromId) override;
  void onPublicData(const char* data, uint32_t len, const std::string& fromId) override {}
  void onPrivateData(const char* data, uint32_t len, const std::string& fromId) override {}
  void onAppDataNotify(const std::string& key, const std::string& value) override {}
  void onRoomStatusNotify(qorin::zmt::RoomStatus status) override {}
  void onConnectionStatus(qorin::zmt::ConnectionStatus status) override;

  // ---- IMAudio::IListener ----
  void onMicrophoneStatusNotify(qorin::zmt::DeviceStatus status, const std::string& fromId) override {}
  void onAudioLevelMonitorNotify(const qorin::zmt::AudioInfo& info) override {}
  void onOpenMicrophoneResult(int result) override;
  void onCloseMicrophoneResult(int result) override {}

  // ---- IMVideo::IListener (subscription results of audio too) ----
  void onCameraStatusNotify(qorin::zmt::DeviceStatus status, const std::string& deviceId) override {}
  void onCameraDataNotify(int level, const std::string& description, const std::string& deviceId) override {}
  void onPublishCameraNotify(const Camera& camera) override {}
  void onUnpublishCameraNotify(const Camera& camera) override {}
  void onSubscribeResult(int result, const std::string& deviceId) override {}
  void onUnsubscribeResult(int result, const std::string& deviceId) override {}
  void onPublishLocalResult(int result, const std::string& deviceId) override;
  void onUnpublishLocalResult(int result, const std::string& deviceId) override {}

  AVImporterImp(const AVImporterImp&) = delete;
  AVImporterImp& operator=(const AVImporterImp&) = delete;

 private:
  // Calls the listener outside m_lock (when one is set and the end was not
  // decided), holding a reference to this object.
  void report(const std::function<void(Sink*)>& call);
  void reportError(int code);
  // Runs body in the importer's turn, holding a reference to this object.
  // A public call passes check, made at the call itself (also from inside a
  // render call, where the call is queued and answered 0), and failed, the
  // report of a queued call that failed in its turn.
  int inTurn(const char* what, std::function<int()> body, std::function<int()> check = nullptr,
             CallSequence::Report failed = nullptr);
  // 1015 for an importer made without a room (obtained while the engine was
  // not working: it never gets one) or whose teardown has given it back.
  int roomCheck(const char* what);
  // The end decided: the listener hears nothing more; later calls answer 1015.
  void stopReporting();
  // The bodies run in their turn of m_sequence.
  int joinInTurn(const User& user);
  int enableAudioInTurn(bool enable);
  int enableVideoInTurn(bool enable);
  // Once joined: the enabled media published.
  void publishInTurn();
  // Stops the media and leaves the room (nothing without a room).
  void leaveInTurn(int reason);
  // Leaves, gives the room back, drops the listener and the room id.
  void cleanupInTurn();
  // A reference to this object, held by each call of the room's and the
  // modules' listeners (set retained).
  std::shared_ptr<void> selfReference();
  // The capturers the inputs feed (under m_inputLock): none once the end
  // was decided, also while the teardown that takes them out is queued.
  FakeVideoCapturer* videoInput() const;
  FakeAudioCapturer* audioInput() const;

  CriticalSection* m_lock;
  ListenerSlot<Sink> m_sink;
  // The end was decided (release, or the registry's cleanup).
  std::atomic<bool> m_released{false};
  std::string m_roomId;
  bool m_audioEnabled = false;
  bool m_videoEnabled = false;
  bool m_roomListened = false;
  // The media were published for the room's current join: a later join's
  // result (made while joining or joined, answered too) publishes nothing.
  // Cleared by the leave.
  bool m_publishedForJoin = false;  // guarded by m_lock
  // The room, held from the construction until the teardown has given it
  // back: the room may be shared (the application's room of the id, or one
  // an importer still ending holds), and its other holders' release, or the
  // engine's uninit, frees it only once this importer has let it go. The
  // modules live as long as their room.
  rtcbase::scoped_refptr<RoomImp> m_room;
  qorin::zmt::IMAudio* m_audio = nullptr;
  qorin::zmt::IMVideo* m_video = nullptr;
  CriticalSection m_inputLock;
  FakeVideoCapturer* m_fakeVideoCapturer = nullptr;
  FakeAudioCapturer* m_fakeAudioCapturer = nullptr;
  Camera m_camera;
  CallSequence m_sequence{"importer", {nullptr, CallSequence::Runs::kOnCaller, CallSequence::Turns::kOneAtATime}};
};

// The registry of importers, and where the result of IAVImporter::initEngine
// goes.
class AVImporterManager : public ObjManager<AVImporterImp, qorin::zmt::IAVImporter, AVImporterManager> {
 public:
  // The listener that gets the next init result, once.
  static void setEngineListener(qorin::zmt::IAVImporter::EngineListener* listener);

 private:
  friend class ObjManager<AVImporterImp, qorin::zmt::IAVImporter, AVImporterManager>;
  AVImporterManager() = default;
  ~AVImporterManager() override = default;
};

}  // namespace rtcimp
