#pragma once
// Small SDK value types shared by the engine's public headers and the base
// library's headers: capture capability, stream and codec enumerations, video
// quality and ratio, window and desktop ids, annotation tool and arrow types.
#include <cstdint>

namespace qorin {
namespace zmt {

// The three streams a camera can publish.
enum StreamType : int { st_main = 0, st_assist1 = 1, st_assist2 = 2 };

enum VideoCodec : int { vp8 = 0, h264 = 1, vp9 = 2, h265 = 3 };

// Quality steps of a stream; the values are ordered low < normal < high.
enum VideoQuality : int { vq_low = 1, vq_normal = 2, vq_high = 4 };

// Aspect ratio family of a capability.
enum VideoRatio : int { vr_4_3 = 0, vr_16_9 = 1, vr_cif = 2 };

// One capture format. rotation is 0 from every constructor.
struct CameraCapability {
  int width;
  int height;
  int maxFPS;
  int rotation;

  CameraCapability() : width(0), height(0), maxFPS(0), rotation(0) {}
  CameraCapability(int w, int h, int fps) : width(w), height(h), maxFPS(fps), rotation(0) {}
  CameraCapability(const CameraCapability& o) = default;
  CameraCapability& operator=(const CameraCapability& o) {
    if (this != &o) {
      width = o.width;
      height = o.height;
      maxFPS = o.maxFPS;
      rotation = o.rotation;
    }
    return *this;
  }
  // Width and height both non-zero.
  bool isValid() const { return width != 0 && height != 0; }
  friend bool operator==(const CameraCapability& a, const CameraCapability& b) {
    return a.width == b.width && a.height == b.height && a.maxFPS == b.maxFPS && a.rotation == b.rotation;
  }
  friend bool operator!=(const CameraCapability& a, const CameraCapability& b) { return !(a == b); }
};

// A native window handle.
class WindowId {
 public:
  WindowId() : m_id(0) {}
  explicit WindowId(intptr_t id) : m_id(id) {}
  intptr_t id() const { return m_id; }
  void setId(intptr_t id) { m_id = id; }
  bool IsValid() const { return m_id != 0; }
  friend bool operator==(const WindowId& a, const WindowId& b) { return a.m_id == b.m_id; }
  friend bool operator!=(const WindowId& a, const WindowId& b) { return a.m_id != b.m_id; }

 private:
  intptr_t m_id;
};

// A screen: its id word and its screen index (-1: none).
class DesktopId {
 public:
  DesktopId() : m_id(0), m_index(-1) {}
  DesktopId(intptr_t id, int index) : m_id(id), m_index(index) {}
  intptr_t id() const { return m_id; }
  int index() const { return m_index; }
  void set(intptr_t id, int index) {
    m_id = id;
    m_index = index;
  }
  bool IsValid() const { return m_index != -1; }
  friend bool operator==(const DesktopId& a, const DesktopId& b) {
    return a.m_id == b.m_id && a.m_index == b.m_index;
  }
  friend bool operator!=(const DesktopId& a, const DesktopId& b) { return !(a == b); }

 private:
  intptr_t m_id;
  int m_index;
};

// One bit per drawing tool; the wire type of tool bit 2^(n-1) is n.
enum AnnotationToolType : unsigned int {
  att_none = 0,
  att_mouse = 0x1,
  att_line = 0x2,
  att_rectangle = 0x4,
  att_ellipse = 0x8,
  att_polyline = 0x10,
  att_polygon = 0x20,
  att_hlight_point = 0x40,
  att_hlight_texttag = 0x80,
  att_eraser_line = 0x100,
  att_eraser_rectangle = 0x200,
  att_rhomb = 0x400,
  att_arrow = 0x800,
  att_success = 0x1000,
  att_failure = 0x2000,
};

// Arrow heads of a line; the numbers are those of the wire.
enum LineArrowType : int { lat_none = 1, lat_begin = 2, lat_end = 3, lat_arrow2 = 4 };

}  // namespace zmt
}  // namespace qorin
