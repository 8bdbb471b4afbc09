// A program of the base library that decodes one H.264 picture and says
// which of FFmpeg's libraries its process has mapped: when it starts, and
// after the decode. Its lines:
//   start codec=<0|1> format=<0|1>
//   decoded=<0|1> codec=<0|1> format=<0|1> exported=<0|1>
// (exported: whether the process's global scope offers avcodec_open2).
//
// With the argument "receive", it plays two subscriptions in turn instead:
// each a stream's receiver with its decoding thread, made in a process that
// has not opened libavcodec yet, given a key frame and two pictures after it,
// and once those are done, one after a lost unit. A line per subscription:
//   receiver shown=<pictures rendered> asked=<key frames asked for>
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/mediapipe.h"
#include "codec/h264decoder.h"
#include "codec_support.h"
#include "session/decodequeue.h"
#include "session/videoreceiver.h"
#include "transport/mediatransport.h"
#include "wait.h"

namespace {

bool Mapped(const char* soname) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(soname) != std::string::npos) return true;
  }
  return false;
}

class Shown : public rtcbase::VideoSink {
 public:
  void OnFrame(const rtcbase::VideoFramePtr& frame) override {
    if (frame) ++count;
  }
  std::atomic<int> count{0};
};

int Receive() {
  codectest::PictureSource source(160, 120);
  std::vector<codectest::EncodedPicture> units;
  for (int i = 0; i < 4; ++i) units.push_back(source.next(i == 0));
  for (int subscription = 0; subscription < 2; ++subscription) {
    auto tee = std::make_shared<rtcbase::VideoTee>();
    Shown shown;
    tee->AddSink(&shown);
    std::atomic<int> asked{0};
    auto queue = std::make_shared<rtcimp::DecodeQueue>();
    auto receiver = std::make_shared<rtcimp::VideoReceiver>(tee, [&asked] { ++asked; }, queue);
    auto arrive = [&](size_t i, uint32_t sequence) {
      rtcimp::MediaPacket p;
      p.node = 7;
      p.stream = 1;
      p.keyFrame = units[i].key;
      p.sequence = sequence;
      p.captureNs = units[i].timestampNs;
      p.data = units[i].data.data();
      p.size = units[i].data.size();
      receiver->onPacket(p);
    };
    // Returns once all queued before has run.
    auto drain = [&] {
      auto done = std::make_shared<std::atomic<bool>>(false);
      zmttest::waitUntil([&] { return queue->post([done] { *done = true; }); }, 20000);
      zmttest::waitUntil([&] { return done->load(); }, 20000);
    };
    for (size_t i = 0; i < 3; ++i) arrive(i, static_cast<uint32_t>(i));
    drain();
    // Sequence 3 is lost on the way.
    arrive(3, 4);
    drain();
    receiver->stop();
    queue->stop();
    tee->RemoveSink(&shown);
    std::printf("receiver shown=%d asked=%d\n", shown.count.load(), asked.load());
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "receive") return Receive();
  std::printf("start codec=%d format=%d\n", Mapped("/libavcodec.so"), Mapped("/libavformat.so"));
  codectest::PictureSource source(160, 120);
  const codectest::EncodedPicture key = source.next(true);
  bool decoded = false;
  {
    rtcbase::H264Decoder decoder;
    std::shared_ptr<const rtcbase::I420Buffer> picture;
    decoded = decoder.ok() && decoder.decode(key.data.data(), key.data.size(), 1, &picture) ==
                                  rtcbase::H264Decoder::kDecoded && picture && picture->GetWidth() == 160;
  }
  std::printf("decoded=%d codec=%d format=%d exported=%d\n", decoded, Mapped("/libavcodec.so"),
              Mapped("/libavformat.so"), dlsym(RTLD_DEFAULT, "avcodec_open2") != nullptr);
  return 0;
}
