#pragma once
// The local-record family of the C interface.
#include <atomic>
#include <string>

#include "imlocalrecord.h"
#include "zmtcapi.h"

namespace rtcimp {

using qorin::zmt::IMLocalRecord;

// Hands a stream recorder's packets to a C table, on the recorder's thread.
// The table is copied when the adapter is made and never changes, so a call
// reads it without a lock. The adapter has two holders: the interface, until
// it drops the adapter (Dispose, after its stop of the recorder), and the
// recorder, until its last call (onRecorderEnded). It is freed when both
// have let go, on the thread of the later one; once dropped it hands no
// packet on.
class StreamOutListener final : public IMLocalRecord::StreamOut {
 public:
  explicit StreamOutListener(const ZMTStreamOutCallbacks* table);
  ~StreamOutListener() override;

  void onVideoPacket(const std::string& recorderId, const uint8_t* data, int64_t length, int64_t ptsMs, int codec,
                     bool keyFrame, int width, int height) override;
  void onAudioPacket(const std::string& recorderId, const uint8_t* data, int64_t length, int64_t ptsMs, int codec,
                     int sampleRate, int channels) override;
  void onRecorderEnded(const std::string& recorderId) override;

  // The recorder's id, set once the recorder exists (under CApiLock).
  const std::string& recorderId() const { return recorderId_; }
  void setRecorderId(const std::string& id) { recorderId_ = id; }

  // The interface lets go of an adapter whose recorder exists (also from
  // inside one of its calls): it goes now if that recorder has ended, else
  // at the recorder's last call. An adapter no recorder took is deleted.
  static void Dispose(StreamOutListener* adapter);
  // How many adapters live (for the tests of the family's memory).
  static int LiveCount();

 private:
  static constexpr int kDropped = 1;
  static constexpr int kEnded = 2;

  const ZMTStreamOutCallbacks table_;
  std::string recorderId_;
  std::atomic<int> state_{0};
};

}  // namespace rtcimp
