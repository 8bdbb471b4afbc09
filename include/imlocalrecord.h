#pragma once
// The room's local recording: the room's media, as this client receives and
// sends them, recorded on this computer into an .mp4 or .flv file, or handed
// packet by packet to the application's StreamOut.
//
// A recorder records one video stream (a camera this client publishes or has
// subscribed to) and one audio selection (one participant's microphone, all
// audio, or all audio but this client's own), as H.264 and AAC. It starts at
// a key frame of its video. A recorder is named by the id createRecorder
// gives ("recorder<n>"); it lives until stopRecorder or stopRecorderAll, and
// leaving the room stops every recorder and finishes its file.
//
// Every operation runs on the caller's thread and answers 0, or:
//   1001  the file cannot be created (nothing is left on disk), or could not
//         be finished when stopped;
//   1008  an empty argument, a null StreamOut, a room without its media
//         session yet (before the join has been answered, or after leave), a
//         device or user that is not in the room, or a file name not ending
//         in ".mp4" or ".flv";
//   1011  an unknown recorder, a stream this client neither publishes nor has
//         subscribed to, a participant without a microphone;
//   1015  the room's media session is closed.
#include <cstdint>
#include <string>

#include "imodule.h"
#include "zmtbase/recorder.h"

namespace qorin {
namespace zmt {

class IRoom;

class IMLocalRecord : public IModule {
 public:
  // The application's receiver of a recorder's packets. The recorder calls
  // it directly, on the recorder's own thread, one call at a time, each
  // stream's packets in the order of their times, the first video packet a
  // key frame. data is valid during the call only. No call begins after
  // stopRecorder (or stopRecorderAll, or the room's leave) has returned: the
  // object may go then, not before. Inside a call, stopRecorder of its own
  // recorder returns at once and nothing follows.
  class StreamOut : public rtcbase::RecordPacketSink {
   public:
    // One H.264 access unit (Annex B; SPS and PPS before each key frame).
    // recorderId: the recorder's id; length: bytes at data; ptsMs: its time in
    // milliseconds from the recording's first packet; codec: 1 (H.264);
    // keyFrame: an IDR picture; width and height: the picture's size.
    void onVideoPacket(const std::string& recorderId, const uint8_t* data, int64_t length, int64_t ptsMs, int codec,
                       bool keyFrame, int width, int height) override = 0;
    // One AAC-LC frame with its 7-byte ADTS header. codec: 2 (AAC);
    // sampleRate in Hz and channels of the encoded audio; the rest as above.
    void onAudioPacket(const std::string& recorderId, const uint8_t* data, int64_t length, int64_t ptsMs, int codec,
                       int sampleRate, int channels) override = 0;

   protected:
    virtual ~StreamOut() = default;
  };

  // The room's local-recording module, created on first use; null for a null room.
  static IMLocalRecord* getRecord(IRoom* room);

  // A recorder handing its packets to streamOut. recorderId holds the new
  // recorder's id on return. continueDecode: decode and encode the video
  // again at one size, so that a change of the recorded camera, or of its
  // size, keeps one video stream; without it the pictures pass as they come.
  virtual int createRecorder(StreamOut* streamOut, std::string& recorderId, bool continueDecode) = 0;
  // A recorder writing the file at filePath (".mp4" or ".flv", any case; a
  // local file, created or replaced). A recording that received nothing
  // leaves no file.
  virtual int createRecorder(const std::string& filePath, std::string& recorderId, bool continueDecode) = 0;
  // Records the camera deviceId ("<owner user id>_<device id>") from its
  // next key frame on, in place of the camera recorded so far. Of another
  // participant's camera it gets every picture received from that key frame
  // on, also the run the room server sends a new subscription at once (the
  // latest key frame and those after it), which the renders do not show.
  virtual int selectVideo4Recorder(const std::string& recorderId, const std::string& deviceId) = 0;
  // Records the microphone of userId: this client's default microphone for
  // the own user id, else that participant's first microphone. Each audio
  // selection replaces the one before.
  virtual int selectAudio4Recorder(const std::string& recorderId, const std::string& userId) = 0;
  // Records all audio this client plays and sends, mixed.
  virtual int selectAllAudio4Recorder(const std::string& recorderId) = 0;
  // Records all audio this client plays, mixed, without its own microphone.
  virtual int selectAllAudioWithoutMe4Recorder(const std::string& recorderId) = 0;
  // Stops the recorder: its file is finished (its last packet handed on)
  // when the call returns.
  virtual int stopRecorder(const std::string& recorderId) = 0;
  // Stops every recorder of the room.
  virtual int stopRecorderAll() = 0;

 protected:
  ~IMLocalRecord() override = default;
};

}  // namespace zmt
}  // namespace qorin
