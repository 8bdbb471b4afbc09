#pragma once
// The engine's own: applications do not use it, and it may change in any
// release.
//
// The base library's option store: the temp directory and the numbered media
// options it keeps for the engine.
#include <string>

namespace rtcimp {

class RTCOption {
 public:
  RTCOption() = default;
  RTCOption(const RTCOption&) = default;
  RTCOption& operator=(const RTCOption&) = default;
  ~RTCOption() = default;

  // The process-wide store.
  static RTCOption& Instance();

  // A directory text, kept as given (callers end it with a separator).
  void setTempDir(const std::string& dir);
  const std::string& getTempDir() const { return m_tempDir; }

  // Numbered options kept here; value points to the option's type:
  //   13, 14, 17 to 21: bool; 15: float; 16, 2001: int; 2000: std::string.
  // 0 on success, 1004 for another number, 1008 for a null value. getOption
  // of an option never set writes nothing and answers 0, so the caller's
  // initial value stands.
  int setOption(int option, const void* value);
  int getOption(int option, void* value) const;

 private:
  std::string m_tempDir;
};

}  // namespace rtcimp
