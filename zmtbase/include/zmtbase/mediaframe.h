#pragma once
// The engine's own: applications do not use it, and it may change in any
// release.
//
// Framing of the media connection between a stream session and the room
// server. Header-only: the room-server program uses it without the base layer.
//
// A media connection shares the room server's port with signalling. It opens
// with the four bytes "ZMTM" (kMagic) before its first frame; the server tells
// the two apart by a connection's first four bytes (as a signalling frame
// length they would be far over any limit). After them it carries frames one
// after another:
//
//   uint32 length        big-endian; bytes of the body that follows, at most
//                        kMaxFrameBytes (4 MiB). A larger length closes the
//                        connection.
//   uint8  type          FrameType
//   ...    fields        of that type, in the order listed below
//
// Integers are big-endian. A text is a uint16 byte count and the bytes. A body
// that ends before its fields do, names an unknown type, or carries bytes after
// the fields of a type without a payload is malformed: the reader refuses it
// and the receiver closes the connection. No field is trusted beyond its
// bounds; nothing here allocates more than the frame it holds.
//
//   type  name         sender  fields
//   1     Hello        client  text room, int32 node, text token
//                              (the first frame of every connection; the
//                              token is the room token of that node)
//   2     Welcome      server  int32 result (0 accepted; otherwise the server
//                              closes the connection after it)
//   3     Publish      client  uint32 request, int32 node, uint32 stream,
//                              uint8 kind, uint8 streamType, text deviceId
//   4     Unpublish    client  uint32 request, int32 node, uint32 stream
//   5     Subscribe    client  uint32 request, int32 node (publisher),
//                              uint8 kind, uint8 streamType, text deviceId
//   6     Unsubscribe  client  uint32 request, int32 node (publisher),
//                              uint8 kind, uint8 streamType, text deviceId
//   7     Result       server  uint32 request, int32 result, int32 node,
//                              uint32 stream (the stream a Subscribe or
//                              Publish concerns; 0 when none)
//   8     Media        both    int32 node (publisher), uint32 stream,
//                              uint8 flags (bit 0 key frame; other bits must
//                              be 0), uint32 sequence,
//                              int64 captureNs, then the payload (the rest of
//                              the body: one H.264 access unit in Annex B, or
//                              one 20 ms Opus packet)
//   9     KeyRequest   both    int32 node (publisher), uint32 stream
//   10    StreamEnded  server  int32 node (publisher), uint32 stream
//
// Streams are numbered by their publisher, unique per publishing node; kind is
// the MediaId kind (1 audio, 2 camera, 3 screen), streamType 0 main, 1 assist1,
// 2 assist2 (audio: 0). A subscriber learns the stream number of its
// subscription from the Result and finds it again in each Media frame.
//
// Notices. A Result whose request is 0 (kNoticeRequest; clients number their
// requests from 1) answers no request: it is a notice of the server, and its
// result names which (Notice). A client that does not know a notice ignores
// it as the answer to no request it made, so servers may send notices to
// every client.
//   kNoticeMarksCatchUp    node 0, stream 0; right after the Welcome: this
//                          server ends what a new video subscription gets at
//                          once with a kNoticeCatchUpEnd.
//   kNoticeCatchUpEnd      node and stream of a video subscription; after its
//                          Subscribe's Result and the kept frames the server
//                          sent with it (the latest key frame and those after
//                          it, older than the live picture; none when nothing
//                          was kept, or the connection was subscribed
//                          already): the Media frames of that stream that
//                          follow are live.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace rtcbase {
namespace mediaframe {

constexpr uint32_t kMaxFrameBytes = 4u * 1024u * 1024u;
constexpr size_t kLengthBytes = 4;
// The first bytes a client writes on a media connection.
constexpr char kMagic[] = "ZMTM";
constexpr size_t kMagicBytes = 4;
constexpr size_t kMaxTextBytes = 0xFFFF;

enum FrameType : uint8_t {
  kInvalid = 0,
  kHello = 1,
  kWelcome = 2,
  kPublish = 3,
  kUnpublish = 4,
  kSubscribe = 5,
  kUnsubscribe = 6,
  kResult = 7,
  kMedia = 8,
  kKeyRequest = 9,
  kStreamEnded = 10,
};

enum MediaFlags : uint8_t { kFlagKeyFrame = 1 };

// The request of a Result that is a notice, and the notices (its result).
constexpr uint32_t kNoticeRequest = 0;
enum Notice : int32_t {
  kNoticeMarksCatchUp = 1,
  kNoticeCatchUpEnd = 2,
};

// One frame, decoded. Only the fields of its type are meaningful. payload
// points into the buffer the frame was parsed from.
struct Frame {
  FrameType type = kInvalid;
  std::string room;
  std::string token;
  std::string deviceId;
  int32_t node = 0;
  uint32_t request = 0;
  uint32_t stream = 0;
  uint8_t kind = 0;
  uint8_t streamType = 0;
  int32_t result = 0;
  bool keyFrame = false;
  uint32_t sequence = 0;
  int64_t captureNs = 0;
  const uint8_t* payload = nullptr;
  size_t payloadSize = 0;
};

inline const char* typeName(FrameType t) {
  switch (t) {
    case kHello: return "Hello";
    case kWelcome: return "Welcome";
    case kPublish: return "Publish";
    case kUnpublish: return "Unpublish";
    case kSubscribe: return "Subscribe";
    case kUnsubscribe: return "Unsubscribe";
    case kResult: return "Result";
    case kMedia: return "Media";
    case kKeyRequest: return "KeyRequest";
    case kStreamEnded: return "StreamEnded";
    default: return "Invalid";
  }
}

// A log text of the frame. The token is never shown.
inline std::string describe(const Frame& f) {
  std::ostringstream s;
  s << typeName(f.type);
  switch (f.type) {
    case kHello:
      s << " room=" << f.room << " node=" << f.node << " token=<redacted>";
      break;
    case kWelcome:
      s << " result=" << f.result;
      break;
    case kPublish:
    case kSubscribe:
    case kUnsubscribe:
      s << " request=" << f.request << " node=" << f.node << " stream=" << f.stream << " kind=" << int(f.kind)
        << " streamType=" << int(f.streamType) << " device=" << f.deviceId;
      break;
    case kUnpublish:
      s << " request=" << f.request << " node=" << f.node << " stream=" << f.stream;
      break;
    case kResult:
      s << " request=" << f.request << " result=" << f.result << " node=" << f.node << " stream=" << f.stream;
      break;
    case kMedia:
      s << " node=" << f.node << " stream=" << f.stream << " seq=" << f.sequence << (f.keyFrame ? " key" : "")
        << " bytes=" << f.payloadSize;
      break;
    case kKeyRequest:
    case kStreamEnded:
      s << " node=" << f.node << " stream=" << f.stream;
      break;
    default:
      break;
  }
  return s.str();
}

namespace detail {

class Writer {
 public:
  explicit Writer(std::string* out) : out_(out) {}
  void u8(uint8_t v) { out_->push_back(static_cast<char>(v)); }
  void u16(uint16_t v) {
    u8(static_cast<uint8_t>(v >> 8));
    u8(static_cast<uint8_t>(v));
  }
  void u32(uint32_t v) {
    u16(static_cast<uint16_t>(v >> 16));
    u16(static_cast<uint16_t>(v));
  }
  void u64(uint64_t v) {
    u32(static_cast<uint32_t>(v >> 32));
    u32(static_cast<uint32_t>(v));
  }
  void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
  void i64(int64_t v) { u64(static_cast<uint64_t>(v)); }
  bool text(const std::string& s) {
    if (s.size() > kMaxTextBytes) return false;
    u16(static_cast<uint16_t>(s.size()));
    out_->append(s);
    return true;
  }
  void bytes(const uint8_t* p, size_t n) {
    if (n) out_->append(reinterpret_cast<const char*>(p), n);
  }

