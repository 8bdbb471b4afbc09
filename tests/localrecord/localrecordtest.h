#pragma once
// The application's packet receiver of the local-recording tests: an
// IMLocalRecord::StreamOut that keeps every packet it is handed (through the
// recording tests' packet sink).
#include "imlocalrecord.h"
#include "recordtest.h"

namespace localrecordtest {

class StreamOut : public qorin::zmt::IMLocalRecord::StreamOut {
 public:
  void onVideoPacket(const std::string& recorderId, const uint8_t* data, int64_t length, int64_t ptsMs, int codec,
                     bool keyFrame, int width, int height) override {
    sink.onVideoPacket(recorderId, data, length, ptsMs, codec, keyFrame, width, height);
  }
  void onAudioPacket(const std::string& recorderId, const uint8_t* data, int64_t length, int64_t ptsMs, int codec,
                     int sampleRate, int channels) override {
    sink.onAudioPacket(recorderId, data, length, ptsMs, codec, sampleRate, channels);
  }

  // packets, stopped (set it once the stop has returned) and afterStop.
  recordtest::PacketSink sink;
};

}  // namespace localrecordtest
