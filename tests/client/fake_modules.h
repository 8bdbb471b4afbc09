/*
 * Implements the user, chat, camera, video and audio interfaces over plain public containers, so a
 * test fills in the state, runs a page and then reads what was recorded. FakeUserManager holds the
 * participants; the chat, video and audio fakes point to it through FakeModule, which finds a
 * device's owner by cutting the device id at its last underscore. Video and audio calls go as text
 * into a calls list in the order made, while result fields decide what selected methods return.
 * Nothing here fires a listener: each setListener only stores the pointer, through which a test
 * can deliver events itself.
 */
#pragma once
// Room modules of the client's offscreen tests: a participant list, a chat
// and a video module that keep what the pages ask of them and answer as the
// test sets them up. No engine, no room.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "icameradevice.h"
#include "imaudio.h"
#include "imchat.h"
#include "imusermanager.h"
#include "imvideo.h"

namespace clienttest {

using qorin::zmt::Camera;
using qorin::zmt::User;

// The part of a device id before its last "_".
inline std::string OwnerOf(const std::string& deviceId) {
  const size_t at = deviceId.rfind('_');
  // "u7_cam_2" gives "u7_cam", since only the last underscore splits. An id without an underscore,
  // or with its only one in front as in "_cam", has no owner and gives an empty string.
  return at == std::string::npos || at == 0 ? std::string() : deviceId.substr(0, at);
}

// Keeps the own user in self, apart from the others, so the participant count and the participant
// list leave self out while hasUser and getUser look at both.
class FakeUserManager : public qorin::zmt::IMUserManager {
 public:
  User self;
  std::map<std::string, User> others;
  IListener* listener = nullptr;

  // An id added twice keeps only the later name. The listener is not told, so a test that wants
  // the page to react has to call it after this.
  void Add(const std::string& id, const std::string& name) { others[id] = User(id, name); }

  int setListener(IListener* l) override {
    listener = l;
    return 0;
  }
  int updateUser(const User&) override { return 1004; }
  bool hasUser(const std::string& id) override { return id == self.userId || others.count(id) != 0; }
  const User& getUser(const std::string& id) override {
    // The result is a reference, so an unknown id needs an object that outlives the call; a local
    // User would dangle. References to found users point into the map and stay valid while other
    // users are added.
    static const User none;
    if (!id.empty() && id == self.userId) return self;
    auto it = others.find(id);
    return it == others.end() ? none : it->second;
  }
  // No user is ever the host here, not even self; the caller gets a default User.
  const User& getHost() override {
    static const User none;
    return none;
  }
  const User& getSelfUser() override { return self; }
  const std::string& getSelfUserId() override { return self.userId; }
  const std::string& getSelfUserData() override { return self.userData; }
  int updateSelfUserData(const std::string&) override { return 0; }
  int updateSelfUserStatus(qorin::zmt::UserStatus) override { return 0; }
  uint32_t getParticipantsCount() override { return static_cast<uint32_t>(others.size()); }
  // On entry count is the most users wanted, on return the number delivered. With three others,
  // begin 1 and count 5 append the second and third in id order and set count to 2. The vector is
  // appended to, not cleared.
  int getParticipants(uint32_t begin, uint32_t& count, std::vector<User>& users) override {
    uint32_t n = 0;
    uint32_t i = 0;
    for (const auto& entry : others) {
      // The index advances for skipped entries too, so begin counts positions in the map; a begin
      // past the end delivers nothing and still returns 0.
      if (i++ < begin) continue;
      if (n == count) break;
      users.push_back(entry.second);
      ++n;
    }
    count = n;
    return 0;
  }
};

// The module parts every fake answers alike, over a participant list.
template <class Interface>
class FakeModule : public Interface {
 public:
  // The pointer is kept, not owned, and is used without a null check, so the user manager must
  // exist and outlive the module.
  explicit FakeModule(FakeUserManager* users) : users_(users) {}
  qorin::zmt::IRoom* getRoom() override { return nullptr; }
  qorin::zmt::IMUserManager* getUserManager() override { return users_; }
  // OwnerOf gives an empty string for a device id without an owner. Without the empty check such a
  // device would count as the own one as long as self.userId is unset.
  bool isSelfUser(const std::string& id) override { return !id.empty() && id == users_->self.userId; }
  bool isSelfDevice(const std::string& id) override { return isSelfUser(OwnerOf(id)); }
  std::string getOwnerId(const std::string& id) override { return OwnerOf(id); }
  const std::string& getOwnerName(const std::string& id) override { return users_->getUser(OwnerOf(id)).userName; }

