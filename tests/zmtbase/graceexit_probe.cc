// A program that leaves a released object in its grace when it exits:
// it starts the base library, lets go of an object's last reference, ends
// the base library and returns from main. Its lines: "in grace N" (the frees
// waiting out their grace), "after the base library's end: whole" (the end
// freed nothing of it) and, from the object's destructor at the exit,
// "freed".
#include <cstdio>

#include "zmtbase/aftercallbacks.h"
#include "zmtbase/refcount.h"
#include "zmtbase/zmtbase.h"

namespace {

bool g_freed = false;

class Probe {
 public:
  virtual ~Probe() {
    g_freed = true;
    std::printf("freed\n");
    std::fflush(stdout);
  }
  virtual int AddRef() const = 0;
  virtual int Release() const = 0;
};

}  // namespace

int main() {
  rtcbase::InitZmtBase();
  rtcbase::scoped_refptr<Probe> object(new rtcbase::RefCountedAfterCallbacks<Probe>());
  object = nullptr;
  std::printf("in grace %zu\n", rtcbase::FreesInGrace());
  rtcbase::UninitZmtBase();
  std::printf("after the base library's end: %s\n", g_freed ? "freed" : "whole");
  std::fflush(stdout);
  return 0;
}
