#pragma once
// The room's screen-sharing module: the own screens and windows (list,
// preview, publish, switch, annotate) and the other users' shared screens
// (subscribe, render, annotate).
//
// Device ids are room-wide ("<owner user id>_<id>"). Media operations report
// in two steps: the call returns at once (0 when the stream session took the
// request), the outcome follows as a listener call, once for each call that
// answered 0 (zmtcallbacks.h), also when a leave comes first (a request the
// leave cut off: 1016). Operations that need a joined room answer 1015 while
// it is not joined, before its first join as after a leave; those that need
// the room's stream session answer 1015 without one (unless stated
// otherwise).
//
// Threads: every operation may be called on any thread. Those that act (all
// but the getters and the annotation's) run in the room's one sequence, after
// the room's calls made before them: from inside a render call they are
// queued and answer 0 (a bad argument is answered at once); made while the
// room's join is under way (after join() and before its outcome) they are
// kept, answer 0 and run once the join is answered, in the order made.
// Detach, unpreview and the publication of an injected capturer are never
// kept outside render calls: they run then, after the calls kept before
// them. A call that answered 0 and fails when it runs reports its code
// through the listener method of its outcome (publish, unpublish,
// subscribe, unsubscribe), else it is logged. Listener calls come
// in the order of the events; renders attached to a screen (own or
// subscribed) and the own screen's preview get render calls. Both as
// zmtcallbacks.h describes, with what may be called from them and when
// setListener and detach return.
#include <string>
#include <vector>

#include "imodule.h"
#include "zmttypes.h"

namespace rtcimp {
class FakeVideoCapturer;
}

namespace qorin {
namespace zmt {

class IMAnnotation;
class IRoom;
class IVideoRender;

class IMScreen : public IModule {
 public:
  // Listener calls (zmtcallbacks.h). fromId and deviceId are room-wide device
  // ids.
  class IListener {
   public:
    // 2 published, 1 ready again, 0 its owner left.
    virtual void onScreenStatusNotify(DeviceStatus status, const std::string& fromId) = 0;
    // An UPDATE_DESKTOP_MSG: the screen's new level and description.
    virtual void onScreenDataNotify(int level, const std::string& description, const std::string& deviceId) = 0;
    virtual void onPublishScreenNotify(const ScreenWindow& screen) = 0;
    // The record's status is 0 when its owner left.
    virtual void onUnpublishScreenNotify(const ScreenWindow& screen) = 0;
    virtual void onSubscribeResult(int result, const std::string& fromId) = 0;
    virtual void onUnsubscribeResult(int result, const std::string& fromId) = 0;
    // Every outcome of an own publish or unpublish, 0 or not.
    virtual void onPublishScreenResult(int result, const std::string& fromId) = 0;
    virtual void onUnpublishScreenResult(int result, const std::string& fromId) = 0;
    virtual ~IListener() = default;
  };

  // The room's screen module, created on first use; null for a null room.
  static IMScreen* getScreen(IRoom* room);

  // Null clears it. 0; 1015 for a listener once the room has ended. When it
  // returns, and what may be freed then: zmtcallbacks.h.
  virtual int setListener(IListener* listener) = 0;

