#pragma once
// The outgoing-user service's public face.

namespace qorin {
namespace zmt {

class IZMTOutgoing {
 public:
  // Ends the outgoing-user service singleton when one exists.
  static void release();

 protected:
  virtual ~IZMTOutgoing() = default;
};

}  // namespace zmt
}  // namespace qorin
