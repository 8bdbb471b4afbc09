#pragma once
// The room's screen-sharing module (IMScreen): the own screens and windows
// and the other users' shared screens, their room messages (ADD_DESKTOP_MSG,
// UPDATE_DESKTOP_MSG, ANNOTATION_MSG), the stream session's screen reports,
// and the annotation modules that draw over shared screens.
//
// The module keeps no window list: records live in the screen device module,
// streams in the stream session. It remembers the own shared screen and owns
// its annotation modules: its own (drawing over the own shared screen, and
// the only one that receives ANNOTATION_MSG) and one per render it set up
// for another user's screen (freed when that render dies or the module goes).
//
// Threads: application calls on the caller's thread, those that act (all
// but the getters and the annotation's) in the room's one sequence
// (screen_order.cc: after the room's calls queued before them, queued from
// inside a render call, kept while a join is under way); room messages and
// the leave clean-up on the room's work thread; session reports on the
// session's thread. Listener calls are posted to the signal thread under the module
// lock, which guards the listener, the shared screen and the annotation
// modules; it is never held across a call into the session, the room or the
// screen device module.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "imscreen.h"
#include "zmtbase/mediaid.h"
#include "zmtbase/refcount.h"
#include "zmtbase/streamsession.h"
#include "zmtcommon/remotestreamcalls.h"
#include "zmtcommon/streamsessionholder.h"

