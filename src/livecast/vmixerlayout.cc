/*
 * Turns a list of device ids into overlay calls on the video module, with rectangles either
 * computed along one axis or passed through from the caller. A new size or module goes through
 * clearVideos, which empties the mixer and the list before resetParams picks the orientation and
 * resets the cursor, so videos must be added again afterwards. In the automatic layouts list order
 * is slot order, and each placement moves the cursor one step. Nothing can be placed before
 * initMVideo has supplied a module; the size may be set before or after that.
 */
#include "livecast/vmixerlayout.h"

#include <algorithm>

#include "imvideo.h"
#include "zmtbase/rtlog.h"
#include "zmtcommon/inputcheck.h"

// "<name>: " at severity sev.
#define LAYOUT_LOG(sev, name) ZMT_LOG(sev) << (name) << ": "

namespace rtcimp {

// ------------------------------------------------------------------ VMixerLayout

VMixerLayout* VMixerLayout::create(int type) {
  switch (type) {
    case vl_auto_segment:
      return new VSegmentAutoLayout();
    case vl_manual:
      return new VManualLayout();
    default:
      return new VOverlayAutoLayout();
  }
}

VMixerLayout::VMixerLayout(int type) : m_type(type) {
  LAYOUT_LOG(rtcbase::LS_INFO, "rtcimp::VMixerLayout::VMixerLayout") << "type:" << type << " this=" << this;
}

// Drops the list but sends nothing to the video module; a caller that wants the mixer emptied
// calls clearVideos before deleting the layout.
VMixerLayout::~VMixerLayout() {
  LAYOUT_LOG(rtcbase::LS_INFO, "rtcimp::VMixerLayout::~VMixerLayout") << "type:" << m_type << " this=" << this;
  m_subVideos.clear();
}

int VMixerLayout::resetInMVideo() {
  // Checked ahead of the module, so a layout without a size answers 1009 even when it has no
  // module. A good size set without a module is only stored, and initMVideo sends it later.
  if (m_width <= 0 || m_height <= 0) return 1009;
  if (!m_video) return 0;
  const int ret = m_video->setMixerVideoSize(m_width, m_height, m_background);
  if (ret != 0) {
    LAYOUT_LOG(rtcbase::LS_WARNING, "rtcimp::VMixerLayout::resetInMVideo")
        << "setMixerVideoSize ret=" << ret << " this=" << this;
  }
  return ret;
}

int VMixerLayout::setMixerSize(int width, int height) {
  LAYOUT_LOG(rtcbase::LS_INFO, "rtcimp::VMixerLayout::setMixerSize")
      << "width:" << width << ",height:" << height << " this=" << this;
  m_width = width;
  m_height = height;
  // The size must be stored by now, because resetParams reads it to choose the orientation. A size
  // that is not positive empties the layout too, as it is refused only in the next call.
  clearVideos();
  return resetInMVideo();
}

int VMixerLayout::setScaleType(int scale) {
  LAYOUT_LOG(rtcbase::LS_INFO, "rtcimp::VMixerLayout::setScaleType") << "scale:" << scale << " this=" << this;
  m_scaleType = scale;
  return 0;
}

int VMixerLayout::setBackgroud(const std::string& background) {
  LAYOUT_LOG(rtcbase::LS_INFO, "rtcimp::VMixerLayout::setBackgroud")
      << "background:" << background << " this=" << this;
  m_background = background;
  return resetInMVideo();
}

int VMixerLayout::initMVideo(qorin::zmt::IMVideo* video) {
  LAYOUT_LOG(rtcbase::LS_INFO, "rtcimp::VMixerLayout::initMVideo")
      << "mvideo:" << static_cast<void*>(video) << ",m_video:" << static_cast<void*>(m_video) << " this=" << this;
  // Stored before the clear, so that the new module's mixer is the one emptied. The layout never
  // deletes this pointer.
  m_video = video;
  clearVideos();
  return resetInMVideo();
}

void VMixerLayout::clearVideos() {
  LAYOUT_LOG(rtcbase::LS_INFO, "rtcimp::VMixerLayout::clearVideos") << "this=" << this;
  if (m_video) m_video->clearMixerVideos();
  m_subVideos.clear();
  resetParams();
}

bool VMixerLayout::removeSubVideo(const std::string& deviceId) {
  LAYOUT_LOG(rtcbase::LS_INFO, "rtcimp::VMixerLayout::removeSubVideo") << "deviceId=" << deviceId << " this=" << this;
  if (!m_video) return false;
  auto it = std::find(m_subVideos.begin(), m_subVideos.end(), deviceId);
  if (it == m_subVideos.end()) return false;
  m_video->removeMixerOverlayVideo(deviceId);
  m_subVideos.erase(it);
  LAYOUT_LOG(rtcbase::LS_INFO, "rtcimp::VMixerLayout::removeSubVideo") << "deviceId:" << deviceId << " this=" << this;
  return true;
}

// ------------------------------------------------------------------ VAutoLayout

VAutoLayout::VAutoLayout(int type, bool isTopdown, float w, float h, float x_begin, float y_begin)
    : VMixerLayout(type), m_isTopdown(isTopdown), m_x_begin(x_begin), m_y_begin(y_begin), m_w(w), m_h(h) {}

void VAutoLayout::resetParams() {
  // The orientation comes first because axisBegin depends on it. A square picture counts as
  // portrait, and so does a size still at 0 by 0. With the overlay defaults, 1280x720 starts the
  // cursor at x 0.7 and 720x1280 at y 0.6.
  m_isPortrait = m_height >= m_width;
  m_curr_x_or_y = axisBegin();
  LAYOUT_LOG(rtcbase::LS_INFO, "rtcimp::VAutoLayout::resetParams")
      << "m_isPortrait=" << m_isPortrait << ",m_curr_x_or_y = " << m_curr_x_or_y << " this=" << this;
}

// Closes the gap a removal leaves by walking the list again from the first slot. With A, B and C
// at x 0.7, 0.4 and 0.1, removing A moves B to 0.7 and C to 0.4, and the cursor ends at 0.1, the
// next free slot. m_video is used unchecked, so it must be known to be set, as it is after a
// successful removal.
void VAutoLayout::relayout() {
  m_curr_x_or_y = axisBegin();
  for (const std::string& id : m_subVideos) {
    m_video->updateMixerOverlayVideo(id, 0, rectX(), rectY(), m_w, m_h);
    advance();
  }
}

bool VAutoLayout::addSubVideo(const std::string& deviceId) {
  if (!m_video) return false;
  // Placing an id twice would leave an empty slot, and a stale overlay once
  // it is removed: the first placement stands.
  if (std::find(m_subVideos.begin(), m_subVideos.end(), deviceId) != m_subVideos.end()) return true;
  if (!hasSpace()) {
    LAYOUT_LOG(rtcbase::LS_WARNING, "rtcimp::VAutoLayout::addSubVideo")
        << "no spaces. deviceId:" << deviceId << ",m_curr_x_or_y:" << m_curr_x_or_y << ",m_h:" << m_h
        << ",m_w:" << m_w << " this=" << this;
    return false;
  }
  m_video->addMixerOverlayVideo(deviceId, 0, rectX(), rectY(), m_w, m_h);
  m_subVideos.push_back(deviceId);
  advance();
  LAYOUT_LOG(rtcbase::LS_INFO, "rtcimp::VAutoLayout::addSubVideo")
      << "deviceId=" << deviceId << ",m_curr_x_or_y:" << m_curr_x_or_y << " this=" << this;
  return true;
}

bool VAutoLayout::removeSubVideo(const std::string& deviceId) {
  if (!VMixerLayout::removeSubVideo(deviceId)) return false;
  relayout();
  LAYOUT_LOG(rtcbase::LS_INFO, "rtcimp::VAutoLayout::removeSubVideo")
      << "deviceId=" << deviceId << ",m_curr_x_or_y:" << m_curr_x_or_y << " this=" << this;
  return true;
}

int VAutoLayout::autoLayoutParams(bool isTopdown, float w, float h, float x_begin, float y_begin) {
  LAYOUT_LOG(rtcbase::LS_INFO, "rtcimp::VAutoLayout::autoLayoutParams")
      << "isTopdown=" << isTopdown << ",w=" << w << ",h=" << h << ",x_begin=" << x_begin << ",y_begin=" << y_begin
      << " this=" << this;
  int rv = InputValueRange(w, 0.1f, 1.0f);
  if (rv == 0) rv = InputValueRange(h, 0.1f, 1.0f);
  if (rv == 0) rv = InputValueRange(x_begin, 0.0f, 1.0f);
  if (rv == 0) rv = InputValueRange(y_begin, 0.0f, 1.0f);
  if (rv != 0) return rv;
  // An exact comparison works here because resetParams and relayout assign the start itself
  // instead of stepping back to it. Removing the last overlay therefore allows new parameters
  // without a clear.
  if (m_curr_x_or_y != axisBegin()) {
    LAYOUT_LOG(rtcbase::LS_WARNING, "rtcimp::VAutoLayout::autoLayoutParams")
        << "layout has sub videos, cann't set params before clear layout. xy_begin=" << axisBegin()
        << ",m_curr_x_or_y=" << m_curr_x_or_y << ",overlays=" << m_subVideos.size() << " this=" << this;
    return 1015;
  }
  m_isTopdown = isTopdown;
  m_w = w;
  m_h = h;
  m_x_begin = x_begin;
  m_y_begin = y_begin;
  return 0;
}

// ------------------------------------------------------------ VOverlayAutoLayout

VOverlayAutoLayout::VOverlayAutoLayout() : VAutoLayout(vl_auto_overlay, false, 0.3f, 0.3f, 0.7f, 0.6f) {
  LAYOUT_LOG(rtcbase::LS_INFO, "rtcimp::VOverlayAutoLayout::VOverlayAutoLayout") << "this=" << this;
}

VOverlayAutoLayout::~VOverlayAutoLayout() {
  LAYOUT_LOG(rtcbase::LS_INFO, "rtcimp::VOverlayAutoLayout::~VOverlayAutoLayout") << "this=" << this;
}

bool VOverlayAutoLayout::hasSpace() const {
  // Going backward, the slack below 0 accepts a last slot that rounding has left just under the
  // edge. By default the portrait cursor takes y 0.6, 0.3 and 0 and is refused at -0.3; the
  // landscape one takes x 0.7, 0.4 and 0.1 and is refused at -0.2.
  return m_isTopdown ? m_curr_x_or_y < 0.99f - m_h : m_curr_x_or_y > -0.01f;
}

void VOverlayAutoLayout::clearVideos() {
  VAutoLayout::clearVideos();
  m_mainVideo.clear();
}

// The new main video gives up its slot before the old one asks for one. With main A and overlays
// B, C and D, choosing B moves C and D up a slot and puts A in the third. If the new video held no
// slot and three are taken, A is refused and ends up in neither role.
int VOverlayAutoLayout::setMainVideo(const std::string& deviceId) {
  if (deviceId == m_mainVideo) return 0;
  LAYOUT_LOG(rtcbase::LS_INFO, "rtcimp::VOverlayAutoLayout::setMainVideo") << "deviceId=" << deviceId << " this=" << this;
  if (!m_video) return 1015;
  removeSubVideo(deviceId);
  const int ret = m_video->setMixerMainVideo(deviceId);
  if (ret == 0) {
    // m_mainVideo still names the replaced video here, so it may be overwritten only after this
    // call.
    if (!m_mainVideo.empty()) addSubVideo(m_mainVideo);
    m_mainVideo = deviceId;
  }
  return ret;
}

// ------------------------------------------------------------ VSegmentAutoLayout

VSegmentAutoLayout::VSegmentAutoLayout() : VAutoLayout(vl_auto_segment, true, 0.5f, 1.0f, 0.0f, 0.0f) {
  LAYOUT_LOG(rtcbase::LS_INFO, "rtcimp::VSegmentAutoLayout::VSegmentAutoLayout") << "this=" << this;
}

VSegmentAutoLayout::~VSegmentAutoLayout() {
  LAYOUT_LOG(rtcbase::LS_INFO, "rtcimp::VSegmentAutoLayout::~VSegmentAutoLayout") << "this=" << this;
}

// Going forward by default, the cursor takes 0 and 0.5 and is refused at 1.0, with room left for
// rounding.
bool VSegmentAutoLayout::hasSpace() const { return m_isTopdown ? m_curr_x_or_y < 0.9f : m_curr_x_or_y > 0.1f; }

void VSegmentAutoLayout::resetParams() {
  // Has to run first, since it sets m_isPortrait. Sorting the pair by size gives the same band
  // however earlier resets left m_w and m_h.
  VAutoLayout::resetParams();
  const float a = std::max(m_w, m_h);
  const float b = std::min(m_w, m_h);
  // Portrait: full-width bands stacked; landscape: full-height bands side by side.
  m_w = m_isPortrait ? a : b;
  m_h = m_isPortrait ? b : a;
}

// ----------------------------------------------------------------- VManualLayout

VManualLayout::VManualLayout() : VMixerLayout(vl_manual) {
  LAYOUT_LOG(rtcbase::LS_INFO, "rtcimp::VManualLayout::VManualLayout") << "this=" << this;
}

VManualLayout::~VManualLayout() { LAYOUT_LOG(rtcbase::LS_INFO, "rtcimp::VManualLayout::~VManualLayout") << "this=" << this; }

int VManualLayout::addSubVideo(const std::string& deviceId, int zorder, float x, float y, float w, float h) {
  LAYOUT_LOG(rtcbase::LS_INFO, "rtcimp::VManualLayout::addSubVideo")
      << "deviceId=" << deviceId << ",zorder:" << zorder << ",x:" << x << ",y:" << y << ",w:" << w << ",h:" << h
      << " this=" << this;
  if (!m_video) {
    LAYOUT_LOG(rtcbase::LS_WARNING, "rtcimp::VManualLayout::addSubVideo") << "failed. m_video is null." << " this=" << this;
    return 1015;
  }
  // A repeated id keeps its old rectangle and stacking order; updateSubVideo is the way to move
  // it.
  if (std::find(m_subVideos.begin(), m_subVideos.end(), deviceId) != m_subVideos.end()) return 0;
  const int ret = m_video->addMixerOverlayVideo(deviceId, zorder, x, y, w, h);
  if (ret != 0) {
    LAYOUT_LOG(rtcbase::LS_WARNING, "rtcimp::VManualLayout::addSubVideo") << "failed. ret=" << ret << " this=" << this;
    return ret;
  }
  // Listed only once the module has accepted it, so a failed add can be repeated with the same id.
  m_subVideos.push_back(deviceId);
  return 0;
}

int VManualLayout::updateSubVideo(const std::string& deviceId, int zorder, float x, float y, float w, float h) {
  LAYOUT_LOG(rtcbase::LS_INFO, "rtcimp::VManualLayout::updateSubVideo")
      << "deviceId=" << deviceId << ",zorder:" << zorder << ",x:" << x << ",y:" << y << ",w:" << w << ",h:" << h
      << " this=" << this;
  if (!m_video) {
    LAYOUT_LOG(rtcbase::LS_WARNING, "rtcimp::VManualLayout::updateSubVideo")
        << "failed. m_video is null." << " this=" << this;
    return 1015;
  }
  if (std::find(m_subVideos.begin(), m_subVideos.end(), deviceId) == m_subVideos.end())
    return addSubVideo(deviceId, zorder, x, y, w, h);
  return m_video->updateMixerOverlayVideo(deviceId, zorder, x, y, w, h);
}

}  // namespace rtcimp
