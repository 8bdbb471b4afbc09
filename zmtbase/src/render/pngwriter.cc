/*
 * Encodes one I420 picture into a PNG file, or decodes a PNG file into packed RGB24 pixels. Both
 * directions open a libavcodec coder for that call, copy rows between the unpadded pixel vector
 * and an AVFrame with its own stride, and free the coder on return. Nothing is kept between calls.
 */
#include "render/pngwriter.h"

#include <cstdio>
#include <algorithm>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

#include "capture/frameconvert.h"
#include "runtime/filebytes.h"
#include "zmtbase/resultcode.h"

namespace rtcbase {

namespace {

// Frees the codec objects on each return path, including early failures where just some of them
// exist.
struct CodecScope {
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  ~CodecScope() {
    if (ctx) avcodec_free_context(&ctx);
    if (frame) av_frame_free(&frame);
    if (packet) av_packet_free(&packet);
  }
};

}  // namespace

int WritePng(const qorin::zmt::IVideoFrame& f, const std::string& path) {
  std::vector<uint8_t> rgb;
  Scaler scaler;
  if (path.empty() || !scaler.I420ToRgb24(f, &rgb)) return kFailed;
  const int w = static_cast<int>(f.GetWidth()), h = static_cast<int>(f.GetHeight());
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (!codec) return kFailed;
  CodecScope s;
  s.ctx = avcodec_alloc_context3(codec);
  s.frame = av_frame_alloc();
  s.packet = av_packet_alloc();
  if (!s.ctx || !s.frame || !s.packet) return kFailed;
  s.ctx->width = w;
  s.ctx->height = h;
  s.ctx->pix_fmt = AV_PIX_FMT_RGB24;
  s.ctx->time_base = AVRational{1, 25};
  if (avcodec_open2(s.ctx, codec, nullptr) < 0) return kFailed;
  s.frame->width = w;
  s.frame->height = h;
  s.frame->format = AV_PIX_FMT_RGB24;
  if (av_frame_get_buffer(s.frame, 0) < 0) return kFailed;
  // The vector has no row padding but the frame may: with w = 5 a row is 15 bytes, while the next
  // one starts linesize[0] bytes on.
  for (int y = 0; y < h; ++y)
    std::copy(rgb.begin() + static_cast<long>(y) * w * 3, rgb.begin() + static_cast<long>(y + 1) * w * 3,
              s.frame->data[0] + y * s.frame->linesize[0]);
  // The null frame starts draining, so the packet comes out below even if the encoder holds output
  // back.
  if (avcodec_send_frame(s.ctx, s.frame) < 0 || avcodec_send_frame(s.ctx, nullptr) < 0) return kFailed;
  if (avcodec_receive_packet(s.ctx, s.packet) < 0) return kFailed;
  FILE* file = std::fopen(path.c_str(), "wbe");
  if (!file) return kFailed;
  bool ok = std::fwrite(s.packet->data, 1, s.packet->size, file) == static_cast<size_t>(s.packet->size);
  // fclose flushes what is still buffered, so a full disk may show only here.
  ok = (std::fclose(file) == 0) && ok;
  if (!ok) {
    std::remove(path.c_str());
    return kFailed;
  }
  return kOk;
}

bool ReadPng(const std::string& path, int* width, int* height, std::vector<uint8_t>* rgb) {
  std::string bytes;
  if (!ReadFileBytes(path, &bytes)) return false;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PNG);
  if (!codec || bytes.empty()) return false;
  CodecScope s;
  s.ctx = avcodec_alloc_context3(codec);
  s.frame = av_frame_alloc();
  s.packet = av_packet_alloc();
  if (!s.ctx || !s.frame || !s.packet || avcodec_open2(s.ctx, codec, nullptr) < 0) return false;
  if (av_new_packet(s.packet, static_cast<int>(bytes.size())) < 0) return false;
  std::copy(bytes.begin(), bytes.end(), s.packet->data);
  if (avcodec_send_packet(s.ctx, s.packet) < 0 || avcodec_receive_frame(s.ctx, s.frame) < 0) return false;
  // Grey, palette or alpha PNGs decode to other formats and are refused, since the copy below
  // counts on 3 bytes a pixel. The outputs are untouched until this check has passed.
  if (s.frame->format != AV_PIX_FMT_RGB24) return false;
  *width = s.frame->width;
  *height = s.frame->height;
  rgb->resize(static_cast<size_t>(*width) * *height * 3);
  for (int y = 0; y < *height; ++y)
    std::copy(s.frame->data[0] + y * s.frame->linesize[0], s.frame->data[0] + y * s.frame->linesize[0] + *width * 3,
              rgb->begin() + static_cast<long>(y) * *width * 3);
  return true;
}

}  // namespace rtcbase
