#pragma once
// The local-record family of the C interface.
#include <string>

#include "imlocalrecord.h"
#include "zmtcapi.h"

namespace rtcimp {

using qorin::zmt::IMLocalRecord;

// Hands a stream recorder's packets to a C table, on the recorder's thread.
// The table is copied when the adapter is made and never changes, so a call
// reads it without a lock. An adapter dropped from inside one of its own
// calls is freed when that call returns.
class StreamOutListener final : public IMLocalRecord::StreamOut {
 public:
  explicit StreamOutListener(const ZMTStreamOutCallbacks* table);
  ~StreamOutListener() override;

  void onVideoPacket(const std::string& recorderId, const uint8_t* data, int64_t length, int64_t ptsMs, int codec,
                     bool keyFrame, int width, int height) override;
  void onAudioPacket(const std::string& recorderId, const uint8_t* data, int64_t length, int64_t ptsMs, int codec,
                     int sampleRate, int channels) override;

  // The recorder's id, set once the recorder exists (under CApiLock).
  const std::string& recorderId() const { return recorderId_; }
  void setRecorderId(const std::string& id) { recorderId_ = id; }

  // Frees the adapter after its recorder was stopped: now, or when its call
  // returns if that runs on this thread.
  static void Dispose(StreamOutListener* adapter);
  // How many adapters live (for the tests of the family's memory).
  static int LiveCount();

 private:
  class Call;

  const ZMTStreamOutCallbacks table_;
  std::string recorderId_;
  bool disposeOnReturn_ = false;  // on the recorder's thread only
};

}  // namespace rtcimp
