#pragma once
// Reads a recording with ffprobe.
#include <cstdint>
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

struct ProbedPacket {
  double dts = 0;
  double pts = 0;
  bool key = false;
  std::string codecType;  // "video" or "audio"; filled by ProbeMedia only
};

struct ProbeResult {
  bool ok = false;
  double duration = 0;
  std::vector<ProbedStream> streams;
  std::vector<ProbedPacket> packets;  // every stream's, in file order; only when asked for
  std::string output;
  const ProbedStream* stream(const std::string& type) const;
  // The packets of one stream ("video" or "audio"), in file order.
  std::vector<ProbedPacket> packetsOf(const std::string& type) const;
};

// A decoded picture as RGB bytes, three per pixel, row after row.
struct DecodedPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};

// ffprobe -count_frames: streams and container duration; with packets, in the
// same run (one program start instead of two), every packet too.
ProbeResult ProbeMedia(const std::string& path, bool packets = false);
// The packets of one stream ("v" or "a"), in file order.
std::vector<ProbedPacket> ProbePackets(const std::string& path, const std::string& streamType);
// The first picture at or after `seconds` of a recording (ffmpeg); empty when
// none decodes.
DecodedPicture DecodePictureAt(const std::string& path, double seconds);
// The recording's sound decoded by ffmpeg to mono 16-bit PCM at rate.
std::vector<int16_t> DecodeSound(const std::string& path, int rate = 48000);

}  // namespace zmttest
