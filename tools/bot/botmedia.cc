/*
 * Publishes a bot's own cameras and screen, subscribes to those of others and keeps the newest
 * frame of each watched device in a Picture, keyed by device id. A camera gets its Picture as soon
 * as subscribe is accepted, a screen when the subscribe result arrives. Frames come in on a
 * delivery thread and are guarded by the Picture's mutex; the maps have no lock and rely on
 * commands, poll and listener calls sharing one thread. A render is detached before its Picture is
 * erased, because the Picture's destructor destroys the view behind it.
 */
#include "botmedia.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <vector>

#include "icameradevice.h"
#include "imscreen.h"
#include "imvideo.h"
#include "izmtengine.h"
#include "common/cliflags.h"
#include "iroom.h"
#include "ivideoframe.h"
#include "zmtbase/testpattern.h"
#include "zmtbase/videorender.h"

namespace zmtbot {

using namespace qorin::zmt;

namespace {

std::string num(int64_t v) { return std::to_string(v); }

// The n-th word of the line, counted from 0; empty when the line has fewer words.
std::string word(const std::string& line, int n) {
  std::istringstream is(line);
  std::string w;
  for (int i = 0; i <= n; ++i)
    if (!(is >> w)) return std::string();
  return w;
}

// "#RRGGBB" to its three parts; false for anything else.
bool parseColor(const std::string& text, int* r, int* g, int* b) {
  // The digit check is needed because strtol alone would also take a sign, leading blanks or a 0x
  // prefix. "#ff8000" gives 255, 128 and 0.
  if (text.size() != 7 || text[0] != '#' || text.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string::npos)
    return false;
  const long v = std::strtol(text.c_str() + 1, nullptr, 16);
  *r = static_cast<int>((v >> 16) & 255);
  *g = static_cast<int>((v >> 8) & 255);
  *b = static_cast<int>(v & 255);
  return true;
}

int clamp(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// BT.601 limited range, as the client paints.
void toRgb(int y, int u, int v, int* r, int* g, int* b) {
  // Fixed point with 8 fraction bits; the 128 added later rounds. Y 81, U 90, V 240 gives c 19370,
  // d -38 and e 112, so red is 65306 >> 8 = 255, while blue is -110 >> 8 = -1, which clamp lifts
  // to 0.
  const int c = 298 * (y - 16);
  const int d = u - 128;
  const int e = v - 128;
  *r = clamp((c + 409 * e + 128) >> 8);
  *g = clamp((c - 100 * d - 208 * e + 128) >> 8);
  *b = clamp((c + 516 * d + 128) >> 8);
}

}  // namespace

// A render view of the bot's own that keeps the newest picture it gets, and
// when the first one came.
class Picture : public rtcimp::IRenderSurface {
 public:
  using Clock = std::chrono::steady_clock;

  // When the view or its stream cannot be made, render_ stays null and the surface is not
  // registered; attachPicture checks render() for this. made_ is taken first, so the first-picture
  // time includes the set-up of the view.
  Picture() : made_(Clock::now()) {
    view_ = rtcimp::IVideoRenderView::CreateVideoRenderView(1, this, false, false);
    if (!view_) return;
    render_ = view_->addRenderStream(0, 0, 1, 0.0f, 0.0f, 1.0f, 1.0f);
    if (!render_) return;
    rtcimp::RegisterRenderSurface(this, this);
    view_->startRender(0);
  }
  ~Picture() override {
    // Unregistered before the view is stopped and destroyed, the reverse of the order in the
    // constructor.
    rtcimp::UnregisterRenderSurface(this);
    if (view_) {
      view_->stopRender(0);
      view_->removeRenderStream(0);
      rtcimp::IVideoRenderView::DestroyVideoRenderView(view_);
    }
  }
  IVideoRender* render() const { return render_; }

  // Delivery thread.
  void onRenderFrame(const IVideoFrame& frame, int) override {
    // The arrival time is taken before the copy, so the cost of copying does not count. The copy
    // is made outside the lock, which then covers only the exchange of the pointers.
    const Clock::time_point now = Clock::now();
    std::unique_ptr<IVideoFrame> copy(frame.Copy());
    std::lock_guard<std::mutex> g(mu_);
    // last_ is never emptied again, so first_ is set just once.
    if (!last_) first_ = now;
    last_ = std::move(copy);
  }

