#pragma once
// The engine's own: applications do not use it, and it may change in any
// release.
//
// The name of one media stream towards the stream session.
#include <string>

namespace rtcimp {

// Media kinds of a MediaId.
enum MediaKind : int { media_none = 0, media_audio = 1, media_video = 2, media_screen = 3 };

class MediaId {
 public:
  MediaId() : nodeId(0), kind(0) {}
  MediaId(int node, const std::string& deviceId, int mediaKind) : nodeId(node), id(deviceId), kind(mediaKind) {}

  // A stream is named when it has an owner node and a device id.
  bool isValid() const { return nodeId != 0 && !id.empty(); }
  // "MediaId[node:id:kind]", for log lines.
  std::string toString() const;

  friend bool operator==(const MediaId& a, const MediaId& b) {
    return a.nodeId == b.nodeId && a.kind == b.kind && a.id == b.id;
  }
  friend bool operator!=(const MediaId& a, const MediaId& b) { return !(a == b); }
  // Orders by node, kind, then id (for maps and sets).
  friend bool operator<(const MediaId& a, const MediaId& b) {
    if (a.nodeId != b.nodeId) return a.nodeId < b.nodeId;
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.id < b.id;
  }

  int nodeId;      // the owner's node id
  std::string id;  // the device id as its owner announced it
  int kind;        // MediaKind
};

}  // namespace rtcimp
