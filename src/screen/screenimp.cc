/*
 * Shares, previews and annotates this machine's screens and follows those of the room's other
 * users. A call checks the room and its arguments, finds the screen in ScreenDeviceImp, turns its
 * id into a MediaId and hands the work to the StreamSession. The session's reports come back
 * through the on... methods, which update the registry first, then post to the listener and
 * refresh the user's screen bit. Room messages bring names and descriptions on a separate path, so
 * m_unannouncedPublications joins the two. m_lock guards that set and the shared screen, and is
 * taken before the registry's own lock.
 */
#include "screen/screenimp.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>

#include "annotation/annotationimp.h"
#include "compatibility/deviceidcompatibilitymanager.h"
#include "room/roomimp.h"
#include "room_cmd.pb.h"
#include "screen/screendeviceimp.h"
#include "usermanager/usermanagerimp.h"
#include "zmtbase/devicemanager.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/videooptions.h"
#include "zmtcommon/callhold.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/inputcheck.h"
#include "zmtcommon/pduconvert.h"
#include "zmtcommon/zmttostring.h"

namespace qorin {
namespace zmt {

// The cast relies on the rooms being RoomImp objects, which is what IRoom::obtain hands out. A
// null room answers null.
IMScreen* IMScreen::getScreen(IRoom* room) {
  if (!room) return nullptr;
  return static_cast<rtcimp::RoomImp*>(room)->getScreen();
}

}  // namespace zmt
}  // namespace qorin

namespace rtcimp {

using qorin::zmt::DesktopId;
using qorin::zmt::IMAnnotation;
using qorin::zmt::UserStatus;

#define SCREEN_LOG(sev) ZMT_LOG(sev) << "rtcimp::ScreenImp::" << __FUNCTION__ << ": "
// The same under the name of the public call a body serves.
#define SCREEN_LOG_AS(sev, name) ZMT_LOG(sev) << "rtcimp::ScreenImp::" name ": "

namespace {

std::string ScreenToString(const ScreenWindow& w) {
  return DeviceToString(w) + " type=" + std::to_string(w.type) + " status=" + DeviceStatusToString(w.status);
}

// The number behind an own screen ("scr<n>") or window ("win<xid>") id.
intptr_t realNumberOf(const std::string& deviceId) {
  // Read in base 10; text that does not begin with a number gives 0 and no error.
  return static_cast<intptr_t>(std::strtoll(GetRealDeviceIdByFakeId(deviceId).c_str(), nullptr, 10));
}

}  // namespace

// The annotation modules made for renders of other users' screens, by render.
// A module's render-gone handler drops its entry; the module then lives until
// its own report of the render's death returns.
class ScreenImp::RenderAnnotations {
 public:
  // The registry owns the module and the module keeps the handler, so the handler holds the
  // registry weakly: a shared_ptr in it would close a cycle and neither would ever be freed. self
  // must refer to this same registry object.
  void keep(IVideoRender* render, const std::shared_ptr<AnnotationImp>& annotation,
            const std::weak_ptr<RenderAnnotations>& self) {
    annotation->setRenderGoneHandler([self, render] {
      if (auto registry = self.lock()) registry->drop(render);
    });
    // Declared before the guard on purpose: locals are destroyed in reverse order, so a module
    // replaced here dies after mu_ is released and its teardown cannot meet the lock.
    std::shared_ptr<AnnotationImp> replaced;
    std::lock_guard<std::mutex> g(mu_);
    // For a render not seen before, operator[] makes an empty entry and replaced stays null.
    replaced = std::move(byRender_[render]);
    byRender_[render] = annotation;
  }
  void drop(IVideoRender* render) {
    // Ahead of the guard for the same reason as in keep: the last reference may go here, and that
    // must happen with mu_ released.
    std::shared_ptr<AnnotationImp> dropped;
    std::lock_guard<std::mutex> g(mu_);
    auto it = byRender_.find(render);
    // A second report of the same render, or one that comes after takeAll, finds no entry and does
    // nothing.
    if (it == byRender_.end()) return;
    dropped = std::move(it->second);
    byRender_.erase(it);
  }
  // Answers shared copies, so the caller can call into the modules without holding mu_, and each
  // stays alive even if its render goes meanwhile.
  std::vector<std::shared_ptr<AnnotationImp>> all() {
    std::vector<std::shared_ptr<AnnotationImp>> out;
    std::lock_guard<std::mutex> g(mu_);
    for (auto& e : byRender_) out.push_back(e.second);
    return out;
  }
  // Moves the references out and empties the map under one lock: the caller becomes their holder,
  // and a handler that fires afterwards finds nothing to drop.
  std::vector<std::shared_ptr<AnnotationImp>> takeAll() {
    std::vector<std::shared_ptr<AnnotationImp>> out;
    std::lock_guard<std::mutex> g(mu_);
    for (auto& e : byRender_) out.push_back(std::move(e.second));
    byRender_.clear();
    return out;
  }

