#include "livecast/livecastimp.h"

namespace qorin {
namespace zmt {

void ILivecast::release() {
  // The library has no way yet to create the broadcaster, so there is never
  // a singleton to end.
}

}  // namespace zmt
}  // namespace qorin
