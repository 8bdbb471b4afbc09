#pragma once
// The cloud recording service's public face.

namespace qorin {
namespace zmt {

class IZMTRecord {
 public:
  // Ends the recording service singleton when one exists.
  static void release();

 protected:
  virtual ~IZMTRecord() = default;
};

}  // namespace zmt
}  // namespace qorin