 private:
  std::mutex mu_;
  // The render pointer serves only as a key here and is not dereferenced, so an entry does no harm
  // while its render is being destroyed.
  std::map<IVideoRender*, std::shared_ptr<AnnotationImp>> byRender_;  // guarded by mu_
};

// Held by a shared_ptr so that the render-gone handlers can refer to it weakly and find out when
// the module has gone.
ScreenImp::ScreenImp() : m_renderAnnotations(std::make_shared<RenderAnnotations>()) {
  SCREEN_LOG(rtcbase::LS_INFO) << "this=" << this;
}

ScreenImp::~ScreenImp() {
  SCREEN_LOG(rtcbase::LS_INFO) << "this=" << this;
  // The session was given this module as its sink. It is withdrawn before the members its reports
  // use are torn down.
  if (rtcbase::scoped_refptr<StreamSession> session = streamSession()) session->setScreenSink(nullptr);
  setStreamSession(nullptr);
  m_screenDevice = nullptr;
  std::shared_ptr<AnnotationImp> own;
  {
    CritScope scope(m_lock);
    m_listener.replace(nullptr);
    // Only the pointer is moved under the lock; the module is ended further down, with the lock
    // released.
    own = std::move(m_annotation);
  }
  // The annotation modules go with the module (outside the lock: a render
  // they detach from may be reporting to them).
  std::vector<std::shared_ptr<AnnotationImp>> made = m_renderAnnotations->takeAll();
  for (auto& a : made) a->uninit();
  made.clear();
  if (own) own->uninit();
  own.reset();
}

// ------------------------------------------------------------------ lifecycle

int ScreenImp::init(RoomImp* room, StreamSession* session, ScreenDeviceImp* screenDevice, RtThread* workThread,
                    RtThread* signalThread) {
  m_screenDevice = screenDevice;
  setStreamSession(session);
  std::shared_ptr<AnnotationImp> own;
  {
    CritScope scope(m_lock);
    // Made once: a later init binds the same module to the new join, so a pointer the application
    // got from getOwnAnnotation stays good. The copy lets init run on it after the lock is
    // released.
    if (!m_annotation) m_annotation = std::make_shared<AnnotationImp>(true);
    own = m_annotation;
  }
  own->init(room, workThread, signalThread);
  // uninit ends these modules but leaves them listed, so those whose renders still exist are bound
  // again for the next join.
  for (auto& a : m_renderAnnotations->all()) a->init(room, workThread, signalThread);
  bind(room, session, workThread, signalThread);
  return kOk;
}

int ScreenImp::setStreamSession(StreamSession* session) {
  rtcbase::scoped_refptr<StreamSession> old = streamSession();
  // Moving from session A to B takes the sink off A and sets it on B. When A is set again the sink
  // is not cleared in between, which would open a gap in which its reports are lost.
  if (old && old.get() != session) old->setScreenSink(nullptr);
  RoomSessionModule<IMScreen>::setStreamSession(session);
  if (session) session->setScreenSink(this);
  return kOk;
}

int ScreenImp::uninit() {
  if (rtcbase::scoped_refptr<StreamSession> session = streamSession()) session->setScreenSink(nullptr);
  RoomSessionModule<IMScreen>::setStreamSession(nullptr);
  if (std::shared_ptr<AnnotationImp> own = ownAnnotation()) own->uninit();
  for (auto& a : m_renderAnnotations->all()) a->uninit();
  // The leave ended the own share with its session: nothing is shared in
  // the next join until a new publish.
  setSharedScreen(ScreenWindow());
  unbind();
  return kOk;
}

// The shared_ptr copy keeps the module alive while the caller works with it outside the lock.
std::shared_ptr<AnnotationImp> ScreenImp::ownAnnotation() {
  CritScope scope(m_lock);
  return m_annotation;
}

// Made by the first init (with the module) and kept to the module's end.
IMAnnotation* ScreenImp::getOwnAnnotation() {
  const CallHold hold(this, m_owner);
  // The raw pointer outlives this temporary because m_annotation holds a reference until the
  // destructor moves it out.
  return ownAnnotation().get();
}

// A snapshot: the shared screen can change as soon as the lock is released. An empty id means that
// no screen was previewed or published since the last clearing.
ScreenWindow ScreenImp::sharedScreen() {
  CritScope scope(m_lock);
  return m_sharedScreen;
}

void ScreenImp::setSharedScreen(const ScreenWindow& screen) {
  CritScope scope(m_lock);
  m_sharedScreen = screen;
  // Counts the sets so that onUnpublishScreen can notice one made while it was asking the session.
  // Comparing ids would miss the same screen being shared again.
  ++m_sharedSet;
}

// ------------------------------------------------------------------ listener

template <class Method, class... Args>
void ScreenImp::post(const char* name, Method method, Args&&... args) {
  postCallback(name, m_listener, method, std::forward<Args>(args)...);
}

int ScreenImp::setListener(IListener* listener) {
  const CallHold hold(this, m_owner);
  // Reports still queued for a previous listener are withdrawn.
  return setSlotListener("rtcimp::ScreenImp::setListener: screen", m_listener, listener);
}

// keep is an owner of unnamed type that is handed on together with the listener, so the listener's
// lifetime need not rest on the raw pointer.
void ScreenImp::setRetainedListener(IListener* listener, std::shared_ptr<void> keep) {
  setRetainedSlotListener("rtcimp::ScreenImp::setListener: screen", m_listener, listener, std::move(keep));
}

void ScreenImp::CallBack_onScreenStatusNotify(DeviceStatus status, std::string fromId) {
  post("rtcimp::ScreenImp::CallBack_onScreenStatusNotify", &IListener::onScreenStatusNotify, status, fromId);
}
void ScreenImp::CallBack_onScreenDataNotify(int level, std::string description, std::string deviceId) {
  post("rtcimp::ScreenImp::CallBack_onScreenDataNotify", &IListener::onScreenDataNotify, level, description,
       deviceId);
}
void ScreenImp::CallBack_onPublishScreenNotify(ScreenWindow screen) {
  post("rtcimp::ScreenImp::CallBack_onPublishScreenNotify", &IListener::onPublishScreenNotify, screen);
}
void ScreenImp::CallBack_onUnpublishScreenNotify(ScreenWindow screen) {
  post("rtcimp::ScreenImp::CallBack_onUnpublishScreenNotify", &IListener::onUnpublishScreenNotify, screen);
}
void ScreenImp::CallBack_onSubscribeResult(int result, std::string fromId) {
  postOutcome("rtcimp::ScreenImp::CallBack_onSubscribeResult", m_listener, &IListener::onSubscribeResult, result,
              fromId);
}
void ScreenImp::CallBack_onUnsubscribeResult(int result, std::string fromId) {
  postOutcome("rtcimp::ScreenImp::CallBack_onUnsubscribeResult", m_listener, &IListener::onUnsubscribeResult, result,
              fromId);
}
void ScreenImp::CallBack_onPublishScreenResult(int result, std::string fromId) {
  postOutcome("rtcimp::ScreenImp::CallBack_onPublishScreenResult", m_listener, &IListener::onPublishScreenResult,
              result, fromId);
}
void ScreenImp::CallBack_onUnpublishScreenResult(int result, std::string fromId) {
  postOutcome("rtcimp::ScreenImp::CallBack_onUnpublishScreenResult", m_listener, &IListener::onUnpublishScreenResult,
              result, fromId);
}

// ------------------------------------------------------------------ ids

MediaId ScreenImp::ownMedia(const std::string& deviceId) { return MediaId(getSelfNodeId(), deviceId, media_screen); }

// The inverse of roomWideId: the session knows a stream by its owner's node number and the id as
// the owner announced it. Without a compatibility manager both forms are the same and the id
// passes unchanged.
MediaId ScreenImp::ownerMedia(const std::string& deviceId) {
  const std::string owner = getOwnerId(deviceId);
  DeviceIdCompatibilityManager* ids = getDeviceIdCompatibilityManager();
  return MediaId(getNodeId(owner), ids ? ids->convertToOriginalId(owner, deviceId) : deviceId, media_screen);
}

// Converts a stream's node number and announced id to the form used as key in the registry and
// told to the application. A node not in the member list has an empty user id, which
// RemotePublished and RemoteUnpublished rule out before they call this.
std::string ScreenImp::roomWideId(int nodeId, const std::string& announcedId) {
  DeviceIdCompatibilityManager* ids = getDeviceIdCompatibilityManager();
  return ids ? ids->convertToNewId(getUserIdByNodeId(nodeId), announcedId) : announcedId;
}

// ------------------------------------------------------------------ messages

int ScreenImp::BuildAddDesktopMsg(const ScreenWindow& window, std::string* out) {
  if (!out) return kIllegalArgument;
  room_pdu::AddDesktopMsg msg;
  msg.set_node_id(getSelfNodeId());
  room_pdu::Desktop* desktop = msg.mutable_desktop();
  desktop->set_id(window.id);
  desktop->set_name(window.name);
  // Sent as init whatever the window's own status is: the publication itself is learned from the
  // stream session, not from this message.
  desktop->set_status(room_pdu::init);
  desktop->set_type(room_pdu::ShareScreen);
  desktop->set_level(window.level);
  desktop->set_description(window.description);
  *out = msg.SerializePartialAsString();
  return kOk;
}

int ScreenImp::BuildUpdateDesktopMsg(const ScreenWindow& window, std::string* out) {
  if (!out) return kIllegalArgument;
  // Receivers drop an update whose node is not its sender and convert the id to the room-wide form
  // themselves, so the message carries the owner's node number and the announced id.
  const std::string owner = getOwnerId(window.id);
  DeviceIdCompatibilityManager* ids = getDeviceIdCompatibilityManager();
  const std::string announced = ids ? ids->convertToOriginalId(owner, window.id) : window.id;
  room_pdu::UpdateDesktopMsg msg;
  msg.set_node_id(getNodeId(owner));
  msg.set_resource_id(announced);
  room_pdu::Desktop* desktop = msg.mutable_desktop();
  desktop->set_id(announced);
  desktop->set_name(window.name);
  desktop->set_status(DeviceStatusToPdu(window.status));
  desktop->set_type(room_pdu::ShareScreen);
  desktop->set_level(window.level);
  desktop->set_description(window.description);
  *out = msg.SerializePartialAsString();
  return kOk;
}

// Entry for the room's messages. src is the node a message came from, and the two screen handlers
// compare it with the node named in the body. Types without a case here are ignored.
void ScreenImp::onMessage(int type, int priority, int src, int dst, const std::string& body) {
  switch (type) {
    case room_pdu::ADD_DESKTOP_MSG:
      HandleAddScreen(body, src);
      break;
    case room_pdu::UPDATE_DESKTOP_MSG:
      HandleUpdateScreen(body, src);
      break;
    case room_pdu::ANNOTATION_MSG:
      // The local shared_ptr keeps the annotation module alive for the whole call.
      if (std::shared_ptr<AnnotationImp> own = ownAnnotation()) own->onMessage(type, priority, src, dst, body);
      break;
    default:
      break;
  }
}

namespace {

// A desktop of a message as a record: room-wide id, name, status, level, description.
ScreenWindow windowOf(const room_pdu::Desktop& d, const std::string& id) {
  // Only these fields are taken from the message; the others, such as type and publishOptions,
  // keep their defaults.
  ScreenWindow w;
  w.id = id;
  w.name = d.name();
  w.status = DeviceStatusFromPdu(d.status());
  w.level = d.level();
  w.description = d.description();
  return w;
}

}  // namespace

void ScreenImp::HandleAddScreen(const std::string& body, int src) {
  room_pdu::AddDesktopMsg msg;
  if (!msg.ParseFromString(body)) {
    SCREEN_LOG(rtcbase::LS_WARNING) << "malformed ADD_DESKTOP_MSG dropped, src=" << src << " this=" << this;
    return;
  }
  // Only the owner speaks for its windows.
  if (msg.node_id() != src) {
    SCREEN_LOG(rtcbase::LS_WARNING) << "ADD_DESKTOP_MSG for node " << msg.node_id() << " from node " << src
                                    << " dropped" << " this=" << this;
    return;
  }
  const std::string owner = getUserIdByNodeId(src);
  ScreenDeviceImp* device = m_screenDevice;
  // The owner's user id is the key under which the window is listed, so an announcement from a
  // node that the member list does not name cannot be kept.
  if (owner.empty() || !device) {
    SCREEN_LOG(rtcbase::LS_WARNING) << "ADD_DESKTOP_MSG from unknown node " << src << " dropped" << " this=" << this;
    return;
  }
  DeviceIdCompatibilityManager* ids = getDeviceIdCompatibilityManager();
  ScreenWindow w = windowOf(msg.desktop(), ids ? ids->convertToNewId(owner, msg.desktop().id()) : msg.desktop().id());
  SCREEN_LOG(rtcbase::LS_INFO) << "userId=" << owner << ", " << ScreenToString(w) << " this=" << this;
  bool publishedBefore = false;
  {
    // Record and mark change under one lock, as in RemotePublished, so whichever handler comes
    // second sees what the first one did. Announcement first: RemotePublished finds the record and
    // tells the application. Publication first: it left a mark, the erase below answers 1, and
    // this handler tells it. Either way it is told once.
    CritScope scope(m_lock);
    // Writes the id it stored back into w, so the erase and the lookup below use the registry's
    // key.
    device->AddScreenDevice(owner, w);
    // The erase runs first and takes the mark away in either case; the status test then keeps
    // quiet about a publication that has ended since.
    publishedBefore = m_unannouncedPublications.erase(w.id) > 0 &&
                      device->GetInternalScreen(w.id).status == qorin::zmt::ds_published;
  }
  // The stream session's report overtook the announcement: the application
  // hears of the publication now, with the window's name.
  if (publishedBefore) announcePublished(owner, w.id);
}

void ScreenImp::HandleUpdateScreen(const std::string& body, int src) {
  room_pdu::UpdateDesktopMsg msg;
  if (!msg.ParseFromString(body)) {
    SCREEN_LOG(rtcbase::LS_WARNING) << "malformed UPDATE_DESKTOP_MSG dropped, src=" << src << " this=" << this;
    return;
  }
  if (msg.node_id() != src) {
    SCREEN_LOG(rtcbase::LS_WARNING) << "UPDATE_DESKTOP_MSG for node " << msg.node_id() << " from node " << src
                                    << " dropped" << " this=" << this;
    return;
  }
  const std::string owner = getUserIdByNodeId(src);
  ScreenDeviceImp* device = m_screenDevice;
  if (owner.empty() || !device) {
    SCREEN_LOG(rtcbase::LS_WARNING) << "UPDATE_DESKTOP_MSG from unknown node " << src << " dropped"
                                    << " this=" << this;
    return;
  }
  DeviceIdCompatibilityManager* ids = getDeviceIdCompatibilityManager();
  ScreenWindow w = windowOf(msg.desktop(), ids ? ids->convertToNewId(owner, msg.desktop().id()) : msg.desktop().id());
  SCREEN_LOG(rtcbase::LS_INFO) << " id = " << w.id << " this=" << this;
  // Replaces the whole record, its status included, or adds one when the window was not known yet.
  device->UpdateScreenWindow(owner, w);
  CallBack_onScreenDataNotify(w.level, w.description, w.id);
}

// ------------------------------------------------------------------ own screens

int ScreenImp::getScreenWindows(std::vector<ScreenWindow>& screens) {
  const CallHold hold(this, m_owner);
  ScreenDeviceImp* device = m_screenDevice;
  // There is no test for a working room: windows may be listed before the join, which
  // publishScreen needs, since it accepts only listed ones.
  ZMT_FAIL_IF(!device, kWrongState);
  device->GetLocalScreenWnds(screens);
  return kOk;
}

// True when a different screen is still published or previewed. With win5 remembered, a call for
// win5 itself is not blocked, and a call for scr1 is blocked only while the session still has win5
// standing or previewed. A remembered screen that has ended blocks nothing.
bool ScreenImp::anotherShareStands(StreamSession* session, const std::string& id) {
  const ScreenWindow shared = sharedScreen();
  if (shared.id.empty() || shared.id == id) return false;
  const MediaId media = ownMedia(shared.id);
  // The preview counts as well, because previewScreen also takes the one shared-screen place, and
  // unpreviewScreen finds its target only there.
  return session->ownStanding(media, nullptr) == kOk || session->isPreviewing(media);
}

// Runs ahead of both kinds of publish: refuses one that cannot stand, then announces the window.
// Returning anything but kOk makes the caller stop before it touches the stream.
int ScreenImp::announceShared(StreamSession* session, const ScreenWindow& screen) {
  // One own share at a time: the module keeps one shared screen, the one
  // unpublishScreen stops. Another screen's publish would take its place and
  // leave the first one sent with no call to stop it; swithToScreen moves a
  // share instead.
  if (anotherShareStands(session, screen.id)) {
    SCREEN_LOG(rtcbase::LS_WARNING) << "another screen is shared, " << ScreenToString(screen) << " this=" << this;
    return kWrongState;
  }
  // A publish the session refuses (its screen published, or a publish of it
  // queued behind its unpublish already: the last call stands) sends nothing.
  if (session->ownStanding(ownMedia(screen.id), nullptr) == kOk) {
    SCREEN_LOG(rtcbase::LS_WARNING) << "published already, " << ScreenToString(screen) << " this=" << this;
    return kAlreadyDone;
  }
  // The announcement goes out before the stream is published, so the others can have the window's
  // name when its publication is reported to them. If it cannot be sent, nothing is published.
  std::string body;
  BuildAddDesktopMsg(screen, &body);
  if (sendData(room_pdu::ADD_DESKTOP_MSG, 0, getSelfNodeId(), 0, body) != kOk) {
    SCREEN_LOG(rtcbase::LS_ERROR) << "send ADD_DESKTOP_MSG failed, " << ScreenToString(screen) << " this=" << this;
    return kFailed;
  }
  return kOk;
}

// The session's publish call is written as the argument, so it has run by the time this is
// entered. The shared screen changes only when the session accepted; a refusal leaves the earlier
// one in place and is passed on.
int ScreenImp::publishedAsShared(const ScreenWindow& screen, int rv) {
  if (rv == kOk) setSharedScreen(screen);
  return rv;
}

int ScreenImp::publishScreen(InTurn, const ScreenWindow& screen) {
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  ZMT_RETURN_IF_FAILED(InputDeviceArgValid(screen));
  ScreenDeviceImp* device = m_screenDevice;
  ZMT_FAIL_IF(!device, kWrongState);
  // The window must come from an earlier getScreenWindows call; an id not in the local list ends
  // here with kNotFound, before anything is announced.
  ZMT_RETURN_IF_FAILED(device->HasLocalScreen(screen.id));
  SCREEN_LOG(rtcbase::LS_INFO) << "screenWnd = " << ScreenToString(screen) << " this=" << this;
  rtcbase::scoped_refptr<StreamSession> session = streamSession();
  ZMT_FAIL_IF(!session, kWrongState);
  ZMT_RETURN_IF_FAILED(announceShared(session.get(), screen));
  const MediaId media = ownMedia(screen.id);
  // The stream carries the pictures at the size they are captured.
  int width = 0, height = 0;
  // When the size cannot be read, no capability is set and the publish goes on without it.
  if (GetScreenCaptureSize(screen.id, &width, &height))
    session->setCaptureCapability(media, 0, qorin::zmt::CameraCapability(width, height, kScreenFps));
  // kOk means that the session took the publish; its outcome arrives later through
  // onPublishScreen.
  return publishedAsShared(screen, session->publishMicrophone(media));
}

// After a rejoin the registry still marks as published what was shared before. Each own screen
// among these is published again on the new session, and one that fails is taken down as if it had
// been unpublished, so that registry, listener and user status agree again.
void ScreenImp::restoreAfterRejoin() {
  ScreenDeviceImp* device = m_screenDevice;
  rtcbase::scoped_refptr<StreamSession> session = streamSession();
  if (!device || !session) return;
  std::vector<ScreenWindow> published;
  // Lists the published windows of every user, so the loop skips those of others; their owners
  // publish them.
  device->GetPublishedScreens(published);
  const std::string self = getSelfUserId();
  for (const ScreenWindow& screen : published) {
    if (!isSelfDevice(screen.id)) continue;
    int rv = device->HasLocalScreen(screen.id);
    // A screen fed by the application's capturer is the application's to share again.
    if (rv == kOk) {
      const MediaId media = ownMedia(screen.id);
      int width = 0, height = 0;
      if (GetScreenCaptureSize(screen.id, &width, &height))
        session->setCaptureCapability(media, 0, qorin::zmt::CameraCapability(width, height, kScreenFps));
      rv = session->publishMicrophone(media);
    }
    SCREEN_LOG(rtcbase::LS_INFO) << "published again after the rejoin: " << screen.id << ", rv=" << rv
                                 << " this=" << this;
    // Nothing is posted here for a screen that was taken again: to the application its share never
    // ended.
    if (rv == kOk) continue;
    {
      CritScope scope(m_lock);
      // Cleared only when it is this screen, so that the failure of one does not forget another
      // that is shared.
      if (m_sharedScreen.id == screen.id) m_sharedScreen = ScreenWindow();
    }
    // The status changes before the notices, because the copy posted next must show ds_ready and
    // UpdateUserScreenStatus reads the registry to decide whether the user still shares.
    device->UpdateScreenWindowStatus(self, screen.id, qorin::zmt::ds_ready);
    CallBack_onUnpublishScreenNotify(device->GetInternalScreen(screen.id));
    CallBack_onScreenStatusNotify(qorin::zmt::ds_ready, screen.id);
    UpdateUserScreenStatus(self);
  }
}

// The pictures come from the application's capturer, so unlike the other publish this one asks for
// no entry in the local list and sets no capture size. The announcement and the rule of one share
// at a time are the same.
int ScreenImp::publishScreen(InTurn, const ScreenWindow& screen, FakeVideoCapturer* capture) {
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  ZMT_RETURN_IF_FAILED(InputDeviceArgValid(screen));
  ZMT_RETURN_IF_FAILED(InputDeviceIdArgValid(screen.id));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(capture));
  SCREEN_LOG(rtcbase::LS_INFO) << "fake device. id=" << screen.id << ",capture=" << static_cast<void*>(capture)
                               << "," << PublishOptionsToString(screen.publishOptions)
                               << " this=" << this;
  rtcbase::scoped_refptr<StreamSession> session = streamSession();
  ZMT_FAIL_IF(!session, kWrongState);
  ZMT_RETURN_IF_FAILED(announceShared(session.get(), screen));
  return publishedAsShared(screen, session->publishFakeCamera(ownMedia(screen.id), screen, capture));
}

