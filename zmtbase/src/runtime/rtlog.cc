/*
 * Collects the text of one log message in an object and delivers it when that object is destroyed:
 * to the log file, to standard error while no file is open, and to the registered sinks. One
 * process-wide state, guarded by its mutex, holds the file, the sinks and the fields of the header
 * line. Atomics beside it let Loggable decide without taking that mutex. setSdkInfo has to run
 * before setLogFile for the header to carry its values.
 */
#include "zmtbase/rtlog.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "zmtbase/rttime.h"

namespace rtcbase {

namespace {

// The log file, opened close-on-exec (fopen's "e"): a program the
// application starts must not hold it (std::ofstream cannot ask for that).
class LogFile {
 public:
  ~LogFile() { close(); }
  bool isOpen() const { return file_ != nullptr; }
  // Appends to path; false (and this file unchanged) when it cannot be opened.
  bool open(const std::string& path) {
    std::FILE* opened = std::fopen(path.c_str(), "ae");
    if (!opened) return false;
    close();
    file_ = opened;
    return true;
  }
  void close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
  }
  // The line and its end, flushed.
  void writeLine(const std::string& line) {
    // Needs an open file, since file_ is not checked here. The flush hands each line to the system
    // at once, so a later crash of the process does not lose it.
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fputc('\n', file_);
    std::fflush(file_);
  }

 private:
  std::FILE* file_ = nullptr;
};

struct LogState {
  std::mutex mutex;
  LogFile file;
  std::vector<LogSink*> sinks;
  std::string session_id, version, start_stamp, product;
};

LogState& state() {
  static LogState* s = new LogState();  // outlives static destructors that log
  return *s;
}

// g_sink_count and g_has_file mirror the locked state: they are written under its mutex and read
// without it.
std::atomic<int> g_min_severity{LS_INFO};
std::atomic<bool> g_log2server{false};
std::atomic<int> g_sink_count{0};
std::atomic<bool> g_has_file{false};

// Standard error for warnings and errors while there is no log file.
std::atomic<bool>& stderrFlag() {
  // The environment is read once, at the first use. Only the exact value "0" turns the output off;
  // unset or "false" leaves it on.
  static std::atomic<bool> flag{[] {
    const char* v = std::getenv("ZMT_LOG_STDERR");
    return !(v && std::strcmp(v, "0") == 0);
  }()};
  return flag;
}

const char* severityName(int sev) {
  switch (sev) {
    case LS_VERBOSE: return "VERBOSE";
    case LS_INFO: return "INFO";
    case LS_WARNING: return "WARNING";
    default: return "ERROR";
  }
}

// The result points into path: "a/b/c.cc" gives "c.cc", and a path without a slash comes back
// whole.
const char* baseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// -1 when the text names no level.
int parseLevel(std::string text) {
  // The unsigned char parameter matters: tolower is undefined for negative values.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  if (text == "1" || text == "verbose") return LS_VERBOSE;
  if (text == "2" || text == "info") return LS_INFO;
  if (text == "3" || text == "warning") return LS_WARNING;
  if (text == "4" || text == "error") return LS_ERROR;
  return -1;
}

// text with its control characters written out (\n, \r, \t, \xHH), so that
// a logged value (a peer's chat text, a room name) can neither end its line
// nor forge the next one.
std::string escapeControls(std::string text) {
  // Without the cast, bytes from 0x80 up (UTF-8 text) would be negative where char is signed, and
  // would count as controls.
  auto isControl = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; };
  if (std::none_of(text.begin(), text.end(), isControl)) return text;
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    if (!isControl(c)) {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      // One hex digit for each half of the byte: 0x1b gives 1 and b, written as \x1b.
      const auto b = static_cast<unsigned char>(c);
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xf];
    }
  }
  return out;
}

}  // namespace

RtLogMessage::RtLogMessage(const char* file, int line, int severity)
    : file_(file), line_(line), severity_(severity) {}

