#pragma once
// H.264 (Annex B) to I420 on libavcodec, one thread, no delay.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "capture/frameconvert.h"
#include "zmtbase/videoframe.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace rtcbase {

class H264Decoder {
 public:
  H264Decoder() = default;
  ~H264Decoder();
  H264Decoder(const H264Decoder&) = delete;
  H264Decoder& operator=(const H264Decoder&) = delete;

  // Decodes one access unit; the pictures it completes are appended to out,
  // stamped with captureNs. After an error nothing is decoded until a key
  // frame (keyFrame true, or an IDR slice in the data). False on an error.
  bool Decode(const uint8_t* data, size_t length, int64_t captureNs, bool keyFrame,
              std::vector<std::shared_ptr<I420Buffer>>* out);
  uint64_t errors() const { return errors_; }

  // The access unit holds an IDR slice (NAL type 5).
  static bool HasIdr(const uint8_t* data, size_t length);

 private:
  bool open();
  void close();
  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  bool waitKey_ = true;
  uint64_t errors_ = 0;
  Scaler scaler_;
};

}  // namespace rtcbase
