#pragma once
// A member who stays: zmt_bot in a process of its own (so that no room of
// the test's process is shared with it), joined with a virtual camera and
// microphone, and on request sharing a window. A thread of the witness reads
// its event lines all along and keeps the texts that reached it (chat
// messages, room data, app data, user data) and the cameras announced to it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "botmeeting.h"
#include "childprocess.h"
#include "stressrun.h"
#include "waitlimits.h"

namespace stress {

class Witness {
 public:
  ~Witness() { stop(); }

  // Starts user in room, joined with its camera published (id camera()),
  // microphone open; then shares the window titled window ("" for none,
  // its id screen()). A failure saying which step did not come.
  ::testing::AssertionResult start(const std::string& service, const std::string& room, const std::string& user,
                                   const std::string& accessKey, const std::string& secretKey,
                                   const std::string& window = "") {
    const std::string devices = "ZMT_VIRTUAL_DEVICES=camera:" + user + ":front,color=#2040C0,caps=320x240@15;mic:" +
                                user + ":tone=660;speaker:Out";
    if (!bot_.start({"/usr/bin/env", devices, ZMT_BOT_PROGRAM, "--service", service, "--room", room, "--user", user,
                     "--name", user, "--cameras", "1", "--mic", "--key", accessKey, "--secret", secretKey}))
      return ::testing::AssertionFailure() << "zmt_bot did not start";
    std::string line;
    if (::testing::AssertionResult joined = bot_.waitForLine("joined ", zmttest::kProgramJoinMs, &line); !joined)
      return joined;
    if (line != "joined 0") return ::testing::AssertionFailure() << user << ": " << line;
    if (::testing::AssertionResult cam = bot_.waitForLine("camera-publish 0 ", 10000, &line); !cam) return cam;
    camera_ = line.substr(line.rfind(' ') + 1);
    if (!window.empty()) {
      if (!bot_.writeLine("share " + window)) return ::testing::AssertionFailure() << "no share command";
      if (::testing::AssertionResult shared = bot_.waitForLine("screen-publish 0 ", 10000, &line); !shared)
        return shared;
      screen_ = line.substr(line.rfind(' ') + 1);
    }
    reader_ = std::thread([this] { read(); });
    return ::testing::AssertionSuccess();
  }

  // From now on the witness sends room data every intervalMs (real time),
  // so that the room's members get listener calls all along.
  void chatter(int intervalMs) {
    chatter_ = std::thread([this, intervalMs] {
      for (int n = 0; !stop_.load(); ++n) {
        bot_.writeLine("data chatter" + std::to_string(n));
        std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
      }
    });
  }

  void stop() {
    stop_ = true;
    if (chatter_.joinable()) chatter_.join();
    if (reader_.joinable()) reader_.join();
    bot_.stop();
  }

  // What reached the witness: the texts of chat messages, data, app data
  // values and user data.
  const Received& got() const { return got_; }
  // How many times a camera whose id starts with prefix was announced.
  int announced(const std::string& prefix) const {
    std::lock_guard<std::mutex> g(mutex_);
    int n = 0;
    for (const std::string& id : cameras_) n += id.rfind(prefix, 0) == 0;
    return n;
  }
  const std::string& camera() const { return camera_; }
  const std::string& screen() const { return screen_; }

 private:
  void read() {
    std::string line;
    while (!stop_.load()) {
      if (!bot_.readLineBefore(&line, zmttest::ChildDeadline(100))) continue;
      const std::vector<std::string> f = zmttest::EventFields(line);
      if (f.size() < 2) continue;
      const std::string& what = f[0];
      if ((what == "chat-public" || what == "chat-private" || what == "data-public" || what == "data-private" ||
           what == "user-data") &&
          f.size() >= 3) {
        got_.add(f[2]);
      } else if (what == "app-data" && f.size() >= 3) {
        got_.add(f[2]);
      } else if (what == "camera-published") {
        std::lock_guard<std::mutex> g(mutex_);
        cameras_.push_back(f[1]);
      }
    }
  }

  zmttest::ChildProcess bot_;
  std::string camera_;
  std::string screen_;
  Received got_;
  mutable std::mutex mutex_;
  std::vector<std::string> cameras_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
  std::thread chatter_;
};

}  // namespace stress
