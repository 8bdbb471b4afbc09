#pragma once
// The client end to end under X: the deployment in process, the client
// joined as the room's host, and bots in processes of their own with
// devices of their own. One set-up per test program (a suite's
// SetUpTestSuite); every case keeps the pictures it looked at.
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <memory>
#include <string>
#include <vector>

#include "childprocess.h"
#include "room_support.h"

namespace clienttest {

// A zmt_bot: its lines are read while Qt's events run, never by blocking.
class Bot {
 public:
  // Starts the bot with these flags and ZMT_VIRTUAL_DEVICES set to devices.
  bool Start(const ClientDeployment& d, const std::string& room, const std::string& id, const std::string& name,
             const std::string& devices, const std::vector<std::string>& extra = {}) {
    id_ = id;
    std::vector<std::string> argv = {"/usr/bin/env", "ZMT_VIRTUAL_DEVICES=" + devices, ZMT_BOT_PROGRAM,
                                     "--service", d.service.url(), "--room", room, "--user-id", id,
                                     "--name", name, "--key", ClientDeployment::kAccessKey, "--secret",
                                     ClientDeployment::kSecretKey};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return child_.start(argv);
  }
  // Reads what the bot has written so far.
  void Poll() {
    std::string line;
    // A few milliseconds at most: below one the child is not looked at.
    const auto until = zmttest::ChildClock::now() + std::chrono::milliseconds(3);
    while (child_.readLineBefore(&line, until)) lines_.push_back(line);
  }
  // Waits, running Qt's events, for a line holding part after the first
  // `from` lines (timeoutMs a plain build's); its index, or -1 (Failure()
  // then says what it waited for and what the bot said last).
  int WaitForLine(const std::string& part, size_t from = 0, int timeoutMs = 15000) {
    int found = -1;
    WaitFor(
        [&] {
          Poll();
          for (size_t i = from; i < lines_.size(); ++i) {
            if (lines_[i].find(part) != std::string::npos) {
              found = static_cast<int>(i);
              return true;
            }
          }
          return false;
        },
        zmttest::scaledMs(timeoutMs));
    if (found < 0) child_.fail("no line holding \"" + part + "\" within " + zmttest::WaitedText(timeoutMs));
    return found;
  }
  // Until the bot has joined, from its start: its engine's init and the
  // join within the SDK's limits; false otherwise (Failure() says why).
  bool WaitForJoin() { return WaitForLine("joined 0", 0, zmttest::kProgramJoinMs) >= 0; }
  // What the last failed wait waited for, and the bot's last lines.
  std::string Failure() const {
    const std::string failure = child_.failure();
    return id_ + (failure.empty() ? ": did not start" : " " + failure);
  }
  bool Command(const std::string& line) { return child_.writeLine(line); }
  // Leaves and waits for the process to end.
  int Leave() {
    child_.writeLine("leave");
    int status = -1;
    WaitFor(
        [&] {
          status = child_.wait(0);
          return status != -1;
        },
        zmttest::scaledMs(10000));
    return status;
  }
  size_t LineCount() {
    Poll();
    return lines_.size();
  }
  const std::vector<std::string>& Lines() const { return lines_; }
  const std::string& Id() const { return id_; }

 private:
  zmttest::ChildProcess child_;
  std::vector<std::string> lines_;
  std::string id_;
};

// The pixels of a widget as the X screen shows them.
inline QImage ScreenGrab(QWidget* widget) {
  QScreen* screen = widget->screen();
  const QPoint at = widget->mapToGlobal(QPoint(0, 0));
  return screen->grabWindow(0, at.x(), at.y(), widget->width(), widget->height())
      .toImage()
      .convertToFormat(QImage::Format_ARGB32);
}

// The frame number a virtual camera's test pattern carries in the part of a
// picture where the pattern is drawn: the bottom eighth is a strip of 18
// blocks, white, 16 bits (most significant first, white 1), black. -1 when
// the end blocks are not white and black.
inline int PatternNumber(const QImage& image, const QRect& picture) {
  const int stripTop = picture.top() + picture.height() * 7 / 8;
  const int y = stripTop + (picture.bottom() - stripTop) / 2;
  auto bit = [&](int block) {
    const int x = picture.left() + (2 * block + 1) * picture.width() / 36;
    return qGray(image.pixel(qBound(0, x, image.width() - 1), qBound(0, y, image.height() - 1))) > 128;
  };
  if (!bit(0) || bit(17)) return -1;
  int number = 0;
  for (int i = 1; i <= 16; ++i) number = number * 2 + (bit(i) ? 1 : 0);
  return number;
}

// The colour of the pattern's top-left block (the camera's own colour).
inline QColor PatternColor(const QImage& image, const QRect& picture) {
  return image.pixelColor(picture.left() + picture.width() / 8, picture.top() + picture.height() / 8);
}

// Keeps a picture as "<artefacts>/<suite>.<case>-<name>.png".
inline void KeepArtefact(const QImage& picture, const QString& name) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  QDir().mkpath(ZMT_E2E_ARTEFACTS);
  const QString test = info ? QString("%1.%2").arg(info->test_suite_name(), info->name()) : QString("setup");
  picture.save(QString("%1/%2-%3.png").arg(ZMT_E2E_ARTEFACTS, test, name));
}

}  // namespace clienttest
