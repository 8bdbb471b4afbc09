#pragma once
// What an object the test released answers to a render or listener call
// that was under way at the release (the one that released it included):
// the release is decided at once, and every later call answers 1015
// (isWorking false, a getter its value before any join), while the object
// stays in memory until that call has returned (zmtcallbacks.h). Each
// answer is checked into the schedule's AnswerChecks.
#include <string>
#include <vector>

#include "iavimporter.h"
#include "ieasyroom.h"
#include "ilivecast.h"
#include "imchat.h"
#include "imusermanager.h"
#include "imvideo.h"
#include "iroom.h"
#include "izmtlive.h"
#include "izmtoutgoing.h"
#include "izmtrecord.h"
#include "stressrun.h"

namespace stress {

// A room keeps its id; its modules' getters answer as before any join
// (userId: the room's own user, cameraId: its camera).
inline void checkReleased(AnswerChecks& checks, qorin::zmt::IRoom* r, const std::string& roomId,
                          const std::string& userId, const std::string& cameraId) {
  checks.expect(!r->isWorking(), "a released room's isWorking answered true");
  checks.expectEq(roomId, r->getRoomId(), "a released room's getRoomId");
  qorin::zmt::IMUserManager* users = qorin::zmt::IMUserManager::getUserManager(r);
  checks.expectEq(0u, users->getParticipantsCount(), "a released room's getParticipantsCount");
  checks.expect(!users->hasUser(userId), "a released room's hasUser(" + userId + ") answered true");
  checks.expectEq(std::string(), users->getSelfUser().userId, "a released room's getSelfUser");
  qorin::zmt::IMVideo* video = qorin::zmt::IMVideo::getVideo(r);
  checks.expect(!video->isCameraPublished(cameraId),
                "a released room's isCameraPublished(" + cameraId + ") answered true");
  std::vector<qorin::zmt::Camera> subscribed;
  video->getSubscribedCameras(subscribed);
  checks.expectEq(size_t{0}, subscribed.size(), "a released room's getSubscribedCameras");
  checks.expectEq(1015, r->sendPublicData("x", 1), "a released room's sendPublicData");
  checks.expectEq(1015, r->join(qorin::zmt::User("alice", "name-alice"), "", nullptr), "a released room's join");
  checks.expectEq(1015, qorin::zmt::IMVideo::getVideo(r)->publishLocalCamera(), "a released room's publishLocalCamera");
  checks.expectEq(1015, qorin::zmt::IMChat::getChat(r)->sendPublicMessage("x"), "a released room's sendPublicMessage");
}

inline void checkReleased(AnswerChecks& checks, qorin::zmt::IEasyRoom* r) {
  checks.expect(!r->isWorking(), "a released easy room's isWorking answered true");
  checks.expectEq(std::string(), r->getRoomInfo().roomId, "a released easy room's getRoomInfo");
  checks.expectEq(std::string(), r->getSelfUser().userId, "a released easy room's getSelfUser");
  checks.expectEq(1015, r->sendPublicData("x", 1), "a released easy room's sendPublicData");
  checks.expectEq(1015, r->join(qorin::zmt::User("me", "name-me"), nullptr), "a released easy room's join");
  checks.expectEq(1015, r->publishCamera(), "a released easy room's publishCamera");
  if (qorin::zmt::IMVideoMixer* mixer = r->getVideoMixer())
    checks.expectEq(1015, mixer->setMixerTypeaSize(0, 320, 180), "a released easy room's mixer");
}

// The broadcaster (ILivecast::release): status 0, every other call 1015.
inline void checkReleased(AnswerChecks& checks, qorin::zmt::ILivecast* cast) {
  checks.expectEq(0, cast->getStatus(), "a released broadcaster's getStatus");
  checks.expectEq(1015, cast->muteAudio(), "a released broadcaster's muteAudio");
  checks.expectEq(1015, cast->unmuteAudio(), "a released broadcaster's unmuteAudio");
  checks.expectEq(1015, cast->startPreview(), "a released broadcaster's startPreview");
  checks.expect(!cast->hasAttachedRoom(), "a released broadcaster's hasAttachedRoom answered true");
}

// An importer's inputs answer 1008 once it has left.
inline void checkReleased(AnswerChecks& checks, qorin::zmt::IAVImporter* importer) {
  checks.expect(!importer->isWorking(), "a released importer's isWorking answered true");
  checks.expectEq(std::string(), importer->getRoomId(), "a released importer's getRoomId");
  checks.expectEq(1015, importer->join(qorin::zmt::User("imp", "Importer")), "a released importer's join");
  checks.expectEq(1015, importer->enableAudio(true), "a released importer's enableAudio");
  const int16_t silence[480] = {};
  checks.expectEq(1008, importer->audio_inputPCMFrame(0, 48000, 1, reinterpret_cast<const uint8_t*>(silence),
                                                      static_cast<unsigned int>(sizeof(silence))),
                  "a released importer's audio_inputPCMFrame");
}

inline void checkReleased(AnswerChecks& checks, qorin::zmt::IZMTLive* live) {
  unsigned int callId = 0;
  checks.expectEq(1015, live->stopLive(callId, "L1"), "a released live service's stopLive");
  checks.expectEq(1015, live->setListener(nullptr), "a released live service's setListener");
}

inline void checkReleased(AnswerChecks& checks, qorin::zmt::IZMTRecord* record) {
  unsigned int callId = 0;
  checks.expectEq(1015, record->stopRecord(callId, "R1"), "a released recording service's stopRecord");
  checks.expectEq(1015, record->setListener(nullptr), "a released recording service's setListener");
}

inline void checkReleased(AnswerChecks& checks, qorin::zmt::IZMTOutgoing* outgoing) {
  unsigned int callId = 0;
  checks.expectEq(1015, outgoing->getOutgoingUsers(callId, "r1"), "a released outgoing service's getOutgoingUsers");
  checks.expectEq(1015, outgoing->setListener(nullptr), "a released outgoing service's setListener");
}

}  // namespace stress
