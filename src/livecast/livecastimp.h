#pragma once
// The broadcaster singleton's public face.

namespace qorin {
namespace zmt {

class ILivecast {
 public:
  // Ends the broadcaster singleton when one exists.
  static void release();

 protected:
  virtual ~ILivecast() = default;
};

}  // namespace zmt
}  // namespace qorin
