// The easy room's mixed picture: the IMVideoMixer face over a layout, the
// placements that wait for a camera's publication or subscription, the
// registration of the mix render, option 1000 (the mix published as
// "mixervid"), and the mixed-frame hooks.
#include <cstring>
#include <utility>

#include "livecast/easyroomimp.h"
#include "livecast/vmixerlayout.h"
#include "zmtbase/apprendercall.h"
#include "zmtbase/rtlog.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/inputcheck.h"

namespace rtcimp {

namespace {

// Places users' cameras in one mixed picture and routes that picture to an application render and,
// with option 1000, to a capturer that is published as a camera. Public calls run in the room's
// turn, turn a user id into a video id and reach the d_ methods, which place a ready video at once
// or queue a task that runPendingTasks replays. Each mixed frame goes to the render first, then to
// the capturer. m_lock guards the layout and publication state and is taken again by nested calls
// on the same thread; m_mixerLock guards the render, capturer and frame buffer and is not held
// while frames are handed on.
constexpr const char* kScope = "rtcimp::EasyRoomImp";
constexpr const char* kMixerCameraId = "mixervid";
constexpr const char* kMixerCameraName = "mixer video";

// The layout a type makes: 1 and 2 as asked, anything else the overlay layout.
int layoutTypeOf(int type) {
  // setMixerTypeaSize compares this result with the current layout's type, so an unlisted type
  // such as 7 counts as overlay and keeps an existing overlay layout instead of rebuilding it.
  return type == VMixerLayout::vl_auto_segment || type == VMixerLayout::vl_manual ? type
                                                                                  : VMixerLayout::vl_auto_overlay;
}

}  // namespace

// ------------------------------------------------------------- videos and users

std::string EasyRoomImp::getPublishedVID(const std::string& userId) {
  // While the mix is published it stands for the own user, so the own user id gives the mix's
  // camera id, not that of the real camera. The atomic flag is tested first, so m_lock is taken
  // only when the id is needed.
  if (m_mixerVideoPublished.load() && userId == SimpleRoom::selfUserIdCopy()) {
    CritScope scope(m_lock);
    return m_mixerCamera.id;
  }
  return SimpleRoom::getPublishedVID(userId);
}

// Tells whether a video can be placed now. An own camera counts as soon as it is previewed, even
// if it is never published itself, while a remote one must be subscribed. m_video is used
// unchecked, so callers test it for null first.
bool EasyRoomImp::isVideoReady(const std::string& vid) {
  if (m_video->isSelfDevice(vid)) return m_video->isLocalCameraInPreview(vid) || m_video->isCameraPublished(vid);
  return m_video->isCameraSubscribed(vid);
}

// ------------------------------------------------------------------ placements

int EasyRoomImp::d_setMainVideo(const std::string& vid) {
  // Answers 0 both when the layout accepted the video and when the work was only queued. In the
  // second case the placement happens in runPendingTasks, and its later result does not reach this
  // caller.
  ZMT_RETURN_IF_FAILED_AS("rtcimp::EasyRoomImp::d_setMainVideo", InputStringArgValid(vid));
  CritScope scope(m_lock);
  ZMT_RETURN_IF_FAILED_AS("rtcimp::EasyRoomImp::d_setMainVideo", InputPointArgValid(m_mixerlot));
  // The cast to VOverlayAutoLayout below relies on this test; the other auto layout has no main
  // video to set here and gets 1004.
  if (m_mixerlot->type() != VMixerLayout::vl_auto_overlay) {
    ZMT_LOG_MEMBER(rtcbase::LS_ERROR, kScope) << "only vl_auto_overlay supported." << " this=" << this;
    return 1004;
  }
  if (!m_video) return 1015;
  if (isVideoReady(vid)) {
    ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << "real setMainVideo" << " this=" << this;
    return static_cast<VOverlayAutoLayout*>(m_mixerlot)->setMainVideo(vid);
  }
  // An own camera cannot be subscribed, so the task simply waits until runPendingTasks is called
  // for this id.
  if (m_video->isSelfDevice(vid)) {
    ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << "wait published..." << " this=" << this;
    addTask(new Task_SetMainVideo(vid));
    return 0;
  }
  ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << "wait subscribed..." << " this=" << this;
  // Queued only for a subscription that started: a refused one would leave
  // work that a later subscription of the video runs.
  const int rv = m_video->subscribe(vid);
  if (rv == 0) addTask(new Task_SetMainVideo(vid));
  return rv;
}

int EasyRoomImp::d_addSubVideo(const std::string& vid) {
  ZMT_RETURN_IF_FAILED_AS("rtcimp::EasyRoomImp::d_addSubVideo", InputStringArgValid(vid));
  CritScope scope(m_lock);
  ZMT_RETURN_IF_FAILED_AS("rtcimp::EasyRoomImp::d_addSubVideo", InputPointArgValid(m_mixerlot));
  // Both auto layouts pass, which is what makes the cast to VAutoLayout valid; a manual layout
  // needs the overload with a position and gets 1006.
  if (!m_mixerlot->isAutoLayout()) {
    ZMT_LOG_MEMBER(rtcbase::LS_ERROR, kScope) << "only auto layout supported." << " this=" << this;
    return 1006;
  }
  if (!m_video) return 1015;
  if (isVideoReady(vid)) {
    ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << "real addSubVideo" << " this=" << this;
    // The layout answers with a bool here, unlike the other placements, so false is translated to
    // 1001.
    return static_cast<VAutoLayout*>(m_mixerlot)->addSubVideo(vid) ? 0 : 1001;
  }
  if (m_video->isSelfDevice(vid)) {
    ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << "wait published..." << " this=" << this;
    // With isAuto true, runPendingTasks passes on the video id alone, so the zeros for order and
    // position are never used.
    addTask(new Task_AddSubVideo(vid, true, 0, 0, 0, 0, 0));
    return 0;
  }
  ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << "wait subscribed..." << " this=" << this;
  const int rv = m_video->subscribe(vid);
  if (rv == 0) addTask(new Task_AddSubVideo(vid, true, 0, 0, 0, 0, 0));
  return rv;
}

// The manual counterpart: position and order come from the caller and travel in the task when the
// video must first be subscribed, so the replay uses the values given at this call.
int EasyRoomImp::d_addSubVideo(const std::string& vid, int zorder, float x, float y, float w, float h) {
  ZMT_RETURN_IF_FAILED_AS("rtcimp::EasyRoomImp::d_addSubVideo", InputStringArgValid(vid));
  CritScope scope(m_lock);
  ZMT_RETURN_IF_FAILED_AS("rtcimp::EasyRoomImp::d_addSubVideo", InputPointArgValid(m_mixerlot));
  if (m_mixerlot->isAutoLayout()) {
    ZMT_LOG_MEMBER(rtcbase::LS_ERROR, kScope) << "only manual layout supported." << " this=" << this;
    return 1006;
  }
  if (!m_video) return 1015;
  // An own camera is placed at once, published or not.
  if (m_video->isSelfDevice(vid) || m_video->isCameraSubscribed(vid))
    return static_cast<VManualLayout*>(m_mixerlot)->addSubVideo(vid, zorder, x, y, w, h);
  const int rv = m_video->subscribe(vid);
  if (rv == 0) addTask(new Task_AddSubVideo(vid, false, zorder, x, y, w, h));
  return rv;
}

// Goes straight to the layout, without subscribing or queueing. A placement still waiting in a
// task is not changed by it and will run with the values it was added with.
int EasyRoomImp::d_updateSubVideo(const std::string& vid, int zorder, float x, float y, float w, float h) {
  ZMT_RETURN_IF_FAILED_AS("rtcimp::EasyRoomImp::d_updateSubVideo", InputStringArgValid(vid));
  CritScope scope(m_lock);
  ZMT_RETURN_IF_FAILED_AS("rtcimp::EasyRoomImp::d_updateSubVideo", InputPointArgValid(m_mixerlot));
  if (m_mixerlot->isAutoLayout()) {
    ZMT_LOG_MEMBER(rtcbase::LS_ERROR, kScope) << "only manual layout supported." << " this=" << this;
    return 1006;
  }
  return static_cast<VManualLayout*>(m_mixerlot)->updateSubVideo(vid, zorder, x, y, w, h);
}

void EasyRoomImp::d_removeSubVideo(const std::string& vid) {
  if (InputStringArgValid(vid) != 0) {
    ZMT_LOG_FAILED_AS("rtcimp::EasyRoomImp::d_removeSubVideo", "(RT_FAILED(InputStringArgValid(deviceId)))");
    return;
  }
  CritScope scope(m_lock);
  if (InputPointArgValid(m_mixerlot) != 0) {
    ZMT_LOG_FAILED_AS("rtcimp::EasyRoomImp::d_removeSubVideo", "(RT_FAILED(InputPointArgValid(m_mixerlot)))");
    return;
  }
  m_mixerlot->removeSubVideo(vid);
}

// Replays what was queued for one video once its publication or subscription has a result. Both
// tasks are taken out of the queue whatever the result, so a failure discards them and a later
// success cannot run them. The d_ methods check the layout again, so a task queued for a layout
// type that has since been replaced is refused there.
void EasyRoomImp::runPendingTasks(int result, const std::string& vid) {
  Task* setMain = takeTask(Task::kSetMainVideo, vid);
  Task* add = takeTask(Task::kAddSubVideo, vid);
  if (result == 0) {
    // The main video is set before the sub video is added when both were waiting for the same id.
    // Return codes are dropped, as the call that queued the work has already returned.
    if (setMain) d_setMainVideo(vid);
    if (add) {
      auto* t = static_cast<Task_AddSubVideo*>(add);
      if (t->isAuto) {
        d_addSubVideo(vid);
      } else {
        d_addSubVideo(vid, t->zorder, t->x, t->y, t->w, t->h);
      }
    }
  }
  // takeTask hands over ownership, and either pointer may be null here, which delete accepts.
  delete setMain;
  delete add;
}

// ------------------------------------------------------------ IMVideoMixer face

int EasyRoomImp::setMixerTypeaSize(int type, int width, int height) {
  const CallHold hold(this);
  // Must succeed before the placement calls can work, since they refuse while there is no layout.
  return inTurn(
      "setMixerTypeaSize", [this, type, width, height] { return setMixerTypeaSizeInTurn(type, width, height); },
      nullptr, kQueuedCallFailed, true);
}

int EasyRoomImp::setMixerTypeaSizeInTurn(int type, int width, int height) {
  ZMT_FAIL_IF_AS("rtcimp::EasyRoomImp::setMixerTypeaSize", !isWorking(), 1015);
  ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << "layout=" << type << ",width=" << width << ",height=" << height
                                           << " this=" << this;
  CritScope scope(m_lock);
  // A change of type discards the old layout with its placements, while the same type keeps it and
  // only applies the new size. If a step before the creation below fails, no layout is left and
  // placements are refused until a later call succeeds.
  if (m_mixerlot && m_mixerlot->type() != layoutTypeOf(type)) {
    delete m_mixerlot;
    m_mixerlot = nullptr;
  }
  // Zero or a negative value keeps the former size: after 1280 by 720, a call with 0 and 480 gives
  // 1280 by 480.
  if (width > 0) m_mixerWidth = width;
  if (height > 0) m_mixerHeight = height;
  if (!m_video) return 1015;
  // Registers the mix render once, whether or not anything wants the mix yet. The flag is set only
  // on success, so a failed registration is tried again by the next call.
  if (!m_mixerVideoSubbed) {
    const int rv = m_video->setMixerDataListener(&m_mixerRender);
    if (rv != 0) return rv;
    m_mixerVideoSubbed = true;
  }
  if (!m_mixerlot) m_mixerlot = VMixerLayout::create(type);
  int rv = m_mixerlot->setMixerSize(m_mixerWidth, m_mixerHeight);
  // The layout stays in place after this failure and the one below, so a repeated call with the
  // same type goes on with it rather than creating another.
  if (rv != 0) {
    ZMT_LOG_MEMBER(rtcbase::LS_ERROR, kScope) << "setMixerSize ret=" << rv << " this=" << this;
    return rv;
  }
  rv = m_mixerlot->initMVideo(m_video);
  if (rv != 0) {
    ZMT_LOG_MEMBER(rtcbase::LS_ERROR, kScope) << "initMVideo ret=" << rv << " this=" << this;
    return rv;
  }
  return 0;
}

int EasyRoomImp::setScaleType(int scale) {
  const CallHold hold(this);
  return inTurn("setScaleType", [this, scale] {
    CritScope scope(m_lock);
    // Checked before isWorking, so without a layout the caller gets this check's code rather than
    // 1015, even when the room is not working.
    ZMT_RETURN_IF_FAILED_AS("rtcimp::EasyRoomImp::setScaleType", InputPointArgValid(m_mixerlot));
    ZMT_FAIL_IF_AS("rtcimp::EasyRoomImp::setScaleType", !isWorking(), 1015);
    return m_mixerlot->setScaleType(scale);
  });
}

int EasyRoomImp::setBackgroud(const std::string& background) {
  const CallHold hold(this);
  return inTurn("setBackgroud", [this, background] {
    CritScope scope(m_lock);
    ZMT_RETURN_IF_FAILED_AS("rtcimp::EasyRoomImp::setBackgroud", InputPointArgValid(m_mixerlot));
    ZMT_FAIL_IF_AS("rtcimp::EasyRoomImp::setBackgroud", !isWorking(), 1015);
    return m_mixerlot->setBackgroud(background);
  });
}

void EasyRoomImp::clearSubVideos() {
  const CallHold hold(this);
  inTurn("clearSubVideos", [this] {
    CritScope scope(m_lock);
    if (InputPointArgValid(m_mixerlot) != 0) {
      ZMT_LOG_FAILED_AS("rtcimp::EasyRoomImp::clearSubVideos", "(RT_FAILED(InputPointArgValid(m_mixerlot)))");
      return 0;
    }
    // Empties the layout but keeps it, so new videos can be placed without another
    // setMixerTypeaSize.
    m_mixerlot->clearVideos();
    return 0;
  });
}

int EasyRoomImp::setMainVideo(const std::string& userId) {
  const CallHold hold(this);
  return inTurn(
      "setMainVideo",
      [this, userId] {
        ZMT_FAIL_IF_AS("rtcimp::EasyRoomImp::setMainVideo", !isWorking(), 1015);
        // The user id is resolved in the turn, not at the call, because calls queued earlier may
        // publish or unpublish the mix and so change which id the own user has. The string is
        // captured by value since the body can run after the call has returned.
        return d_setMainVideo(getPublishedVID(userId));
      },
      [userId] { return InputStringArgValid(userId); }, kQueuedCallFailed, true);
}

int EasyRoomImp::autoLayoutParams(bool isTopdown, float w, float h, float x_begin, float y_begin) {
  const CallHold hold(this);
  return inTurn("autoLayoutParams", [this, isTopdown, w, h, x_begin, y_begin] {
    ZMT_FAIL_IF_AS("rtcimp::EasyRoomImp::autoLayoutParams", !isWorking(), 1015);
    CritScope scope(m_lock);
    ZMT_RETURN_IF_FAILED_AS("rtcimp::EasyRoomImp::autoLayoutParams", InputPointArgValid(m_mixerlot));
    if (!m_mixerlot->isAutoLayout()) {
      ZMT_LOG_MEMBER(rtcbase::LS_ERROR, kScope) << "only auto layout supported." << " this=" << this;
      return 1004;
    }
    return static_cast<VAutoLayout*>(m_mixerlot)->autoLayoutParams(isTopdown, w, h, x_begin, y_begin);
  }, nullptr, kQueuedCallFailed, true);
}

int EasyRoomImp::addSubVideo(const std::string& userId, int zorder, float x, float y, float w, float h) {
  const CallHold hold(this);
  return inTurn(
      "addSubVideo",
      [this, userId, zorder, x, y, w, h] {
        ZMT_FAIL_IF_AS("rtcimp::EasyRoomImp::addSubVideo", !isWorking(), 1015);
        return d_addSubVideo(getPublishedVID(userId), zorder, x, y, w, h);
      },
      [userId] { return InputStringArgValid(userId); }, kQueuedCallFailed, true);
}

int EasyRoomImp::addSubVideo(const std::string& userId) {
  const CallHold hold(this);
  return inTurn(
      "addSubVideo",
      [this, userId] {
        ZMT_FAIL_IF_AS("rtcimp::EasyRoomImp::addSubVideo", !isWorking(), 1015);
        return d_addSubVideo(getPublishedVID(userId));
      },
      [userId] { return InputStringArgValid(userId); }, kQueuedCallFailed, true);
}

int EasyRoomImp::updateSubVideo(const std::string& userId, int zorder, float x, float y, float w, float h) {
  const CallHold hold(this);
  return inTurn(
      "updateSubVideo",
      [this, userId, zorder, x, y, w, h] {
        ZMT_FAIL_IF_AS("rtcimp::EasyRoomImp::updateSubVideo", !isWorking(), 1015);
        return d_updateSubVideo(getPublishedVID(userId), zorder, x, y, w, h);
      },
      [userId] { return InputStringArgValid(userId); }, kQueuedCallFailed, true);
}

void EasyRoomImp::removeSubVideo(const std::string& userId) {
  const CallHold hold(this);
  inTurn("removeSubVideo", [this, userId] {
    // No isWorking test here or in clearSubVideos, so videos can be taken out of a layout that
    // outlasts the room's working state.
    d_removeSubVideo(getPublishedVID(userId));
    return 0;
  });
}

// ------------------------------------------------------------- the mix's render

int EasyRoomImp::mixerVideo_subornot() {
  // Brings the registration of the mix render in line with what is wanted. Taking it off needs
  // both option 1000 and the application's render to be absent; putting it on needs the
  // application's render, or option 1000 with the mix already published. So with the option set
  // but nothing published, an existing registration stays, yet a missing one is not made.
  CritScope scope(m_lock);
  ZMT_RETURN_IF_FAILED_AS("rtcimp::EasyRoomImp::mixerVideo_subornot", InputPointArgValid(m_video));
  const bool wanted = isMixerVideoPubConfig() || isMixerVideoOutSubbed();
  if (m_mixerVideoSubbed) {
    if (wanted) return 0;
    const int rv = m_video->setMixerDataListener(nullptr);
    // Cleared even when the module reports an error, so the next call that wants the mix registers
    // again.
    m_mixerVideoSubbed = false;
    return rv;
  }
  // The application's render wants the mix whether or not it is published
  // (a render set after publishCamera was never registered otherwise).
  if ((m_mixerVideoPublished.load() && isMixerVideoPubConfig()) || isMixerVideoOutSubbed()) {
    const int rv = m_video->setMixerDataListener(&m_mixerRender);
    if (rv == 0) m_mixerVideoSubbed = true;
    return rv;
  }
  return 0;
}

// Swaps the render in two steps: the pointer at once, under the frame lock, and the module's
// registration later in the room's turn. The replaced render is carried along so that a refusal
// can restore it.
int EasyRoomImp::setVideoMixerDataListener(IVideoRender* render) {
  const CallHold hold(this);
  IVideoRender* previous = nullptr;
  {
    // At once, also from inside a render call: no frame reaches the old
    // render after this. Once released, nothing is kept (stopReporting
    // clears it after the flag).
    CritScope mix(m_mixerLock);
    if (m_released.load()) return 1015;
    previous = m_videoMixerDataListener;
    m_videoMixerDataListener = render;
  }
  // Outside render calls, a frame being handed to the old render finishes
  // first.
  m_mixCalls.waitOutReplaced(render);
  // The registration with the video module in the room's turn, after the
  // calls queued before (a leave and a join from a render end with this
  // render registered).
  return inTurn(
      "setVideoMixerDataListener", [this, render, previous] { return setMixRenderInTurn(render, previous); }, nullptr,
      kQueuedCallFailed, true);
}

int EasyRoomImp::setMixRenderInTurn(IVideoRender* render, IVideoRender* previous) {
  int rv = isWorking() ? 0 : 1015;
  if (rv == 0) {
    {
      // A release decided meanwhile has let go of the render under this
      // lock (stopReporting): it is not put back.
      CritScope mix(m_mixerLock);
      if (m_released.load()) return 1015;
      // Stored a second time because other calls may have changed it between the call and its
      // turn. With A and then B set from inside a render call, the turns store A, then B, and B
      // remains.
      m_videoMixerDataListener = render;
    }
    m_mixCalls.waitOutReplaced(render);
    // The video module is asked outside the frame lock: it may wait for its
    // own delivery, which may be waiting for that lock.
    rv = mixerVideo_subornot();
  } else {
    ZMT_LOG_FAILED_AS("rtcimp::EasyRoomImp::setVideoMixerDataListener", "!isWorking()");
  }
  if (rv != 0 && render) {
    // Refused: the caller may free the render at once, so it is not kept.
    IVideoRender* current = nullptr;
    {
      CritScope mix(m_mixerLock);
      // Restores the former render only if the refused one is still current. If B replaced A and
      // was refused, A comes back, but a C set meanwhile by another call stays.
      if (m_videoMixerDataListener == render) m_videoMixerDataListener = previous;
      current = m_videoMixerDataListener;
    }
    // Lets a frame already on its way to the refused render finish before the error is returned.
    m_mixCalls.waitOutReplaced(current);
  }
  return rv;
}

// ------------------------------------------------------------------- option 1000

int EasyRoomImp::setMixerVideoPublished(bool published) {
  // The option can change only while the room is not working; a working room answers 1015. This
  // keeps the capturer from being swapped by this call while publishCameraInTurn uses it.
  ZMT_FAIL_IF_AS("rtcimp::EasyRoomImp::setMixerVideoPublished", isWorking(), 1015);
  FakeVideoCapturer* dropped = nullptr;
  {
    CritScope mix(m_mixerLock);
    m_mixerVideoPubConfig = published;
    if (published) {
      // Setting the option again keeps the existing capturer.
      if (!m_fakeCapturer) m_fakeCapturer = FakeVideoCapturer::Create(this, false);
    } else {
      // Taken out under the frame lock, so the next frame finds no capturer, and destroyed only
      // after both locks are released.
      std::swap(dropped, m_fakeCapturer);
    }
  }
  {
    CritScope scope(m_lock);
    // Goes back to the plain id, replacing a room-wide one left by an earlier publication.
    if (published) m_mixerCamera = Camera(kMixerCameraId, kMixerCameraName);
  }
  FakeVideoCapturer::Destroy(dropped);
  return 0;
}

// The pointer is used after the lock is released, so it is good only until the capturer is
// dropped. Frame delivery takes a Hold instead.
FakeVideoCapturer* EasyRoomImp::mixerCapturer() {
  CritScope mix(m_mixerLock);
  return m_fakeCapturer;
}

// ------------------------------------------------------- publishing the camera

int EasyRoomImp::publishCameraInTurn() {
  // Publishes either the mix or the real camera, then registers the mix render and places the own
  // camera in the layout. Once publishing has begun, a failing step undoes the earlier ones
  // through unpublishCameraInTurn, which takes m_lock again on this thread, and the first error is
  // what the caller gets.
  ZMT_FAIL_IF_AS("rtcimp::EasyRoomImp::publishCamera", !isWorking(), 1015);
  CritScope scope(m_lock);
  const bool pubConfig = isMixerVideoPubConfig();
  const bool outSubbed = isMixerVideoOutSubbed();
  if (!m_mixerlot && (pubConfig || outSubbed)) {
    ZMT_LOG_MEMBER(rtcbase::LS_ERROR, kScope) << "m_mixerlot is null, isMixerVideoPubConfig=" << (pubConfig ? 1 : 0)
                                              << ",isMixerVideoOutSubbed=" << (outSubbed ? 1 : 0) << " this=" << this;
    return 1015;
  }
  if (pubConfig) {
    // With the mix published, the real camera is only previewed. isVideoReady accepts a previewed
    // own camera, so it can still be placed in the mix below.
    int ret = SimpleRoom::previewCamera(&m_previewRender);
    if (ret != 0) {
      ZMT_LOG_MEMBER(rtcbase::LS_ERROR, kScope) << "previewCamera failed, ret=" << ret << " this=" << this;
      return ret;
    }
    FakeVideoCapturer* capturer = mixerCapturer();
    // The camera's id becomes the room-wide form; unpublishing uses that.
    Camera camera(kMixerCameraId, kMixerCameraName);
    ret = m_video ? m_video->publishLocalCamera(camera, capturer) : 1015;
    if (ret != 0) {
      ZMT_LOG_MEMBER(rtcbase::LS_ERROR, kScope) << "publishLocalCamera mixer failed, ret=" << ret << " this=" << this;
      unpublishCameraInTurn();
      return ret;
    }
    m_mixerCamera = camera;
    // From here on getPublishedVID gives the mix's id for the own user and mixer_RenderFrame feeds
    // the capturer. It must be set before mixerVideo_subornot, which registers for option 1000
    // only once the mix is published.
    m_mixerVideoPublished = true;
  } else {
    const int ret = SimpleRoom::publishCamera();
    if (ret != 0) {
      ZMT_LOG_MEMBER(rtcbase::LS_ERROR, kScope) << "publishLocalCamera failed, ret=" << ret << " this=" << this;
      unpublishCameraInTurn();
      return ret;
    }
  }
  // Reached without a layout only when neither option 1000 nor a render wants the mix, so there is
  // nothing to place.
  if (!m_mixerlot) {
    ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << "no m_mixerlot, publishCamera ok" << " this=" << this;
    return 0;
  }
  int ret = mixerVideo_subornot();
  if (ret != 0) {
    ZMT_LOG_MEMBER(rtcbase::LS_ERROR, kScope) << "mixerVideo_subornot failed, ret=" << ret << " this=" << this;
    unpublishCameraInTurn();
    return ret;
  }
  // Uses m_localVID directly, because getPublishedVID would by now name the published mix instead
  // of the real camera that belongs inside it.
  ret = m_mixerlot->type() == VMixerLayout::vl_auto_overlay ? d_setMainVideo(m_localVID) : d_addSubVideo(m_localVID);
  if (ret != 0) {
    ZMT_LOG_MEMBER(rtcbase::LS_ERROR, kScope) << "setMainVideo or addSubVideo failed, ret=" << ret << " this=" << this;
    unpublishCameraInTurn();
  }
  return ret;
}

// With option 1000, withdraws the mix, adjusts the registration, empties the own place in the
// layout and stops the preview. Errors on the way are logged and the remaining steps still run, so
// it also serves to clean up a half-finished publication. The returned code is that of the last
// step alone.
int EasyRoomImp::unpublishCameraInTurn() {
  CritScope scope(m_lock);
  if (!isMixerVideoPubConfig()) return SimpleRoom::unpublishCamera();
  if (!m_video) return SimpleRoom::unpreviewCamera();
  int ret = m_video->unpublishLocalCamera(m_mixerCamera.id);
  m_mixerVideoPublished = false;
  if (ret != 0) {
    ZMT_LOG_MEMBER(rtcbase::LS_ERROR, kScope) << "unpublishLocalCamera failed, ret=" << ret << " this=" << this;
  }
  ret = mixerVideo_subornot();
  if (ret != 0) {
    ZMT_LOG_MEMBER(rtcbase::LS_ERROR, kScope) << "mixerVideo_subornot failed, ret=" << ret << " this=" << this;
  }
  // While the mix is still registered the other videos stay and only the own camera is taken out;
  // otherwise the whole layout is emptied.
  if (m_mixerVideoSubbed) {
    d_removeSubVideo(m_localVID);
  } else if (m_mixerlot) {
    m_mixerlot->clearVideos();
  }
  return SimpleRoom::unpreviewCamera();
}

// ------------------------------------------------------------- mixed frames

// The render and the capturer are called outside m_mixerLock (rendercalls.h):
// the render may call any SDK function, and the capturer hands the picture
// on to the room's own preview and publication.

int EasyRoomImp::mixer_SetSize(int width, int height) {
  ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << "width=" << width << ",height=" << height << " this=" << this;
  RenderCalls::Call call;
  {
    CritScope mix(m_mixerLock);
    // The call is registered under the same lock that guards a change of render. So a frame either
    // picks up the new render or is already counted when waitOutReplaced looks for calls to the
    // old one.
    call = m_mixCalls.begin(m_videoMixerDataListener.load());
  }
  if (IVideoRender* out = call.render()) CallAppRender([&] { out->SetSize(width, height); });
  return 0;
}

int EasyRoomImp::mixer_RenderFrame(const IVideoFrame* frame) {
  if (!frame) return 0;
  RenderCalls::Call call;
  FakeVideoCapturer::Held capturer;
  {
    CritScope mix(m_mixerLock);
    // Render and capturer are picked together under the lock and used after it, so one frame sees
    // a consistent pair.
    call = m_mixCalls.begin(m_videoMixerDataListener.load());
    // A Destroy meanwhile (the publication's end) leaves the held capturer
    // ended: the picture is dropped.
    if (m_mixerVideoPublished.load() && m_fakeCapturer) capturer = FakeVideoCapturer::Hold(m_fakeCapturer);
  }
  if (IVideoRender* out = call.render()) CallAppRender([&] { out->RenderFrame(frame); });
  // Ended before the capturer is fed, so a thread waiting for the render to be free does not also
  // wait for the capturer's work.
  call.end();
  if (capturer) feedCapturer(capturer.get(), frame);
  return 0;
}

// Gives the picture as one block of Y, U and V rows without padding. The result points either into
// the frame or into buffer, so both must stay alive and unchanged while it is used.
const uint8_t* EasyRoomImp::contiguousI420(const IVideoFrame& frame, std::vector<uint8_t>& buffer,
                                           uint32_t* length) {
  const uint32_t w = frame.GetWidth();
  const uint32_t h = frame.GetHeight();
  const uint32_t cw = frame.GetChromaWidth();
  const uint32_t ch = frame.GetChromaHeight();
  *length = qorin::zmt::IVideoFrame::SizeOf(w, h);
  const uint8_t* y = frame.GetYPlane();
  const uint8_t* u = frame.GetUPlane();
  const uint8_t* v = frame.GetVPlane();
  // The frame's own memory serves when rows have no padding and the planes touch. For 640 by 480
  // with 320 by 240 chroma, U must start 307200 bytes after Y, and V 76800 bytes after U.
  if (frame.GetYPitch() == w && frame.GetUPitch() == cw && frame.GetVPitch() == cw &&
      u == y + static_cast<size_t>(w) * h && v == u + static_cast<size_t>(cw) * ch)
    return y;
  // Resized (allocating) only when the picture size changes.
  if (buffer.size() != *length) buffer.resize(*length);
  uint8_t* dst = buffer.data();
  // Reads by the source pitch and writes by the width, which drops the padding: with width 640 and
  // pitch 704, row 1 is read at offset 704 and written at 640.
  for (uint32_t row = 0; row < h; ++row) std::memcpy(dst + static_cast<size_t>(row) * w, y + row * frame.GetYPitch(), w);
  dst += static_cast<size_t>(w) * h;
  for (uint32_t row = 0; row < ch; ++row) std::memcpy(dst + static_cast<size_t>(row) * cw, u + row * frame.GetUPitch(), cw);
  dst += static_cast<size_t>(cw) * ch;
  for (uint32_t row = 0; row < ch; ++row) std::memcpy(dst + static_cast<size_t>(row) * cw, v + row * frame.GetVPitch(), cw);
  return buffer.data();
}

void EasyRoomImp::feedCapturer(FakeVideoCapturer* capturer, const IVideoFrame* frame) {
  // The buffer is taken out for the call (two mix threads meet only while a
  // session hands over to the next one: the second makes its own).
  std::vector<uint8_t> buffer;
  {
    CritScope mix(m_mixerLock);
    // Leaves the member empty, so no other thread can write to this memory while the capturer
    // reads it outside the lock.
    buffer.swap(m_frameBuffer);
  }
  uint32_t length = 0;
  const uint8_t* data = contiguousI420(*frame, buffer, &length);
  capturer->inputCapturedFrame(frame->GetTimeStamp(), FOURCC_I420, static_cast<int>(frame->GetWidth()),
                               static_cast<int>(frame->GetHeight()), data, length, frame->GetRotation(), false);
  CritScope mix(m_mixerLock);
  // Puts the buffer back for the next frame to reuse. If another thread has already returned its
  // own, this one is freed on return, after the lock is released, since it was declared before the
  // lock scope.
  if (m_frameBuffer.empty()) m_frameBuffer.swap(buffer);
}

}  // namespace rtcimp