 protected:
  FakeUserManager* users_;
};

class FakeChat : public FakeModule<qorin::zmt::IMChat> {
 public:
  using FakeModule::FakeModule;
  IListener* listener = nullptr;
  std::vector<std::string> sent;
  int sendResult = 0;

  int setListener(IListener* l) override {
    listener = l;
    return 0;
  }
  // The message is recorded before the result is given, so sent also holds messages whose sending
  // was answered with an error from sendResult.
  int sendPublicMessage(const std::string& message) override {
    sent.push_back(message);
    return sendResult;
  }
  int sendPrivateMessage(const std::string&, const std::string&) override { return 1004; }
  // Both history calls give an error code and leave the count and the vector as the caller passed
  // them.
  int getPublicHistoryMessage(bool, uint32_t, uint32_t&, std::vector<qorin::zmt::Message>&) override { return 1009; }
  int getPrivateHistoryMessage(const std::string&, bool, uint32_t, uint32_t&,
                               std::vector<qorin::zmt::Message>&) override {
    return 1009;
  }
};

// Local cameras, the other users' cameras and the calls the page made.
class FakeCameraDevice : public qorin::zmt::ICameraDevice {
 public:
  std::vector<Camera> local;
  std::map<std::string, std::vector<Camera>> remote;
  IListener* listener = nullptr;

  int setListener(IListener* l) override {
    listener = l;
    return 0;
  }
  // Local cameras are searched before remote ones, so a local one wins when ids coincide. The
  // reference points into the vectors the test fills; adding to or clearing them can leave it
  // dangling.
  const Camera& getCamera(const std::string& id) override {
    for (const Camera& c : local)
      if (c.id == id) return c;
    for (const auto& user : remote)
      for (const Camera& c : user.second)
        if (c.id == id) return c;
    return none_;
  }
  qorin::zmt::CameraType getCameraType(const std::string& id) override { return getCamera(id).type; }
  std::vector<qorin::zmt::CameraCapability> getCameraCapability(const std::string&) override { return {}; }
  const Camera& getDefaultCamera() override { return local.empty() ? none_ : local.front(); }
  int setDefaultCamera(qorin::zmt::CameraType) override { return 1004; }
  int setDefaultCamera(const std::string&) override { return 1004; }
  int getLocalCameras(std::vector<Camera>& cameras) override {
    cameras.insert(cameras.end(), local.begin(), local.end());
    return 0;
  }
  const Camera& getLocalCamera(qorin::zmt::CameraType) override { return none_; }
  // A user missing from remote gives 1011, whereas a user entered with an empty list gives 0 and
  // no cameras. Found cameras are appended to what the vector already holds.
  int getRemoteCameras(const std::string& userId, std::vector<Camera>& cameras) override {
    auto it = remote.find(userId);
    if (it == remote.end()) return 1011;
    cameras.insert(cameras.end(), it->second.begin(), it->second.end());
    return 0;
  }

 private:
  Camera none_;
};

class FakeVideo : public FakeModule<qorin::zmt::IMVideo> {
 public:
  FakeVideo(FakeUserManager* users, FakeCameraDevice* cameras) : FakeModule(users), cameras_(cameras) {}

  IListener* listener = nullptr;
  int switchResult = 0;
  std::vector<std::string> calls;  // "<operation> <device id>"
  std::map<std::string, qorin::zmt::IVideoRender*> attached;

