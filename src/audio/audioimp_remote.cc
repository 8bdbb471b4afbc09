// AudioImp: other participants' microphones. Their announcements and
// withdrawals (ADD_SPEAKER_MSG, REMOVE_SPEAKER_MSG), audio indications
// (AUDIO_INDICTION) received and sent as remote commands, subscriptions and
// their reports, and the clean-up when a participant leaves.
//
// Received messages are checked before they act: a body that does not
// parse is dropped; a resource message must name its sender's node (the
// server may relay any); an indication is obeyed only when its operator is
// the packet's sender and that sender may command the room (the server, the
// host or the owner).
#include <algorithm>

#include "audio/audiodeviceimp.h"
#include "audio/audioimp.h"
#include "compatibility/deviceidcompatibilitymanager.h"
#include "room/roomimp.h"
#include "room_cmd.pb.h"
#include "usermanager/usermanagerimp.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"
#include "zmtcommon/callhold.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/pduconvert.h"

#define AUDIO_LOG(sev) ZMT_LOG_MEMBER(sev, "rtcimp::AudioImp")

namespace rtcimp {

using qorin::zmt::ds_none;
using qorin::zmt::ds_published;
using qorin::zmt::ds_ready;
using rtcbase::LS_ERROR;
using rtcbase::LS_INFO;
using rtcbase::LS_WARNING;

// Hands each message to its handler together with src, because the handlers judge a message by
// comparing the node it names with the node that sent it. The priority and dst arguments play no
// part here.
void AudioImp::onMessage(int type, int priority, int src, int dst, const std::string& body) {
  switch (type) {
    case room_pdu::ADD_SPEAKER_MSG:
      HandleAddMicphone(body, src);
      break;
    case room_pdu::REMOVE_SPEAKER_MSG:
      HandleRemoveMicphone(body, src);
      break;
    case room_pdu::AUDIO_INDICTION:
      HandleResourceIndiction(body, src);
      break;
    default:
      break;  // PUB_AUDIO_REQ and PUB_AUDIO_REP have no effect
  }
}

// ------------------------------------------------------------ ids

bool AudioImp::senderMatches(int nodeId, int src, const char* what) {
  // A src of 0 passes whatever node the body names. Otherwise the two must agree: node_id 7 is
  // accepted from src 7 and dropped from src 9.
  if (src == 0 || nodeId == src) return true;
  AUDIO_LOG(LS_WARNING) << what << " dropped: node_id=" << nodeId << " sent by src=" << src << " this=" << this;
  return false;
}

// Turns the id kept in the microphone records into the one the session knows the stream by. The
// owner is read out of the id itself, so the argument must be the room-wide form. Without a
// compatibility manager both forms are the same string.
std::string AudioImp::announcedId(const std::string& roomWideId) {
  DeviceIdCompatibilityManager* ids = getDeviceIdCompatibilityManager();
  return ids ? ids->convertToOriginalId(getOwnerId(roomWideId), roomWideId) : roomWideId;
}

// The opposite direction of announcedId: session callbacks bring the announced id, and the records
// of AudioDeviceImp are looked up by the result of this call. The owner must be passed in, since
// an announced id need not name it.
std::string AudioImp::roomWideId(const std::string& userId, const std::string& deviceId) {
  DeviceIdCompatibilityManager* ids = getDeviceIdCompatibilityManager();
  return ids ? ids->convertToNewId(userId, deviceId) : deviceId;
}

// Finds who holds or held a node. The participant list is asked first, so a node in use again
// yields its present holder and not an earlier leaver. There are three outcomes: a name with *left
// false is a member, a name with *left true has gone, and an empty string means the node is
// unknown to both.
std::string AudioImp::ownerOfNode(int nodeId, bool* left) {
  *left = false;
  std::string userId = getUserIdByNodeId(nodeId);
  if (!userId.empty()) return userId;
  // Taken only after the participant list has answered, so that lookup does not run under
  // m_stateLock.
  CritScope scope(&m_stateLock);
  for (const Leaver& leaver : m_leavers) {
    if (leaver.node != nodeId) continue;
    *left = true;
    return leaver.userId;
  }
  return std::string();
}

// Keeps the name of a departed member so that ownerOfNode can still place reports that arrive
// after the list has dropped it. Node 0 means no node was found and is not stored.
void AudioImp::rememberLeaver(int nodeId, const std::string& userId) {
  if (nodeId == 0) return;
  CritScope scope(&m_stateLock);
  // An earlier entry of the same node goes first, which keeps one entry per node and makes the
  // latest leaver the youngest. With nodes 5 and 6 stored, a new leave of 5 gives 6, 5.
  m_leavers.erase(std::remove_if(m_leavers.begin(), m_leavers.end(), [&](const Leaver& l) { return l.node == nodeId; }),
                  m_leavers.end());
  m_leavers.push_back(Leaver{nodeId, userId});
  // One removal is enough, because a call adds at most one entry. The front is the oldest leave,
  // whose late reports are the least likely still to come.
  if (m_leavers.size() > kMaxLeavers) m_leavers.pop_front();
}

size_t AudioImp::leaversForTest() {
  CritScope scope(&m_stateLock);
  return m_leavers.size();
}

// ------------------------------------------------------------ announcements

void AudioImp::HandleAddMicphone(const std::string& body, int src) {
  room_pdu::AddSpeakerMsg msg;
  if (!msg.ParseFromString(body)) {
    AUDIO_LOG(LS_WARNING) << "malformed ADD_SPEAKER_MSG dropped, src=" << src << " this=" << this;
    return;
  }
  if (!senderMatches(msg.node_id(), src, "ADD_SPEAKER_MSG")) return;
  // An empty name means that the participant list does not hold this node, and the announcement is
  // then dropped below along with the client's own.
  const std::string userId = getUserIdByNodeId(msg.node_id());
  AUDIO_LOG(LS_INFO) << "node_id=" << msg.node_id() << ",userId=" << userId << ",id=" << msg.speaker().id()
                     << " this=" << this;
  if (userId.empty() || isSelfUser(userId)) {
    AUDIO_LOG(LS_WARNING) << "ADD_SPEAKER_MSG of no other participant dropped, node_id=" << msg.node_id()
                          << " this=" << this;
    return;
  }
  AudioDeviceImp* device = m_audioDevice;
  if (!device) return;
  // The status is the one announced, and the block below may raise it to published. The adjusted
  // value is what gets both stored and told to the application.
  Microphone mic(msg.speaker().id(), msg.speaker().name(), DeviceStatusFromPdu(msg.speaker().status()));
  {
    // Opened before it was listed: it stays open.
    CritScope scope(&m_stateLock);
    if (m_openRemote.count(MediaId(msg.node_id(), msg.speaker().id(), media_audio))) mic.status = ds_published;
  }
  const int rv = device->AddRemoteMicrophone(userId, mic);
  RoomImp* room = m_room;
  // The application hears only of a microphone that was really added, and only once the room is
  // joined. The user's overall status is refreshed in either case.
  if (room && room->isJoined() && rv == kOk) CallBack_onMicrophoneStatusNotify(mic.status, userId);
  UpdateUserMicrophoneStatus(userId);
}

// Takes a withdrawn microphone out of the records and tells the application ds_none, unless the
// stream is still subscribed. In that case the later end of the stream finds the microphone
// unlisted and can report ds_none itself.
void AudioImp::HandleRemoveMicphone(const std::string& body, int src) {
  room_pdu::RemoveSpeakerMsg msg;
  if (!msg.ParseFromString(body)) {
    AUDIO_LOG(LS_WARNING) << "malformed REMOVE_SPEAKER_MSG dropped, src=" << src << " this=" << this;
    return;
  }
  if (!senderMatches(msg.node_id(), src, "REMOVE_SPEAKER_MSG")) return;
  const std::string userId = getUserIdByNodeId(msg.node_id());
  DeviceIdCompatibilityManager* ids = getDeviceIdCompatibilityManager();
  // The records use the room-wide id, so the announced one is converted. With no known user there
  // is no owner to convert for; the id stays empty and the message is dropped below.
  const std::string id =
      userId.empty() ? std::string() : ids ? ids->convertToNewId(userId, msg.resource_id()) : msg.resource_id();
  AUDIO_LOG(LS_INFO) << "node_id=" << msg.node_id() << ",userId=" << userId << ",id=" << id << " this=" << this;
  if (id.empty() || userId.empty() || isSelfUser(userId)) {
    AUDIO_LOG(LS_WARNING) << "Receive a invalid remove microphone msg. this=" << this;
    return;
  }
  if (AudioDeviceImp* device = m_audioDevice) device->RemoveRemoteMicrophone(userId, id);
  // The session knows the stream by the id its owner announced.
  const MediaId m(msg.node_id(), announcedId(id), media_audio);
  scoped_refptr<StreamSession> session = streamSession();
  // Without a session no end of a stream can follow, so the withdrawal is told at once.
  if (!session || !session->isSubscribed(m)) CallBack_onMicrophoneStatusNotify(ds_none, userId);
  UpdateUserMicrophoneStatus(userId);
}

// Cleans up after a participant in a fixed order: end its streams, note it as a leaver, delete its
// records, then tell the application. The results of the single unsubscribes are not passed on;
// the answer is kOk in every case.
int AudioImp::CloseAllSubscriptionAudio(const std::string& userId) {
  AUDIO_LOG(LS_INFO) << "userId=" << userId << " this=" << this;
  // The leaver's streams, by its node: ids announced without the owner's
  // prefix do not name the owner.
  const int node = getNodeId(userId);
  int closed = 0;
  if (scoped_refptr<StreamSession> session = streamSession()) {
    std::vector<MediaId> streams;
    session->getSubscribedStreams(streams, "audio");
    for (const MediaId& m : streams) {
      // The owner named in the id is consulted only when the node is no longer known. Comparing
      // with node 0 would match nothing useful.
      const bool theirs = node != 0 ? m.nodeId == node : getOwnerId(m.id) == userId;
      if (!theirs) continue;
      session->unsubscribe(m);
      ++closed;
    }
  }
  AudioDeviceImp* device = m_audioDevice;
  // The session may have ended the streams on its own already: the
  // application still learns that the microphone went.
  const int told = closed > 0 ? closed : (device && device->GetRemoteMicrophoneCount(userId) > 0 ? 1 : 0);
  // The ends of the streams just unsubscribed come after the list has let
  // the member go: they are known by its node.
  rememberLeaver(node, userId);
  // The records go before the application hears of it: a listener that asks
  // on hearing finds the microphone gone.
  if (device) device->RemoveUserMicrophones(userId);
  // One ds_none goes out for each stream ended here. Two subscribed streams give two notices; no
  // subscribed stream but a listed microphone gives one; neither gives none.
  for (int i = 0; i < told; ++i) CallBack_onMicrophoneStatusNotify(ds_none, userId);
  return kOk;
}

DeviceStatus AudioImp::getRemoteMicrophoneStatus(const std::string& userId) {
  const CallHold hold(this, m_owner);
  AudioDeviceImp* device = m_audioDevice;
  // Once the room has ended the answer is ds_none, even if records are still there.
  return device && !roomEnded() ? device->GetRemoteMicrophoneStatus(userId) : ds_none;
}

// ------------------------------------------------------------ indications

void AudioImp::HandleResourceIndiction(const std::string& body, int src) {
  room_pdu::ResourceIndiction idc;
  if (!idc.ParseFromString(body)) {
    AUDIO_LOG(LS_WARNING) << "malformed AUDIO_INDICTION dropped, src=" << src << " this=" << this;
    return;
  }
  // Checked before the right to command: otherwise a participant could put the host's node into
  // operator_id and have its own order pass for the host's.
  if (idc.operator_id() != src) {
    AUDIO_LOG(LS_WARNING) << "AUDIO_INDICTION dropped: operator_id=" << idc.operator_id() << " sent by src=" << src
                          << " this=" << this;
    return;
  }
  RoomImp* room = m_room;
  if (!room || !room->isOperatorNode(src)) {
    AUDIO_LOG(LS_WARNING) << "AUDIO_INDICTION dropped: src=" << src << " may not command the room this=" << this;
    return;
  }
  // The raw body is handed on and parsed again by the handler. Those handlers can ignore the parse
  // result because the same bytes have just parsed here.
  switch (idc.opt()) {
    case room_pdu::pub:
      HandlePubResourceIdc(body);
      break;
    case room_pdu::unpub:
      HandleUnpubResourceIdc(body);
      break;
    case room_pdu::sub:
      HandleSubResourceIdc(body);
      break;
    case room_pdu::unsub:
      HandleUnsubResourceIdc(body);
      break;
    case room_pdu::mute:
      HandleMuteResourceIdc(body);
      break;
    case room_pdu::unmute:
      HandleUnmuteResourceIdc(body);
      break;
    case room_pdu::forbid:
      HandleForbidResourceIdc(body);
      break;
    case room_pdu::unforbid:
      HandleUnforbidResourceIdc(body);
      break;
    default:
      break;
  }
}

// Shared test for pub and unpub orders. It fills own with the default microphone, its media id and
// the session, and returns true only if the order names exactly that microphone and would change
// its state. The fields of own are filled before the tests, so they mean something to the caller
// only on true.
bool AudioImp::indicatedOwnMicrophone(const std::string& body, bool publish, OwnMicrophone* own) {
  const char* what = publish ? "pub" : "unpub";
  room_pdu::ResourceIndiction idc;
  idc.ParseFromString(body);
  AUDIO_LOG(LS_INFO) << "opt:" << idc.opt() << ",operator_id:" << idc.operator_id() << ",owner_id:" << idc.owner_id()
                     << ",resource_id:" << idc.resource_id() << " this=" << this;
  AudioDeviceImp* device = m_audioDevice;
  own->mic = device ? device->GetDefaultMicrophoneInternal() : Microphone();
  own->media = ownMicrophone(own->mic);
  own->session = streamSession();
  if (own->mic.id.empty() || !own->session) {
    AUDIO_LOG(LS_ERROR) << "receive " << what << " microphone IDC, but no device. this=" << this;
    return false;
  }
  // Equal values mean there is nothing to do. A pub order (publish true) stops here if the stream
  // is already published, and an unpub order (publish false) stops if it is not.
  if (own->session->isPublished(own->media) == publish) {
    AUDIO_LOG(LS_ERROR) << "receive " << what << " microphone IDC, but  device "
                        << (publish ? "allready published" : "not published") << ". this=" << this;
    return false;
  }
  // Both the id and the node must match, so an order for another device of this client, or for
  // another member, has no effect.
  if (idc.resource_id() != own->mic.id || idc.owner_id() != own->media.nodeId) {
    AUDIO_LOG(LS_ERROR) << ", cmd dst error," << own->media.toString() << "resouceIdc owerId = " << idc.owner_id()
                        << " resourceId = " << idc.resource_id() << " this=" << this;
    return false;
  }
  return true;
}

void AudioImp::HandlePubResourceIdc(const std::string& body) {
  OwnMicrophone own;
  if (!indicatedOwnMicrophone(body, true, &own)) return;
  // Reported through onPublishAudio exactly as an own openMicrophone.
  own.session->publishMicrophone(own.media);
}

void AudioImp::HandleUnpubResourceIdc(const std::string& body) {
  OwnMicrophone own;
  if (!indicatedOwnMicrophone(body, false, &own)) return;
  // As an own closeMicrophone.
  closeOwnMicrophone(own.session.get(), own.media);
}

// Subscribes to the stream as the order names it, with no id conversion. Nothing is added to
// m_pendingSubscribes, because the application did not ask: onSubscriptionAudio still reports the
// microphone as open, but this request adds no subscribe result.
void AudioImp::HandleSubResourceIdc(const std::string& body) {
  room_pdu::ResourceIndiction idc;
  idc.ParseFromString(body);
  AUDIO_LOG(LS_INFO) << "owner_id:" << idc.owner_id() << ",resource_id:" << idc.resource_id() << " this=" << this;
  if (scoped_refptr<StreamSession> session = streamSession())
    session->subscribeAudio(MediaId(idc.owner_id(), idc.resource_id(), media_audio));
}

void AudioImp::HandleUnsubResourceIdc(const std::string&) { AUDIO_LOG(LS_INFO) << "this=" << this; }
void AudioImp::HandleMuteResourceIdc(const std::string&) { AUDIO_LOG(LS_INFO) << "this=" << this; }
void AudioImp::HandleUnmuteResourceIdc(const std::string&) { AUDIO_LOG(LS_INFO) << "this=" << this; }
void AudioImp::HandleForbidResourceIdc(const std::string&) { AUDIO_LOG(LS_INFO) << "this=" << this; }
void AudioImp::HandleUnforbidResourceIdc(const std::string&) { AUDIO_LOG(LS_INFO) << "this=" << this; }

// ------------------------------------------------------------ remote commands

bool AudioImp::remoteMicrophone(const std::string& userId, bool needId, MediaId* m, int* code) {
  // Shared lookup behind the remote commands, subscribe and unsubscribe. It yields the media id of
  // the user's first microphone, in the announced form the session expects. On false, *code holds
  // the answer for the caller to return and *m is untouched.
  UserManagerImp* users = m_userManager;
  if (!m_room || !users || !users->hasUser(userId)) {
    AUDIO_LOG(LS_ERROR) << "Not found user. userId = " << userId << " this=" << this;
    *code = kNotFound;
    return false;
  }
  AudioDeviceImp* device = m_audioDevice;
  if (!device || device->GetRemoteMicrophoneCount(userId) == 0) {
    AUDIO_LOG(LS_ERROR) << "Not found microphone device. this=" << this;
    *code = kNotFound;
    return false;
  }
  const Microphone mic = device->GetRemoteMicrophone(userId, 0);
  // Only the order to close insists on an id, since sendRemoteCommand passes !open as needId. The
  // other callers go on with whatever the record holds.
  if (needId && mic.id.empty()) {
    AUDIO_LOG(LS_ERROR) << "Microphone id is empty this=" << this;
    *code = kNotFound;
    return false;
  }
  *m = MediaId(getNodeId(userId), announcedId(mic.id), media_audio);
  return true;
}

// Orders another member to open or close its microphone. The tests run from existence to state to
// permission, so a member without the right to command still gets kAlreadyDone for a microphone
// already in the wanted state, and kUnauthorized only when there would be something to send.
int AudioImp::sendRemoteCommand(const std::string& userId, bool open) {
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  AUDIO_LOG(LS_INFO) << "userId" << userId << " this=" << this;
  MediaId m;
  int code = kOk;
  if (!remoteMicrophone(userId, !open, &m, &code)) return code;
  scoped_refptr<StreamSession> session = streamSession();
  ZMT_FAIL_IF(!session, kWrongState);
  const bool published = session->isPublished(m);
  if (open && published) {
    AUDIO_LOG(LS_WARNING) << "remote microphone allready published, mediaId = " << m.toString() << " this=" << this;
    AUDIO_LOG(LS_ERROR) << "audio is pubed, no need pub. this=" << this;
    return kAlreadyDone;
  }
  if (!open && !published) {
    AUDIO_LOG(LS_ERROR) << "audio is unpubed, no need unpub. this=" << this;
    return kAlreadyDone;
  }
  if (!selfMayOrderOthers()) {
    AUDIO_LOG(LS_WARNING) << "not the room's host or owner: the order is not sent. userId=" << userId
                          << " this=" << this;
    return kUnauthorized;
  }
  // Filled to satisfy the tests on the receiving side: operator_id has to equal the packet's
  // sender, and owner_id and resource_id have to name the receiver's own default microphone.
  room_pdu::ResourceIndiction idc;
  idc.set_opt(open ? room_pdu::pub : room_pdu::unpub);
  idc.set_operator_id(getSelfNodeId());
  idc.set_owner_id(m.nodeId);
  idc.set_resource_id(m.id);
  // To the target's node only.
  const int rv = sendData(room_pdu::AUDIO_INDICTION, 0, getSelfNodeId(), m.nodeId, idc.SerializePartialAsString());
  // The result told here is that of sending the order, not of the other side obeying it. The
  // callback runs before this call returns the same value; the refusals above are given by return
  // value alone.
  if (open) {
    CallBack_onOpenRemoteMicrophoneResult(rv, userId);
  } else {
    CallBack_onCloseRemoteMicrophoneResult(rv, userId);
  }
  return rv;
}

// ------------------------------------------------------------ subscriptions

bool AudioImp::takePending(std::vector<std::string>& list, const std::string& userId) {
  // Takes out the oldest request waiting for this user, so several requests for one user are
  // answered one by one, in order. False means that the application is not waiting for this
  // report.
  CritScope scope(&m_stateLock);
  auto it = std::find(list.begin(), list.end(), userId);
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}

// Takes back a request that failed at once. It removes the newest entry of the user, the one just
// added, where takePending removes the oldest; earlier requests still waiting for their reports
// keep their places.
void AudioImp::dropOnePending(std::vector<std::string>& list, const std::string& userId) {
  CritScope scope(&m_stateLock);
  auto it = std::find(list.rbegin(), list.rend(), userId);
  // Converts the reverse iterator to a forward one at the same element; base() alone would point
  // one past it. For the list a, b, a and user a, the last entry goes and a, b remains.
  if (it != list.rend()) list.erase(std::next(it).base());
}

// Asks the session for the user's audio. A kOk here means only that the request went out; the
// outcome arrives in onSubscriptionAudio, which matches it to the entry in m_pendingSubscribes by
// user.
int AudioImp::subscribe(InTurn, const std::string& userId) {
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  AUDIO_LOG(LS_INFO) << "userId" << userId << " this=" << this;
  MediaId m;
  int code = kOk;
  if (!remoteMicrophone(userId, false, &m, &code)) return code;
  scoped_refptr<StreamSession> session = streamSession();
  ZMT_FAIL_IF(!session, kWrongState);
  if (!session->isPublished(m)) {
    // An announced microphone that is closed: an ordinary answer, not a fault.
    bool first = false;
    {
      CritScope scope(&m_stateLock);
      // The insertion succeeds only the first time, so an application that keeps asking for a
      // closed microphone gets one log line. The entry is removed once the microphone is found
      // open, and a later closing is logged again.
      first = m_closedAsked.insert(userId).second;
    }
    if (first) {
      AUDIO_LOG(LS_INFO) << "the microphone of " << userId << " is not open: not heard this=" << this;
    }
    return kNotFound;
  }
  {
    CritScope scope(&m_stateLock);
    m_closedAsked.erase(userId);
  }
  // Waiting before the request goes: its report may come before the call returns.
  {
    CritScope scope(&m_stateLock);
    m_pendingSubscribes.push_back(userId);
  }
  const int rv = session->subscribeAudio(m);
  // No report is expected for a request that was refused. An entry left behind would be taken for
  // the answer to some later subscription of this user.
  if (rv != kOk) dropOnePending(m_pendingSubscribes, userId);
  return rv;
}

// Mirrors subscribe, with its own waiting list, but does not ask whether the stream is published:
// a subscription can be ended after the microphone has closed.
int AudioImp::unsubscribe(InTurn, const std::string& userId) {
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  AUDIO_LOG(LS_INFO) << "userId" << userId << " this=" << this;
  MediaId m;
  int code = kOk;
  if (!remoteMicrophone(userId, false, &m, &code)) return code;
  scoped_refptr<StreamSession> session = streamSession();
  ZMT_FAIL_IF(!session, kWrongState);
  {
    CritScope scope(&m_stateLock);
    m_pendingUnsubscribes.push_back(userId);
  }
  const int rv = session->unsubscribe(m);
  if (rv != kOk) dropOnePending(m_pendingUnsubscribes, userId);
  return rv;
}

// The session's report on a subscription. It does three separate things: mutes the stream if the
// speaker is muted, marks the microphone open if this is the first word of it, and answers a
// waiting subscribe. A failed result skips the marking but still answers.
void AudioImp::onSubscriptionAudio(int result, const int& nodeId, const std::string& deviceId) {
  AUDIO_LOG(LS_INFO) << "result=" << result << ",nodeId=" << nodeId << ",id=" << deviceId << " this=" << this;
  const MediaId m(nodeId, deviceId, media_audio);
  // A stream that arrives while the speaker is muted has to be silenced itself. Only streams that
  // were really muted here are noted in m_mutedOnArrival.
  if (m_speakerMuted.load()) {
    scoped_refptr<StreamSession> session = streamSession();
    if (session && session->muteAudio(m, true) == kOk) {
      CritScope scope(&m_stateLock);
      m_mutedOnArrival.insert(m);
    }
  }
  bool left = false;
  const std::string owner = ownerOfNode(nodeId, &left);
  if (owner.empty() || left) {
    // Its owner is gone: the leave told what there was to tell.
    AUDIO_LOG(LS_INFO) << "subscription of a member no longer in the room: nodeId=" << nodeId << ",owner=" << owner
                       << " this=" << this;
  } else if (result == kOk && markOpen(m)) {
    // A stream that can be subscribed is open; told once, whether this or the
    // session's word of the publication comes first.
    const std::string id = roomWideId(owner, deviceId);
    // The record is updated before the callback, so a listener that asks for the status from
    // inside it finds ds_published.
    if (AudioDeviceImp* device = m_audioDevice) device->UpdateRemoteMicrophoneStatus(owner, id, ds_published, true);
    CallBack_onMicrophoneStatusNotify(ds_published, owner);
    UpdateUserMicrophoneStatus(owner);
  }
  if (owner.empty()) return;
  // A leaver's name is still known here, so a request made just before the leave gets its answer.
  if (takePending(m_pendingSubscribes, owner)) CallBack_onSubscribeMicrophoneResult(result, owner);
}

// The session's report that a subscription ended, by request or otherwise. Ending a subscription
// does not by itself close the member's microphone, so the status change and the answer to a
// waiting unsubscribe are decided separately.
void AudioImp::onUnSubscriptionAudio(int result, const int& nodeId, const std::string& deviceId) {
  AUDIO_LOG(LS_INFO) << "result=" << result << ",nodeId=" << nodeId << ",id=" << deviceId << " this=" << this;
  {
    CritScope scope(&m_stateLock);
    // Forgotten whatever the result, so the set does not keep a stream whose end has been
    // reported.
    m_mutedOnArrival.erase(MediaId(nodeId, deviceId, media_audio));
  }
  bool left = false;
  const std::string owner = ownerOfNode(nodeId, &left);
  if (owner.empty()) {
    AUDIO_LOG(LS_INFO) << "end of a stream of node " << nodeId << ", which no member holds this=" << this;
    return;
  }
  if (left) {
    // The usual end of a leaver's stream: the participant list's leave,
    // which comes first, told the application its microphone went.
    AUDIO_LOG(LS_INFO) << "end of a stream of " << owner << ", who left" << " this=" << this;
  } else {
    const std::string id = roomWideId(owner, deviceId);
    bool stillOpen;
    {
      CritScope scope(&m_stateLock);
      stillOpen = m_openRemote.count(MediaId(nodeId, deviceId, media_audio)) != 0;
    }
    // A member's microphone stays open for the others while it is published;
    // its closing is told when the session hears it (RemoteMicrophoneOpened), once.
    AudioDeviceImp* device = m_audioDevice;
    // Unsubscribing from a member who goes on talking finds the stream in m_openRemote, and the
    // application gets only the unsubscribe result. A record no longer at ds_published likewise
    // leaves no closing to report here.
    const bool toldElsewhere = stillOpen || (device && device->GetRemoteMicrophoneStatus(owner) != ds_published);
    if (result == kOk && !toldElsewhere) {
      if (device) {
        // A microphone withdrawn meanwhile is gone, not ready.
        const bool listed = device->HasRemoteMicrophone(owner, id);
        device->UpdateRemoteMicrophoneStatus(owner, id, ds_ready, false);
        CallBack_onMicrophoneStatusNotify(listed ? ds_ready : ds_none, owner);
      }
      UpdateUserMicrophoneStatus(owner);
    }
  }
  if (takePending(m_pendingUnsubscribes, owner)) CallBack_onUnsubscribeMicrophoneResult(result, owner);
}

// ------------------------------------------------------------ others' microphones opened and closed

bool AudioImp::markOpen(const MediaId& m) {
  CritScope scope(&m_stateLock);
  // True only for the caller that adds the stream. Both the subscription report and the
  // publication notice pass through here, so whichever comes second stays silent until the entry
  // is erased by a closing.
  return m_openRemote.insert(m).second;
}

void AudioImp::onRemotePublishAudio(int nodeId, const std::string& deviceId) {
  // The id is captured by value, since the reference need not outlive this call while the task
  // runs later on the work thread.
  postTo(workThread(), [this, nodeId, deviceId] { RemoteMicrophoneOpened(nodeId, deviceId, true); });
}

void AudioImp::onRemoteUnpublishAudio(int nodeId, const std::string& deviceId) {
  postTo(workThread(), [this, nodeId, deviceId] { RemoteMicrophoneOpened(nodeId, deviceId, false); });
}

// On the work thread, one at a time with the microphones' announcements.
void AudioImp::RemoteMicrophoneOpened(int nodeId, const std::string& deviceId, bool open) {
  const MediaId m(nodeId, deviceId, media_audio);
  // Opened by a member not listed yet: told once the list names the node,
  // unless it was closed meanwhile.
  if (open && getUserIdByNodeId(nodeId).empty() && holdUntilNodeNamed(nodeId, [this, m] {
        // Runs later, when the node has got its name, so the session is fetched anew and asked
        // whether the stream is still published. The second pass then finds an owner and goes on
        // below.
        scoped_refptr<StreamSession> session = streamSession();
        if (session && session->isPublished(m)) RemoteMicrophoneOpened(m.nodeId, m.id, true);
      }))
    return;
  const std::string owner = getUserIdByNodeId(nodeId);
  AudioDeviceImp* device = m_audioDevice;
  if (owner.empty() || isSelfUser(owner) || !device) {
    // A leaver's streams end with it; it is told by the participant list.
    AUDIO_LOG(LS_INFO) << (open ? "opened" : "closed") << ": nodeId=" << nodeId << ",id=" << deviceId
                       << ", no other member's" << " this=" << this;
    CritScope scope(&m_stateLock);
    // No entry may stay for a stream without a listed owner. A leftover one would make markOpen
    // refuse, and the next opening under the same node and id would go untold.
    m_openRemote.erase(m);
    return;
  }
  const std::string id = roomWideId(owner, deviceId);
  AUDIO_LOG(LS_INFO) << (open ? "opened" : "closed") << ": nodeId=" << nodeId << ",id=" << id << ",owner=" << owner
                     << " this=" << this;
  if (open) {
    // Already told if a successful subscription report came first.
    if (!markOpen(m)) return;
    device->UpdateRemoteMicrophoneStatus(owner, id, ds_published, true);
    CallBack_onMicrophoneStatusNotify(ds_published, owner);
  } else {
    {
      CritScope scope(&m_stateLock);
      // A closing counts only for a stream marked open before, so a repeated notice, or one for a
      // microphone never reported open, tells the application nothing.
      if (m_openRemote.erase(m) == 0) return;
    }
    // A microphone withdrawn meanwhile is gone, not ready.
    const bool listed = device->HasRemoteMicrophone(owner, id);
    device->UpdateRemoteMicrophoneStatus(owner, id, ds_ready, false);
    CallBack_onMicrophoneStatusNotify(listed ? ds_ready : ds_none, owner);
  }
  // Reached only when the state really changed, and after the device record was updated.
  UpdateUserMicrophoneStatus(owner);
}

}  // namespace rtcimp
