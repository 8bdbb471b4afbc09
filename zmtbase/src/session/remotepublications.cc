/*
 * Keeps the table of streams and the per-node counts in step: put counts a new stream, remove and
 * removeNode take it off again, so the cap test never has to scan the table.
 */
#include "remotepublications.h"

#include "zmtbase/streamsession.h"

namespace rtcimp {

RemotePublications::Put RemotePublications::put(const MediaId& media, uint32_t options) {
  auto it = streams_.find(media);
  if (it != streams_.end()) {
    Known& known = it->second;
    // Worked out before the two writes below, so a put after markEnded answers kChanged even when
    // the options are equal.
    const bool same = known.options == options && !known.ended;
    known.options = options;
    known.ended = false;
    return same ? kSame : kChanged;
  }
  int& count = per_node_[media.nodeId];
  if (count >= kMaxRemotePublicationsPerNode) return kRefused;
  ++count;
  streams_[media].options = options;
  return kAdded;
}

void RemotePublications::markEnded(const MediaId& media) {
  auto it = streams_.find(media);
  if (it != streams_.end()) it->second.ended = true;
}

bool RemotePublications::remove(const MediaId& media) {
  if (streams_.erase(media) == 0) return false;
  // A node's entry goes with its last stream: a count of 1 drops to 0 and is erased.
  if (--per_node_[media.nodeId] <= 0) per_node_.erase(media.nodeId);
  return true;
}

std::vector<RemotePublications::Entry> RemotePublications::removeNode(int node) {
  std::vector<Entry> gone;
  for (auto it = streams_.begin(); it != streams_.end();) {
    if (it->first.nodeId == node) {
      gone.push_back({it->first, it->second.options});
      it = streams_.erase(it);
    } else {
      ++it;
    }
  }
  per_node_.erase(node);
  return gone;
}

int RemotePublications::countOf(int node) const {
  auto it = per_node_.find(node);
  return it == per_node_.end() ? 0 : it->second;
}

}  // namespace rtcimp
