/*
 * Muxes already encoded H.264 and AAC packets into an mp4 or flv file through libavformat, without
 * encoding anything itself. A writer goes through open, begin, writes, then finish or abandon, and
 * each step tests the state the earlier one left (ctx_, started_, failed_), so a call out of order
 * returns false. Video times arrive in milliseconds and audio times in samples, and both pass
 * through write(), which converts them to the stream's own time base. The first failed write ends
 * the recording for good. There is no lock, so one thread at a time must use a writer.
 */
#include "avfilewriter.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

#include "zmtbase/rtlog.h"

namespace rtcbase {

namespace {

const AVRational kMs = {1, 1000};

// The bytes must come from libavutil's allocator because the codec parameters free them with it.
// The zeroed padding is there because libavcodec's bit readers may read past the end.
bool setExtradata(AVCodecParameters* par, const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return true;
  par->extradata = static_cast<uint8_t*>(av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!par->extradata) return false;
  std::memcpy(par->extradata, bytes.data(), bytes.size());
  par->extradata_size = static_cast<int>(bytes.size());
  return true;
}

}  // namespace

AvFileWriter::~AvFileWriter() { close(); }

std::string AvFileWriter::FormatOf(const std::string& path) {
  size_t dot = path.find_last_of('.');
  size_t slash = path.find_last_of('/');
  // The dot has to lie in the last path component: in "a.b/clip" the dot is at 1 and base is 4, so
  // there is no extension.
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  // A name before the extension: ".mp4" alone is no file name.
  if (dot == std::string::npos || dot <= base) return std::string();
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == "mp4" || ext == "flv" ? ext : std::string();
}

bool AvFileWriter::open(const std::string& path) {
  const std::string format = FormatOf(path);
  if (format.empty()) return false;
  if (avformat_alloc_output_context2(&ctx_, nullptr, format.c_str(), nullptr) < 0 || !ctx_) return false;
  // The path is a local file name whatever it looks like: libavformat's other
  // protocols ("pipe:", "http://"...) are never used.
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "protocol_whitelist", "file", 0);
  const std::string url = "file:" + path;
  int rv = avio_open2(&ctx_->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &opts);
  // avio_open2 leaves the options it did not use in the dictionary, which the caller still owns.
  av_dict_free(&opts);
  if (rv < 0) {
    avformat_free_context(ctx_);
    // With ctx_ null again, begin(), finish() and abandon() all see a writer that has no file.
    ctx_ = nullptr;
    return false;
  }
  packet_ = av_packet_alloc();
  path_ = path;
  return packet_ != nullptr;
}

bool AvFileWriter::begin(const Video* video, const Audio* audio) {
  if (!ctx_ || started_ || (!video && !audio)) return false;
  if (video) {
    video_ = avformat_new_stream(ctx_, nullptr);
    if (!video_) return false;
    AVCodecParameters* par = video_->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = AV_CODEC_ID_H264;
    par->width = video->width;
    par->height = video->height;
    par->format = AV_PIX_FMT_YUV420P;
    if (!setExtradata(par, video->parameterSets)) return false;
    video_->time_base = kMs;
  }
  if (audio) {
    audio_ = avformat_new_stream(ctx_, nullptr);
    if (!audio_) return false;
    AVCodecParameters* par = audio_->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = AV_CODEC_ID_AAC;
    par->sample_rate = audio->sampleRate;
    av_channel_layout_default(&par->ch_layout, audio->channels);
    par->frame_size = 1024;
    if (!setExtradata(par, audio->config)) return false;
    audio_->time_base = AVRational{1, audio->sampleRate};
    audioRate_ = audio->sampleRate;
  }
  // Both streams must exist by now, as the header describes them and none can be added later.
  if (avformat_write_header(ctx_, nullptr) < 0) {
    ZMT_LOG(LS_ERROR) << "recorder: cannot write the header of " << path_;
    failed_ = true;
    return false;
  }
  started_ = true;
  return true;
}

bool AvFileWriter::write(AVStream* stream, const uint8_t* data, size_t size, int64_t pts, int64_t duration,
                         int timeBaseDen, bool keyFrame) {
  // av_new_packet takes an int, so a larger size is refused before the cast.
  if (!started_ || failed_ || !stream || !data || size == 0 || size > static_cast<size_t>(INT32_MAX)) return false;
  if (av_new_packet(packet_, static_cast<int>(size)) < 0) return false;
  std::memcpy(packet_->data, data, size);
  packet_->stream_index = stream->index;
  // One time serves as both pts and dts, so pictures must come in decoding order with no
  // reordering, and times must rise within a stream.
  packet_->pts = packet_->dts = pts;
  packet_->duration = duration;
  if (keyFrame) packet_->flags |= AV_PKT_FLAG_KEY;
  // Writing the header may replace the time base begin() asked for, so the stream's present one is
  // read here. With flv's 1/1000, 1024 samples at 48000 Hz become 21.
  av_packet_rescale_ts(packet_, AVRational{1, timeBaseDen}, stream->time_base);
  // Packets of the two streams are held back and ordered by dts, so video and audio need not
  // arrive in step. The call takes over the packet's data even when it fails.
  int rv = av_interleaved_write_frame(ctx_, packet_);
  av_packet_unref(packet_);
  if (rv < 0) {
    ZMT_LOG(LS_ERROR) << "recorder: writing " << path_ << " failed (" << rv << "), the recording ends here";
    failed_ = true;
    return false;
  }
  return true;
}

bool AvFileWriter::writeVideo(const uint8_t* data, size_t size, int64_t ptsMs, int64_t durationMs, bool keyFrame) {
  return write(video_, data, size, ptsMs, durationMs, 1000, keyFrame);
}

bool AvFileWriter::writeAudio(const uint8_t* data, size_t size, int64_t ptsSamples) {
  // An AAC frame counts as a point to start decoding from, so each one carries the key flag.
  return write(audio_, data, size, ptsSamples, 1024, audioRate_, true);
}

bool AvFileWriter::finish() {
  if (!ctx_) return false;
  bool ok = started_;
  if (started_ && av_write_trailer(ctx_) < 0) ok = false;
  // The trailer is tried even after a failed write, but the result still tells of the failure. It
  // is worked out before close(), which clears started_.
  ok = ok && !failed_;
  close();
  return ok;
}

void AvFileWriter::abandon() {
  // Read before close() clears ctx_. After finish() it is false, so a finished file is not
  // removed.
  const bool had = ctx_ != nullptr;
  close();
  if (had && !path_.empty()) std::remove(path_.c_str());
}

// May run repeatedly, as the destructor calls it after finish() too. The file handle is closed
// first because avformat_free_context does not do so; the streams belong to the context and go
// with it.
void AvFileWriter::close() {
  if (packet_) av_packet_free(&packet_);
  if (ctx_) {
    if (ctx_->pb) avio_closep(&ctx_->pb);
    avformat_free_context(ctx_);
    ctx_ = nullptr;
  }
  video_ = audio_ = nullptr;
  started_ = false;
}

}  // namespace rtcbase