RtLogMessage::~RtLogMessage() {
  // Escaped before the lock is taken, so that other logging threads do not wait for it.
  const std::string text = escapeControls(stream_.str());
  LogState& s = state();
  std::lock_guard<std::mutex> g(s.mutex);
  // A line without a file names its position in its text.
  const std::string where = file_ ? std::string(baseName(file_)) + ":" + std::to_string(line_) + " " : std::string();
  // Checked again here, because Loggable also lets messages through for the sinks alone.
  if (s.file.isOpen() && severity_ >= g_min_severity.load()) {
    s.file.writeLine(LocalTimeStamp() + " [" + std::to_string(gettid()) + "] " + severityName(severity_) + " " + where +
                     text);
  }
  if (!s.file.isOpen() && severity_ >= LS_WARNING && stderrFlag().load()) {
    std::fprintf(stderr, "zmt %s %s%s\n", severityName(severity_), where.c_str(), text.c_str());
  }
  // Sinks get every severity, without time or position. They run under the mutex, so RemoveLogSink
  // returns only when no other thread is still calling the sink; a sink must not log, add or
  // remove sinks from here.
  for (LogSink* sink : s.sinks) sink->OnLogMessage(severity_, text);
}

bool RtLogMessage::Loggable(int severity) {
  // One sink makes every severity loggable: with the minimum at LS_WARNING, an LS_INFO message
  // then passes here but stays out of the file.
  return severity >= g_min_severity.load() || g_sink_count.load() > 0 ||
         (severity >= LS_WARNING && !g_has_file.load() && stderrFlag().load());
}

void RtLogMessage::setStderrEnabled(bool enabled) { stderrFlag().store(enabled); }
bool RtLogMessage::stderrEnabled() { return stderrFlag().load(); }

bool RtLogMessage::setLogFile(const std::string& params, const std::string& fileName) {
  // Empty params keep the current level; an unknown level fails before the file is touched.
  int level = params.empty() ? g_min_severity.load() : parseLevel(params);
  if (level < 0 || fileName.empty()) return false;
  LogState& s = state();
  std::lock_guard<std::mutex> g(s.mutex);
  if (!s.file.open(fileName)) return false;
  g_has_file.store(true);
  // Set only once the file is open, so a failed call leaves the level as it was.
  g_min_severity.store(level);
  s.file.writeLine(LocalTimeStamp() + " " + s.product + " session=" + s.session_id + " version=" + s.version +
                   " start=" + s.start_stamp);
  return true;
}

void RtLogMessage::setSdkInfo(const std::string& sessionId, const std::string& version,
                              const std::string& startStamp, const std::string& product) {
  LogState& s = state();
  std::lock_guard<std::mutex> g(s.mutex);
  s.session_id = sessionId;
  s.version = version;
  s.start_stamp = startStamp;
  s.product = product;
}

void RtLogMessage::log2ServerEnabled(bool enabled) { g_log2server.store(enabled); }
bool RtLogMessage::isLog2ServerEnabled() { return g_log2server.load(); }
void RtLogMessage::setMinSeverity(int severity) { g_min_severity.store(severity); }
int RtLogMessage::minSeverity() { return g_min_severity.load(); }

void RtLogMessage::AddLogSink(LogSink* sink) {
  LogState& s = state();
  std::lock_guard<std::mutex> g(s.mutex);
  s.sinks.push_back(sink);
  g_sink_count.store(static_cast<int>(s.sinks.size()));
}

void RtLogMessage::RemoveLogSink(LogSink* sink) {
  LogState& s = state();
  std::lock_guard<std::mutex> g(s.mutex);
  // Takes out every entry of the sink, which may have been added more than once.
  s.sinks.erase(std::remove(s.sinks.begin(), s.sinks.end(), sink), s.sinks.end());
  g_sink_count.store(static_cast<int>(s.sinks.size()));
}

void RtLogMessage::closeLogFile() {
  LogState& s = state();
  std::lock_guard<std::mutex> g(s.mutex);
  if (s.file.isOpen()) s.file.close();
  // From here on warnings and errors go to standard error again, if that is enabled.
  g_has_file.store(false);
}

}  // namespace rtcbase
