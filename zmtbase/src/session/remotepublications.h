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

  enum Put : int {
    kRefused,  // media is new and its node has the cap already: nothing changes
    kAdded,    // media is new
    kChanged,  // known, with other options, or heard again after its streams ended (markEnded)
    kSame,     // known with these options, its streams going on: a repeated word, nothing new
  };
  // Adds media, or updates a known one.
  Put put(const MediaId& media, uint32_t options);
  // The server ended the streams of a known media (a subscription to it
  // ended): its next put is news again (its owner published it anew).
  void markEnded(const MediaId& media);
  // False when media was not known.
  bool remove(const MediaId& media);
  // Removes every publication of node; what was removed.
  std::vector<Entry> removeNode(int node);
  bool contains(const MediaId& media) const { return streams_.count(media) > 0; }
  int countOf(int node) const;
  // The publish options of media (0 when not known).
  uint32_t optionsOf(const MediaId& media) const {
    auto it = streams_.find(media);
    return it == streams_.end() ? 0 : it->second.options;
  }

 private:
  struct Known {
    uint32_t options = 0;
    bool ended = false;  // markEnded since the last put
  };
  std::map<MediaId, Known> streams_;
  std::map<int, int> per_node_;
};

}  // namespace rtcimp