int ScreenImp::previewScreen(InTurn, const ScreenWindow& screen, IVideoRender* render) {
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  ZMT_RETURN_IF_FAILED(InputDeviceArgValid(screen));
  ScreenDeviceImp* device = m_screenDevice;
  ZMT_FAIL_IF(!device, kWrongState);
  ZMT_RETURN_IF_FAILED(device->HasLocalScreen(screen.id));
  SCREEN_LOG_AS(rtcbase::LS_INFO, "previewScreen") << "screenWnd = " << ScreenToString(screen) << "render = " << static_cast<void*>(render)
                               << " this=" << this;
  rtcbase::scoped_refptr<StreamSession> session = streamSession();
  ZMT_FAIL_IF(!session, kWrongState);
  if (anotherShareStands(session.get(), screen.id)) {
    SCREEN_LOG_AS(rtcbase::LS_WARNING, "previewScreen") << "another screen is shared" << " this=" << this;
    return kWrongState;
  }
  // Recorded before the preview starts, since unpreviewScreen takes its target from here. If the
  // preview then fails the record stays, but anotherShareStands asks the session and does not
  // count a screen that is neither standing nor previewed.
  setSharedScreen(screen);
  return session->previewCamera(ownMedia(screen.id), PublishVideoOptions(), render, nullptr);
}

