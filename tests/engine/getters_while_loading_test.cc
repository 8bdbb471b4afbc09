// The getters of every module, C++ and C, while a library loads in the
// process. The dynamic loader holds its lock for the whole loading (for good,
// when the loading never returns: a library on a hung network file system),
// so nothing a getter does on an application's thread may take that lock: no
// thread start, no dlopen or dlsym, no first use of a thread_local with a
// destructor (glibc registers the destructor under the loader's lock). An
// application's thread that never called the SDK before (a GUI thread
// right after the join's answer) calls each getter once: each answers while
// the loading holds.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hangingload.h"
#include "iaudiodevice.h"
#include "iavimporter.h"
#include "icameradevice.h"
#include "imaudio.h"
#include "imchat.h"
#include "imscreen.h"
#include "imusermanager.h"
#include "imvideo.h"
#include "iroom.h"
#include "izmtengine.h"
#include "roomharness.h"
#include "zmtbase/avlibraryhooks.h"
#include "zmtcapi.h"

namespace {

using namespace qorin::zmt;
using zmttest::RoomHarness;

// One getter call, on a thread of its own made before the loading began;
// it runs once go() is called.
class FirstCall {
 public:
  // The thread is created here and blocks on the future at once, so the cost of starting it,
  // including any use of the loader's lock, is paid before the loading begins. By the time it
  // starts, the other members are already constructed, so it may use done_ through this.
  FirstCall(std::string name, std::function<void()> call) : name_(std::move(name)) {
    std::shared_future<void> started = go_.get_future().share();
    thread_ = std::thread([this, started, call = std::move(call)] {
      started.wait();
      call();
      // Set only after the call has returned, so a getter that hangs leaves it false, and that is
      // how the test finds it.
      done_ = true;
    });
  }
  // An object that was never released is released here first, or the join would wait forever for a
  // thread still blocked on the future. The join then lasts until the getter returns, so a getter
  // stuck behind the loader's lock keeps the destructor waiting until the loading ends.
  ~FirstCall() {
    go();
    if (thread_.joinable()) thread_.join();
  }
  // The running thread holds this, so the object must stay at one address. Not being copyable also
  // makes it not movable, which is why the test keeps these objects behind unique_ptr.
  FirstCall(const FirstCall&) = delete;
  FirstCall& operator=(const FirstCall&) = delete;

