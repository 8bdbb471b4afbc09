#pragma once
// The engine singleton.
#include <string>

namespace qorin {
namespace zmt {

class IZMTEngine {
 public:
  // Text of a result code; "" for a code with no text. Needs no engine.
  static std::string getErrorMessage(int code);

 protected:
  virtual ~IZMTEngine() = default;
};

}  // namespace zmt
}  // namespace qorin