int ScreenImp::unpreviewScreen(InTurn) {
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  // The call names no screen: what was last previewed or published is the target.
  const ScreenWindow shared = sharedScreen();
  ZMT_RETURN_IF_FAILED(InputDeviceArgValid(shared));
  rtcbase::scoped_refptr<StreamSession> session = streamSession();
  ZMT_FAIL_IF(!session, kNullPointer);
  SCREEN_LOG_AS(rtcbase::LS_INFO, "unpreviewScreen") << "screenWnd = " << ScreenToString(shared) << " this=" << this;
  const MediaId media = ownMedia(shared.id);
  // Published without a preview is refused; previewed, whether published or not, goes on to the
  // session. The shared screen is not cleared here, so a share that goes on can still be stopped
  // by unpublishScreen.
  if (session->isPublished(media) && !session->isPreviewing(media)) {
    SCREEN_LOG_AS(rtcbase::LS_WARNING, "unpreviewScreen") << "Device has published,cann't unpreview deviceId=" << shared.id
                                    << " this=" << this;
    return kWrongState;
  }
  return session->unpreviewCamera(media);
}

int ScreenImp::setExcludedWindows(InTurn, const std::vector<WindowId>& windows) {
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  // An empty list is answered without reaching the session, so an exclusion set earlier stays as
  // it is.
  if (windows.empty()) return kOk;
  rtcbase::scoped_refptr<StreamSession> session = streamSession();
  ZMT_FAIL_IF(!session, kWrongState);
  SCREEN_LOG(rtcbase::LS_INFO) << "excluded = " << windows.size() << " this=" << this;
  return session->setExcludedWindows(windows);
}

