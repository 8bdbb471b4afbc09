// Every public method of the broadcaster, an importer and an easy room (its
// mixer's too) holds its object
// for the length of the call: a thread is held inside each method in turn,
// just after the method's CallHold took its reference, while another thread
// releases the object and so drops every other reference. The held call then
// goes on over a released object that only its own reference keeps; under
// AddressSanitizer a method that read the object without it is reported.
//
// A method that does not begin with its CallHold never reaches the hold's
// hook: the test names it. The tables are checked against the interfaces'
// own headers, so a method added to ILivecast, IAVImporter, IEasyRoom or
// IMVideoMixer without a row here fails too.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gate.h"
#include "iavimporter.h"
#include "ieasyroom.h"
#include "ilivecast.h"
#include "livecast/avimporterimp.h"
#include "livecast/easyroomimp.h"
#include "livecast/livecastimp.h"
#include "roomharness.h"
#include "wait.h"
#include "zmtbase/aftercallbacks.h"
#include "zmtcommon/callhold.h"

namespace {

using qorin::zmt::IAVImporter;
using qorin::zmt::IEasyRoom;
using qorin::zmt::IMVideoMixer;
using qorin::zmt::ILivecast;
using rtcbase::RefCountInterface;

// The one call the hook holds: made on caller, on target.
std::atomic<const RefCountInterface*> g_target{nullptr};
std::atomic<std::thread::id> g_caller{};
std::atomic<zmttest::Gate*> g_gate{nullptr};

void holdTheCall(const RefCountInterface* object) {
  if (object != g_target.load() || std::this_thread::get_id() != g_caller.load()) return;
  // Only the outermost hold of the call (a method may hand on to another).
  zmttest::Gate* gate = g_gate.exchange(nullptr);
  if (gate) gate->pass();
}

class HookInstalled {
 public:
  HookInstalled() { rtcimp::CallHold::setEnteredHook(&holdTheCall); }
  ~HookInstalled() { rtcimp::CallHold::setEnteredHook(nullptr); }
};

// The names of the methods declared virtual in the body of `class name {`
// of a public header (its nested classes' left out).
std::set<std::string> declaredMethods(const std::string& header, const std::string& name) {
  std::ifstream in(std::string(ZMT_PUBLIC_HEADERS) + "/" + header);
  std::stringstream text;
  std::string line;
  while (std::getline(in, line)) text << line.substr(0, line.find("//")) << '\n';
  const std::string all = text.str();
  const std::string opening = "class " + name + " {";
  size_t at = all.find(opening);
  if (at == std::string::npos) return {};
  // The class's own level only.
  std::string own;
  int depth = 0;
  for (size_t i = at + opening.size() - 1; i < all.size(); ++i) {
    const char c = all[i];
    if (c == '{') {
      ++depth;
      continue;
    }
    if (c == '}') {
      if (--depth == 0) break;
      continue;
    }
    if (depth == 1) own += c;
  }
  std::set<std::string> names;
  const std::regex method(R"(virtual\s+[^;(]*?\b(\w+)\s*\()");
  for (auto it = std::sregex_iterator(own.begin(), own.end(), method); it != std::sregex_iterator(); ++it) {
    const std::string found = (*it)[1];
    if (found != name) names.insert(found);
  }
  return names;
}

template <class Object>
struct Row {
  const char* method;
  std::function<void(Object*)> call;
};

template <class Object>
void expectEveryMethodListed(const std::vector<Row<Object>>& rows, const std::string& header,
                             const std::string& name) {
  const std::set<std::string> declared = declaredMethods(header, name);
  ASSERT_FALSE(declared.empty()) << "no methods of " << name << " read from " << header;
  std::set<std::string> listed;
  for (const Row<Object>& row : rows) listed.insert(row.method);
  for (const std::string& m : declared)
    EXPECT_TRUE(listed.count(m)) << name << "::" << m << " has no row in this test";
  for (const std::string& m : listed) EXPECT_TRUE(declared.count(m)) << m << " is not a method of " << name;
}

// Holds a thread inside row's method of object, just past its CallHold;
// meanwhile release drops every other reference. Then lets the call go on,
// and waits for it. holder: the object as its RefCountInterface; refCount
// its count, left (read while the call is held) once the release is done:
// the call's hold alone, or that and the reference the call gives back.
template <class Object>
void callWhileReleased(const Row<Object>& row, Object* object, const RefCountInterface* holder,
                       const std::function<void()>& release, const std::function<int()>& refCount, int left) {
  SCOPED_TRACE(row.method);
  zmttest::Gate gate;
  std::atomic<bool> returned{false};
  g_target = holder;
  g_gate = &gate;
  std::thread caller([&] {
    g_caller = std::this_thread::get_id();
    row.call(object);
    returned = true;
  });
  // Entered its hold, or returned without one.
  zmttest::waitUntil([&] { return gate.entered() || returned.load(); }, 10000);
  const bool held = gate.entered();
  EXPECT_TRUE(held) << row.method << " does not begin with a CallHold: another thread's release may free the object "
                    << "under it";
  if (held) {
    release();
    // The release is over, its teardown included: what keeps the object now
    // is the held call's (the object is freed when it returns).
    EXPECT_TRUE(zmttest::waitUntil([&] { return refCount() == left; }, 10000))
        << "references left after the release: " << refCount() << ", expected " << left;
  }
  gate.open();
  caller.join();
  g_gate = nullptr;
  g_target = nullptr;
  if (!held) release();
}

std::vector<Row<ILivecast>> broadcasterRows() {
  return {
      {"init", [](ILivecast* c) { c->init(nullptr); }},
      {"uninit", [](ILivecast* c) { c->uninit(); }},
      {"getStatus", [](ILivecast* c) { c->getStatus(); }},
      {"setVideoMixerDataListener", [](ILivecast* c) { c->setVideoMixerDataListener(nullptr); }},
      {"setVideoParams", [](ILivecast* c) { c->setVideoParams(qorin::zmt::CameraCapability(320, 180, 15)); }},
      {"getVideoParams", [](ILivecast* c) { c->getVideoParams(); }},
      {"setAudioParams", [](ILivecast* c) { c->setAudioParams(qorin::zmt::AudioParams()); }},
      {"getAudioParams", [](ILivecast* c) { c->getAudioParams(); }},
      {"setVideoSource", [](ILivecast* c) { c->setVideoSource(nullptr); }},
      {"setAudioSource", [](ILivecast* c) { c->setAudioSource(nullptr); }},
      {"startPreview", [](ILivecast* c) { c->startPreview(); }},
      {"stopPreview", [](ILivecast* c) { c->stopPreview(); }},
      {"switchCamera", [](ILivecast* c) { c->switchCamera(); }},
      {"isAudioMuted", [](ILivecast* c) { c->isAudioMuted(); }},
      {"muteAudio", [](ILivecast* c) { c->muteAudio(); }},
      {"unmuteAudio", [](ILivecast* c) { c->unmuteAudio(); }},
      {"captureImage", [](ILivecast* c) { c->captureImage("callhold-capture.jpg", 0); }},
      {"shareScreen", [](ILivecast* c) { c->shareScreen(false); }},
      {"publisRTMP", [](ILivecast* c) { c->publisRTMP("rtmp://127.0.0.1:1/live/x"); }},
      {"unpublish", [](ILivecast* c) { c->unpublish(); }},
      {"setOption", [](ILivecast* c) { c->setOption(qorin::zmt::RoomOption(0), "x"); }},
      {"getOption", [](ILivecast* c) { c->getOption(qorin::zmt::RoomOption(0)); }},
      {"hasAttachedRoom", [](ILivecast* c) { c->hasAttachedRoom(); }},
      {"attachRoom", [](ILivecast* c) { c->attachRoom(nullptr); }},
      {"detachRoom", [](ILivecast* c) { c->detachRoom(); }},
  };
}

const uint8_t kBytes[64] = {};

std::vector<Row<IAVImporter>> importerRows() {
  return {
      {"release", [](IAVImporter* i) { i->release(); }},
      {"setListener", [](IAVImporter* i) { i->setListener(nullptr); }},
      {"getRoomId", [](IAVImporter* i) { i->getRoomId(); }},
      {"join", [](IAVImporter* i) { i->join(qorin::zmt::User("imp", "Importer")); }},
      {"enableAudio", [](IAVImporter* i) { i->enableAudio(true); }},
      {"enableVideo", [](IAVImporter* i) { i->enableVideo(true); }},
      {"isWorking", [](IAVImporter* i) { i->isWorking(); }},
      {"audio_inputPCMFrame", [](IAVImporter* i) { i->audio_inputPCMFrame(0, 48000, 1, kBytes, sizeof(kBytes)); }},
      {"audio_inputAACFrame",
       [](IAVImporter* i) { i->audio_inputAACFrame(0, 48000, 1, kBytes, sizeof(kBytes), 1); }},
      {"video_inputRAWFrame",
       [](IAVImporter* i) { i->video_inputRAWFrame(0, 0x30323449 /* I420 */, 8, 4, kBytes, 48, 0, false); }},
      {"video_input264Frame", [](IAVImporter* i) { i->video_input264Frame(0, kBytes, sizeof(kBytes), 8, 4, true); }},
  };
}

std::vector<Row<IEasyRoom>> easyRoomRows() {
  return {
      {"release", [](IEasyRoom* r) { r->release(); }},
      {"setListener", [](IEasyRoom* r) { r->setListener(nullptr); }},
      {"join", [](IEasyRoom* r) { r->join(qorin::zmt::User("me", "name-me"), nullptr); }},
      {"isWorking", [](IEasyRoom* r) { r->isWorking(); }},
      {"leave", [](IEasyRoom* r) { r->leave(0); }},
      {"kickoutUser", [](IEasyRoom* r) { r->kickoutUser(0, "u"); }},
      {"sendPublicData", [](IEasyRoom* r) { r->sendPublicData("x", 1); }},
      {"sendPrivateData", [](IEasyRoom* r) { r->sendPrivateData("x", 1, "u"); }},
      {"getRoomId", [](IEasyRoom* r) { r->getRoomId(); }},
      {"getRoomInfo", [](IEasyRoom* r) { r->getRoomInfo(); }},
      {"getSelfUser", [](IEasyRoom* r) { r->getSelfUser(); }},
      {"getSelfUserId", [](IEasyRoom* r) { r->getSelfUserId(); }},
      {"getParticipantsCount", [](IEasyRoom* r) { r->getParticipantsCount(); }},
      {"getParticipants",
       [](IEasyRoom* r) {
         uint32_t count = 4;
         std::vector<qorin::zmt::User> users;
         r->getParticipants(0, count, users);
       }},
      {"setVideoParams", [](IEasyRoom* r) { r->setVideoParams(qorin::zmt::CameraCapability(320, 180, 15)); }},
      {"getVideoParams", [](IEasyRoom* r) { r->getVideoParams(); }},
      {"setAudioParams", [](IEasyRoom* r) { r->setAudioParams(qorin::zmt::AudioParams()); }},
      {"getAudioParams", [](IEasyRoom* r) { r->getAudioParams(); }},
      {"setVideoSource", [](IEasyRoom* r) { r->setVideoSource(nullptr); }},
      {"setAudioSource", [](IEasyRoom* r) { r->setAudioSource(nullptr); }},
      {"publishMicrophone", [](IEasyRoom* r) { r->publishMicrophone(); }},
      {"unpublishMicrophone", [](IEasyRoom* r) { r->unpublishMicrophone(); }},
      {"previewCamera", [](IEasyRoom* r) { r->previewCamera(nullptr); }},
      {"unpreviewCamera", [](IEasyRoom* r) { r->unpreviewCamera(); }},
      {"publishCamera", [](IEasyRoom* r) { r->publishCamera(); }},
      {"unpublishCamera", [](IEasyRoom* r) { r->unpublishCamera(); }},
      {"attachRender", [](IEasyRoom* r) { r->attachRender("u", nullptr); }},
      {"detachRender", [](IEasyRoom* r) { r->detachRender("u"); }},
      {"switchCamera", [](IEasyRoom* r) { r->switchCamera(); }},
      {"ismuteMicrophone", [](IEasyRoom* r) { r->ismuteMicrophone(); }},
      {"muteMicrophone", [](IEasyRoom* r) { r->muteMicrophone(); }},
      {"unmuteMicrophone", [](IEasyRoom* r) { r->unmuteMicrophone(); }},
      {"setAudioMixerDataListener", [](IEasyRoom* r) { r->setAudioMixerDataListener(nullptr, 48000); }},
      {"setVideoMixerDataListener", [](IEasyRoom* r) { r->setVideoMixerDataListener(nullptr); }},
      {"getVideoMixer", [](IEasyRoom* r) { r->getVideoMixer(); }},
      {"enableStats", [](IEasyRoom* r) { r->enableStats(false); }},
      {"getRoomStats", [](IEasyRoom* r) { r->getRoomStats(); }},
      {"setOption", [](IEasyRoom* r) { r->setOption(0, "x"); }},
      {"getOption", [](IEasyRoom* r) { r->getOption(0); }},
  };
}

// The mixer is the easy room's own (getVideoMixer answers it).
std::vector<Row<IMVideoMixer>> mixerRows() {
  return {
      {"setMixerTypeaSize", [](IMVideoMixer* m) { m->setMixerTypeaSize(0, 320, 180); }},
      {"setScaleType", [](IMVideoMixer* m) { m->setScaleType(0); }},
      {"setBackgroud", [](IMVideoMixer* m) { m->setBackgroud("black"); }},
      {"clearSubVideos", [](IMVideoMixer* m) { m->clearSubVideos(); }},
      {"setMainVideo", [](IMVideoMixer* m) { m->setMainVideo("u"); }},
      {"autoLayoutParams", [](IMVideoMixer* m) { m->autoLayoutParams(true, 0.2f, 0.2f, 0.0f, 0.0f); }},
      {"addSubVideo", [](IMVideoMixer* m) { m->addSubVideo("u", 1, 0.0f, 0.0f, 0.2f, 0.2f); }},
      {"addSubVideo", [](IMVideoMixer* m) { m->addSubVideo("u"); }},
      {"updateSubVideo", [](IMVideoMixer* m) { m->updateSubVideo("u", 1, 0.0f, 0.0f, 0.2f, 0.2f); }},
      {"removeSubVideo", [](IMVideoMixer* m) { m->removeSubVideo("u"); }},
  };
}

TEST(CallHold, EveryBroadcasterMethodHoldsItsObjectWhileAnotherThreadReleasesIt) {
  const std::vector<Row<ILivecast>> rows = broadcasterRows();
  expectEveryMethodListed(rows, "ilivecast.h", "ILivecast");
  zmttest::RoomHarness::Options options;
  options.startRoomServer = false;
  zmttest::RoomHarness h(options);
  HookInstalled hook;
  for (const Row<ILivecast>& row : rows) {
    ILivecast* cast = ILivecast::Instance();
    ASSERT_NE(nullptr, cast);
    auto* imp = static_cast<rtcbase::RefCountedAfterCallbacks<rtcimp::LivecastImp>*>(cast);
    const RefCountInterface* holder = imp;
    callWhileReleased<ILivecast>(
        row, cast, holder, [] { ILivecast::release(); }, [imp] { return imp->RefCount(); }, 1);
  }
}

TEST(CallHold, EveryImporterMethodHoldsItsObjectWhileAnotherThreadReleasesIt) {
  const std::vector<Row<IAVImporter>> rows = importerRows();
  expectEveryMethodListed(rows, "iavimporter.h", "IAVImporter");
  zmttest::RoomHarness::Options options;
  options.startRoomServer = false;
  zmttest::RoomHarness h(options);
  HookInstalled hook;
  int n = 0;
  for (const Row<IAVImporter>& row : rows) {
    const std::string roomId = "hold-" + std::to_string(n++);
    IAVImporter* importer = IAVImporter::obtain(roomId);
    ASSERT_NE(nullptr, importer);
    // The held release gives back a reference of its own: the second one
    // obtain hands out.
    const bool callReleases = std::string(row.method) == "release";
    if (callReleases) {
      ASSERT_EQ(importer, IAVImporter::obtain(roomId));
    }
    auto* imp = static_cast<rtcbase::RefCountedAfterCallbacks<rtcimp::AVImporterImp>*>(importer);
    const RefCountInterface* holder = imp;
    callWhileReleased<IAVImporter>(
        row, importer, holder, [importer] { importer->release(); }, [imp] { return imp->RefCount(); },
        callReleases ? 2 : 1);
  }
}

// An easy room's only reference is its registry's, which its release's
// teardown drops: the held call's hold is the last one.
template <class Object>
void everyEasyRoomMethod(const std::vector<Row<Object>>& rows, Object* (*as)(IEasyRoom*)) {
  zmttest::RoomHarness::Options options;
  options.startRoomServer = false;
  zmttest::RoomHarness h(options);
  HookInstalled hook;
  int n = 0;
  for (const Row<Object>& row : rows) {
    const std::string roomId = "easy-hold-" + std::to_string(n++);
    IEasyRoom* room = IEasyRoom::obtain(roomId);
    ASSERT_NE(nullptr, room);
    auto* imp = static_cast<rtcbase::RefCountedAfterCallbacks<rtcimp::EasyRoomImp>*>(room);
    const RefCountInterface* holder = imp;
    callWhileReleased<Object>(
        row, as(room), holder, [room] { room->release(); }, [imp] { return imp->RefCount(); }, 1);
  }
}

TEST(CallHold, EveryEasyRoomMethodHoldsItsObjectWhileAnotherThreadReleasesIt) {
  const std::vector<Row<IEasyRoom>> rows = easyRoomRows();
  expectEveryMethodListed(rows, "ieasyroom.h", "IEasyRoom");
  everyEasyRoomMethod<IEasyRoom>(rows, [](IEasyRoom* r) { return r; });
}

TEST(CallHold, EveryMixerMethodHoldsItsEasyRoomWhileAnotherThreadReleasesIt) {
  const std::vector<Row<IMVideoMixer>> rows = mixerRows();
  expectEveryMethodListed(rows, "ieasyroom.h", "IMVideoMixer");
  // The mixer's pointer is taken before the release: a call made on it
  // later is the call under way the release overlaps.
  everyEasyRoomMethod<IMVideoMixer>(rows, [](IEasyRoom* r) { return r->getVideoMixer(); });
}

}  // namespace
