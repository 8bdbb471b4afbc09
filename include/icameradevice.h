#pragma once
// The room's cameras. Nothing is offered so far.

namespace qorin {
namespace zmt {

class ICameraDevice {
 protected:
  virtual ~ICameraDevice() = default;
};

}  // namespace zmt
}  // namespace qorin