  // ---- own screens ----
  // One own screen is shared at a time (published, being published or
  // previewed): a preview or publish of another one answers 1015 and sends
  // nothing; swithToScreen moves the share, unpublishScreen ends it.
  //
  // Shows an own shareable screen or window (from getScreenWindows) in
  // render. 1008 empty id, 1011 not shareable, 1015 another own screen
  // shared; else the session's answer.
  virtual int previewScreen(const ScreenWindow& screen, IVideoRender* render) = 0;
  // 1008 when nothing is previewed or shared, 1005 without a session, 1015
  // when the screen is published but not previewed.
  virtual int unpreviewScreen() = 0;
  // Publishes frames the application feeds through capture as a screen. An
  // id that does not start with the own user id gets it in front ("<own>_"),
  // in screen too. The screen is announced (ADD_DESKTOP_MSG) first: 1001
  // when that cannot be sent. 1008 for an empty id, one with '{' or '}', or
  // a null capturer; 1015 another own screen shared.
  virtual int publishScreen(ScreenWindow& screen, rtcimp::FakeVideoCapturer* capture) = 0;
  // Publishes an own shareable screen or window (from getScreenWindows),
  // announced first as above. 1008 empty id, 1011 not shareable, 1015
  // (nothing sent) another own screen shared, 1001 when
  // the announcement cannot be sent, 1021 (nothing sent) while the screen is
  // published or a publish of it waits behind its unpublish. A publication
  // that then fails leaves the announcement (others hold the window as ready).
  virtual int publishScreen(const ScreenWindow& screen) = 0;
  // Windows left out of (painted black in) the screen captures; an empty
  // list changes nothing.
  virtual int setExcludedWindows(const std::vector<WindowId>& windows) = 0;
  // Unpublishes the shared screen (stopping its annotation); 1015 when none
  // is shared or previewed (a leave ends the share), or without a session.
  virtual int unpublishScreen() = 0;
  // Unpublished and published again at once (a button clicked twice), the
  // last call wins: a publish of the screen made while its unpublish is
  // under way answers 0 and publishes once the unpublish is reported; an
  // unpublish made while such a publish waits cancels it
  // (onPublishScreenResult(1015), then the unpublish's outcome). Each call
  // is reported once, in the order made; the share ends as the last call
  // says, and the next unpublish stops it. A publish of a screen published
  // or being published answers 1021.
  // Moves the publication to another own shareable window; no message, no
  // listener call, the two records exchange their statuses. 1008 bad id or
  // the one shared now, 1011 not shareable, 1005 without a session.
  virtual int swithToScreen(const std::string& toId) = 0;
  // A new level or description of an own screen, sent to the room
  // (UPDATE_DESKTOP_MSG) only when either changed. 1008 empty id, 1011 for
  // an id that is not an own known screen.
  virtual int updateScreenData(const std::string& deviceId, int level, const std::string& description) = 0;

  // ---- other users' screens ----
  // 1008 empty id; 1011 an own screen or an unknown one; 1015 a screen not
  // published. The outcome: onSubscribeResult. The first pictures come as a
  // camera's do (IMVideo::subscribe): the server sends the latest key frame
  // and those after it, which are decoded; a render gets the newest of them
  // first and never a picture older than one it got of that screen, across
  // an unsubscribe and a subscribe too. A recorder gets the whole run.
  virtual int subscribe(const std::string& deviceId) = 0;
  // 1011 unknown id. The outcome: onUnsubscribeResult.
  virtual int unsubscribe(const std::string& deviceId) = 0;
  // Appends every screen, own and others', that is published or muted. 1015
  // without the screen device module.
  virtual int getPublishedScreens(std::vector<ScreenWindow>& screens) = 0;
  // Appends the subscribed screens.
  virtual int getSubscribedScreens(std::vector<ScreenWindow>& screens) = 0;
  virtual bool isScreenSubscribed(const std::string& deviceId) = 0;
  // 1008 empty id or null render; 1005 without a session.
  virtual int attachRender(const std::string& deviceId, IVideoRender* render) = 0;
  // 1008 null render; 1015 without a session. No room needed.
  virtual int detachRender(IVideoRender* render) = 0;
  virtual int detachRender(const std::string& deviceId) = 0;

  // The own shareable screens (type 1) and windows (type 2) of this machine,
  // appended; they become the list the own operations check against. Empty
  // without a display.
  virtual int getScreenWindows(std::vector<ScreenWindow>& screens) = 0;

  // ---- annotation ----
  // An own screen: draws over it (a window must be published: else 1015),
  // so every subscriber sees the drawing in the stream; 1011 for an id that
  // is not an own known screen. Another user's screen: draws over its
  // attached render (startOtherAnnotation); 1008 when it has none.
  virtual int startAnnotation(const std::string& deviceId) = 0;
  virtual int stopAnnotation(const std::string& deviceId) = 0;
  // Draws over render, which shows another user's screen; the render carries
  // the annotation module (IVideoRender::GetAnnotation). 1004 when the
  // render has no window id. An own screen id acts as startAnnotation.
  virtual int startOtherAnnotation(const std::string& deviceId, IVideoRender* render) = 0;
  // The annotation module that draws over the own shared screen (the one
  // startAnnotation of an own screen starts), for an application that draws
  // on it itself (imannotation.h). The same module for the room's life: the
  // room's release frees it (never delete it).
  virtual IMAnnotation* getOwnAnnotation() = 0;

 protected:
  ~IMScreen() override = default;
};

}  // namespace zmt
}  // namespace qorin