  // Once, when the first picture has come: the milliseconds from the
  // picture's making to it.
  bool takeFirst(int64_t* ms) {
    std::lock_guard<std::mutex> g(mu_);
    // False both before any frame has come and after the time has been handed out, which lets
    // poll() ask on every round.
    if (!last_ || firstTaken_) return false;
    firstTaken_ = true;
    *ms = std::chrono::duration_cast<std::chrono::milliseconds>(first_ - made_).count();
    return true;
  }

  // The newest picture's colour at a point in thousandths of its size.
  bool pixel(int xPerMille, int yPerMille, int* r, int* g, int* b, int* width, int* height, int* number) {
    std::lock_guard<std::mutex> lock(mu_);
    // Without a frame the outputs stay untouched, and answerPixel turns the false into 1011.
    if (!last_) return false;
    *width = static_cast<int>(last_->GetWidth());
    *height = static_cast<int>(last_->GetHeight());
    // Thousandths run from 0 to 1000 inclusive, so the far edge must be pulled back: at width 640,
    // 500 gives column 320, and 1000 gives 640, which becomes 639.
    const int x = std::min(*width - 1, std::max(0, *width * xPerMille / 1000));
    const int y = std::min(*height - 1, std::max(0, *height * yPerMille / 1000));
    at(x, y, r, g, b);
    *number = rtcbase::ReadTestPatternNumber(*last_);
    return true;
  }
  // Pixels within tolerance of a colour, every other row and column.
  int count(int r, int g, int b, int tolerance) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!last_) return -1;
    // Only a quarter of the pixels is looked at: a 640x480 frame yields at most 320 * 240 = 76800.
    // The tolerance applies to red, green and blue separately, and 0 asks for an exact match.
    int n = 0;
    const int w = static_cast<int>(last_->GetWidth());
    const int h = static_cast<int>(last_->GetHeight());
    for (int y = 0; y < h; y += 2) {
      for (int x = 0; x < w; x += 2) {
        int pr = 0, pg = 0, pb = 0;
        at(x, y, &pr, &pg, &pb);
        if (std::abs(pr - r) <= tolerance && std::abs(pg - g) <= tolerance && std::abs(pb - b) <= tolerance) ++n;
      }
    }
    return n;
  }

 private:
  // The caller holds mu_, has checked last_ and passes a point inside the frame. Each U and V
  // sample serves a 2x2 block of pixels, hence the halved coordinates; rows are stepped by pitch,
  // which may be larger than the width.
  void at(int x, int y, int* r, int* g, int* b) const {
    const int yv = last_->GetYPlane()[y * last_->GetYPitch() + x];
    const int u = last_->GetUPlane()[(y / 2) * last_->GetUPitch() + x / 2];
    const int v = last_->GetVPlane()[(y / 2) * last_->GetVPitch() + x / 2];
    toRgb(yv, u, v, r, g, b);
  }

  // Start of the time reported by first-picture.
  const Clock::time_point made_;
  rtcimp::IVideoRenderView* view_ = nullptr;
  IVideoRender* render_ = nullptr;
  std::mutex mu_;
  std::unique_ptr<IVideoFrame> last_;
  Clock::time_point first_;
  bool firstTaken_ = false;
};

