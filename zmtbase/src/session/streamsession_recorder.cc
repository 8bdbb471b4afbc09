// Local recorders.
#include "streamsessionimp.h"

namespace rtcimp {

int StreamSessionImp::createRecorder(void* streamOut, std::string& recorderId, bool) {
  int code;
  if (scripted("createRecorder", &code)) return code;
  if (!streamOut) return kIllegalArgument;
  return newRecorder(recorderId);
}

int StreamSessionImp::createRecorder(const std::string& filePath, std::string& recorderId, bool) {
  int code;
  if (scripted("createRecorder", &code)) return code;
  if (filePath.empty()) return kIllegalArgument;
  return newRecorder(recorderId);
}

int StreamSessionImp::selectVideo4Recorder(const std::string& recorderId, const MediaId& media) {
  return selectFor("selectVideo4Recorder", recorderId, media.isValid());
}

int StreamSessionImp::selectAudio4Recorder(const std::string& recorderId, const MediaId& media) {
  return selectFor("selectAudio4Recorder", recorderId, media.isValid());
}

int StreamSessionImp::selectAllAudio4Recorder(const std::string& recorderId) {
  return selectFor("selectAllAudio4Recorder", recorderId, true);
}

int StreamSessionImp::selectAllAudioWithoutMe4Recorder(const std::string& recorderId) {
  return selectFor("selectAllAudioWithoutMe4Recorder", recorderId, true);
}

int StreamSessionImp::stopRecorder(const std::string& recorderId) {
  int code;
  if (scripted("stopRecorder", &code)) return code;
  std::lock_guard<std::mutex> g(mu_);
  return recorders_.erase(recorderId) > 0 ? kOk : kNotFound;
}

int StreamSessionImp::stopRecorderAll() {
  int code;
  if (scripted("stopRecorderAll", &code)) return code;
  std::lock_guard<std::mutex> g(mu_);
  recorders_.clear();
  return kOk;
}

int StreamSessionImp::newRecorder(std::string& recorderId) {
  std::lock_guard<std::mutex> g(mu_);
  if (closed_) return kWrongState;
  recorderId = "recorder" + std::to_string(++recorder_count_);
  recorders_.insert(recorderId);
  return kOk;
}

int StreamSessionImp::selectFor(const char* op, const std::string& recorderId, bool valid) {
  int code;
  if (scripted(op, &code)) return code;
  if (!valid) return kIllegalArgument;
  std::lock_guard<std::mutex> g(mu_);
  return recorders_.count(recorderId) ? kOk : kNotFound;
}

}  // namespace rtcimp
