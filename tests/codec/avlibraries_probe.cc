// A program of the base library that decodes one H.264 picture and says
// which of FFmpeg's libraries its process has mapped: when it starts, and
// after the decode. Its lines:
//   start codec=<0|1> format=<0|1>
//   decoded=<0|1> codec=<0|1> format=<0|1> exported=<0|1>
// (exported: whether the process's global scope offers avcodec_open2).
#include <dlfcn.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "codec/h264decoder.h"
#include "codec_support.h"

namespace {

bool Mapped(const char* soname) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(soname) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

int main() {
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