int ScreenImp::unpublishScreen(InTurn) {
  SCREEN_LOG_AS(rtcbase::LS_INFO, "unpublishScreen") << "this=" << this;
  const ScreenWindow shared = sharedScreen();
  rtcbase::scoped_refptr<StreamSession> session = streamSession();
  if (shared.id.empty() || !session) {
    SCREEN_LOG_AS(rtcbase::LS_ERROR, "unpublishScreen") << "Screen isn't pubed." << " this=" << this;
    return kWrongState;
  }
  // Stopped while the screen is still shared. Its answer is ignored, since an annotation that
  // cannot be stopped must not keep the share from ending.
  stopAnnotation(shared.id);
  // The shared screen is not cleared here but in onUnpublishScreen after success. If the unpublish
  // fails, the id is still known and the call can be repeated.
  return session->unpublish(ownMedia(shared.id));
}

int ScreenImp::swithToScreen(InTurn, const std::string& toId) {
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  ZMT_RETURN_IF_FAILED(InputDeviceIdArgValid(toId));
  ScreenDeviceImp* device = m_screenDevice;
  ZMT_FAIL_IF(!device, kWrongState);
  ZMT_RETURN_IF_FAILED(device->HasLocalScreen(toId));
  const ScreenWindow shared = sharedScreen();
  const MediaId from = ownMedia(shared.id), to = ownMedia(toId);
  SCREEN_LOG(rtcbase::LS_INFO) << "fromId = " << shared.id << ", toID = " << toId << " this=" << this;
  // Refused before the session is asked. With nothing shared the from id is empty, and the session
  // decides on the switch.
  if (toId == shared.id) {
    SCREEN_LOG(rtcbase::LS_WARNING) << "The deviceId must be different from m_sharedScreen.id." << " this=" << this;
    return kIllegalArgument;
  }
  rtcbase::scoped_refptr<StreamSession> session = streamSession();
  ZMT_FAIL_IF(!session, kNullPointer);
  const int rv = session->switchScreen(from, to);
  if (rv != kOk) return rv;
  // Both records are copied before either is written, because the two statuses are exchanged. With
  // the old screen published and the new one ready, the old becomes ready and the new published.
  // Reading the second after the first write would give both the same status.
  const ScreenWindow a = device->GetInternalScreen(shared.id);
  const ScreenWindow b = device->GetInternalScreen(toId);
  device->UpdateScreenWindowStatus(getOwnerId(shared.id), shared.id, b.status);
  device->UpdateScreenWindowStatus(getOwnerId(toId), toId, a.status);
  // b was copied before the exchange, so its status is the earlier one; the current status is in
  // the registry. What later calls need from the shared screen is its id.
  setSharedScreen(b);
  return kOk;
}

int ScreenImp::updateScreenData(InTurn, const std::string& deviceId, int level, const std::string& description) {
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  ZMT_RETURN_IF_FAILED(InputStringArgValid(deviceId));
  SCREEN_LOG(rtcbase::LS_INFO) << "deviceId=" << deviceId << ",level=" << level << ",description=" << description
                               << " this=" << this;
  ScreenDeviceImp* device = m_screenDevice;
  // Only the owner describes a screen: other users' records are theirs.
  if (!device || !isSelfDevice(deviceId) || device->GetInternalScreen(deviceId).id.empty()) {
    SCREEN_LOG(rtcbase::LS_ERROR) << "Not found Screen device. deviceId=" << deviceId << " this=" << this;
    return kNotFound;
  }
  rtcbase::scoped_refptr<StreamSession> session = streamSession();
  ZMT_FAIL_IF(!session, kWrongState);
  ScreenWindow updated;
  bool changed = false;
  // Looks the record up again under the registry's lock, since the list may have been replaced
  // after the check above. level and description are written together, and updated is the copy
  // that goes into the message.
  if (device->SetLocalScreenData(deviceId, level, description, &updated, &changed) != kOk) {
    SCREEN_LOG(rtcbase::LS_ERROR) << "Not found Screen device. deviceId=" << deviceId << " this=" << this;
    return kNotFound;
  }
  // Setting the same level and description twice sends one message: the second call finds no
  // difference.
  if (changed) {
    std::string body;
    BuildUpdateDesktopMsg(updated, &body);
    session->sendMessage(room_pdu::UPDATE_DESKTOP_MSG, 0, getSelfNodeId(), 0, body);
  }
  return kOk;
}

// ------------------------------------------------------------------ own reports

void ScreenImp::onPublishScreen(int result, int, const std::string& deviceId) {
  // The steps are ordered: registry, result, notices, then the user's screen bit. A listener that
  // asks for the published screens on hearing the result finds this one among them.
  ScreenDeviceImp* device = m_screenDevice;
  const std::string self = getSelfUserId();
  if (result == kOk) {
    if (device) device->UpdateScreenWindowStatus(self, deviceId, qorin::zmt::ds_published);
    // The bitrate range is set once the publish has succeeded, on the stream that now exists.
    if (rtcbase::scoped_refptr<StreamSession> session = streamSession())
      session->setBitrateRange(ownMedia(deviceId), kMinScreenBps, kMaxScreenBps);
  }
  CallBack_onPublishScreenResult(result, deviceId);
  // A failure is told by the result alone. m_sharedScreen may still name the screen, which holds
  // back no other publish once the session reports it as neither standing nor previewed.
  if (result != kOk) return;
  CallBack_onPublishScreenNotify(device ? device->GetInternalScreen(deviceId) : ScreenWindow());
  CallBack_onScreenStatusNotify(qorin::zmt::ds_published, deviceId);
  UpdateUserScreenStatus(self);
}

