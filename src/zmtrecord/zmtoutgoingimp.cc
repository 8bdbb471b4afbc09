#include "zmtrecord/zmtoutgoingimp.h"

namespace qorin {
namespace zmt {

void IZMTOutgoing::release() {
  // The library has no way yet to create the outgoing-user service, so there is
  // never a singleton to end.
}

}  // namespace zmt
}  // namespace qorin
