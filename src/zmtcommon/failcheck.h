#pragma once
// The engine's failure log line: "file:line, function Failed: condition" at severity 4.
#include "zmtbase/rtlog.h"

#define ZMT_LOG_FAILED(condText)                                                                  \
  ZMT_LOG(::rtcbase::LS_ERROR) << __FILE__ << ":" << __LINE__ << ", " << __FUNCTION__ << " Failed: " \
                               << condText

// Returns code when cond holds, logging the condition as written.
#define ZMT_FAIL_IF(cond, code) \
  do {                          \
    if (cond) {                 \
      ZMT_LOG_FAILED(#cond);    \
      return (code);            \
    }                           \
  } while (0)

// Returns a non-zero result of a called step, logged as "(RT_FAILED(rv))".
#define ZMT_RETURN_IF_FAILED(expr)         \
  do {                                     \
    int zmt_rv_ = (expr);                  \
    if (zmt_rv_ != 0) {                    \
      ZMT_LOG_FAILED("(RT_FAILED(rv))");   \
      return zmt_rv_;                      \
    }                                      \
  } while (0)