void ScreenImp::onUnpublishScreen(int result, int, const std::string& deviceId) {
  ScreenDeviceImp* device = m_screenDevice;
  const std::string self = getSelfUserId();
  if (result == kOk) {
    // The screen stays shared while a publication of it stands: a publish
    // made after this unpublish, queued behind its end, has taken its place
    // before this report (also the report of an earlier unpublish of a burst).
    // A publish accepted while the session is asked (set after it) stays.
    uint64_t setBefore = 0;
    {
      // The session is asked without m_lock held, so a publish can slip in between. Say the count
      // is 4 here and a publish of the same screen raises it to 5: the test below sees the
      // difference and keeps the new share, although the ids are equal.
      CritScope scope(m_lock);
      setBefore = m_sharedSet;
    }
    rtcbase::scoped_refptr<StreamSession> session = streamSession();
    const bool standing = session && session->ownStanding(ownMedia(deviceId), nullptr) == kOk;
    {
      CritScope scope(m_lock);
      if (m_sharedScreen.id == deviceId && !standing && m_sharedSet == setBefore) m_sharedScreen = ScreenWindow();
    }
    // Set before the copy posted below, so the unpublish notice carries ds_ready.
    if (device) device->UpdateScreenWindowStatus(self, deviceId, qorin::zmt::ds_ready);
  }
  CallBack_onUnpublishScreenResult(result, deviceId);
  if (result != kOk) return;
  CallBack_onUnpublishScreenNotify(device ? device->GetInternalScreen(deviceId) : ScreenWindow());
  CallBack_onScreenStatusNotify(qorin::zmt::ds_ready, deviceId);
  UpdateUserScreenStatus(self);
}

// Works the bit out afresh from the registry instead of counting publishes and unpublishes, so
// repeated or missed reports cannot make it drift. One published or muted window of the user is
// enough to set it; with none the status stays 0. The registry must therefore be updated before
// this is called.
int ScreenImp::UpdateUserScreenStatus(const std::string& userId) {
  SCREEN_LOG(rtcbase::LS_VERBOSE) << "userId=" << userId << " this=" << this;
  UserManagerImp* users = m_userManager;
  ScreenDeviceImp* device = m_screenDevice;
  if (!users) {
    SCREEN_LOG(rtcbase::LS_WARNING) << "UserManger is null." << " this=" << this;
    return kOk;
  }
  if (!device) {
    SCREEN_LOG(rtcbase::LS_WARNING) << "ScreenDevice is null." << " this=" << this;
    return kOk;
  }
  std::vector<ScreenWindow> published;
  device->GetPublishedScreens(published);
  UserStatus status(0);
  for (const ScreenWindow& w : published) {
    if (getOwnerId(w.id) == userId) {
      status.setBits(UserStatus::kScreenOn);
      break;
    }
  }
  users->UpdateUserScreenStatus(userId, status);
  return kOk;
}

// ------------------------------------------------------------------ remote screens

// The session reports on its own thread, ahead of the room's messages that
// came before on the same connection (the member list naming a newcomer, its
// announcement): handled on the work thread, in order with them.
void ScreenImp::onRemotePublishScreen(int nodeId, const std::string& deviceId) {
  // The id is captured by value, since the reference ends with the session's call while the task
  // runs later.
  postTo(workThread(), [this, nodeId, deviceId] { RemotePublished(nodeId, deviceId); });
}

void ScreenImp::onRemoteUnpublishScreen(int nodeId, const std::string& deviceId) {
  postTo(workThread(), [this, nodeId, deviceId] { RemoteUnpublished(nodeId, deviceId); });
}

void ScreenImp::RemotePublished(int nodeId, const std::string& deviceId) {
  ScreenDeviceImp* device = m_screenDevice;
  if (!device) return;
  // Its owner not listed yet (a new server numbers the members afresh):
  // recorded once the list names the node, unless it ended meanwhile.
  if (getUserIdByNodeId(nodeId).empty() && holdUntilNodeNamed(nodeId, [this, nodeId, deviceId] {
        // The wait may outlast the stream, so the session is asked again before the report is
        // replayed. The replay then finds the node named and goes past this branch.
        rtcbase::scoped_refptr<StreamSession> session = streamSession();
        if (session && session->isPublished(MediaId(nodeId, deviceId, media_screen)))
          RemotePublished(nodeId, deviceId);
      }))
    return;
  const std::string owner = getUserIdByNodeId(nodeId);
  // No name and no wait taken: there is no user to list the window under, so the report ends here.
  if (owner.empty()) {
    SCREEN_LOG(rtcbase::LS_WARNING) << "publication of an unknown node dropped, nodeId=" << nodeId
                                    << ", deviceId=" << deviceId << " this=" << this;
    return;
  }
  const std::string id = roomWideId(nodeId, deviceId);
  SCREEN_LOG(rtcbase::LS_INFO) << "nodeId=" << nodeId << ",id=" << id << " this=" << this;
  {
    // The announcement and the publication travel on different connections.
    // A publication whose announcement has not come yet is told once the
    // announcement brings the window's name.
    CritScope scope(m_lock);
    // Must be read before the next line: UpdateScreenWindowStatus makes a record for an unknown
    // id, after which the window would look announced and be told with its id for a name.
    const bool announced = !device->GetInternalScreen(id).id.empty();
    device->UpdateScreenWindowStatus(owner, id, qorin::zmt::ds_published);
    if (!announced) {
      // The mark is taken off by HandleAddScreen, which then tells the publication, or by
      // RemoteUnpublished, which then keeps quiet.
      m_unannouncedPublications.insert(id);
      SCREEN_LOG(rtcbase::LS_INFO) << "published before its announcement, id=" << id << " this=" << this;
      return;
    }
  }
  announcePublished(owner, id);
}

// The shared end of both orders of arrival: RemotePublished calls it when the announcement came
// first, HandleAddScreen when the publication did. Both call it with m_lock released.
void ScreenImp::announcePublished(const std::string& owner, const std::string& id) {
  ScreenDeviceImp* device = m_screenDevice;
  if (!device) return;
  CallBack_onPublishScreenNotify(device->GetInternalScreen(id));
  CallBack_onScreenStatusNotify(qorin::zmt::ds_published, id);
  UpdateUserScreenStatus(owner);
}

void ScreenImp::RemoteUnpublished(int nodeId, const std::string& deviceId) {
  ScreenDeviceImp* device = m_screenDevice;
  if (!device) return;
  if (getUserIdByNodeId(nodeId).empty()) {
    // The owner left: its leave has told the application and emptied the registry.
    SCREEN_LOG(rtcbase::LS_INFO) << "Don't call back,after user leave. deviceId = " << deviceId
                                 << ", nodeId = " << nodeId << " this=" << this;
    return;
  }
  const std::string id = roomWideId(nodeId, deviceId);
  const std::string owner = getOwnerId(id);
  SCREEN_LOG(rtcbase::LS_INFO) << "nodeId=" << nodeId << ",id=" << id << " this=" << this;
  {
    // The same lock as in HandleAddScreen: once the mark is erased here, an announcement that
    // comes later finds none and tells of no publication that has already ended.
    CritScope scope(m_lock);
    device->UpdateScreenWindowStatus(owner, id, qorin::zmt::ds_ready);
    // Never told as published: nothing to take back.
    if (m_unannouncedPublications.erase(id) > 0) return;
  }
  // The record was set to ready above and is still listed, so the notice carries the window's name
  // along with its new status.
  CallBack_onUnpublishScreenNotify(device->GetInternalScreen(id));
  CallBack_onScreenStatusNotify(qorin::zmt::ds_ready, id);
  UpdateUserScreenStatus(owner);
}

void ScreenImp::onSubscriptionScreenResult(int result, int nodeId, const std::string& deviceId) {
  CallBack_onSubscribeResult(result, roomWideId(nodeId, deviceId));
}

