#include "zmtbase/apprendercall.h"

namespace rtcimp {

int& AppRenderCall::depth() {
  thread_local int d = 0;
  return d;
}

}  // namespace rtcimp
