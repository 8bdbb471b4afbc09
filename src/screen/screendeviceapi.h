#pragma once
// The interface of the screen device module: the screen module calls the
// module directly, so it declares nothing.

namespace rtcimp {

class ScreenDeviceApi {
 protected:
  virtual ~ScreenDeviceApi() = default;
};

}  // namespace rtcimp
