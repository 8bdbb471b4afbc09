#pragma once
// Layouts of a room's mixed picture: where the cameras go. The stream session
// composes the picture (one main video filling it, overlays on top at
// rectangles in fractions of the picture, origin top left); a layout keeps the
// picture's size and background and the overlays it has placed, computes their
// rectangles and issues the video module's mixer calls. It never sees frames.
//
//   type 0 VOverlayAutoLayout  a main video and up to three thumbnails placed
//                              in a row (landscape) or column (portrait)
//   type 1 VSegmentAutoLayout  the picture cut into equal bands filled in turn
//   type 2 VManualLayout       overlays where the caller puts them
//
// No lock: the owner (the easy room) calls a layout under its own lock. The
// video module's calls run on the caller's thread.
#include <string>
#include <vector>

namespace qorin {
namespace zmt {
class IMVideo;
}  // namespace zmt
}  // namespace qorin

namespace rtcimp {

class VMixerLayout {
 public:
  enum Type : int { vl_auto_overlay = 0, vl_auto_segment = 1, vl_manual = 2 };

  // 1 a segment layout, 2 a manual one, any other value an overlay layout.
  // The caller owns it.
  static VMixerLayout* create(int type);

  virtual ~VMixerLayout();

  int type() const { return m_type; }
  virtual bool isAutoLayout() const { return m_type != vl_manual; }
  // One more overlay fits.
  virtual bool hasSpace() const { return false; }
  // Empties the mixer and the list of placed overlays.
  virtual void clearVideos();
  // Takes an overlay out; false when there is no video module or the id was
  // not placed here.
  virtual bool removeSubVideo(const std::string& deviceId);

  // Stores the size, clears the videos and sends the size: 1009 for a size
  // that is not positive (the size is not sent), else the module's answer.
  int setMixerSize(int width, int height);
  // Stored; no layout reads it (scaling is the stream session's). 0.
  int setScaleType(int scale);
  // Stores the background and sends the size with it.
  int setBackgroud(const std::string& background);
  // Takes the room's video module, empties its mixer and sends the size.
  int initMVideo(qorin::zmt::IMVideo* video);
  // Sends the size and background: 1009 without a positive size, 0 without
  // a video module, else the module's answer.
  int resetInMVideo();

  const std::vector<std::string>& subVideos() const { return m_subVideos; }
  int width() const { return m_width; }
  int height() const { return m_height; }
  int scaleType() const { return m_scaleType; }

  VMixerLayout(const VMixerLayout&) = delete;
  VMixerLayout& operator=(const VMixerLayout&) = delete;

 protected:
  explicit VMixerLayout(int type);

  // Called by clearVideos once the list is empty.
  virtual void resetParams() {}

  qorin::zmt::IMVideo* m_video = nullptr;
  int m_type;
  int m_scaleType = 3;
  int m_width = 0;
  int m_height = 0;
  std::string m_background;
  std::vector<std::string> m_subVideos;
};

// Overlays of one fixed size placed one after another along one axis: down
// a column in a portrait picture, along a row in a landscape one, forward
// (down, right) or backward (up, left) from a starting corner.
class VAutoLayout : public VMixerLayout {
 public:
  // Places the video at the cursor and moves the cursor on. False without a
  // video module or without space. An id already placed answers true and
  // sends nothing.
  bool addSubVideo(const std::string& deviceId);
  bool removeSubVideo(const std::string& deviceId) override;
  // The placement: direction, overlay size (0.1..1) and the first overlay's
  // top left corner (0..1). 1008 for a value out of range, 1015 while
  // overlays are placed; nothing is stored then. The cursor and orientation
  // stay: the new start is used from the next clearVideos (or resize).
  int autoLayoutParams(bool isTopdown, float w, float h, float x_begin, float y_begin);

  // The cursor on the moving axis and the current overlay size (for tests
  // and logs).
  float cursor() const { return m_curr_x_or_y; }
  bool isPortrait() const { return m_isPortrait; }

 protected:
  VAutoLayout(int type, bool isTopdown, float w, float h, float x_begin, float y_begin);

  void resetParams() override;
  // Places every overlay again from the start, in order.
  void relayout();

  // Start of the moving axis.
  float axisBegin() const { return m_isPortrait ? m_y_begin : m_x_begin; }
  float step() const { return m_isPortrait ? m_h : m_w; }
  float rectX() const { return m_isPortrait ? m_x_begin : m_curr_x_or_y; }
  float rectY() const { return m_isPortrait ? m_curr_x_or_y : m_y_begin; }
  void advance() { m_curr_x_or_y += m_isTopdown ? step() : -step(); }

  bool m_isTopdown;
  float m_x_begin;
  float m_y_begin;
  float m_curr_x_or_y = 0.0f;
  float m_w;
  float m_h;
  bool m_isPortrait = true;
};

// A main video filling the picture and thumbnails of 30 % placed from the
// bottom right, towards the top (portrait) or the left (landscape).
class VOverlayAutoLayout : public VAutoLayout {
 public:
  VOverlayAutoLayout();
  ~VOverlayAutoLayout() override;

  bool hasSpace() const override;
  // The stream session's clear takes the main video too: it is forgotten
  // here as well, so that setting it again is sent.
  void clearVideos() override;
  // Makes the video the main one: it leaves the overlays, and the main video
  // it replaces becomes an overlay when there is space. 0 for the current
  // main video (nothing sent), 1015 without a video module, else the
  // module's answer (the overlay removal stays done on a failure).
  int setMainVideo(const std::string& deviceId);
  const std::string& mainVideo() const { return m_mainVideo; }

 private:
  std::string m_mainVideo;
};

// Two halves: side by side in a landscape picture, one above the other in a
// portrait one.
class VSegmentAutoLayout : public VAutoLayout {
 public:
  VSegmentAutoLayout();
  ~VSegmentAutoLayout() override;

  bool hasSpace() const override;

 protected:
  void resetParams() override;
};

// Overlays at the caller's rectangles and stacking orders; the stream
// session keeps the rectangles.
class VManualLayout : public VMixerLayout {
 public:
  VManualLayout();
  ~VManualLayout() override;

  bool hasSpace() const override { return true; }
  // 1015 without a video module; 0 for an id already placed (nothing sent);
  // else the module's answer, the id kept on 0.
  int addSubVideo(const std::string& deviceId, int zorder, float x, float y, float w, float h);
  // Moves a placed overlay (the module's answer); an id not placed is added.
  int updateSubVideo(const std::string& deviceId, int zorder, float x, float y, float w, float h);
};

}  // namespace rtcimp
