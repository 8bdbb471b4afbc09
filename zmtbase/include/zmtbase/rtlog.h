#pragma once
// For applications: the SDK's log file, its lowest severity and sinks of its
// lines.
//
// Log lines with source position and severity, written to the log file and to sinks
// (and, without a log file, warnings and errors to standard error).
#include <sstream>
#include <string>

namespace rtcbase {

enum LoggingSeverity { LS_VERBOSE = 1, LS_INFO = 2, LS_WARNING = 3, LS_ERROR = 4 };

// Receives every loggable line (tests capture with it). In what the sinks, the
// log file and standard error get, a line's control characters are written
// out (\n, \r, \t, \xHH): a logged value never starts a line of its own.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void OnLogMessage(int severity, const std::string& text) = 0;
};

class RtLogMessage {
 public:
  // The log file and standard error get the line with its source position
  // (file's name and line) before the text; a null file leaves it out, for
  // a text that names its position itself.
  RtLogMessage(const char* file, int line, int severity);
  ~RtLogMessage();
  RtLogMessage(const RtLogMessage&) = delete;
  RtLogMessage& operator=(const RtLogMessage&) = delete;
  std::ostream& stream() { return stream_; }

  static bool Loggable(int severity);
  // params: the lowest severity to write, "1".."4" or "verbose", "info",
  // "warning", "error"; empty keeps the current one. Appends to fileName;
  // false when the file cannot be opened or params is not understood.
  static bool setLogFile(const std::string& params, const std::string& fileName);
  static void setSdkInfo(const std::string& sessionId, const std::string& version,
                         const std::string& startStamp, const std::string& product);
  // Logging to a server is a recorded flag only: nothing leaves the machine.
  static void log2ServerEnabled(bool enabled);
  static bool isLog2ServerEnabled();
  static void setMinSeverity(int severity);
  static int minSeverity();
  static void AddLogSink(LogSink* sink);
  static void RemoveLogSink(LogSink* sink);
  // Closes the log file; lines go on to the sinks, and warnings and errors
  // to standard error while that is enabled.
  static void closeLogFile();
  // While no log file is set, warnings and errors also go to standard error
  // (on unless ZMT_LOG_STDERR=0 is in the environment at the first line);
  // false turns that off, true on again.
  static void setStderrEnabled(bool enabled);
  static bool stderrEnabled();

 private:
  const char* file_;
  int line_;
  int severity_;
  std::ostringstream stream_;
};

}  // namespace rtcbase

#define ZMT_LOG(sev)                                 \
  if (!::rtcbase::RtLogMessage::Loggable(sev)) {     \
  } else                                             \
    ::rtcbase::RtLogMessage(__FILE__, __LINE__, (sev)).stream()
