#pragma once
// Congestion reports from the RTMP send queue to the encoder stage.

namespace rtcimp {

class IBitrateListener {
 public:
  // change: -1.0 lowers the video bitrate one step, 1.0 raises it.
  virtual void onBitrateChanged(float change, float, int) = 0;
  virtual ~IBitrateListener() = default;
};

}  // namespace rtcimp
