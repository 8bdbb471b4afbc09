#include "zmtbase/videoframe.h"

namespace rtcbase {

I420Buffer::I420Buffer(int width, int height)
    : width_(width > 0 ? static_cast<uint32_t>(width) : 0), height_(height > 0 ? static_cast<uint32_t>(height) : 0) {
  data_.resize(ySize() + 2 * cSize());
}

}  // namespace rtcbase
