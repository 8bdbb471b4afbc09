#pragma once
// The importer: audio and video from outside the devices brought into a room
// as one user's microphone and camera. The application feeds PCM or AAC
// sound and raw or H.264 pictures; once the importer has joined, the enabled
// media are published (the camera under the joining user's id and name).
//
// Threads: the operations may be called on any thread, one at a time per
// importer (a call waits while another thread's call of the same importer
// runs); the four inputs may come from the application's media threads, also
// while another thread leaves or releases. Listener calls, setListener, leave
// and release follow zmtcallbacks.h: listener calls are made with no lock of
// the importer's held, so a listener may call the importer or wait for a
// thread that does.
#include <cstdint>
#include <string>

#include "zmttypes.h"

namespace qorin {
namespace zmt {

class IAVImporter {
 public:
  class EngineListener {
   public:
    // The outcome of initEngine, once.
    virtual void onInitResult(int result) = 0;
    virtual ~EngineListener() = default;
  };

  class IListener {
   public:
    // Never called.
    virtual void onStatus(int status) = 0;
    // After a successful join: 1080 publishing the camera failed, 1081
    // opening the microphone failed. 1082 the importer left on the room's
    // leave indication (kicked, room closed; its media stopped first), 1016
    // the connection failed for good.
    virtual void onError(int code) = 0;
    // The room's join result.
    virtual void onJoinResult(int result) = 0;
    virtual ~IListener() = default;
  };

  // Initialises the engine (access-key form); the result goes once to
  // listener's onInitResult.
  static int initEngine(EngineListener* listener, const std::string& serverUri, const std::string& accessKey,
                        const std::string& secretKey);
  // Ends every importer, then uninitialises the engine.
  static int uninitEngine();
  static bool isEngineWorking();
  // The importer of roomId (used as given), created when there is none, with
  // a reference for the caller (release gives it back). Null for an empty
  // id. An importer obtained while the engine is not working has no room:
  // setListener, join, enableAudio and enableVideo answer 1015.
  static IAVImporter* obtain(const std::string& roomId);

  // Gives the caller's reference back. The first release ends the importer,
  // decided at once: the listener hears nothing more, obtain answers null
  // for the id until the room is left and then a new importer, and every
  // later call answers 1015 (the inputs 1008, isWorking false). The room is
  // left in the importer's order of calls. When the pointer dies:
  // zmtcallbacks.h ("When an ended object's pointer dies"). 0.
  virtual int release() = 0;
  virtual int setListener(IListener* listener) = 0;
  // Empty once released. The answer is a copy held for the calling thread, in
  // a ring of 8 per type: it stays valid until the same thread has made 8
  // further such answers of that type. Copy it to keep it.
  virtual const std::string& getRoomId() = 0;
  // 0 when the join started (or the room is joined). Every join that answered
  // 0 hears its result once through onJoinResult, as the room's joins do
  // (IRoom::join): joined already, 0 again; made while a join is under way,
  // that join's result. The media are published once per join of the room.
  virtual int join(const User& user) = 0;
  // Chooses the media, before or after join. 0.
  virtual int enableAudio(bool enable) = 0;
  virtual int enableVideo(bool enable) = 0;
  virtual bool isWorking() = 0;

  // The inputs answer 1008 when the medium is not enabled or the importer
  // has left, else the capturer's answer (1008 for a bad frame).
  // 16-bit interleaved PCM.
  virtual int audio_inputPCMFrame(uint64_t timestampNs, int sampleRate, int channels, const uint8_t* data,
                                  unsigned int length) = 0;
  // One AAC frame; hasAdts 1 when it starts with an ADTS header.
  virtual int audio_inputAACFrame(uint64_t timestampNs, int sampleRate, int channels, const uint8_t* data,
                                  unsigned int length, int hasAdts) = 0;
  // One raw picture: fourcc "I420", "NV12", "BGRA" or "RGBA" read as a
  // little-endian word; rotation 0, 90, 180 or 270; stampArrival replaces
  // the time stamp with the arrival time. length at least the picture's bytes.
  virtual int video_inputRAWFrame(int64_t timestampNs, uint32_t fourcc, int width, int height,
                                  const uint8_t* data, uint32_t length, int rotation, bool stampArrival) = 0;
  // One H.264 access unit (Annex B); width and height 0 take the stream's.
  virtual int video_input264Frame(int64_t timestampNs, const uint8_t* data, uint32_t length, int width,
                                  int height, bool keyFrame) = 0;

 protected:
  virtual ~IAVImporter() = default;
};

}  // namespace zmt
}  // namespace qorin