  int setListener(IListener* l) override {
    listener = l;
    return 0;
  }
  int setVideoBitrate(const std::string&, int, int) override { return 0; }
  bool isLocalCameraInPreview(const std::string&) override { return false; }
  int previewLocalCamera(qorin::zmt::CameraType, qorin::zmt::IVideoRender*) override { return 1004; }
  int previewLocalCamera(const Camera&, qorin::zmt::IVideoRender*) override { return 1004; }
  // As the engine: a published camera is not previewed (1015).
  int previewLocalCamera(const std::string& id, qorin::zmt::IVideoRender*) override {
    // Returns before Call, so a refused preview leaves no entry in calls. A preview answered with
    // a non-zero previewResult is recorded.
    if (publishedIds.count(id)) return 1015;
    Call("preview", id);
    return previewResult;
  }
  int previewLocalCamera(Camera&, qorin::zmt::FakeVideoCapturer*, qorin::zmt::IVideoRender*) override {
    return 1004;
  }
  int previewLocalCamera(qorin::zmt::IVideoRender*) override { return 1004; }
  int unpreviewLocalCamera(const std::string& id) override { return Call("unpreview", id); }
  int unpreviewLocalCamera() override { return 1004; }
  int updateCaptureCapability(const std::string& id, const qorin::zmt::CameraCapability&) override {
    return Call("capability", id);
  }
  int publishLocalCamera(qorin::zmt::CameraType) override { return Call("publish", "type"); }
  int publishLocalCamera(Camera& camera, qorin::zmt::FakeVideoCapturer*) override { return Call("publish", camera.id); }
  // Only this overload keeps the whole camera in published, for tests that check more than its id.
  // Publishing does not touch publishedIds; the test adds the id there when the camera shall count
  // as published.
  int publishLocalCamera(const Camera& camera) override {
    published = camera;
    return Call("publish", camera.id);
  }
  int publishLocalCamera() override { return Call("publish", "default"); }
  int unpublishLocalCamera(const std::string& id) override { return Call("unpublish", id); }
  int unpublishLocalCamera() override { return Call("unpublish", "default"); }
  int switchLocalCamera(const std::string& from, const std::string& to) override {
    Call("switch", from + ">" + to);
    // The call is recorded in either case: from "a" to "a" logs "switch a>a" and returns 1008,
    // from "a" to "b" logs "switch a>b" and returns switchResult.
    return from == to ? 1008 : switchResult;
  }
  int switchToLocalCamera(qorin::zmt::CameraType) override { return 1004; }
  qorin::zmt::CameraType getCurrentCameraType() override { return qorin::zmt::ct_unknown; }
  qorin::zmt::CameraCapability getRealCaptureCapability(const std::string&) override { return {}; }
  int updateCameraData(const std::string& id, int, const std::string&) override { return Call("data", id); }
  int muteLocalCamera(const std::string& id) override { return Call("mute", id); }
  int unmuteLocalCamera(const std::string& id) override { return Call("unmute", id); }
  // The stream type is not recorded, so both subscribe overloads leave the same entry.
  int subscribe(const std::string& id, qorin::zmt::StreamType) override { return Call("subscribe", id); }
  int subscribe(const std::string& id) override { return Call("subscribe", id); }
  int unsubscribe(const std::string& id) override { return Call("unsubscribe", id); }
  // Succeeds without adding a camera, whatever publishedIds holds; only isCameraPublished and the
  // preview by id look at that set.
  int getPublishedCameras(std::vector<Camera>&) override { return 0; }
  bool isCameraPublished(const std::string& id) override { return publishedIds.count(id) != 0; }
  int getSubscribedCameras(std::vector<Camera>&) override { return 0; }
  bool isCameraSubscribed(const std::string&) override { return false; }
  int remotecmdPublishCamera(const Camera& camera) override { return Call("remote-publish", camera.id); }
  int remotecmdUnpublishCamera(const Camera& camera) override { return Call("remote-unpublish", camera.id); }
  int attachRender(const std::string& id, qorin::zmt::IVideoRender* render) override {
    // The render is entered even when attachResult reports an error, and a second attach to the
    // same id replaces the first.
    attached[id] = render;
    Call("attach", id);
    return attachResult;
  }
  int detachRender(qorin::zmt::IVideoRender* render) override {
    for (auto it = attached.begin(); it != attached.end(); ++it) {
      if (it->second == render) {
        // Recorded before the erase, because the id is read from the entry about to go. The loop
        // must then end, as the erase invalidates the iterator. A render that is not attached
        // leaves no entry in calls, unlike the detach by id below, which is always recorded.
        Call("detach", it->first);
        attached.erase(it);
        break;
      }
    }
    return 0;
  }
  int detachRender(const std::string& id) override {
    attached.erase(id);
    return Call("detach", id);
  }
  qorin::zmt::ICameraDevice* getCameraDevice() override { return cameras_; }
  int setMixerDataListener(qorin::zmt::IVideoRender*) override { return 1004; }
  int setMixerMainVideo(const std::string&) override { return 1004; }
  int setMixerVideoSize(int, int, const std::string&) override { return 1004; }
  int addMixerOverlayVideo(const std::string&, int, float, float, float, float) override { return 1004; }
  int addMixerOverlayVideoPixel(const std::string&, int, int, int, int, int) override { return 1004; }
  int updateMixerOverlayVideo(const std::string&, int, float, float, float, float) override { return 1004; }
  int updateMixerOverlayVideoPixel(const std::string&, int, int, int, int, int) override { return 1004; }
  int removeMixerOverlayVideo(const std::string&) override { return 1004; }
  int clearMixerVideos() override { return 1004; }

