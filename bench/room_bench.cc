// room_bench [PART]...: runs the named parts (all without a name).
#include "room_bench.h"

#include "benchargs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "initlistener.h"
#include "izmtengine.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/rtthread.h"
#include "zmtbase/zmtbase.h"

namespace roombench {

namespace {
constexpr const char* kAccessKey = "B07FA72FFB3E5E71C3609D70B91BF23C";
constexpr const char* kSecretKey = "C0C17A53F8318301B75162F4EAAC4525";
}  // namespace

std::vector<Part>& parts() {
  // Parts register from static constructors in other files, whose order is not fixed. A local
  // static is built on first use, so it exists whichever file comes first.
  static std::vector<Part> all;
  return all;
}

Deployment::Deployment() : listener_(new zmttest::InitListener()) {
  rtcbase::InitZmtBase();
  // The server starts first because its port goes into the address that the service hands out. The
  // key must also be known to the service before the engine initialises with it.
  const int port = server_.start();
  zmtserver::ConfService::ServerInfo info;
  info.roomServerUri = "127.0.0.1:" + std::to_string(port);
  service_.setServerInfo(info);
  service_.addKey(kAccessKey, kSecretKey);
  auto* engine = qorin::zmt::IZMTEngine::Instance();
  if (port == 0 || engine->init(listener_.get(), service_.url(), kAccessKey, kSecretKey) != 0) return;
  // A negative result means no answer yet, so pumping goes on until it is 0 or more, and only 0
  // counts as success.
  ok_ = pumpUntil([this] { return listener_->result() >= 0; }) && listener_->result() == 0;
}

Deployment::~Deployment() {
  // Tears down in reverse: the engine lets go while its server still runs, and the base library
  // goes last.
  qorin::zmt::IZMTEngine::Instance()->release();
  server_.stop();
  rtcbase::UninitZmtBase();
}

bool pumpUntil(const std::function<bool()>& pred, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    // One last look at the deadline, as the final round of messages may have fulfilled pred.
    if (Clock::now() >= deadline) return pred();
    rtcbase::RtThread::mainThread()->ProcessMessages(1);
  }
  return true;
}

double quantile(std::vector<double> samples, double q) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  // Rounds to the nearest rank: for 200 samples and q = 0.95, 0.95 * 199 + 0.5 = 189.55 gives
  // index 189.
  const size_t at = std::min(samples.size() - 1, static_cast<size_t>(q * static_cast<double>(samples.size() - 1) + 0.5));
  return samples[at];
}

}  // namespace roombench

int main(int argc, char** argv) {
  rtcbase::RtLogMessage::setMinSeverity(rtcbase::LS_ERROR);
  auto& all = roombench::parts();
  // Sorting by name makes the running order independent of the order of registration.
  std::sort(all.begin(), all.end(), [](const roombench::Part& a, const roombench::Part& b) {
    return std::strcmp(a.name, b.name) < 0;
  });
  std::string usage = "usage: room_bench [part...]   (all parts without one)\n  parts:";
  for (const roombench::Part& part : all) usage += std::string(" ") + part.name;
  usage += "\n";
  for (int i = 1; i < argc; ++i) {
    if (benchargs::IsHelp(argv[i])) {
      std::printf("%s", usage.c_str());
      return 0;
    }
    bool known = false;
    // All names are checked before any part runs, so a typing error does not surface after minutes
    // of measuring.
    for (const roombench::Part& part : all) known = known || std::strcmp(argv[i], part.name) == 0;
    if (!known) return benchargs::Refuse(std::string("room_bench: unknown part \"") + argv[i] + "\"", usage.c_str());
  }
  int failed = 0;
  for (const roombench::Part& part : all) {
    bool wanted = argc < 2;
    for (int i = 1; i < argc; ++i) wanted = wanted || std::strcmp(argv[i], part.name) == 0;
    if (!wanted) continue;
    std::printf("== %s\n", part.name);
    std::fflush(stdout);
    if (part.run(argc, argv) != 0) ++failed;
  }
  return failed == 0 ? 0 : 1;
}