 private:
  std::string* out_;
};

class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : p_(p), end_(p + n) {}
  bool u8(uint8_t* v) {
    if (left() < 1) return false;
    *v = *p_++;
    return true;
  }
  bool u16(uint16_t* v) {
    if (left() < 2) return false;
    *v = static_cast<uint16_t>((p_[0] << 8) | p_[1]);
    p_ += 2;
    return true;
  }
  bool u32(uint32_t* v) {
    if (left() < 4) return false;
    *v = (uint32_t(p_[0]) << 24) | (uint32_t(p_[1]) << 16) | (uint32_t(p_[2]) << 8) | uint32_t(p_[3]);
    p_ += 4;
    return true;
  }
  bool u64(uint64_t* v) {
    uint32_t hi = 0, lo = 0;
    if (left() < 8 || !u32(&hi) || !u32(&lo)) return false;
    *v = (uint64_t(hi) << 32) | lo;
    return true;
  }
  bool i32(int32_t* v) {
    uint32_t u = 0;
    if (!u32(&u)) return false;
    *v = static_cast<int32_t>(u);
    return true;
  }
  bool i64(int64_t* v) {
    uint64_t u = 0;
    if (!u64(&u)) return false;
    *v = static_cast<int64_t>(u);
    return true;
  }
  bool text(std::string* s) {
    uint16_t n = 0;
    if (!u16(&n) || left() < n) return false;
    s->assign(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return true;
  }
  size_t left() const { return static_cast<size_t>(end_ - p_); }
  const uint8_t* here() const { return p_; }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

}  // namespace detail

// The whole frame (length prefix included), or an empty string when the frame
// cannot be framed (unknown type, a text over 65535 bytes, a body over 4 MiB).
inline std::string encode(const Frame& f) {
  std::string out(kLengthBytes, '\0');
  detail::Writer w(&out);
  w.u8(f.type);
  bool ok = true;
  switch (f.type) {
    case kHello:
      ok = w.text(f.room);
      w.i32(f.node);
      ok = ok && w.text(f.token);
      break;
    case kWelcome:
      w.i32(f.result);
      break;
    case kPublish:
      w.u32(f.request);
      w.i32(f.node);
      w.u32(f.stream);
      w.u8(f.kind);
      w.u8(f.streamType);
      ok = w.text(f.deviceId);
      break;
    case kUnpublish:
      w.u32(f.request);
      w.i32(f.node);
      w.u32(f.stream);
      break;
    case kSubscribe:
    case kUnsubscribe:
      w.u32(f.request);
      w.i32(f.node);
      w.u8(f.kind);
      w.u8(f.streamType);
      ok = w.text(f.deviceId);
      break;
    case kResult:
      w.u32(f.request);
      w.i32(f.result);
      w.i32(f.node);
      w.u32(f.stream);
      break;
    case kMedia:
      w.i32(f.node);
      w.u32(f.stream);
      w.u8(f.keyFrame ? kFlagKeyFrame : 0);
      w.u32(f.sequence);
      w.i64(f.captureNs);
      if (f.payloadSize > kMaxFrameBytes) return std::string();
      w.bytes(f.payload, f.payloadSize);
      break;
    case kKeyRequest:
    case kStreamEnded:
      w.i32(f.node);
      w.u32(f.stream);
      break;
    default:
      return std::string();
  }
  const size_t body = out.size() - kLengthBytes;
  if (!ok || body > kMaxFrameBytes) return std::string();
  out[0] = static_cast<char>((body >> 24) & 0xFF);
  out[1] = static_cast<char>((body >> 16) & 0xFF);
  out[2] = static_cast<char>((body >> 8) & 0xFF);
  out[3] = static_cast<char>(body & 0xFF);
  return out;
}

// A Media frame without building a Frame first.
inline std::string encodeMedia(int32_t node, uint32_t stream, bool keyFrame, uint32_t sequence, int64_t captureNs,
                               const uint8_t* payload, size_t size) {
  Frame f;
  f.type = kMedia;
  f.node = node;
  f.stream = stream;
  f.keyFrame = keyFrame;
  f.sequence = sequence;
  f.captureNs = captureNs;
  f.payload = payload;
  f.payloadSize = size;
  return encode(f);
}

// Decodes one body (without its length prefix). False when it is malformed.
inline bool parseBody(const uint8_t* body, size_t size, Frame* f) {
  *f = Frame();
  if (!body || size == 0 || size > kMaxFrameBytes) return false;
  detail::Reader r(body, size);
  uint8_t type = 0;
  r.u8(&type);
  bool ok = false;
  switch (type) {
    case kHello:
      ok = r.text(&f->room) && r.i32(&f->node) && r.text(&f->token);
      break;
    case kWelcome:
      ok = r.i32(&f->result);
      break;
    case kPublish:
      ok = r.u32(&f->request) && r.i32(&f->node) && r.u32(&f->stream) && r.u8(&f->kind) && r.u8(&f->streamType) &&
           r.text(&f->deviceId);
      break;
    case kUnpublish:
      ok = r.u32(&f->request) && r.i32(&f->node) && r.u32(&f->stream);
      break;
    case kSubscribe:
    case kUnsubscribe:
      ok = r.u32(&f->request) && r.i32(&f->node) && r.u8(&f->kind) && r.u8(&f->streamType) && r.text(&f->deviceId);
      break;
    case kResult:
      ok = r.u32(&f->request) && r.i32(&f->result) && r.i32(&f->node) && r.u32(&f->stream);
      break;
    case kMedia: {
      uint8_t flags = 0;
      ok = r.i32(&f->node) && r.u32(&f->stream) && r.u8(&flags) && r.u32(&f->sequence) && r.i64(&f->captureNs) &&
           (flags & ~kFlagKeyFrame) == 0;
      if (ok) {
        f->keyFrame = (flags & kFlagKeyFrame) != 0;
        f->payload = r.here();
        f->payloadSize = r.left();
        f->type = kMedia;
        return true;
      }
      break;
    }
    case kKeyRequest:
    case kStreamEnded:
      ok = r.i32(&f->node) && r.u32(&f->stream);
      break;
    default:
      return false;
  }
  // Only a Media frame carries bytes after its fields.
  if (!ok || r.left() != 0) {
    *f = Frame();
    return false;
  }
  f->type = static_cast<FrameType>(type);
  return true;
}

// Splits a byte stream into frames. Feed what the socket gave with append;
// take frames with next until it answers kNeedMore. After kMalformed the
// reader stays broken: the connection is to be closed.
class FrameReader {
 public:
  enum Status { kFrame, kNeedMore, kMalformed };