  Camera published;
  // The cameras the engine counts as published, and the answers of a
  // preview and of an attached render.
  std::set<std::string> publishedIds;
  int previewResult = 0;
  int attachResult = 0;

 private:
  // Returns 0 so that a method can record and report success in one statement; methods with a
  // settable answer ignore this value and return their own.
  int Call(const char* what, const std::string& id) {
    calls.push_back(std::string(what) + " " + id);
    return 0;
  }
  FakeCameraDevice* cameras_;
};

// The microphone calls the page made; no devices.
class FakeAudio : public FakeModule<qorin::zmt::IMAudio> {
 public:
  using FakeModule::FakeModule;
  IListener* listener = nullptr;
  std::vector<std::string> calls;

  int setListener(IListener* l) override {
    listener = l;
    return 0;
  }
  // Only records the request. microphoneStatus stays as it was, so the page sees no open
  // microphone until the test sets it.
  int openMicrophone() override { return Call("open"); }
  int closeMicrophone() override { return Call("close"); }
  // The own microphone's state as the module tells it; the test sets it
  // where the engine would (before the results it reports).
  qorin::zmt::DeviceStatus microphoneStatus = qorin::zmt::ds_none;
  qorin::zmt::DeviceStatus getMicrophoneStatus() override { return microphoneStatus; }
  int muteMicrophone() override { return Call("mute"); }
  int unmuteMicrophone() override { return Call("unmute"); }
  // Stays false even after muteMicrophone, as does ismonitorAudioLevel after monitorAudioLevel;
  // what the page asked for is seen in calls.
  bool ismuteMicrophone() override { return false; }
  int muteSpeaker() override { return 0; }
  int unmuteSpeaker() override { return 0; }
  bool ismuteSpeaker() override { return false; }
  // Others' microphones (none when absent).
  std::map<std::string, qorin::zmt::DeviceStatus> remoteStatus;
  qorin::zmt::DeviceStatus getRemoteMicrophoneStatus(const std::string& id) override {
    auto it = remoteStatus.find(id);
    return it == remoteStatus.end() ? qorin::zmt::ds_none : it->second;
  }
  int remotecmdOpenMicrophone(const std::string& id) override { return Call("remote-open " + id); }
  int remotecmdCloseMicrophone(const std::string& id) override { return Call("remote-close " + id); }
  qorin::zmt::IAudioDevice* getAudioDevice() override { return nullptr; }
  int monitorAudioLevel() override { return Call("monitor"); }
  int unmonitorAudioLevel() override { return Call("unmonitor"); }
  bool ismonitorAudioLevel() override { return false; }
  int setMixerDataListener(qorin::zmt::IAudioRender*, int) override { return 1004; }
  int setMixerDataListener(qorin::zmt::IAudioRender*) override { return 1004; }
  // Answers of subscribe in turn (then 0).
  std::vector<int> subscribeResults;
  int subscribe(const std::string& id) override {
    calls.push_back("subscribe " + id);
    if (subscribeResults.empty()) return 0;
    // Copied before the erase, which moves the later answers to the front. With {5, 0} the first
    // subscribe returns 5, the second 0, and later ones 0 from the empty check.
    const int rv = subscribeResults.front();
    subscribeResults.erase(subscribeResults.begin());
    return rv;
  }
  // Succeeds without an entry in calls, unlike subscribe.
  int unsubscribe(const std::string&) override { return 0; }

 private:
  int Call(const std::string& what) {
    calls.push_back(what);
    return 0;
  }
};

}  // namespace clienttest
