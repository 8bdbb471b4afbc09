#pragma once
// The engine's log-line shapes, shared by the engine, the cloud services and the
// broadcast (file: the source file's path from the source tree's root):
//   failure lines   "file:line, <name> Failed: <condition>" at severity 4;
//   assert lines    "file:line, <name> Assert failed: <what>" at severity 4;
//   member lines    "<scope>::<function>: ..." and "<name>: ...".
// <name> is the function the line speaks for: the calling function, or the
// public operation an internal step serves.
#include <cstring>

#include "zmtbase/rtlog.h"

namespace rtcimp {

// A source file's path from the source tree's root ("src/room/roomimp.cc"),
// whatever path it was compiled by: lines never name the folders of the
// machine the engine was built on.
inline const char* SourcePathInTree(const char* path) {
  if (!path) return "";
  // This header's own path tells where the tree was (a compiler cache may
  // hand paths over relative to the build folder).
  static const char* const kSelf = __FILE__;
  static const char* const kTail = "src/zmtcommon/failcheck.h";
  const size_t self = std::strlen(kSelf), tail = std::strlen(kTail);
  if (self >= tail && std::strcmp(kSelf + self - tail, kTail) == 0 && self > tail &&
      std::strncmp(path, kSelf, self - tail) == 0)
    return path + (self - tail);
  while (std::strncmp(path, "../", 3) == 0 || std::strncmp(path, "./", 2) == 0) path += path[1] == '/' ? 2 : 3;
  // Outside the tree: the file's name alone.
  const char* slash = path[0] == '/' ? std::strrchr(path, '/') : nullptr;
  return slash ? slash + 1 : path;
}

}  // namespace rtcimp

// The line names its position from the tree's root itself: the log's own
// prefix (the file's name and line) is left out, so the position is written
// once.
#define ZMT_LOG_CHECK_LINE_(name, verdict, text)                                                         \
  if (!::rtcbase::RtLogMessage::Loggable(::rtcbase::LS_ERROR)) {                                         \
  } else                                                                                                 \
    ::rtcbase::RtLogMessage(nullptr, 0, ::rtcbase::LS_ERROR).stream()                                    \
        << ::rtcimp::SourcePathInTree(__FILE__) << ":" << __LINE__ << ", " << (name) << " " verdict ": " \
        << (text)

// A failure line for the operation name.
#define ZMT_LOG_FAILED_AS(name, text) ZMT_LOG_CHECK_LINE_(name, "Failed", text)
// A failure line for the calling function.
#define ZMT_LOG_FAILED(text) ZMT_LOG_FAILED_AS(__FUNCTION__, text)
// An assert line for the operation name (a handler that got no request).
#define ZMT_LOG_ASSERT_FAILED(name, text) ZMT_LOG_CHECK_LINE_(name, "Assert failed", text)

// Returns code when cond holds, logging the condition as written for name.
#define ZMT_FAIL_IF_AS(name, cond, code) \
  do {                                   \
    if (cond) {                          \
      ZMT_LOG_FAILED_AS(name, #cond);    \
      return (code);                     \
    }                                    \
  } while (0)

// Returns code when cond holds, logging the condition as written.
#define ZMT_FAIL_IF(cond, code) ZMT_FAIL_IF_AS(__FUNCTION__, cond, code)

// Returns a non-zero result of a called step, logged as "(RT_FAILED(rv))".
#define ZMT_RETURN_IF_FAILED(expr) ZMT_RETURN_IF_FAILED_AS(__FUNCTION__, expr)
// The same, logged for the operation name (a helper serving a public call).
#define ZMT_RETURN_IF_FAILED_AS(name, expr)          \
  do {                                               \
    int zmt_rv_ = (expr);                            \
    if (zmt_rv_ != 0) {                              \
      ZMT_LOG_FAILED_AS(name, "(RT_FAILED(rv))");    \
      return zmt_rv_;                                \
    }                                                \
  } while (0)

// Returns value, not the step's code, when a called step fails (a yes/no or a
// count answer), logged as "(RT_FAILED(rv))".
#define ZMT_RETURN_VALUE_IF_FAILED(expr, value) \
  do {                                          \
    if ((expr) != 0) {                          \
      ZMT_LOG_FAILED("(RT_FAILED(rv))");        \
      return (value);                           \
    }                                           \
  } while (0)

// "<scope>::<function>: ", scope naming the class of the calling member function
// (such as "rtcimp::ZMTEngineImp").
#define ZMT_LOG_MEMBER(sev, scope) ZMT_LOG(sev) << (scope) << "::" << __func__ << ": "
// "<name>: ", name being the qualified function the line speaks for.
#define ZMT_LOG_FOR(sev, name) ZMT_LOG(sev) << (name) << ": "