// Turns camera notifications into events and keeps pictures_ in step with the cameras that come
// and go.
class BotMedia::VideoListener : public IMVideo::IListener {
 public:
  explicit VideoListener(BotMedia* media) : media_(media) {}
  void onCameraStatusNotify(DeviceStatus, const std::string&) override {}
  void onCameraDataNotify(int, const std::string&, const std::string&) override {}
  void onPublishCameraNotify(const Camera& camera) override {
    media_->emit_("camera-published", {camera.id});
    // A camera in watched_ that is published again is subscribed again here. The check of
    // pictures_ avoids a second subscribe for one that still has its Picture, and the render is
    // attached at once, without waiting for the result.
    if (media_->watched_.count(camera.id) && !media_->pictures_.count(camera.id) &&
        media_->video_->subscribe(camera.id) == 0) {
      media_->attachPicture(camera.id, false);
    }
  }
  void onUnpublishCameraNotify(const Camera& camera) override {
    media_->emit_("camera-unpublished", {camera.id});
    // Only the Picture goes; the id stays in watched_, which is what lets onPublishCameraNotify
    // pick the camera up when it returns.
    auto it = media_->pictures_.find(camera.id);
    if (it == media_->pictures_.end()) return;
    media_->video_->detachRender(it->second->render());
    media_->pictures_.erase(it);
  }
  void onSubscribeResult(int result, const std::string& id) override { media_->watchSubscribed(result, id, false); }
  void onUnsubscribeResult(int, const std::string&) override {}
  void onPublishLocalResult(int result, const std::string& id) override {
    media_->emit_("camera-publish", {num(result), id});
  }
  void onUnpublishLocalResult(int result, const std::string& id) override {
    media_->emit_("camera-unpublish", {num(result), id});
  }

 private:
  BotMedia* media_;
};

// The counterpart for screens. Notices about the bot's own share are left out here, since its
// results are reported by the two result callbacks; a screen that ends is not remembered for a
// later return.
class BotMedia::ScreenListener : public IMScreen::IListener {
 public:
  explicit ScreenListener(BotMedia* media) : media_(media) {}
  void onScreenStatusNotify(DeviceStatus, const std::string&) override {}
  void onScreenDataNotify(int, const std::string&, const std::string&) override {}
  void onPublishScreenNotify(const ScreenWindow& screen) override {
    if (screen.status == ds_published && !media_->screen_->isSelfDevice(screen.id))
      media_->emit_("screen-published", {screen.id, screen.name});
  }
  void onUnpublishScreenNotify(const ScreenWindow& screen) override {
    if (media_->screen_->isSelfDevice(screen.id)) return;
    media_->emit_("screen-unpublished", {screen.id});
    auto it = media_->pictures_.find(screen.id);
    if (it == media_->pictures_.end()) return;
    media_->screen_->detachRender(it->second->render());
    media_->screen_->unsubscribe(screen.id);
    media_->pictures_.erase(it);
  }
  void onSubscribeResult(int result, const std::string& id) override { media_->watchSubscribed(result, id, true); }
  void onUnsubscribeResult(int, const std::string&) override {}
  void onPublishScreenResult(int result, const std::string& id) override {
    media_->emit_("screen-publish", {num(result), id});
  }
  void onUnpublishScreenResult(int result, const std::string& id) override {
    media_->emit_("screen-unpublish", {num(result), id});
  }

 private:
  BotMedia* media_;
};

// Both listeners keep a plain pointer to this object, so they must be taken off the engine objects
// before it goes, which stop() does.
BotMedia::BotMedia(IRoom* room, Emit emit)
    : video_(IMVideo::getVideo(room)),
      screen_(IMScreen::getScreen(room)),
      emit_(emit),
      videoListener_(new VideoListener(this)),
      screenListener_(new ScreenListener(this)) {
  video_->setListener(videoListener_.get());
  screen_->setListener(screenListener_.get());
}

// Defined here because the listeners and Picture are incomplete types in the header, and their
// unique_ptr members need the full types to delete them.
BotMedia::~BotMedia() { stop(); }

void BotMedia::stop() {
  // A null video_ marks the stopped state: a second stop() does nothing, command() takes no verb
  // and publishCameras() returns.
  if (!video_) return;
  for (auto& p : pictures_) {
    // The map does not record whether an id is a camera or a screen, so the render is detached
    // from both.
    video_->detachRender(p.second->render());
    screen_->detachRender(p.second->render());
  }
  pictures_.clear();
  video_->setListener(nullptr);
  screen_->setListener(nullptr);
  video_ = nullptr;
  screen_ = nullptr;
}