void ScreenImp::onUnSubscriptionScreenResult(int result, int nodeId, const std::string& deviceId) {
  const std::string id = roomWideId(nodeId, deviceId);
  // CloseAllSubscriptionScreen unsubscribes on behalf of a user who left. An answer that arrives
  // when the node no longer has a name stops here, as the application has been told of the end by
  // other notices.
  if (getUserIdByNodeId(nodeId).empty()) {
    SCREEN_LOG(rtcbase::LS_INFO) << "Don't call back,after user leave. deviceId = " << id << ", nodeId = " << nodeId
                                 << " this=" << this;
    return;
  }
  CallBack_onUnsubscribeResult(result, id);
}

int ScreenImp::subscribe(InTurn, const std::string& deviceId) {
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  ZMT_RETURN_IF_FAILED(InputStringArgValid(deviceId));
  SCREEN_LOG_AS(rtcbase::LS_INFO, "subscribe") << "deviceId=" << deviceId << " this=" << this;
  // An own screen is in the registry too and would pass the lookup below, so it is turned away
  // first.
  if (isSelfDevice(deviceId)) {
    SCREEN_LOG_AS(rtcbase::LS_INFO, "subscribe") << "Not found screen device in remote screens list." << " this=" << this;
    return kNotFound;
  }
  ScreenDeviceImp* device = m_screenDevice;
  const ScreenWindow w = device ? device->GetInternalScreen(deviceId) : ScreenWindow();
  if (w.id.empty()) {
    SCREEN_LOG_AS(rtcbase::LS_ERROR, "subscribe") << "Not found screen wnd." << " this=" << this;
    return kNotFound;
  }
  rtcbase::scoped_refptr<StreamSession> session = streamSession();
  ZMT_FAIL_IF(!session, kWrongState);
  const MediaId media = ownerMedia(w.id);
  // A record alone is not enough: a window is listed from its announcement on, which may come
  // before its stream. The session knows whether there is something to subscribe to.
  if (!session->isPublished(media)) {
    SCREEN_LOG_AS(rtcbase::LS_ERROR, "subscribe") << "Not found a published screen wnd." << " this=" << this;
    return kWrongState;
  }
  return session->subscribeAudio(media);
}

// Does not ask whether the screen is still published, so a subscription can be given up after its
// stream has ended, as long as the window is listed.
int ScreenImp::unsubscribe(InTurn, const std::string& deviceId) {
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  ZMT_RETURN_IF_FAILED(InputStringArgValid(deviceId));
  SCREEN_LOG_AS(rtcbase::LS_INFO, "unsubscribe") << "screenId = " << deviceId << " this=" << this;
  ScreenDeviceImp* device = m_screenDevice;
  const ScreenWindow w = device ? device->GetInternalScreen(deviceId) : ScreenWindow();
  if (w.id.empty()) {
    SCREEN_LOG_AS(rtcbase::LS_ERROR, "unsubscribe") << "Not found screen wnd." << " this=" << this;
    return kNotFound;
  }
  rtcbase::scoped_refptr<StreamSession> session = streamSession();
  ZMT_FAIL_IF(!session, kWrongState);
  return session->unsubscribe(ownerMedia(w.id));
}

int ScreenImp::getPublishedScreens(std::vector<ScreenWindow>& screens) {
  const CallHold hold(this, m_owner);
  ScreenDeviceImp* device = m_screenDevice;
  ZMT_FAIL_IF(!device, kWrongState);
  return device->GetPublishedScreens(screens);
}

int ScreenImp::getSubscribedScreens(std::vector<ScreenWindow>& screens) {
  const CallHold hold(this, m_owner);
  ZMT_FAIL_IF(roomEnded(), kWrongState);
  rtcbase::scoped_refptr<StreamSession> session = streamSession();
  ZMT_FAIL_IF(!session, kWrongState);
  ScreenDeviceImp* device = m_screenDevice;
  std::vector<MediaId> streams;
  session->getSubscribedStreams(streams, "screen");
  for (const MediaId& m : streams) {
    // The session names streams by node and announced id; they are mapped to the registry's
    // records here. A stream whose window is not listed is left out of the answer.
    const ScreenWindow w = device ? device->GetInternalScreen(roomWideId(m.nodeId, m.id)) : ScreenWindow();
    if (!w.id.empty()) screens.push_back(w);
  }
  return kOk;
}

bool ScreenImp::isScreenSubscribed(const std::string& deviceId) {
  const CallHold hold(this, m_owner);
  if (InputStringArgValid(deviceId) != kOk) {
    ZMT_LOG_FAILED("(RT_FAILED(InputStringArgValid(fromId)))");
    return false;
  }
  // A bad id, an ended room and a missing session all answer false, so false does not prove that
  // the screen exists.
  if (roomEnded()) return false;
  rtcbase::scoped_refptr<StreamSession> session = streamSession();
  return session && session->isSubscribed(ownerMedia(deviceId));
}

// The registry is not consulted: the media id follows from the device id alone, and the session
// decides whether the render can be attached.
int ScreenImp::attachRender(InTurn, const std::string& deviceId, IVideoRender* render) {
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  ZMT_RETURN_IF_FAILED(InputStringArgValid(deviceId));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(render));
  SCREEN_LOG_AS(rtcbase::LS_INFO, "attachRender") << "deviceId = " << deviceId << ",render = " << static_cast<void*>(render)
                               << " this=" << this;
  rtcbase::scoped_refptr<StreamSession> session = streamSession();
  ZMT_FAIL_IF(!session, kNullPointer);
  return session->attachRender(ownerMedia(deviceId), render);
}

int ScreenImp::detachRender(InTurn, IVideoRender* render) {
  // Unlike attachRender, neither detachRender asks for a working room, so that a render can still
  // be taken off while the room is ending.
  ZMT_RETURN_IF_FAILED(InputPointArgValid(render));
  SCREEN_LOG_AS(rtcbase::LS_INFO, "detachRender") << "render = " << static_cast<void*>(render) << " this=" << this;
  rtcbase::scoped_refptr<StreamSession> session = streamSession();
  if (!session) {
    // After a leave nothing is attached any more: an ordinary step of a teardown.
    SCREEN_LOG(rtcbase::LS_INFO) << "no session: nothing attached this=" << this;
    return kWrongState;
  }
  return session->detachRender(render);
}

int ScreenImp::detachRender(InTurn, const std::string& deviceId) {
  ZMT_RETURN_IF_FAILED(InputStringArgValid(deviceId));
  SCREEN_LOG_AS(rtcbase::LS_INFO, "detachRender") << "deviceId = " << deviceId << " this=" << this;
  rtcbase::scoped_refptr<StreamSession> session = streamSession();
  if (!session) {
    SCREEN_LOG(rtcbase::LS_INFO) << "no session: nothing attached this=" << this;
    return kWrongState;
  }
  return session->detachMediaRender(ownerMedia(deviceId));
}

