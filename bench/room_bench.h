#pragma once
// room_bench: figures of the room on loopback against the local deployment.
// Each part registers itself from its own file and reports on stdout; main
// runs every registered part (or the ones named on the command line).
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "confservice/confservice.h"
#include "initlistener.h"
#include "roomserver/roomserver.h"

namespace roombench {

// A part of the benchmark: a name and a run that prints its figures and
// answers 0 when it could measure.
struct Part {
  const char* name;
  std::function<int(int argc, char** argv)> run;
};

std::vector<Part>& parts();

struct Registration {
  Registration(const char* name, std::function<int(int, char**)> run) { parts().push_back({name, std::move(run)}); }
};

// The conference service, an in-process room server and the engine
// initialised on the key road, for the lifetime of the object. Construct on
// the thread that pumps (it becomes the base library's main thread).
class Deployment {
 public:
  Deployment();
  ~Deployment();
  bool ok() const { return ok_; }
  zmtserver::ConfService& service() { return service_; }
  zmtserver::RoomServer& server() { return server_; }

 private:
  zmtserver::ConfService service_;
  zmtserver::RoomServer server_;
  std::unique_ptr<zmttest::InitListener> listener_;
  bool ok_ = false;
};

// Runs the main thread's queue until pred holds or timeoutMs passed.
bool pumpUntil(const std::function<bool()>& pred, int timeoutMs = 10000);

// The value at fraction q (0..1) of the sorted samples.
double quantile(std::vector<double> samples, double q);

using Clock = std::chrono::steady_clock;
inline double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace roombench
