#pragma once
// An MP4 or FLV file of one H.264 and one AAC stream, over libavformat.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVStream;
struct AVPacket;

namespace rtcbase {

class AvFileWriter {
 public:
  AvFileWriter() = default;
  ~AvFileWriter();
  AvFileWriter(const AvFileWriter&) = delete;
  AvFileWriter& operator=(const AvFileWriter&) = delete;

  // The container for a path's extension: "mp4", "flv", or empty.
  static std::string FormatOf(const std::string& path);

  // Creates the file (a local file, nothing else). False when it cannot be.
  bool open(const std::string& path);

  struct Video {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> parameterSets;  // SPS and PPS, Annex B
  };
  struct Audio {
    int sampleRate = 0;
    int channels = 0;
    std::vector<uint8_t> config;  // AudioSpecificConfig
  };
  // Adds the streams (null: none) and writes the header.
  bool begin(const Video* video, const Audio* audio);
  bool started() const { return started_; }

  // data: one access unit, Annex B; durationMs: until the next picture (as far as known).
  bool writeVideo(const uint8_t* data, size_t size, int64_t ptsMs, int64_t durationMs, bool keyFrame);
  // data: one raw AAC frame (no ADTS header) of 1024 samples; pts in samples.
  bool writeAudio(const uint8_t* data, size_t size, int64_t ptsSamples);

  // Writes the trailer and closes. False when that failed.
  bool finish();
  // Closes and removes the file.
  void abandon();

 private:
  bool write(AVStream* stream, const uint8_t* data, size_t size, int64_t pts, int64_t duration, int timeBaseDen,
             bool keyFrame);
  void close();

  std::string path_;
  AVFormatContext* ctx_ = nullptr;
  AVStream* video_ = nullptr;
  AVStream* audio_ = nullptr;
  AVPacket* packet_ = nullptr;
  int audioRate_ = 0;
  bool started_ = false;
  bool failed_ = false;
};

}  // namespace rtcbase