namespace {

// The camera as it is published: without publish options of its own, one
// that cannot capture the engine's default format (one declared with other
// caps) publishes its main stream at the first format it captures, not at
// the engine's default; the others as they are.
Camera atOwnFormat(ICameraDevice* cameras, Camera camera) {
  if (!camera.publishOptions.isEmpty()) return camera;
  CameraCapability engineDefault;
  IZMTEngine::Instance()->getOption(qorin::zmt::eo_camera_capability_default, &engineDefault);
  const std::vector<CameraCapability> caps = cameras->getCameraCapability(camera.id);
  if (caps.empty()) return camera;
  for (const CameraCapability& c : caps) {
    // One capability of the default's exact size and at least its frame rate is enough to leave
    // the camera alone. If the default were 1280x720 at 30, a camera offering 1280x720 at only 15
    // would not match and would get its first listed format.
    if (c.width == engineDefault.width && c.height == engineDefault.height && c.maxFPS >= engineDefault.maxFPS)
      return camera;
  }
  int codec = 0;
  IZMTEngine::Instance()->getOption(qorin::zmt::eo_video_codec_priority, &codec);
  PublishVideoOptions options;
  // If the options are refused, the camera is returned without any, as it came.
  if (options.setStreamOptions(qorin::zmt::st_main, caps.front(), static_cast<VideoCodec>(codec)) == 0)
    camera.publishOptions = options;
  return camera;
}

}  // namespace

void BotMedia::publishCameras(int n) {
  ICameraDevice* cameras = video_ ? video_->getCameraDevice() : nullptr;
  if (!cameras) return;
  std::vector<Camera> local;
  cameras->getLocalCameras(local);
  // Asking for more cameras than there are publishes those that exist. A refusal shows at once as
  // an error event; the outcome of an accepted call comes later as camera-publish.
  for (int i = 0; i < n && i < static_cast<int>(local.size()); ++i) {
    const int rv = video_->publishLocalCamera(atOwnFormat(cameras, local[static_cast<size_t>(i)]));
    if (rv != 0) emit_("error", {"camera", num(rv), local[static_cast<size_t>(i)].id});
  }
}

// Common end of both subscribe results. For a camera attached at its subscribe the attach here
// finds the Picture and does nothing; for a screen it creates it.
void BotMedia::watchSubscribed(int result, const std::string& id, bool screen) {
  emit_("watch", {num(result), id});
  if (result == 0) {
    attachPicture(id, screen);
    return;
  }
  // A camera's picture was attached with its subscribe.
  auto it = pictures_.find(id);
  if (it == pictures_.end()) return;
  video_->detachRender(it->second->render());
  screen_->detachRender(it->second->render());
  pictures_.erase(it);
}

void BotMedia::attachPicture(const std::string& id, bool screen) {
  // Makes repeated calls harmless to a Picture in use: its frame and its start time are kept.
  if (pictures_.count(id)) return;
  std::unique_ptr<Picture> picture(new Picture());
  if (!picture->render()) return;
  const int rv = screen ? screen_->attachRender(id, picture->render()) : video_->attachRender(id, picture->render());
  // The Picture enters the map only once attached; on failure it is destroyed on return.
  if (rv != 0) {
    emit_("error", {"watch", num(rv), id});
    return;
  }
  pictures_[id] = std::move(picture);
}

// Needs to be called regularly, as frames arrive on another thread and emit nothing themselves. A
// camera that came back has a new Picture and so reports a first picture again.
void BotMedia::poll() {
  for (auto& p : pictures_) {
    int64_t ms = 0;
    if (p.second->takeFirst(&ms)) emit_("first-picture", {p.first, num(ms)});
  }
}

int BotMedia::answerPixel(const std::string& id, int x, int y) {
  auto it = pictures_.find(id);
  int r = 0, g = 0, b = 0, w = 0, h = 0, number = -1;
  if (it == pictures_.end() || !it->second->pixel(x, y, &r, &g, &b, &w, &h, &number)) return 1011;
  // Room for "#", six digits and the terminator; toRgb keeps each part within 0 to 255, so two
  // digits always suffice.
  char color[8];
  std::snprintf(color, sizeof(color), "#%02x%02x%02x", r, g, b);
  emit_("pixel", {id, color, num(w), num(h), num(number)});
  return 0;
}

