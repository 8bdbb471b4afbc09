// Local recorders (SessionRecorders does the work).
#include "sessionrecorders.h"
#include "streamsessionimp.h"

namespace rtcimp {

int StreamSessionImp::createRecorder(void* streamOut, std::string& recorderId, bool continueDecode) {
  int code;
  if (scripted("createRecorder", &code)) return code;
  if (!streamOut) return kIllegalArgument;
  if (isClosed()) return kWrongState;
  return recorders_->createStream(static_cast<rtcbase::RecordPacketSink*>(streamOut), continueDecode, &recorderId);
}

int StreamSessionImp::createRecorder(const std::string& filePath, std::string& recorderId, bool continueDecode) {
  int code;
  if (scripted("createRecorder", &code)) return code;
  if (isClosed()) return kWrongState;
  return recorders_->createFile(filePath, continueDecode, &recorderId);
}

int StreamSessionImp::selectVideo4Recorder(const std::string& recorderId, const MediaId& media) {
  int code;
  if (scripted("selectVideo4Recorder", &code)) return code;
  return recorders_->selectVideo(recorderId, media);
}

int StreamSessionImp::selectAudio4Recorder(const std::string& recorderId, const MediaId& media) {
  int code;
  if (scripted("selectAudio4Recorder", &code)) return code;
  bool own;
  {
    std::lock_guard<std::mutex> g(mu_);
    own = media.kind == media_audio && published_.count(media) > 0;
  }
  // The own microphone is not one of the playout's streams: its tap is the local one.
  return recorders_->selectAudio(recorderId, own ? rtcbase::PlayoutMixer::kTapLocal : rtcbase::PlayoutMixer::kTapStream,
                                 media);
}

int StreamSessionImp::selectAllAudio4Recorder(const std::string& recorderId) {
  int code;
  if (scripted("selectAllAudio4Recorder", &code)) return code;
  return recorders_->selectAudio(recorderId, rtcbase::PlayoutMixer::kTapMixed, MediaId());
}

int StreamSessionImp::selectAllAudioWithoutMe4Recorder(const std::string& recorderId) {
  int code;
  if (scripted("selectAllAudioWithoutMe4Recorder", &code)) return code;
  return recorders_->selectAudio(recorderId, rtcbase::PlayoutMixer::kTapRemote, MediaId());
}

int StreamSessionImp::stopRecorder(const std::string& recorderId) {
  int code;
  if (scripted("stopRecorder", &code)) return code;
  return recorders_->stop(recorderId);
}

int StreamSessionImp::stopRecorderAll() {
  int code;
  if (scripted("stopRecorderAll", &code)) return code;
  return recorders_->stopAll();
}

bool StreamSessionImp::isClosed() const {
  std::lock_guard<std::mutex> g(mu_);
  return closed_;
}

}  // namespace rtcimp
