// VideoImp: the room's camera messages. The local cameras go out as
// ADD_WEBCAM_MSG, REMOVE_WEBCAM_MSG and UPDATE_WEBCAM_MSG; the same messages
// from the others, and their camera orders (VIDEO_INDICTION), come in on the
// room's work thread. Every one is checked against its sender first.
#include "compatibility/deviceidcompatibilitymanager.h"
#include "room/roomimp.h"
#include "room_cmd.pb.h"
#include "usermanager/usermanagerimp.h"
#include "video/cameradeviceimp.h"
#include "video/videoimp.h"
#include "zmtbase/resultcode.h"
#include "zmtcommon/pduconvert.h"

namespace rtcimp {

using qorin::zmt::UserStatus;
using rtcbase::LS_ERROR;
using rtcbase::LS_INFO;
using rtcbase::LS_VERBOSE;
using rtcbase::LS_WARNING;

namespace {

// Logs the drop of a message with its reason and leaves the handler.
#define VIDEO_DROP(what, src)                                                        \
  do {                                                                               \
    VIDEO_LOG(LS_WARNING) << what << " dropped, src=" << (src) << " this=" << this; \
    return;                                                                          \
  } while (0)

// Only the announcer itself (or the server) speaks for its cameras.
bool fromAnnouncer(int nodeId, int src) { return src == 0 || nodeId == src; }

}  // namespace

// Only the body and the sender reach the handlers; a type without a case here changes nothing.
void VideoImp::onMessage(int type, int priority, int src, int dst, const std::string& body) {
  switch (type) {
    case room_pdu::ADD_WEBCAM_MSG:
      HandleAddCamera(body, src);
      break;
    case room_pdu::REMOVE_WEBCAM_MSG:
      HandleDeleteCamera(body, src);
      break;
    case room_pdu::UPDATE_WEBCAM_MSG:
      HandleUpdateCamera(body, src);
      break;
    case room_pdu::VIDEO_INDICTION:
      HandleResourceIndiction(body, src);
      break;
    default:
      VIDEO_LOG(LS_VERBOSE) << "type=" << type << " ignored, src=" << src << " this=" << this;
      break;
  }
}

// ------------------------------------------------------------------ announcements of the others

void VideoImp::HandleAddCamera(const std::string& body, int src) {
  room_pdu::AddWebcamMsg msg;
  // VIDEO_DROP returns from the handler, so each later check may rely on the earlier ones, and
  // nothing is stored or reported until all have passed.
  if (!msg.ParseFromString(body) || msg.webcam().id().empty()) VIDEO_DROP("malformed ADD_WEBCAM_MSG", src);
  // From sender 7 a message with node_id 7 passes and one with node_id 9 is dropped; sender 0 may
  // name either node.
  if (!fromAnnouncer(msg.node_id(), src)) VIDEO_DROP("ADD_WEBCAM_MSG of another node", src);
  // The own cameras are this machine's, never announced by others.
  if (msg.node_id() == getSelfNodeId()) VIDEO_DROP("ADD_WEBCAM_MSG of the own node", src);
  const std::string userId = getUserIdByNodeId(msg.node_id());
  if (userId.empty()) VIDEO_DROP("ADD_WEBCAM_MSG of an unknown node", src);
  const room_pdu::Webcam& webcam = msg.webcam();
  Camera camera(reportedId(userId, webcam.id()), webcam.name(), ConvertCameraType(webcam.ctype()));
  // The id is the sender's own text. Comparing its owner with the user behind node_id keeps one
  // participant from registering a camera under another's name.
  if (getOwnerId(camera.id) != userId) VIDEO_DROP("ADD_WEBCAM_MSG of another user's camera", src);
  // The announced status reaches the registry, but for a camera already listed it counts only
  // while the stored status is none, so a repeated announcement does not overwrite a known state.
  camera.status = DeviceStatusFromPdu(webcam.status());
  camera.level = webcam.level();
  camera.description = webcam.description();
  VIDEO_LOG(LS_INFO) << " id = " << camera.id << " this=" << this;
  // Registered before the callback and the presence update below, since the latter counts the
  // user's list and would otherwise miss this camera.
  if (CameraDeviceImp* cameras = m_cameraDevice) cameras->AddUserCamera(userId, camera);
  // Ready, whatever the message says: the session tells of publications.
  CallBack_onCameraStatusNotify(qorin::zmt::ds_ready, camera.id);
  // Recomputes the bits from the registry instead of switching one on, so a repeated announcement
  // gives the same result.
  UpdateUserCameraStatus(userId);
}

void VideoImp::HandleDeleteCamera(const std::string& body, int src) {
  room_pdu::RemoveWebcamMsg msg;
  if (!msg.ParseFromString(body) || msg.resource_id().empty())
    VIDEO_DROP("malformed REMOVE_WEBCAM_MSG", src);
  if (!fromAnnouncer(msg.node_id(), src)) VIDEO_DROP("REMOVE_WEBCAM_MSG of another node", src);
  // The own cameras are this machine's, never announced by others.
  if (msg.node_id() == getSelfNodeId()) VIDEO_DROP("REMOVE_WEBCAM_MSG of the own node", src);
  const std::string userId = getUserIdByNodeId(msg.node_id());
  if (userId.empty()) VIDEO_DROP("REMOVE_WEBCAM_MSG of an unknown node", src);
  const std::string deviceId = reportedId(userId, msg.resource_id());
  if (getOwnerId(deviceId) != userId) VIDEO_DROP("REMOVE_WEBCAM_MSG of another user's camera", src);
  VIDEO_LOG(LS_INFO) << " id = " << deviceId << " this=" << this;
  CameraDeviceImp* cameras = m_cameraDevice;
  // Deleting doubles as the check for existence: a second removal of the same camera gets 1011
  // here and ends as a drop, so the listener does not hear of it twice. The record now sits in the
  // removed store with status none.
  if (!cameras || cameras->DeleteUserCamera(userId, deviceId) != kOk)
    VIDEO_DROP("REMOVE_WEBCAM_MSG of a camera never announced", src);
  // Still published: the session's unpublish report tells the rest.
  if (isCameraPublished(deviceId)) return;
  CallBack_onCameraStatusNotify(qorin::zmt::ds_none, deviceId);
  // Runs after the deletion, so when the user's last camera went the count is 0 and kHasCamera is
  // left out.
  UpdateUserCameraStatus(userId);
}

void VideoImp::HandleUpdateCamera(const std::string& body, int src) {
  room_pdu::UpdateWebcamMsg msg;
  if (!msg.ParseFromString(body) || msg.webcam().id().empty())
    VIDEO_DROP("malformed UPDATE_WEBCAM_MSG", src);
  if (!fromAnnouncer(msg.node_id(), src)) VIDEO_DROP("UPDATE_WEBCAM_MSG of another node", src);
  // The own cameras are this machine's, never announced by others.
  if (msg.node_id() == getSelfNodeId()) VIDEO_DROP("UPDATE_WEBCAM_MSG of the own node", src);
  const std::string userId = getUserIdByNodeId(msg.node_id());
  if (userId.empty()) VIDEO_DROP("UPDATE_WEBCAM_MSG of an unknown node", src);
  const room_pdu::Webcam& webcam = msg.webcam();
  Camera camera(reportedId(userId, webcam.id()), webcam.name(), ConvertCameraType(webcam.ctype()));
  if (getOwnerId(camera.id) != userId) VIDEO_DROP("UPDATE_WEBCAM_MSG of another user's camera", src);
  // The camera is only a carrier here: UpdateUserCamera takes over level and description, and
  // leaves the stored status, name and type as they are.
  camera.status = DeviceStatusFromPdu(webcam.status());
  camera.level = webcam.level();
  camera.description = webcam.description();
  VIDEO_LOG(LS_INFO) << " id = " << camera.id << " this=" << this;
  CameraDeviceImp* cameras = m_cameraDevice;
  // UpdateUserCamera answers 0 whether or not it found the record, so existence has to be asked
  // first; otherwise the listener would get data for a camera the registry does not hold.
  if (!cameras || !cameras->GetCameraInternal(camera.id).isValid())
    VIDEO_DROP("UPDATE_WEBCAM_MSG of a camera never announced", src);
  cameras->UpdateUserCamera(userId, camera);
  // No presence update follows, because level and description change neither the number of cameras
  // nor which are published.
  CallBack_onCameraDataNotify(camera.level, camera.description, camera.id);
}

// ------------------------------------------------------------------ camera orders

void VideoImp::HandleResourceIndiction(const std::string& body, int src) {
  room_pdu::ResourceIndiction msg;
  if (!msg.ParseFromString(body)) VIDEO_DROP("malformed VIDEO_INDICTION", src);
  // The room is read once into a local, and a null room counts as no permission.
  RoomImp* r = room();
  // The sender speaks for itself, and may give orders: the server, the host or the owner.
  if (msg.operator_id() != src || !r || !r->isOperatorNode(src))
    VIDEO_DROP("VIDEO_INDICTION of a node that may not give it", src);
  const std::string& resourceId = msg.resource_id();
  const MediaId media(msg.owner_id(), resourceId, media_video);
  CameraDeviceImp* cameras = m_cameraDevice;
  // Both parts are needed: the order must name this node as owner, and the id must be in the local
  // list. An id that is merely known from a remote user does not pass.
  const bool ownCamera = msg.owner_id() == getSelfNodeId() && cameras &&
                         cameras->GetLocalCameraInternal(resourceId).isValid();
  // Checked in a switch of its own, ahead of the log line and the dispatch. Publishing and muting
  // orders act on a camera of this machine, so they need ownCamera; sub and unsub fall to the
  // default because they may concern anybody's stream.
  switch (msg.opt()) {
    case room_pdu::pub:
    case room_pdu::unpub:
    case room_pdu::mute:
    case room_pdu::unmute:
      if (!ownCamera) VIDEO_DROP("VIDEO_INDICTION for a camera this client does not have", src);
      break;
    default:
      break;
  }
  VIDEO_LOG(LS_INFO) << "opt = " << msg.opt() << ", resourceId = " << resourceId << ", owner = " << msg.owner_id()
                     << ", operator = " << src << " this=" << this;
  // An opt without a case has been logged above and has no further effect.
  switch (msg.opt()) {
    case room_pdu::pub:
      HandlePubResourceIdc(resourceId);
      break;
    case room_pdu::unpub:
      HandleUnpubResourceIdc(resourceId);
      break;
    case room_pdu::sub:
      HandleSubResourceIdc(msg.owner_id(), resourceId);
      break;
    case room_pdu::unsub:
      HandleUnsubResourceIdc(media);
      break;
    case room_pdu::mute:
      HandleMuteResourceIdc(media, true);
      break;
    case room_pdu::unmute:
      HandleMuteResourceIdc(media, false);
      break;
    default:
      break;
  }
}

void VideoImp::HandlePubResourceIdc(const std::string& resourceId) {
  CameraDeviceImp* cameras = m_cameraDevice;
  // This is a copy of the registry's record, so the options set below go along with the publish
  // call without touching the stored ones.
  Camera camera = cameras ? cameras->GetCameraInternal(resourceId) : Camera();
  if (!camera.isValid()) {
    VIDEO_LOG(LS_ERROR) << "Not found camera, when deal with pub idc." << " this=" << this;
  }
  // Derived afresh from the device options for each order; options left in the record by an
  // earlier publication are not reused.
  camera.publishOptions = GetDefaultPublishOptions(camera.deviceOptions);
  publishLocalCamera(kInTurn, camera);
}

void VideoImp::HandleUnpubResourceIdc(const std::string& resourceId) { unpublishLocalCamera(kInTurn, resourceId); }

void VideoImp::HandleSubResourceIdc(int ownerNode, const std::string& resourceId) {
  const std::string userId = getUserIdByNodeId(ownerNode);
  // The order names a node, but the subscription goes by an id built from the user, so without a
  // user there is nothing to subscribe to.
  if (userId.empty()) {
    VIDEO_LOG(LS_WARNING) << "sub order for an unknown node " << ownerNode << " this=" << this;
    return;
  }
  subscribe(kInTurn, reportedId(userId, resourceId));
}

// Goes by node and id alone, so unlike the sub order it needs no user look-up and does not depend
// on the node still being known.
void VideoImp::HandleUnsubResourceIdc(const MediaId& media) {
  // Before the invitation answer there is nothing to end.
  if (rtcbase::scoped_refptr<StreamSession> session = streamSession()) session->unsubscribe(media);
}

void VideoImp::HandleMuteResourceIdc(const MediaId& media, bool mute) {
  rtcbase::scoped_refptr<StreamSession> session = streamSession();
  const bool own = media.nodeId == getSelfNodeId();
  // Held across both the session call and the note. Otherwise a mute and an unmute crossing on two
  // threads could leave the session in one state and the note in the other.
  std::lock_guard<std::mutex> g(m_ownMuteLock);
  // The note is taken only once the session has accepted the change, and only for this client's
  // own stream; a refused or early order leaves it as it was.
  if (session && session->muteVideo(media, mute) == kOk && own) noteOwnMute(media.id, mute);
}

// ------------------------------------------------------------------ builders

int VideoImp::BuildAddWebcamMsg(const Camera& camera, std::string* out) {
  if (!out) return kIllegalArgument;
  room_pdu::AddWebcamMsg msg;
  // Receivers compare node_id with the sender, so the announcement has to carry this client's own
  // node.
  msg.set_node_id(getSelfNodeId());
  room_pdu::Webcam* webcam = msg.mutable_webcam();
  webcam->set_id(camera.id);
  webcam->set_name(camera.name);
  // A fixed value, not the record's status: an announcement tells that the camera exists, and the
  // receiving side reports it as ready whatever stands here.
  webcam->set_status(room_pdu::init);
  webcam->set_type(room_pdu::Video);
  webcam->set_level(camera.level);
  webcam->set_description(camera.description);
  webcam->set_ctype(ConvertCameraType(camera.type));
  *out = msg.SerializePartialAsString();
  return kOk;
}

// Writes through out without a null check, unlike BuildAddWebcamMsg, so callers must pass a
// string.
void VideoImp::BuildUpdateWebcamMsg(const Camera& camera, std::string* out) {
  const std::string owner = getOwnerId(camera.id);
  DeviceIdCompatibilityManager* ids = getDeviceIdCompatibilityManager();
  // Turns the registry's id back into the original form for the wire; receivers complete it again
  // with reportedId. Without the compatibility manager the id goes out unchanged.
  const std::string announced = ids ? ids->convertToOriginalId(owner, camera.id) : camera.id;
  room_pdu::UpdateWebcamMsg msg;
  msg.set_node_id(getNodeId(owner));
  // The id is sent twice, here and inside webcam, and both must agree; HandleUpdateCamera reads
  // the one in webcam.
  msg.set_resource_id(announced);
  room_pdu::Webcam* webcam = msg.mutable_webcam();
  webcam->set_id(announced);
  webcam->set_name(camera.name);
  webcam->set_status(DeviceStatusToPdu(camera.status));
  webcam->set_type(room_pdu::Video);
  webcam->set_level(camera.level);
  webcam->set_description(camera.description);
  webcam->set_ctype(ConvertCameraType(camera.type));
  *out = msg.SerializePartialAsString();
}

void VideoImp::BuildRemoveWebcamMsg(const std::string& deviceId, std::string* out) {
  room_pdu::RemoveWebcamMsg msg;
  msg.set_node_id(getSelfNodeId());
  // The removal has no webcam part: HandleDeleteCamera finds the camera by node_id and this id
  // alone.
  msg.set_resource_id(deviceId);
  *out = msg.SerializePartialAsString();
}

bool VideoImp::ApplyCameraData(const std::string& deviceId, int level, const std::string& description) {
  CameraDeviceImp* cameras = m_cameraDevice;
  if (!cameras) return false;
  // Stays false when the registry has no such record, as the edit then never runs; the caller gets
  // false and nothing is sent.
  bool changed = false;
  Camera record;
  cameras->EditCamera(
      deviceId,
      [&](Camera& r) {
        // Comparing first keeps equal data off the network. With level 1 and description "a"
        // stored, a call with 2 and "a" writes the level and sends one message; the same call
        // again sends none and returns false.
        if (r.description != description) {
          r.description = description;
          changed = true;
        }
        if (r.level != level) {
          r.level = level;
          changed = true;
        }
      },
      &record);
  // Building and sending wait until EditCamera has returned, because the edit runs under the
  // registry lock and must not call out. The message is made from the copy taken after the edit,
  // so it carries both fields even if one changed.
  if (changed) {
    std::string body;
    BuildUpdateWebcamMsg(record, &body);
    sendData(room_pdu::UPDATE_WEBCAM_MSG, 0, getSelfNodeId(), 0, body);
  }
  return changed;
}

// ------------------------------------------------------------------ presence bits

void VideoImp::UpdateUserCameraStatus(const std::string& userId) {
  VIDEO_LOG(LS_VERBOSE) << " this=" << this;
  UserManagerImp* users = userManager();
  if (!users) {
    VIDEO_LOG(LS_WARNING) << "UserManger is null." << " this=" << this;
    return;
  }
  CameraDeviceImp* cameras = m_cameraDevice;
  if (!cameras) {
    VIDEO_LOG(LS_WARNING) << "CameraDevice is null." << " this=" << this;
    return;
  }
  if (userId.empty()) return;
  // Built from nothing on each call, so a bit that no longer applies is absent simply because it
  // is not set again.
  UserStatus status;
  // For the own user this counts the local cameras.
  if (cameras->GetRemoteCameraCount(userId) > 0) status.setBits(UserStatus::kHasCamera);
  std::vector<Camera> published;
  // While the room is not working the list stays empty, so kCameraOn is not set even if a record
  // still says published.
  if (isRoomWorking() == kOk) cameras->GetPublishedCameras(&published);
  for (const Camera& camera : published) {
    // The list spans all users, hence the owner check. Muted cameras are in it too: a user with
    // two cameras, one of them muted and the other idle, gets both kHasCamera and kCameraOn.
    if (getOwnerId(camera.id) != userId) continue;
    status.setBits(UserStatus::kCameraOn);
    break;
  }
  users->UpdateUserCameraStatus(userId, status);
}

}  // namespace rtcimp
