// Local recorders (SessionRecorders does the work).
#include "sessionrecorders.h"
#include "streamsessionimp.h"

namespace rtcimp {

// Checks what the session itself knows, whether it is closed and which audio it publishes, then
// hands each recorder call to recorders_ and returns its answer. The two createRecorder overloads
// pass on the address of recorderId, and the select and stop calls name a recorder by such an id.
// Only creation tests for a closed session. mu_ is released before recorders_ is called.
int StreamSessionImp::createRecorder(void* streamOut, std::string& recorderId, bool continueDecode) {
  if (!streamOut) return kIllegalArgument;
  if (isClosed()) return kWrongState;
  // streamOut arrives untyped, so it must have been a rtcbase::RecordPacketSink* when it became
  // void*; a pointer of another type, even a derived one, may be read at the wrong address.
  return recorders_->createStream(static_cast<rtcbase::RecordPacketSink*>(streamOut), continueDecode, &recorderId);
}

int StreamSessionImp::createRecorder(const std::string& filePath, std::string& recorderId, bool continueDecode) {
  if (isClosed()) return kWrongState;
  return recorders_->createFile(filePath, continueDecode, &recorderId);
}

int StreamSessionImp::selectVideo4Recorder(const std::string& recorderId, const MediaId& media) {
  return recorders_->selectVideo(recorderId, media);
}

int StreamSessionImp::selectAudio4Recorder(const std::string& recorderId, const MediaId& media) {
  bool own;
  {
    std::lock_guard<std::mutex> g(mu_);
    own = media.kind == media_audio && ownPublishedLocked(media);
  }
  // The own microphone is not one of the playout's streams: its tap is the local one.
  return recorders_->selectAudio(recorderId, own ? rtcbase::PlayoutMixer::kTapLocal : rtcbase::PlayoutMixer::kTapStream,
                                 media);
}

int StreamSessionImp::selectAllAudio4Recorder(const std::string& recorderId) {
  // The mixed tap is not tied to one stream, so the media id stays empty.
  return recorders_->selectAudio(recorderId, rtcbase::PlayoutMixer::kTapMixed, MediaId());
}

int StreamSessionImp::selectAllAudioWithoutMe4Recorder(const std::string& recorderId) {
  return recorders_->selectAudio(recorderId, rtcbase::PlayoutMixer::kTapRemote, MediaId());
}

int StreamSessionImp::stopRecorder(const std::string& recorderId) {
  return recorders_->stop(recorderId);
}

int StreamSessionImp::stopRecorderAll() {
  return recorders_->stopAll();
}

bool StreamSessionImp::isClosed() const {
  std::lock_guard<std::mutex> g(mu_);
  return closed_;
}

}  // namespace rtcimp