  void go() {
    // A second set_value on the same promise would throw. The exchange lets only the first caller
    // through, so the destructor can call go() again after the test already has.
    if (!went_.exchange(true)) go_.set_value();
  }
  // Polled from the test thread while the getter may still be running on the other one, hence the
  // atomic.
  bool done() const { return done_.load(); }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::promise<void> go_;
  // Turns true with the first go() and stays so.
  std::atomic<bool> went_{false};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// Both the C++ room and the C room below are opened under this one id, so the two sets of getters
// look at the same room.
constexpr const char* kRoom = "getters-while-loading";

// An application that makes an engine will use media: libavcodec's loading
// begins with the engine's init, before any join, so that a first picture
// does not wait for it.
TEST(LibavcodecLoading, BeginsWithTheEnginesInit) {
  // The count covers the whole process. If an earlier test already caused a load, a positive value
  // would say nothing about this engine's init, so the test is skipped instead of passing for the
  // wrong reason.
  if (rtcbase::AvLibraryLoadsBegun(true) > 0) GTEST_SKIP() << "libavcodec was loaded before in this process";
  // No client is added and no room is joined, so the wait below cannot be satisfied by a join.
  RoomHarness h;
  EXPECT_TRUE(zmttest::waitUntil([] { return rtcbase::AvLibraryLoadsBegun(true) > 0; }))
      << "the engine's init began no loading of libavcodec";
}

// A room joined with its camera published and its statistics on, and the
// same room's modules through the C interface, then the first calls' threads,
// then a loading that holds the loader's lock.
TEST(GettersWhileALibraryLoads, EachGetterAnswersOnAThreadThatNeverCalledTheSdkBefore) {
  // The first local made and so the last destroyed: it is still there while the locals below are
  // torn down, including the joins of the getter threads.
  zmttest::Watchdog dog{120, "getters while a library loads"};
  RoomHarness h;
  // The user id "self" comes back in the getters below, so that lookups such as hasUser and
  // getUser ask for a member who is really in the room.
  RoomHarness::Client& c = h.addClient(kRoom, "self", "Self Name", "self data");
  ASSERT_EQ(h.join(c), 0);
  IRoom* room = c.room;
  // The modules are fetched here, ahead of the loading, so that the timed calls contain the
  // getters alone and not the creation of a module.
  IMUserManager* users = IMUserManager::getUserManager(room);
  IMAudio* audio = IMAudio::getAudio(room);
  IMVideo* video = IMVideo::getVideo(room);
  IMScreen* screen = IMScreen::getScreen(room);
  IMChat* chat = IMChat::getChat(room);
  ASSERT_TRUE(users && audio && video && screen && chat);
  IAudioDevice* audioDevice = audio->getAudioDevice();
  ICameraDevice* cameraDevice = video->getCameraDevice();
  ASSERT_TRUE(audioDevice && cameraDevice);
  // The devices are listed once before the loading to get real ids. The getters that take a
  // camera, microphone or speaker id are then asked about devices that exist.
  std::vector<Camera> cameras;
  cameraDevice->getLocalCameras(cameras);
  std::vector<Microphone> microphones;
  audioDevice->getMicrophones(microphones);
  std::vector<Speaker> speakers;
  audioDevice->getSpeakers(speakers);
  // Element 0 of each list is read just below, which would be undefined on an empty vector, so an
  // empty list has to end the test here.
  ASSERT_FALSE(cameras.empty());
  ASSERT_FALSE(microphones.empty());
  ASSERT_FALSE(speakers.empty());
  // These are copies, so the ids do not depend on the vectors. cameraId must also outlive the
  // getter threads, since a raw pointer into it is handed to the C calls.
  const std::string cameraId = cameras[0].id, micId = microphones[0].id, speakerId = speakers[0].id;
  // Statistics are switched on and the camera is published before the getters run, so that the
  // statistics and published camera getters have a working room to report on instead of an idle
  // one.
  ASSERT_EQ(room->enableStats(true), 0);
  ASSERT_EQ(video->publishLocalCamera(), 0);
  // publishLocalCamera returning 0 is not taken as the end of publishing; the test waits until the
  // room itself reports the camera as published.
  ASSERT_TRUE(zmttest::waitUntil([&] { return video->isCameraPublished(cameraId); }));
  // The importer is obtained but not joined to a room. Its two getters are asked in that state,
  // and it is released at the end of the test.
  IAVImporter* importer = IAVImporter::obtain("getters-importer");
  ASSERT_TRUE(importer);

  ZMTRoomCallbacks roomCallbacks = ZMT_ROOMCALLBACKS_INITIALIZER;
  ZMTRoom* cRoom = nullptr;
  // The C handles build on one another, so their order matters: the room comes first, then the
  // modules made from it, then the audio device from cAudio and the camera device from cVideo.
  ASSERT_EQ(zmt_room_initWithUserId(kRoom, "self", &roomCallbacks, &cRoom), 0);
  ZMTUserManager* cUsers = nullptr;
  ZMTAudio* cAudio = nullptr;
  ZMTAudioDevice* cAudioDevice = nullptr;
  ZMTVideo* cVideo = nullptr;
  ZMTCameraDevice* cCameraDevice = nullptr;
  ZMTScreen* cScreen = nullptr;
  ZMTChat* cChat = nullptr;
  // The modules get no callbacks, since the test only calls their getters.
  ASSERT_EQ(zmt_usermanager_init(cRoom, nullptr, &cUsers), 0);
  ASSERT_EQ(zmt_audio_init(cRoom, nullptr, &cAudio), 0);
  ASSERT_EQ(zmt_audiodevice_init(cAudio, nullptr, &cAudioDevice), 0);
  ASSERT_EQ(zmt_video_init(cRoom, nullptr, &cVideo), 0);
  ASSERT_EQ(zmt_videodevice_init(cVideo, nullptr, &cCameraDevice), 0);
  ASSERT_EQ(zmt_screen_init(cRoom, nullptr, &cScreen), 0);
  ASSERT_EQ(zmt_chat_init(cRoom, nullptr, &cChat), 0);
  // A plain pointer into cameraId. The lambdas copy the pointer and not the characters, which is
  // enough because cameraId lives until the test returns.
  const char* cam = cameraId.c_str();

  // Scratch space of the C calls: each call has its own.
  struct Out {
    char text[256];
    // Starts as the capacity of text, 256 bytes, and is passed by address together with it to the
    // C calls that return a string.
    unsigned int size = sizeof text;
    ZMTUser user = ZMT_USER_INITIALIZER;
    ZMTRoomInfo info = ZMT_ROOMINFO_INITIALIZER;
    ZMTRoomStats roomStats;
    ZMTMediaStats mediaStats;
    ZMTDevice devices[4];
    // The C list calls take the address of an array pointer, so each array has a pointer member
    // beside it that already points to its first element.
    ZMTDevice* deviceArray = devices;
    ZMTCamera camera = ZMT_CAMERA_INITIALIZER;
    ZMTCamera cameras[4];
    ZMTCamera* cameraArray = cameras;
    // Sixteen slots where the other arrays have four, so the capabilities getter has to raise
    // count before it passes this array.
    ZMTCameraCapability capabilities[16];
    ZMTCameraCapability* capabilityArray = capabilities;
    ZMTScreenWindow windows[4];
    ZMTScreenWindow* windowArray = windows;
    ZMTScreenWindow window = ZMT_SCREENWINDOW_INITIALIZER;
    ZMTMessage messages[4];
    ZMTMessage* messageArray = messages;
    ZMTUser usersOut[4];
    // Goes in as the room available, and 4 matches the devices, cameras, windows, messages and
    // usersOut arrays.
    unsigned int count = 4;
    int value = 0;
  };
  // The lambdas keep raw pointers to these objects. Holding each one by unique_ptr keeps its
  // address fixed while the vector grows, and declaring the vector before the calls makes it
  // outlive their threads.
  std::vector<std::unique_ptr<Out>> outs;
  auto out = [&outs]() -> Out& {
    // Runs while the getter list is being built, because the captures written o = &out() are
    // evaluated there. The allocation is therefore made on the test thread before the loading, and
    // no two getters running at the same time share a buffer.
    outs.push_back(std::make_unique<Out>());
    return *outs.back();
  };

  IZMTEngine* engine = h.engine;
  // Each entry pairs the name shown on failure with the call to make. The captures are copies:
  // pointers for the modules and handles, whole strings for the ids. The results are dropped, as
  // the test asks only whether a getter returns, not what it returns.
  const std::vector<std::pair<std::string, std::function<void()>>> getters = {
      // The engine.
      {"IZMTEngine::isWorking", [=] { engine->isWorking(); }},
      {"IZMTEngine::getOption", [=] { engine->getOption(eo_video_quality_publish); }},
      {"IZMTEngine::getUserInfo", [=] { engine->getUserInfo(); }},
      {"IZMTEngine::getTempDir", [=] { engine->getTempDir(); }},
      // The room.
      {"IRoom::getRoomStatus", [=] { room->getRoomStatus(); }},
      {"IRoom::getRoomId", [=] { room->getRoomId(); }},
      {"IRoom::getAppRoomId", [=] { room->getAppRoomId(); }},
      {"IRoom::getRoomName", [=] { room->getRoomName(); }},
      {"IRoom::getRoomTopic", [=] { room->getRoomTopic(); }},
      {"IRoom::getRoomInfo", [=] { room->getRoomInfo(); }},
      {"IRoom::getAppData", [=] { room->getAppData("key"); }},
      {"IRoom::isWorking", [=] { room->isWorking(); }},
      {"IRoom::getRoomStats", [=] { room->getRoomStats(); }},
      {"IRoom::getMediaStats", [=] { room->getMediaStats(cameraId); }},
      {"IRoom::getAudioStats", [=] { room->getAudioStats(); }},
      {"IRoom::getOption", [=] { room->getOption(ro_max_connect); }},
      // The user manager.
      {"IMUserManager::hasUser", [=] { users->hasUser("self"); }},
      {"IMUserManager::getUser", [=] { users->getUser("self"); }},
      {"IMUserManager::getHost", [=] { users->getHost(); }},
      {"IMUserManager::getSelfUser", [=] { users->getSelfUser(); }},
      {"IMUserManager::getSelfUserId", [=] { users->getSelfUserId(); }},
      {"IMUserManager::getSelfUserData", [=] { users->getSelfUserData(); }},
      {"IMUserManager::getParticipantsCount", [=] { users->getParticipantsCount(); }},
      {"IMUserManager::getParticipants",
       [=] {
         // A variable rather than a literal, local to the call like the vector, so that nothing is
         // shared with the other getter threads.
         uint32_t count = 8;
         std::vector<User> all;
         users->getParticipants(0, count, all);
       }},
      // The modules' common getters.
      {"IModule::isSelfUser", [=] { video->isSelfUser("self"); }},
      {"IModule::isSelfDevice", [=] { video->isSelfDevice(cameraId); }},
      {"IModule::getOwnerId", [=] { video->getOwnerId(cameraId); }},
      {"IModule::getOwnerName", [=] { video->getOwnerName(cameraId); }},
      // Audio.
      {"IMAudio::getMicrophoneStatus", [=] { audio->getMicrophoneStatus(); }},
      {"IMAudio::ismuteMicrophone", [=] { audio->ismuteMicrophone(); }},
      {"IMAudio::ismuteSpeaker", [=] { audio->ismuteSpeaker(); }},
      {"IMAudio::getRemoteMicrophoneStatus", [=] { audio->getRemoteMicrophoneStatus("self"); }},
      {"IMAudio::ismonitorAudioLevel", [=] { audio->ismonitorAudioLevel(); }},
      {"IAudioDevice::getMicrophones",
       [=] {
         // A fresh vector, since the lambda's captured copies are const and could not be filled.
         std::vector<Microphone> all;
         audioDevice->getMicrophones(all);
       }},
      {"IAudioDevice::getMicrophone", [=] { audioDevice->getMicrophone(micId); }},
      {"IAudioDevice::getRecordingMicrophone", [=] { audioDevice->getRecordingMicrophone(); }},
      {"IAudioDevice::getRecordingVolume", [=] { audioDevice->getRecordingVolume(); }},
      {"IAudioDevice::getFakeMicrophoneId", [=] { audioDevice->getFakeMicrophoneId(); }},
      {"IAudioDevice::getSpeakers",
       [=] {
         std::vector<Speaker> all;
         audioDevice->getSpeakers(all);
       }},
      {"IAudioDevice::getSpeaker", [=] { audioDevice->getSpeaker(speakerId); }},
      {"IAudioDevice::getPlayoutSpeaker", [=] { audioDevice->getPlayoutSpeaker(); }},
      {"IAudioDevice::getPlayoutVolume", [=] { audioDevice->getPlayoutVolume(); }},
      {"IAudioDevice::isPlayingVoice", [=] { audioDevice->isPlayingVoice(); }},
      {"IAudioDevice::getRecordLevel", [=] { audioDevice->getRecordLevel(); }},
      {"IAudioDevice::getPlayoutLevel", [=] { audioDevice->getPlayoutLevel(); }},
      // Video.
      {"IMVideo::isLocalCameraInPreview", [=] { video->isLocalCameraInPreview(cameraId); }},
      {"IMVideo::getCurrentCameraType", [=] { video->getCurrentCameraType(); }},
      {"IMVideo::getRealCaptureCapability", [=] { video->getRealCaptureCapability(cameraId); }},
      {"IMVideo::getPublishedCameras",
       [=] {
         std::vector<Camera> all;
         video->getPublishedCameras(all);
       }},
      {"IMVideo::isCameraPublished", [=] { video->isCameraPublished(cameraId); }},
      {"IMVideo::getSubscribedCameras",
       [=] {
         std::vector<Camera> all;
         video->getSubscribedCameras(all);
       }},
      {"IMVideo::isCameraSubscribed", [=] { video->isCameraSubscribed(cameraId); }},
      {"ICameraDevice::getCamera", [=] { cameraDevice->getCamera(cameraId); }},
      {"ICameraDevice::getCameraType", [=] { cameraDevice->getCameraType(cameraId); }},
      {"ICameraDevice::getCameraCapability", [=] { cameraDevice->getCameraCapability(cameraId); }},
      {"ICameraDevice::getDefaultCamera", [=] { cameraDevice->getDefaultCamera(); }},
      {"ICameraDevice::getLocalCameras",
       [=] {
         // The result vector is built on the getter's own thread, so any memory it needs is also
         // requested while the loading holds.
         std::vector<Camera> all;
         cameraDevice->getLocalCameras(all);
       }},
      {"ICameraDevice::getLocalCamera", [=] { cameraDevice->getLocalCamera(cameras[0].type); }},
      {"ICameraDevice::getRemoteCameras",
       [=] {
         std::vector<Camera> all;
         cameraDevice->getRemoteCameras("self", all);
       }},
      // Screens and chat.
      {"IMScreen::getPublishedScreens",
       [=] {
         std::vector<ScreenWindow> all;
         screen->getPublishedScreens(all);
       }},
      {"IMScreen::getSubscribedScreens",
       [=] {
         std::vector<ScreenWindow> all;
         screen->getSubscribedScreens(all);
       }},
      {"IMScreen::isScreenSubscribed", [=] { screen->isScreenSubscribed("none"); }},
      {"IMChat::getPublicHistoryMessage",
       [=] {
         // Up to 8 messages are asked for from position 0. No message was sent in this test, so
         // the call has to return on an empty history as well.
         uint32_t count = 8;
         std::vector<Message> all;
         chat->getPublicHistoryMessage(true, 0, count, all);
       }},
      {"IMChat::getPrivateHistoryMessage",
       [=] {
         uint32_t count = 8;
         std::vector<Message> all;
         chat->getPrivateHistoryMessage("self", true, 0, count, all);
       }},
      {"IAVImporter::getRoomId", [=] { importer->getRoomId(); }},
      {"IAVImporter::isWorking", [=] { importer->isWorking(); }},

      // The C interface.
      {"zmt_engine_isWorking", [] { zmt_engine_isWorking(); }},
      {"zmt_engine_getVersion", [o = &out()] { zmt_engine_getVersion(o->text, &o->size); }},
      {"zmt_engine_getErrorMessage", [o = &out()] { zmt_engine_getErrorMessage(1008, o->text, &o->size); }},
      {"zmt_engine_getOption", [o = &out()] { zmt_engine_getOption(2, &o->value); }},
      {"zmt_room_isWorking", [=] { zmt_room_isWorking(cRoom); }},
      {"zmt_room_getRoomStatus", [=] { zmt_room_getRoomStatus(cRoom); }},
      {"zmt_room_getAppData", [=, o = &out()] { zmt_room_getAppData(cRoom, "key", o->text, &o->size); }},
      {"zmt_room_getRoomId", [=, o = &out()] { zmt_room_getRoomId(cRoom, o->text, &o->size); }},
      {"zmt_room_getAppRoomId", [=, o = &out()] { zmt_room_getAppRoomId(cRoom, o->text, &o->size); }},
      {"zmt_room_getRoomName", [=, o = &out()] { zmt_room_getRoomName(cRoom, o->text, &o->size); }},
      {"zmt_room_getRoomTopic", [=, o = &out()] { zmt_room_getRoomTopic(cRoom, o->text, &o->size); }},
      {"zmt_room_getRoomInfo", [=, o = &out()] { zmt_room_getRoomInfo(cRoom, &o->info); }},
      {"zmt_room_getRoomStats", [=, o = &out()] { zmt_room_getRoomStats(cRoom, &o->roomStats); }},
      {"zmt_room_getMediaStats", [=, o = &out()] { zmt_room_getMediaStats(cRoom, cam, &o->mediaStats); }},
      {"zmt_room_getAudioStats", [=, o = &out()] { zmt_room_getAudioStats(cRoom, &o->mediaStats); }},
      {"zmt_room_getOption", [=, o = &out()] { zmt_room_getOption(cRoom, 3, &o->value); }},
      {"zmt_usermanager_getHost", [=, o = &out()] { zmt_usermanager_getHost(cUsers, &o->user); }},
      {"zmt_usermanager_getSelfUser", [=, o = &out()] { zmt_usermanager_getSelfUser(cUsers, &o->user); }},
      {"zmt_usermanager_hasUser", [=] { zmt_usermanager_hasUser(cUsers, "self"); }},
      {"zmt_usermanager_getUser", [=, o = &out()] { zmt_usermanager_getUser(cUsers, "self", &o->user); }},
      {"zmt_usermanager_getSelfUserId", [=, o = &out()] { zmt_usermanager_getSelfUserId(cUsers, o->text, &o->size); }},
      {"zmt_usermanager_getSelfUserData",
       [=, o = &out()] { zmt_usermanager_getSelfUserData(cUsers, o->text, &o->size); }},
      {"zmt_usermanager_getParticipantsCount", [=] { zmt_usermanager_getParticipantsCount(cUsers); }},
      {"zmt_usermanager_getParticipant", [=, o = &out()] { zmt_usermanager_getParticipant(cUsers, 0, &o->user); }},
      {"zmt_usermanager_getParticipants",
       [=, o = &out()] {
         // usersOut has no pointer member in Out, and the address of the array itself would have
         // the wrong type, so a local pointer to its first element is passed instead.
         ZMTUser* array = o->usersOut;
         zmt_usermanager_getParticipants(cUsers, 0, &o->count, &array);
       }},
      {"zmt_usermanager_isSelfUser", [=] { zmt_usermanager_isSelfUser(cUsers, "self"); }},
      {"zmt_usermanager_isSelfDevice", [=] { zmt_usermanager_isSelfDevice(cUsers, cam); }},
      {"zmt_usermanager_getOwnerId", [=, o = &out()] { zmt_usermanager_getOwnerId(cUsers, cam, o->text, &o->size); }},
      {"zmt_usermanager_getOwnerName",
       [=, o = &out()] { zmt_usermanager_getOwnerName(cUsers, cam, o->text, &o->size); }},
      {"zmt_chat_getPublicHistoryMessage",
       [=, o = &out()] { zmt_chat_getPublicHistoryMessage(cChat, 1, 0, &o->count, &o->messageArray); }},
      {"zmt_chat_getPrivateHistoryMessage",
       [=, o = &out()] { zmt_chat_getPrivateHistoryMessage(cChat, "self", 1, 0, &o->count, &o->messageArray); }},
      {"zmt_audio_getMicrophoneStatus", [=] { zmt_audio_getMicrophoneStatus(cAudio); }},
      {"zmt_audio_ismuteMicrophone", [=] { zmt_audio_ismuteMicrophone(cAudio); }},
      {"zmt_audio_ismuteSpeaker", [=] { zmt_audio_ismuteSpeaker(cAudio); }},
      {"zmt_audio_ismonitorAudioLevel", [=] { zmt_audio_ismonitorAudioLevel(cAudio); }},
      {"zmt_audio_getRemoteMicrophoneStatus", [=] { zmt_audio_getRemoteMicrophoneStatus(cAudio, "self"); }},
      {"zmt_audiodevice_getMicrophoneCount", [=] { zmt_audiodevice_getMicrophoneCount(cAudioDevice); }},
      {"zmt_audiodevice_getMicrophone",
       [=, o = &out()] {
         // The count is asked first and then the item at index 0, on the same thread. The entry
         // counts as done only when both have returned, so a hang in either one is reported under
         // this name.
         zmt_audiodevice_getMicrophoneCount(cAudioDevice);
         zmt_audiodevice_getMicrophone(cAudioDevice, 0, &o->devices[0]);
       }},
      {"zmt_audiodevice_getMicrophones",
       [=, o = &out()] { zmt_audiodevice_getMicrophones(cAudioDevice, &o->count, &o->deviceArray); }},
      {"zmt_audiodevice_getSpeakerCount", [=] { zmt_audiodevice_getSpeakerCount(cAudioDevice); }},
      {"zmt_audiodevice_getSpeaker",
       [=, o = &out()] {
         // The same pair for speakers; the item goes into slot 0 of this call's own devices array.
         zmt_audiodevice_getSpeakerCount(cAudioDevice);
         zmt_audiodevice_getSpeaker(cAudioDevice, 0, &o->devices[0]);
       }},
      {"zmt_audiodevice_getSpeakers",
       [=, o = &out()] { zmt_audiodevice_getSpeakers(cAudioDevice, &o->count, &o->deviceArray); }},
      {"zmt_audiodevice_getRecordingMicrophone",
       [=, o = &out()] { zmt_audiodevice_getRecordingMicrophone(cAudioDevice, &o->devices[0]); }},
      {"zmt_audiodevice_getPlayoutSpeaker",
       [=, o = &out()] { zmt_audiodevice_getPlayoutSpeaker(cAudioDevice, &o->devices[0]); }},
      {"zmt_audiodevice_getRecordingVolume", [=] { zmt_audiodevice_getRecordingVolume(cAudioDevice); }},
      {"zmt_audiodevice_getPlayoutVolume", [=] { zmt_audiodevice_getPlayoutVolume(cAudioDevice); }},
      {"zmt_audiodevice_isPlayingVoice", [=] { zmt_audiodevice_isPlayingVoice(cAudioDevice); }},
      {"zmt_audiodevice_getRecordLevel", [=] { zmt_audiodevice_getRecordLevel(cAudioDevice); }},
      {"zmt_audiodevice_getPlayoutLevel", [=] { zmt_audiodevice_getPlayoutLevel(cAudioDevice); }},
      {"zmt_audiodevice_getFakeMicrophoneId",
       [=, o = &out()] { zmt_audiodevice_getFakeMicrophoneId(cAudioDevice, o->text, &o->size); }},
      {"zmt_video_isCameraPublished", [=] { zmt_video_isCameraPublished(cVideo, cam); }},
      {"zmt_video_isCameraSubscribed", [=] { zmt_video_isCameraSubscribed(cVideo, cam); }},
      {"zmt_video_getPublishedCameraCount", [=] { zmt_video_getPublishedCameraCount(cVideo); }},
      {"zmt_video_getPublishedCamera",
       [=, o = &out()] {
         // With the camera published above, index 0 has an entry to return here.
         zmt_video_getPublishedCameraCount(cVideo);
         zmt_video_getPublishedCamera(cVideo, 0, &o->camera);
       }},
      {"zmt_video_getPublishedCameras",
       [=, o = &out()] { zmt_video_getPublishedCameras(cVideo, &o->count, &o->cameraArray); }},
      {"zmt_video_getSubscribedCameraCount", [=] { zmt_video_getSubscribedCameraCount(cVideo); }},
      {"zmt_video_getSubscribedCamera", [=, o = &out()] { zmt_video_getSubscribedCamera(cVideo, 0, &o->camera); }},
      {"zmt_video_getSubscribedCameras",
       [=, o = &out()] { zmt_video_getSubscribedCameras(cVideo, &o->count, &o->cameraArray); }},
      {"zmt_videodevice_getCamera", [=, o = &out()] { zmt_videodevice_getCamera(cCameraDevice, cam, &o->camera); }},
      {"zmt_videodevice_getRemoteCameraCount", [=] { zmt_videodevice_getRemoteCameraCount(cCameraDevice, "self"); }},
      {"zmt_videodevice_getRemoteCameras",
       [=, o = &out()] { zmt_videodevice_getRemoteCameras(cCameraDevice, "self", &o->count, &o->cameraArray); }},
      {"zmt_videodevice_getLocalCameraCount", [=] { zmt_videodevice_getLocalCameraCount(cCameraDevice); }},
      {"zmt_videodevice_getLocalCameras",
       [=, o = &out()] { zmt_videodevice_getLocalCameras(cCameraDevice, &o->count, &o->cameraArray); }},
      {"zmt_videodevice_getLocalCamera",
       [=, o = &out()] {
         // The local camera list was checked to be non-empty, so index 0 is within it.
         zmt_videodevice_getLocalCameraCount(cCameraDevice);
         zmt_videodevice_getLocalCamera(cCameraDevice, 0, &o->camera);
       }},
      {"zmt_videodevice_getLocalCameraIdByType",
       [=, o = &out()] { zmt_videodevice_getLocalCameraIdByType(cVideo, 1, o->text, &o->size); }},
      {"zmt_videodevice_getCameraCapabilitiesCount",
       [=] { zmt_videodevice_getCameraCapabilitiesCount(cCameraDevice, cam); }},
      {"zmt_videodevice_getCameraCapabilities",
       [=, o = &out()] {
         // Raised from the default 4 to the 16 slots of capabilities; otherwise at most 4 could be
         // offered to the call. Only this thread uses this Out, so the write needs no lock.
         o->count = 16;
         zmt_videodevice_getCameraCapabilities(cCameraDevice, cam, &o->count, &o->capabilityArray);
       }},
      {"zmt_videodevice_getDefaultCamera",
       [=, o = &out()] { zmt_videodevice_getDefaultCamera(cCameraDevice, &o->camera); }},
      {"zmt_screen_getPublishedScreenCount", [=] { zmt_screen_getPublishedScreenCount(cScreen); }},
      {"zmt_screen_getPublishedScreen", [=, o = &out()] { zmt_screen_getPublishedScreen(cScreen, 0, &o->window); }},
      {"zmt_screen_getPublishedScreens",
       [=, o = &out()] { zmt_screen_getPublishedScreens(cScreen, &o->count, &o->windowArray); }},
      {"zmt_screen_getSubscribedScreenCount", [=] { zmt_screen_getSubscribedScreenCount(cScreen); }},
      {"zmt_screen_getSubscribedScreen", [=, o = &out()] { zmt_screen_getSubscribedScreen(cScreen, 0, &o->window); }},
      {"zmt_screen_getSubscribedScreens",
       [=, o = &out()] { zmt_screen_getSubscribedScreens(cScreen, &o->count, &o->windowArray); }},
  };

  // Declared before load on purpose. If an ASSERT leaves the test early, locals go in reverse
  // order, so the loading ends first and the joins in these destructors can finish.
  std::vector<std::unique_ptr<FirstCall>> calls;
  // All the threads are started here, one for each entry, and wait. Creating them after the next
  // line could block the test thread itself on the loader's lock.
  for (const auto& g : getters) calls.push_back(std::make_unique<FirstCall>(g.first, g.second));
  // Held by pointer so that the test can end the loading at a chosen moment, before the threads
  // are joined, and not only at the end of the scope.
  auto load = std::make_unique<zmttest::HangingLoad>();
  // Without a loading in progress every getter would answer and the test would pass without
  // proving anything.
  ASSERT_TRUE(load->holding()) << "the loading did not begin";
  // The calls are released together, not one after another, so one stuck getter does not keep the
  // others from being tried and a single run names all that hang.
  for (auto& call : calls) call->go();
  // Each answers at once; a second is plenty on a busy machine.
  zmttest::waitUntil(
      [&] {
        // One unfinished call is enough to keep waiting. The result of the wait is not used,
        // because the names gathered below tell more than a plain timeout.
        for (auto& call : calls)
          if (!call->done()) return false;
        return true;
      },
      1000);
  // Each call is asked once more, so one that finished just after the wait ran out is not blamed.
  // If only IRoom::getRoomId hung, the text would be that name, indented and followed by a line
  // break; an empty text means that all answered.
  std::string waiting;
  for (auto& call : calls)
    if (!call->done()) waiting += "  " + call->name() + "\n";
  // An EXPECT and not an ASSERT, so that the loading is ended and the room is closed below even
  // when some getter waited.
  EXPECT_EQ(waiting, "") << "these getters waited for the loading";
  // This has to come before the calls are cleared: their destructors join, and a getter that waits
  // for the loader's lock returns only once the loading is over.
  load.reset();
  // Joins every getter thread, so none can still be using cRoom, the importer or the scratch
  // buffers when those go away.
  calls.clear();

  // Closed only now, because the C getters were given this handle and the modules made from it.
  EXPECT_EQ(zmt_room_uninit(cRoom), 0);
  importer->release();
}

}  // namespace
