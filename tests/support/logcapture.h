#pragma once
// Collects log lines while alive.
#include <mutex>
#include <string>
#include <vector>

#include "zmtbase/rtlog.h"

namespace zmttest {

class LogCapture : public rtcbase::LogSink {
 public:
  LogCapture() { rtcbase::RtLogMessage::AddLogSink(this); }
  ~LogCapture() override { rtcbase::RtLogMessage::RemoveLogSink(this); }

  void OnLogMessage(int severity, const std::string& text) override {
    std::lock_guard<std::mutex> g(mutex_);
    lines_.push_back({severity, text});
  }

  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> g(mutex_);
    std::vector<std::string> out;
    for (auto& l : lines_) out.push_back(l.text);
    return out;
  }

  bool contains(const std::string& part) const {
    std::lock_guard<std::mutex> g(mutex_);
    for (auto& l : lines_)
      if (l.text.find(part) != std::string::npos) return true;
    return false;
  }

  // The index of the first line that contains part, or -1.
  int indexOf(const std::string& part) const {
    std::lock_guard<std::mutex> g(mutex_);
    for (size_t i = 0; i < lines_.size(); ++i)
      if (lines_[i].text.find(part) != std::string::npos) return static_cast<int>(i);
    return -1;
  }

  // Empty when each part's first line comes after the previous part's first
  // line; else the first part missing or out of that order.
  std::string outOfOrder(const std::vector<std::string>& parts) const {
    int previous = -1;
    for (const std::string& part : parts) {
      const int at = indexOf(part);
      if (at <= previous) return part;
      previous = at;
    }
    return std::string();
  }

  // Lines at a severity that contain part.
  int count(const std::string& part, int severity = 0) const {
    std::lock_guard<std::mutex> g(mutex_);
    int n = 0;
    for (auto& l : lines_)
      if ((severity == 0 || l.severity == severity) && l.text.find(part) != std::string::npos) ++n;
    return n;
  }

 private:
  struct Line {
    int severity;
    std::string text;
  };
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

}  // namespace zmttest
