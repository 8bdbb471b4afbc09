#pragma once
// H.264 decoding over libavcodec: one Annex B access unit in, one I420
// picture out, on one thread without delay. After an error the decoder takes
// nothing but a key frame (an IDR picture); the caller asks the sender for one.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "zmtbase/videoframe.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace rtcbase {

class H264Decoder {
 public:
  enum Result {
    kDecoded = 0,             // *picture holds the picture
    kNoPicture = 1,           // taken, but no picture came of it (parameter sets alone)
    kWaitingForKeyFrame = 2,  // refused: the decoder waits for a key frame
    kError = -1,              // did not decode; from now on the decoder waits for a key frame
  };

  H264Decoder();
  ~H264Decoder();
  H264Decoder(const H264Decoder&) = delete;
  H264Decoder& operator=(const H264Decoder&) = delete;

  // False when libavcodec has no H.264 decoder (or cannot be opened); every
  // decode then answers kError, and failure() says why.
  bool ok() const { return ctx_ != nullptr; }
  const std::string& failure() const { return failure_; }

  // data: one access unit with start codes. The picture carries captureNs;
  // it refers to the decoder's own reference-counted picture (no copy), which
  // stays valid while any holder keeps it. A fresh decoder waits for a key
  // frame too.
  Result decode(const uint8_t* data, size_t size, int64_t captureNs, std::shared_ptr<const I420Buffer>* picture);

  bool waitingForKeyFrame() const { return waiting_; }
  // Access units that failed to decode.
  uint64_t errors() const { return errors_; }
  // Forgets the stream (a new source follows); waits for a key frame.
  void reset();

  // Whether the access unit holds an IDR slice.
  static bool ContainsIdr(const uint8_t* data, size_t size);

 private:
  Result fail(const char* what);

  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  bool waiting_ = true;
  uint64_t errors_ = 0;
  std::string failure_;
};

}  // namespace rtcbase