  void append(const uint8_t* data, size_t size) {
    if (broken_ || size == 0) return;
    if (start_ > 0 && start_ == buffer_.size()) {
      buffer_.clear();
      start_ = 0;
    } else if (start_ > 64 * 1024 && start_ * 2 > buffer_.size()) {
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
      start_ = 0;
    }
    buffer_.insert(buffer_.end(), data, data + size);
  }

  // kFrame: *f holds the next frame; it and frameBytes() stay valid until the
  // next call of append or next.
  Status next(Frame* f) {
    if (broken_) return kMalformed;
    const size_t avail = buffer_.size() - start_;
    if (avail < kLengthBytes) return kNeedMore;
    const uint8_t* p = buffer_.data() + start_;
    const uint32_t length = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
    if (length == 0 || length > kMaxFrameBytes) return fail();
    if (avail - kLengthBytes < length) return kNeedMore;
    if (!parseBody(p + kLengthBytes, length, f)) return fail();
    frame_ = p;
    frameSize_ = kLengthBytes + length;
    start_ += frameSize_;
    return kFrame;
  }

  // The bytes of the frame next returned last, length prefix included (for
  // forwarding a frame unchanged).
  const uint8_t* frameBytes() const { return frame_; }
  size_t frameSize() const { return frameSize_; }
  // Bytes received but not yet returned as frames.
  size_t buffered() const { return buffer_.size() - start_; }
  bool broken() const { return broken_; }

 private:
  Status fail() {
    broken_ = true;
    buffer_.clear();
    buffer_.shrink_to_fit();
    start_ = 0;
    frame_ = nullptr;
    frameSize_ = 0;
    return kMalformed;
  }

  std::vector<uint8_t> buffer_;
  size_t start_ = 0;
  const uint8_t* frame_ = nullptr;
  size_t frameSize_ = 0;
  bool broken_ = false;
};

}  // namespace mediaframe
}  // namespace rtcbase
