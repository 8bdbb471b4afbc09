#pragma once
// AVImporterImp: the importer. Joins its room as one user and publishes that
// user's microphone and camera fed by injected capturers (the shared fake
// audio capturer, and a fake video capturer of its own that takes raw
// pictures and H.264 alike).
// AVImporterManager: the registry of importers.
//
// Locks: m_lock guards the listener, the room and module pointers and the
// enable flags; the listener is called under it on the signal thread, with a
// reference to this object held for the call. m_inputLock guards only the
// capturer pointers: the inputs (any thread) feed under it, and leave takes
// the capturers out under it, so a capturer is never destroyed while an
// input uses it.
#include <string>

#include "iavimporter.h"
#include "imaudio.h"
#include "imvideo.h"
#include "iroom.h"
#include "livecast/objmanager.h"
#include "zmtbase/criticalsection.h"
#include "zmtbase/refcount.h"

namespace rtcimp {

class FakeVideoCapturer;
class FakeAudioCapturer;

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

  // Stops the media and leaves the room (nothing without a room).
  virtual void leave(int reason);
  // Leaves and releases the room, drops the listener and the room id.
  // Harmless when repeated.
  void cleanup();

  // ---- IAVImporter ----
  int release() override;
  int setListener(Sink* sink) override;
  const std::string& getRoomId() override { return m_roomId; }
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
  // Calls the listener with code under m_lock (when one is set).
  void reportError(int code);

  CriticalSection* m_lock;
  Sink* m_sink = nullptr;
  std::string m_roomId;
  bool m_audioEnabled = false;
  bool m_videoEnabled = false;
  qorin::zmt::IRoom* m_room = nullptr;
  qorin::zmt::IMAudio* m_audio = nullptr;
  qorin::zmt::IMVideo* m_video = nullptr;
  CriticalSection m_inputLock;
  FakeVideoCapturer* m_fakeVideoCapturer = nullptr;
  FakeAudioCapturer* m_fakeAudioCapturer = nullptr;
  Camera m_camera;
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
