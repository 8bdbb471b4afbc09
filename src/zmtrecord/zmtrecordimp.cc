#include "zmtrecord/zmtrecordimp.h"

namespace qorin {
namespace zmt {

void IZMTRecord::release() {
  // The library has no way yet to create the recording service, so there is
  // never a singleton to end.
}

}  // namespace zmt
}  // namespace qorin
