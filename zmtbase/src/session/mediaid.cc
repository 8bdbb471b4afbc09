/*
 * Formats a media identity for text: node 7, id "cam", kind 2 gives MediaId[7:cam:2].
 */
#include "zmtbase/mediaid.h"

namespace rtcimp {

std::string MediaId::toString() const {
  return "MediaId[" + std::to_string(nodeId) + ":" + id + ":" + std::to_string(kind) + "]";
}

}  // namespace rtcimp
