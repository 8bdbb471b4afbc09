#include "zmtrecord/zmtrecordimp.h"

namespace qorin {
namespace zmt {

IZMTRecord* IZMTRecord::getRecord(IZMTEngine*) { return nullptr; }

void IZMTRecord::release() {}

}  // namespace zmt
}  // namespace qorin
