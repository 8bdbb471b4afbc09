// Small helpers for the room_pdu tests: hex byte strings, message lookup by
// name and a capture of the protobuf runtime's log lines.
#ifndef ZMT_TESTS_PDU_TEST_UTIL_H_
#define ZMT_TESTS_PDU_TEST_UTIL_H_

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/logging.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "room_cmd.pb.h"

namespace pdutest {

// "08 B9 17" -> the three bytes.
inline std::string Bytes(const std::string& hex) {
  std::string out;
  int nibbles = 0;
  unsigned value = 0;
  for (char c : hex) {
    // Whitespace is skipped even between the two digits of a byte, so "0 8" still gives 0x08. The
    // casts matter because the ctype functions are undefined for negative char values.
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) throw std::invalid_argument(hex);
    // For "B9", 'B' gives 11, and 11 * 16 + 9 = 185, which is 0xB9.
    value = value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                                   ? c - '0'
                                                   : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    if (++nibbles == 2) {
      out.push_back(static_cast<char>(value));
      nibbles = 0;
      value = 0;
    }
  }
  // An odd digit count throws, because dropping the half-built byte would silently shorten the
  // expected bytes. Empty text gives an empty string.
  if (nibbles != 0) throw std::invalid_argument(hex);
  return out;
}

inline std::string Hex(const std::string& bytes) {
  std::string out;
  char buf[4];
  // Reading as unsigned char keeps 0xFF at 255; a sign-extended value would format as FFFFFFFF.
  for (unsigned char c : bytes) {
    // The first byte has no leading space. The longest piece, a space and two digits plus the
    // terminator, exactly fills buf.
    std::snprintf(buf, sizeof buf, out.empty() ? "%02X" : " %02X", c);
    out += buf;
  }
  return out;
}

inline const google::protobuf::FileDescriptor* RoomCmdFile() {
  return google::protobuf::DescriptorPool::generated_pool()->FindFileByName("room_cmd_2.1.0.proto");
}

// A fresh instance of the generated class room_pdu.<name>.
inline std::unique_ptr<google::protobuf::Message> NewMessage(const std::string& name) {
  const auto* desc =
      google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName("room_pdu." + name);
  if (desc == nullptr) throw std::invalid_argument("no message room_pdu." + name);
  // The factory keeps the prototype; the object from New() belongs to the caller.
  const auto* proto = google::protobuf::MessageFactory::generated_factory()->GetPrototype(desc);
  return std::unique_ptr<google::protobuf::Message>(proto->New());
}

// Collects what the protobuf runtime logs while it is alive.
class PbLogCapture {
 public:
  PbLogCapture() {
    // The list is shared by every capture, so starting a new one also empties what an earlier one
    // collected.
    Lines().clear();
    previous_ = google::protobuf::SetLogHandler(&PbLogCapture::Handler);
  }
  // Nested captures must end in reverse order, or a stale handler is put back.
  ~PbLogCapture() { google::protobuf::SetLogHandler(previous_); }
  PbLogCapture(const PbLogCapture&) = delete;
  PbLogCapture& operator=(const PbLogCapture&) = delete;

  const std::vector<std::string>& lines() const { return Lines(); }
  bool Contains(const std::string& text) const {
    for (const auto& l : Lines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  void Clear() { Lines().clear(); }

 private:
  // The log handler is a plain function pointer with no room for an object, so the list has to be
  // static.
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static void Handler(google::protobuf::LogLevel, const char*, int, const std::string& msg) {
    Lines().push_back(msg);
  }
  google::protobuf::LogHandler* previous_;
};

}  // namespace pdutest

#endif  // ZMT_TESTS_PDU_TEST_UTIL_H_