// For a user who left: ends what this side received of the user's screens, forgets all the user's
// windows, then tells the application. With three windows of which one was subscribed, three
// records go and one pair of notices is posted.
int ScreenImp::CloseAllSubscriptionScreen(const std::string& userId) {
  SCREEN_LOG(rtcbase::LS_INFO) << "userId=" << userId << " this=" << this;
  ScreenDeviceImp* device = m_screenDevice;
  if (!device) return kOk;
  rtcbase::scoped_refptr<StreamSession> session = streamSession();
  std::vector<ScreenWindow> ended;
  if (session) {
    // Loops over a copy of the list, so reports that change the registry meanwhile do not disturb
    // it.
    for (const ScreenWindow& w : device->GetUserScreens(userId)) {
      const MediaId media = ownerMedia(w.id);
      // A window that was neither subscribed nor attached to a render has nothing to end and gets
      // no notice here.
      if (!session->isSubscribed(media) && !session->getRender(media)) continue;
      ScreenWindow gone = w;
      gone.status = qorin::zmt::ds_none;
      ended.push_back(gone);
      // The tagged bodies are called directly, so both run now, outside the queue of the
      // application's calls. They must come before RemoveUserScreens, because unsubscribe looks
      // the window up in the registry.
      detachRender(kInTurn, w.id);
      unsubscribe(kInTurn, w.id);
    }
  }
  // The user's windows go with the user, before the application hears of
  // it: a listener that asks on hearing finds them gone.
  device->RemoveUserScreens(userId);
  for (const ScreenWindow& gone : ended) {
    CallBack_onUnpublishScreenNotify(gone);
    CallBack_onScreenStatusNotify(qorin::zmt::ds_none, gone.id);
  }
  return kOk;
}

// ------------------------------------------------------------------ annotation

int ScreenImp::startAnnotation(const std::string& deviceId) {
  const CallHold hold(this, m_owner);
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  ZMT_RETURN_IF_FAILED(InputStringArgValid(deviceId));
  // An own screen is drawn on where it is shown, another user's on the render that displays it,
  // hence the two paths.
  if (isSelfDevice(deviceId)) return startOwnAnnotation(deviceId);
  rtcbase::scoped_refptr<StreamSession> session = streamSession();
  ZMT_FAIL_IF(!session, kWrongState);
  // With no render attached the pointer is null, so startOtherAnnotation checks it before use.
  return startOtherAnnotation(deviceId, session->getRender(ownerMedia(deviceId)));
}

int ScreenImp::startOwnAnnotation(const std::string& deviceId) {
  ScreenDeviceImp* device = m_screenDevice;
  const ScreenWindow w = device ? device->GetInternalScreen(deviceId) : ScreenWindow();
  if (w.id.empty()) {
    SCREEN_LOG(rtcbase::LS_ERROR) << "Not found screen wnd. deviceId=" << deviceId << " this=" << this;
    return kNotFound;
  }
  rtcbase::scoped_refptr<StreamSession> session = streamSession();
  ZMT_FAIL_IF(!session, kWrongState);
  std::shared_ptr<AnnotationImp> annotation = ownAnnotation();
  const MediaId media = ownMedia(deviceId);
  // Type 2 is handled as a window: it must be published already, since the annotation's capture is
  // tied to its stream. Type 1 is handled as a desktop, may be annotated unpublished, and gets the
  // toolbar exclusion below instead.
  if (w.type == 2) {
    if (w.status != qorin::zmt::ds_published) {
      SCREEN_LOG(rtcbase::LS_ERROR) << "Please publish screen first." << " this=" << this;
      return kWrongState;
    }
    if (!annotation) {
      SCREEN_LOG(rtcbase::LS_ERROR) << "m_annotation is null." << " this=" << this;
      return kWrongState;
    }
    // The number inside the id is the window's system handle: "win42" gives window 42.
    annotation->setApplicationWindow(WindowId(realNumberOf(deviceId)), false);
    session->setAnnotationCapture(media, annotation->annotationCapture());
  } else if (w.type == 1) {
    if (!annotation) {
      SCREEN_LOG(rtcbase::LS_ERROR) << "m_annotation is null." << " this=" << this;
      return kWrongState;
    }
    annotation->setDesktop(DesktopId(realNumberOf(deviceId), 0));
  }
  // The two branches above made this check for their own types; this one covers the remaining
  // types.
  if (!annotation) return kWrongState;
  // The target user and the annotation id are set before start(), so the annotation begins with
  // its destination known.
  annotation->setDstUserId(getSelfUserId());
  annotation->setAnnotationId(deviceId);
  annotation->start();
  // On a desktop the annotation's toolbar would be captured with everything else, so its windows
  // are left out of this stream. Without a toolbar the list passed is empty.
  if (w.type == 1) {
    std::vector<WindowId> toolbar;
    if (qorin::zmt::IToolbar* bar = annotation->getToolbar()) bar->getWindows(toolbar);
    session->setStreamExcludedWindows(media, toolbar);
  }
  return kOk;
}

int ScreenImp::stopAnnotation(const std::string& deviceId) {
  const CallHold hold(this, m_owner);
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  ZMT_RETURN_IF_FAILED(InputStringArgValid(deviceId));
  // unpublishScreen reaches this branch with the shared screen's id. The module is only stopped,
  // not released, and serves the next start.
  if (isSelfDevice(deviceId)) {
    std::shared_ptr<AnnotationImp> annotation = ownAnnotation();
    ZMT_FAIL_IF(!annotation, kWrongState);
    return annotation->stop();
  }
  rtcbase::scoped_refptr<StreamSession> session = streamSession();
  ZMT_FAIL_IF(!session, kWrongState);
  return stopOtherAnnotation(deviceId, session->getRender(ownerMedia(deviceId)));
}

int ScreenImp::startOtherAnnotation(const std::string& deviceId, IVideoRender* render) {
  const CallHold hold(this, m_owner);
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  ZMT_RETURN_IF_FAILED(InputStringArgValid(deviceId));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(render));
  // startAnnotation makes the same test and takes its own-screen path, so the two methods do not
  // call each other endlessly.
  if (isSelfDevice(deviceId)) return startAnnotation(deviceId);
  WindowId window;
  // The annotation is laid over the render's window, so it needs that window's id. Asked before a
  // module is made, so that a render without one leaves nothing behind.
  if (render->GetWindowId(window) != kOk) {
    SCREEN_LOG(rtcbase::LS_ERROR) << "Function \"GetWindowId\" of render is not implemented ." << " this=" << this;
    return kNotImplemented;
  }
  IMAnnotation* annotation = nullptr;
  // A render that already carries an annotation is used with it again: starting twice on one
  // render makes one module.
  render->GetAnnotation(annotation);
  if (!annotation) {
    auto made = std::make_shared<AnnotationImp>(true);
    made->init(m_room, workThread(), signalThread());
    // The registry becomes the module's owner. Without this entry the module would die with made
    // at the end of the block and leave annotation dangling.
    m_renderAnnotations->keep(render, made, m_renderAnnotations);
    annotation = made.get();
  }
  annotation->setApplicationWindow(window, true);
  annotation->setZoomMode(true);
  annotation->setDstUserId(getOwnerId(deviceId));
  annotation->setAnnotationId(deviceId);
  // Render and annotation are tied both ways: the render hands the module back to later start and
  // stop calls through GetAnnotation, and the module knows which render it draws on.
  render->SetAnnotation(annotation);
  annotation->setVideoRender(render);
  return annotation->start();
}

// Finds the module through the render, not through the registry, and only stops it. It stays with
// the render, so a later startOtherAnnotation finds it again.
int ScreenImp::stopOtherAnnotation(const std::string& deviceId, IVideoRender* render) {
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  ZMT_RETURN_IF_FAILED(InputStringArgValid(deviceId));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(render));
  if (isSelfDevice(deviceId)) return stopAnnotation(deviceId);
  IMAnnotation* annotation = nullptr;
  render->GetAnnotation(annotation);
  if (!annotation) {
    SCREEN_LOG(rtcbase::LS_ERROR) << "Not found other's annotation by screenId  ." << deviceId << " this=" << this;
    return kNotFound;
  }
  return annotation->stop();
}

}  // namespace rtcimp