// Answers 1008 for a malformed colour and 1011 for an id without a Picture, checked in that order.
int BotMedia::answerCount(const std::string& id, const std::string& color, int tolerance) {
  int r = 0, g = 0, b = 0;
  if (!parseColor(color, &r, &g, &b)) return 1008;
  auto it = pictures_.find(id);
  if (it == pictures_.end()) return 1011;
  // -1 before the first picture.
  emit_("count", {id, num(it->second->count(r, g, b, tolerance))});
  return 0;
}

bool BotMedia::command(const std::string& verb, const std::string& line, int* result) {
  // False means the verb was not handled, and the caller then reports it as unknown.
  if (!video_) return false;
  if (verb == "camera") {
    // camera on|off ID
    const std::string how = word(line, 1);
    const std::string id = word(line, 2);
    ICameraDevice* cameras = video_->getCameraDevice();
    if (how == "off") {
      *result = video_->unpublishLocalCamera(id);
    } else if (how == "on" && cameras) {
      const Camera camera = cameras->getCamera(id);
      *result = camera.id.empty() ? 1011 : video_->publishLocalCamera(atOwnFormat(cameras, camera));
    } else {
      *result = 1008;
    }
    return true;
  }
  if (verb == "watch") {
    const std::string id = word(line, 1);
    ICameraDevice* cameras = video_->getCameraDevice();
    // The id is taken for a camera if the device list knows it, and for a screen otherwise.
    const bool camera = cameras && !cameras->getCamera(id).id.empty();
    *result = camera ? video_->subscribe(id) : screen_->subscribe(id);
    if (camera && *result == 0) {
      watched_.insert(id);
      // Attached before pictures flow, the render gets the first one.
      attachPicture(id, false);
    }
    return true;
  }
  if (verb == "unwatch") {
    const std::string id = word(line, 1);
    // Erased before the lookup, so even an unwatch that answers 1011 keeps an ended camera from
    // being watched again on its return.
    watched_.erase(id);
    auto it = pictures_.find(id);
    if (it == pictures_.end()) {
      *result = 1011;
      return true;
    }
    video_->detachRender(it->second->render());
    screen_->detachRender(it->second->render());
    pictures_.erase(it);
    ICameraDevice* cameras = video_->getCameraDevice();
    *result = cameras && !cameras->getCamera(id).id.empty() ? video_->unsubscribe(id) : screen_->unsubscribe(id);
    return true;
  }
  if (verb == "pixel") {
    int64_t x = 0;
    int64_t y = 0;
    // The numbers are checked before the id, so a bad coordinate gives 1008 even for an unknown
    // id.
    if (!zmtserver::parseInteger(word(line, 2), 0, 1000, &x) || !zmtserver::parseInteger(word(line, 3), 0, 1000, &y)) {
      *result = 1008;
      return true;
    }
    *result = answerPixel(word(line, 1), static_cast<int>(x), static_cast<int>(y));
    return true;
  }
  if (verb == "count") {
    // Stays in force when the third word is missing.
    int64_t tolerance = 30;
    const std::string given = word(line, 3);
    if (!given.empty() && !zmtserver::parseInteger(given, 0, 255, &tolerance)) {
      *result = 1008;
      return true;
    }
    *result = answerCount(word(line, 1), word(line, 2), static_cast<int>(tolerance));
    return true;
  }
  if (verb == "share") {
    // share NAME: the first own screen or window of that name.
    const size_t at = line.find(' ');
    // The name is all that follows the first blank, since a window's name may hold blanks itself.
    const std::string name = at == std::string::npos ? std::string() : line.substr(at + 1);
    std::vector<ScreenWindow> windows;
    screen_->getScreenWindows(windows);
    *result = 1011;
    for (const ScreenWindow& w : windows) {
      if (w.name != name) continue;
      *result = screen_->publishScreen(w);
      break;
    }
    return true;
  }
  if (verb == "unshare") {
    *result = screen_->unpublishScreen();
    return true;
  }
  return false;
}

}  // namespace zmtbot
