#pragma once
// The other participants' publications that a stream session knows of, at
// most kMaxRemotePublicationsPerNode per owner node. Not thread-safe: the
// session guards it with its lock.
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "zmtbase/mediaid.h"

namespace rtcimp {

class RemotePublications {
 public:
  using Entry = std::pair<MediaId, uint32_t>;  // the stream and its publish options

  // Adds media, or updates the options of a known one. False, and nothing
  // changes, when media is new and its node has the cap already.
  bool put(const MediaId& media, uint32_t options);
  // False when media was not known.
  bool remove(const MediaId& media);
  // Removes every publication of node; what was removed.
  std::vector<Entry> removeNode(int node);
  bool contains(const MediaId& media) const { return streams_.count(media) > 0; }
  int countOf(int node) const;
  // The publish options of media (0 when not known).
  uint32_t optionsOf(const MediaId& media) const {
    auto it = streams_.find(media);
    return it == streams_.end() ? 0 : it->second;
  }

 private:
  std::map<MediaId, uint32_t> streams_;
  std::map<int, int> per_node_;
};

}  // namespace rtcimp
