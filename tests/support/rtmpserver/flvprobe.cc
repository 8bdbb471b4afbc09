/*
 * Runs the ffprobe and ffmpeg programs through a shell and turns what they print into streams,
 * packets, a picture or samples. The functions build a command, let run() collect its whole
 * output, and only then parse it; nothing is kept between calls. Failure shows differently:
 * ProbeMedia leaves ok false with the program's words in output, DecodePictureAt gives an empty
 * picture, while ProbePackets and DecodeSound ignore the exit status and return whatever arrived.
 */
#include "rtmpserver/flvprobe.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace zmttest {

namespace {

// Reads to the end of the output before pclose, which waits for the command. ok becomes true only
// for exit status 0; what was printed before a failure is still returned.
std::string run(const std::string& cmd, bool* ok) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    *ok = false;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  *ok = pclose(p) == 0;
  return out;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

}  // namespace

// The pointer leads into streams, so it holds only while this result lives and streams is not
// changed.
const ProbedStream* ProbeResult::stream(const std::string& type) const {
  for (auto& s : streams)
    if (s.codecType == type) return &s;
  return nullptr;
}

std::vector<ProbedPacket> ProbeResult::packetsOf(const std::string& type) const {
  std::vector<ProbedPacket> out;
  for (const ProbedPacket& p : packets)
    if (p.codecType == type) out.push_back(p);
  return out;
}

ProbeResult ProbeMedia(const std::string& path, bool packets) {
  ProbeResult r;
  // Standard error joins the output here, so that a failed run carries its reason.
  std::string cmd =
      "ffprobe -v error -count_frames -show_entries "
      "stream=codec_type,codec_name,width,height,sample_rate,channels,nb_read_frames:format=duration" +
      std::string(packets ? ":packet=codec_type,pts_time,dts_time,flags" : "") + " -of default " + quoted(path) +
      " 2>&1";
  bool ok = false;
  const std::string out = run(cmd, &ok);
  if (!ok) {
    r.output = out;
    return r;
  }
  std::istringstream in(out);
  std::string line;
  // Both point into vectors that may move when they grow, so each is taken anew after
  // emplace_back.
  ProbedStream* cur = nullptr;
  ProbedPacket* packet = nullptr;
  while (std::getline(in, line)) {
    // output (what failure messages print) leaves the packets out.
    if (!packet && line != "[PACKET]") r.output += line + "\n";
    if (line == "[STREAM]") {
      r.streams.emplace_back();
      cur = &r.streams.back();
      continue;
    }
    if (line == "[PACKET]") {
      r.packets.emplace_back();
      packet = &r.packets.back();
      continue;
    }
    // packet is cleared only after the output test above, which keeps the closing packet line out
    // of output too.
    if (line == "[/STREAM]" || line == "[/PACKET]") {
      cur = nullptr;
      packet = nullptr;
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (packet) {
      if (key == "codec_type") packet->codecType = value;
      else if (key == "pts_time") packet->pts = std::atof(value.c_str());
      else if (key == "dts_time") packet->dts = std::atof(value.c_str());
      else if (key == "flags") packet->key = value.find('K') != std::string::npos;
    } else if (key == "duration" && !cur) {
      // Taken outside a stream section only, so it is the container's duration.
      r.duration = std::atof(value.c_str());
    } else if (cur) {
      // A value that is no number, such as N/A, reads as 0; frames stays -1 only when its key
      // never came.
      if (key == "codec_type") cur->codecType = value;
      else if (key == "codec_name") cur->codecName = value;
      else if (key == "width") cur->width = std::atoi(value.c_str());
      else if (key == "height") cur->height = std::atoi(value.c_str());
      else if (key == "sample_rate") cur->sampleRate = std::atoi(value.c_str());
      else if (key == "channels") cur->channels = std::atoi(value.c_str());
      else if (key == "nb_read_frames") cur->frames = std::atol(value.c_str());
    }
  }
  r.ok = true;
  return r;
}

std::vector<ProbedPacket> ProbePackets(const std::string& path, const std::string& streamType) {
  std::vector<ProbedPacket> packets;
  std::string cmd = "ffprobe -v error -select_streams " + streamType +
                    " -show_entries packet=pts_time,dts_time,flags -of csv=p=0 " + quoted(path) + " 2>/dev/null";
  bool ok = false;
  std::string out = run(cmd, &ok);
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    // pts_time,dts_time,flags
    std::istringstream fields(line);
    std::string pts, dts, flags;
    // "0.080,0.040,K__" gives pts 0.08, dts 0.04 and a key packet; a row without two fields is
    // skipped.
    if (!std::getline(fields, pts, ',') || !std::getline(fields, dts, ',')) continue;
    std::getline(fields, flags, ',');
    ProbedPacket p;
    p.pts = std::atof(pts.c_str());
    p.dts = std::atof(dts.c_str());
    p.key = flags.find('K') != std::string::npos;
    packets.push_back(p);
  }
  return packets;
}

DecodedPicture DecodePictureAt(const std::string& path, double seconds) {
  DecodedPicture pic;
  bool ok = false;
  const std::string size = run("ffprobe -v error -select_streams v -show_entries stream=width,height -of csv=p=0 " +
                                   quoted(path) + " 2>/dev/null",
                               &ok);
  if (!ok || std::sscanf(size.c_str(), "%d,%d", &pic.width, &pic.height) != 2) return DecodedPicture();
  const std::string raw = run("ffmpeg -v error -ss " + std::to_string(seconds) + " -i " + quoted(path) +
                                  " -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null",
                              &ok);
  // Catches a successful run that wrote no picture: 640x360 needs exactly 691200 bytes.
  if (!ok || raw.size() != static_cast<size_t>(pic.width) * pic.height * 3) return DecodedPicture();
  pic.rgb.assign(raw.begin(), raw.end());
  return pic;
}

std::vector<int16_t> DecodeSound(const std::string& path, int rate) {
  bool ok = false;
  const std::string raw = run("ffmpeg -v error -i " + quoted(path) + " -vn -f s16le -ac 1 -ar " +
                                  std::to_string(rate) + " - 2>/dev/null",
                              &ok);
  // Two bytes make a sample, so an odd last byte is dropped: 9601 bytes give 4800 samples.
  std::vector<int16_t> out(raw.size() / 2);
  if (!out.empty()) std::memcpy(out.data(), raw.data(), out.size() * 2);
  return out;
}

}  // namespace zmttest
