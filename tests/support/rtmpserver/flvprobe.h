#pragma once
// Reads a recording with ffprobe.
#include <string>
#include <vector>

namespace zmttest {

struct ProbedStream {
  std::string codecType;  // "video" or "audio"
  std::string codecName;
  int width = 0;
  int height = 0;
  int sampleRate = 0;
  int channels = 0;
  long frames = -1;  // decoded frames (-count_frames)
};

struct ProbeResult {
  bool ok = false;
  double duration = 0;
  std::vector<ProbedStream> streams;
  std::string output;
  const ProbedStream* stream(const std::string& type) const;
};

struct ProbedPacket {
  double dts = 0;
  double pts = 0;
  bool key = false;
};

// ffprobe -count_frames: streams and container duration.
ProbeResult ProbeMedia(const std::string& path);
// The packets of one stream ("v" or "a"), in file order.
std::vector<ProbedPacket> ProbePackets(const std::string& path, const std::string& streamType);

}  // namespace zmttest