namespace rtcimp {

class AnnotationImp;
class ScreenDeviceImp;
using qorin::zmt::DeviceStatus;
using qorin::zmt::IMScreen;
using qorin::zmt::IVideoRender;
using qorin::zmt::ScreenWindow;
using qorin::zmt::WindowId;

class ScreenImp : public ConnectionScreenSink,
                  public RemoteStreamCalls<ScreenImp, RoomSessionModule<IMScreen>>,
                  public RetainedListenerHost<IMScreen::IListener> {
  using Calls = RemoteStreamCalls<ScreenImp, RoomSessionModule<IMScreen>>;
  friend Calls;

 public:
  // The bitrate range of an own published screen, bits per second.
  static constexpr int kMinScreenBps = 2400000;
  static constexpr int kMaxScreenBps = 3200000;
  // Pictures per second of an own published screen (the capture's rate).
  static constexpr int kScreenFps = 10;

  ScreenImp();
  ~ScreenImp() override;

  // Keeps the screen device module and the session (registering as its
  // screen sink), makes the own annotation module on the first call, then
  // binds to the room and threads. Always 0.
  int init(RoomImp* room, StreamSession* session, ScreenDeviceImp* screenDevice, RtThread* workThread,
           RtThread* signalThread);
  // A new session after an invitation answer; the shared screen and the
  // listener stay. Always 0.
  int setStreamSession(StreamSession* session);
  // After a rejoin's invitation answer: the own shared screen is published
  // again on the new session, or told ended.
  void restoreAfterRejoin();
  // Leaves the session and unbinds, the annotation modules too; they and the
  // listener stay, the shared screen is forgotten. Always 0.
  int uninit();
  // ADD_DESKTOP_MSG, UPDATE_DESKTOP_MSG and ANNOTATION_MSG, on the work thread.
  void onMessage(int type, int priority, int src, int dst, const std::string& body) override;

  // ADD_DESKTOP_MSG for an own window: the own node id, the window's id,
  // name, level and description, status init, type ShareScreen. 1008 for a
  // null out.
  int BuildAddDesktopMsg(const ScreenWindow& window, std::string* out);
  // UPDATE_DESKTOP_MSG: the owner's node id, the id as announced, the
  // record's fields and status. 1008 for a null out.
  int BuildUpdateDesktopMsg(const ScreenWindow& window, std::string* out);
  // The user's isScreenOn bit in the participant list follows whether any of
  // the user's windows is published or muted. Always 0.
  int UpdateUserScreenStatus(const std::string& userId);
  // A user leaves (the participant list calls it before dropping the user):
  // each of the user's screens that is subscribed, or still shows in a render
  // (the session may have dropped the subscription first, on its own
  // thread), is reported gone (onUnpublishScreenNotify with status 0, then
  // onScreenStatusNotify 0), detached and unsubscribed; then the user's
  // windows leave the registry. Always 0.
  int CloseAllSubscriptionScreen(const std::string& userId);
  ScreenDeviceImp* getScreenDevice() { return m_screenDevice; }
  // stopAnnotation of another user's screen: stops the drawing the render
  // carries. 1011 when it carries none.
  virtual int stopOtherAnnotation(const std::string& deviceId, IVideoRender* render);
  // The own annotation module (drawing over the own shared screen); null
  // before the first init.
  std::shared_ptr<AnnotationImp> ownAnnotation();

  // ---- IMScreen ----
  int setListener(IListener* listener) override;
  // RetainedListenerHost: an SDK object listening (the easy room, the broadcaster).
  void setRetainedListener(IListener* listener, std::shared_ptr<void> keep) override;
  int previewScreen(const ScreenWindow& screen, IVideoRender* render) override;
  int unpreviewScreen() override;
  int publishScreen(ScreenWindow& screen, FakeVideoCapturer* capture) override;
  int publishScreen(const ScreenWindow& screen) override;
  int setExcludedWindows(const std::vector<WindowId>& windows) override;
  int unpublishScreen() override;
  int swithToScreen(const std::string& toId) override;
  int updateScreenData(const std::string& deviceId, int level, const std::string& description) override;
  // subscribe, unsubscribe, attachRender and detachRender: RemoteStreamCalls.
  using Calls::attachRender;
  using Calls::detachRender;
  using Calls::subscribe;
  using Calls::unsubscribe;
  int getPublishedScreens(std::vector<ScreenWindow>& screens) override;
  int getSubscribedScreens(std::vector<ScreenWindow>& screens) override;
  bool isScreenSubscribed(const std::string& deviceId) override;
  int getScreenWindows(std::vector<ScreenWindow>& screens) override;
  int startAnnotation(const std::string& deviceId) override;
  int stopAnnotation(const std::string& deviceId) override;
  int startOtherAnnotation(const std::string& deviceId, IVideoRender* render) override;
  qorin::zmt::IMAnnotation* getOwnAnnotation() override;

  // ---- ConnectionScreenSink (the session's thread; the remote reports are
  // handled on the work thread) ----
  void onPublishScreen(int result, int nodeId, const std::string& deviceId) override;
  void onUnpublishScreen(int result, int nodeId, const std::string& deviceId) override;
  void onSubscriptionScreenResult(int result, int nodeId, const std::string& deviceId) override;
  void onUnSubscriptionScreenResult(int result, int nodeId, const std::string& deviceId) override;
  void onRemotePublishScreen(int nodeId, const std::string& deviceId) override;
  void onRemoteUnpublishScreen(int nodeId, const std::string& deviceId) override;

 private:
  class RenderAnnotations;

  // The bodies of the public calls of the same names, which run them in the
  // room's sequence (screen_order.cc, RoomModuleInternal::callInOrder).
  int previewScreen(InTurn, const ScreenWindow& screen, IVideoRender* render);
  int unpreviewScreen(InTurn);
  int publishScreen(InTurn, const ScreenWindow& screen, FakeVideoCapturer* capture);
  int publishScreen(InTurn, const ScreenWindow& screen);
  int setExcludedWindows(InTurn, const std::vector<WindowId>& windows);
  int unpublishScreen(InTurn);
  int swithToScreen(InTurn, const std::string& toId);
  int updateScreenData(InTurn, const std::string& deviceId, int level, const std::string& description);
  int subscribe(InTurn, const std::string& deviceId);
  int unsubscribe(InTurn, const std::string& deviceId);
  int attachRender(InTurn, const std::string& deviceId, IVideoRender* render);
  int detachRender(InTurn, IVideoRender* render);
  int detachRender(InTurn, const std::string& deviceId);

  void HandleAddScreen(const std::string& body, int src);
  void HandleUpdateScreen(const std::string& body, int src);
  // The own screen's id as held (kind 3, own node).
  MediaId ownMedia(const std::string& deviceId);
  // Another user's screen: the owner's node and the id as announced.
  MediaId ownerMedia(const std::string& deviceId);
  // The room-wide id of a stream the session names.
  std::string roomWideId(int nodeId, const std::string& announcedId);
  // Announces the window (ADD_DESKTOP_MSG) before its publish: 1021 (nothing
  // sent) when a publication of it stands in the session, 1001 when the
  // announcement cannot be sent.
  int announceShared(StreamSession* session, const ScreenWindow& screen);
  // The publish's answer rv; a publish the session accepted makes the window
  // the shared one.
  int publishedAsShared(const ScreenWindow& screen, int rv);
  ScreenWindow sharedScreen();
  // Whether a screen other than id is shared (its publication stands) or
  // previewed: the one own share there may be.
  bool anotherShareStands(StreamSession* session, const std::string& id);
  void setSharedScreen(const ScreenWindow& screen);
  int startOwnAnnotation(const std::string& deviceId);

  // The one road of every listener call: posted to the signal thread under
  // the module lock while a listener and a signal thread are set.
  template <class Method, class... Args>
  void post(const char* name, Method method, Args&&... args);
  void CallBack_onScreenStatusNotify(DeviceStatus status, std::string fromId);
  void CallBack_onScreenDataNotify(int level, std::string description, std::string deviceId);
  void CallBack_onPublishScreenNotify(ScreenWindow screen);
  // Another member's publication and its end, on the work thread (where the
  // room's desktop messages and the member list are): a publication from a
  // node the list does not name yet is recorded once the list names it,
  // unless it ended meanwhile.
  void RemotePublished(int nodeId, const std::string& deviceId);
  void RemoteUnpublished(int nodeId, const std::string& deviceId);
  // Tells the application of a remote publication: notify, status, owner bit.
  void announcePublished(const std::string& owner, const std::string& id);
  void CallBack_onUnpublishScreenNotify(ScreenWindow screen);
  void CallBack_onSubscribeResult(int result, std::string fromId);
  void CallBack_onUnsubscribeResult(int result, std::string fromId);
  void CallBack_onPublishScreenResult(int result, std::string fromId);
  void CallBack_onUnpublishScreenResult(int result, std::string fromId);

  AtomicPtr<ScreenDeviceImp> m_screenDevice;
  ListenerSlot<IListener> m_listener;             // guarded by the module lock
  // The screen of the last publish or preview; an unpublish's report clears
  // it unless a publication of it stands in the session. Module lock.
  ScreenWindow m_sharedScreen;
  uint64_t m_sharedSet = 0;  // how often it was set; module lock
  std::set<std::string> m_unannouncedPublications;  // remote ids published before their ADD_DESKTOP_MSG; module lock
  std::shared_ptr<AnnotationImp> m_annotation;    // guarded by the module lock
  std::shared_ptr<RenderAnnotations> m_renderAnnotations;
};

}  // namespace rtcimp
