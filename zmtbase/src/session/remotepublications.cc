#include "remotepublications.h"

#include "zmtbase/streamsession.h"

namespace rtcimp {

bool RemotePublications::put(const MediaId& media, uint32_t options) {
  auto it = streams_.find(media);
  if (it != streams_.end()) {
    it->second = options;
    return true;
  }
  int& count = per_node_[media.nodeId];
  if (count >= kMaxRemotePublicationsPerNode) return false;
  ++count;
  streams_[media] = options;
  return true;
}

bool RemotePublications::remove(const MediaId& media) {
  if (streams_.erase(media) == 0) return false;
  if (--per_node_[media.nodeId] <= 0) per_node_.erase(media.nodeId);
  return true;
}

std::vector<RemotePublications::Entry> RemotePublications::removeNode(int node) {
  std::vector<Entry> gone;
  for (auto it = streams_.begin(); it != streams_.end();) {
    if (it->first.nodeId == node) {
      gone.push_back(*it);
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
