#include "zmtrecord/zmtoutgoingimp.h"

namespace qorin {
namespace zmt {

IZMTOutgoing* IZMTOutgoing::getOutgoing(IZMTEngine*) { return nullptr; }

void IZMTOutgoing::release() {}

}  // namespace zmt
}  // namespace qorin
