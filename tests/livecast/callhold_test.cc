// Every public method of the broadcaster, an importer, an easy room (its
// mixer's too) and a room (its modules' too: they are the room's) is safe to
// enter while another thread ends its object: a thread is held at the entry
// of each method in turn, before the method has read anything of its object
// (its reference included), while another thread releases the object and so
// drops every other reference. The held call then goes on over a released
// object that nobody holds: its memory waits out a grace after the last
// reference went (zmtbase/aftercallbacks.h), and the call answers as
// released. Under AddressSanitizer a call that read freed memory is
// reported.
//
// A method that does not begin with its CallHold never reaches the hold's
// hook: the test names it. The tables are checked against the interfaces'
// own headers, so a method added to ILivecast, IAVImporter, IEasyRoom,
// IMVideoMixer, IRoom or a room module's interface without a row here fails
// too.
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
#include "iaudiodevice.h"
#include "iavimporter.h"
#include "icameradevice.h"
#include "ieasyroom.h"
#include "ilivecast.h"
#include "imaudio.h"
#include "imchat.h"
#include "imlocalrecord.h"
#include "imscreen.h"
#include "imusermanager.h"
#include "imvideo.h"
#include "iroom.h"
#include "livecast/avimporterimp.h"
#include "livecast/easyroomimp.h"
#include "livecast/livecastimp.h"
#include "room/roomimp.h"
#include "roomharness.h"
#include "wait.h"
#include "zmtbase/aftercallbacks.h"
#include "zmtbase/resultcode.h"
#include "zmtcommon/callhold.h"

namespace {

// The room modules' tables name many of its types.
using namespace qorin::zmt;
using qorin::zmt::IAVImporter;
using qorin::zmt::IEasyRoom;
using qorin::zmt::IMVideoMixer;
using qorin::zmt::ILivecast;

// The one call the hook holds: the first one entered on caller.
std::atomic<std::thread::id> g_caller{};
// Points at a Gate on the testing function's stack, and is set only while one call is meant to be
// held. The hook takes it with an exchange, so a gate stops one entry at most. Whoever sets it
// must clear it again after the calling thread is joined, because the Gate dies with its function.
std::atomic<zmttest::Gate*> g_gate{nullptr};

// Runs inside CallHold on whichever thread enters a method, so it must let through everything but
// the one call under test. It tests the object pointer against null and never dereferences it,
// since the object may be on its way out.
void holdTheCall(const void* object) {
  // The thread is compared before the gate is touched. The releasing thread and the engine's own
  // threads may enter holds too; if one of them took the gate, it would block in place of the call
  // under test and the release could not finish.
  if (!object || std::this_thread::get_id() != g_caller.load()) return;
  // Only the outermost entry of the call (a method may hand on to another).
  zmttest::Gate* gate = g_gate.exchange(nullptr);
  // Blocks here until the test opens the gate. A nested entry on the same thread finds null after
  // the exchange and runs straight through, so one open is enough for a method that calls others.
  if (gate) gate->pass();
}

// Ties the hook to a scope. The hook is a single process-wide slot and the destructor clears it
// instead of restoring an earlier one, so two of these must not overlap: the inner one's end would
// leave the outer without a hook.
class HookInstalled {
 public:
  // From here on each CallHold that reports its entry runs holdTheCall, which does nothing until
  // both g_caller and g_gate are set.
  HookInstalled() { rtcimp::CallHold::setEnteredHook(&holdTheCall); }
  // Runs on the early return of a failed ASSERT as well, so the next test does not start with the
  // hook still in place.
  ~HookInstalled() { rtcimp::CallHold::setEnteredHook(nullptr); }
};

// The engine with no room server (nothing here joins), and the hook that
// holds a call: what every table runs in.
struct HoldWorld {
  // Static because it is called from the harness member's initializer, while the HoldWorld itself
  // is still being built.
  static zmttest::RoomHarness::Options withoutRoomServer() {
    zmttest::RoomHarness::Options options;
    options.startRoomServer = false;
    return options;
  }
  // Declared before the hook on purpose. Members are built in order and destroyed in reverse, so
  // the engine starts before the hook is set and the hook is gone before the engine is torn down.
  zmttest::RoomHarness harness{withoutRoomServer()};
  HookInstalled hook;
};

// The names of the methods declared virtual in the body of `class name`
// of a public header (its nested classes' left out).
std::set<std::string> declaredMethods(const std::string& header, const std::string& name) {
  // ZMT_PUBLIC_HEADERS is a macro the build must define as the headers' directory. A header that
  // cannot be opened reads as empty text, finds no class and so yields an empty set, which
  // expectEveryMethodListed reports.
  std::ifstream in(std::string(ZMT_PUBLIC_HEADERS) + "/" + header);
  std::stringstream text;
  // Line comments are cut off before anything is matched, so a brace or the word virtual in a
  // remark is not taken for code. A line without one is kept whole, since find then answers npos
  // and substr takes the rest. The newline put back keeps words of neighbouring lines apart.
  std::string line;
  while (std::getline(in, line)) text << line.substr(0, line.find("//")) << '\n';
  // One string for the whole header, because a class's opening and a method's declaration may each
  // run over several lines.
  const std::string all = text.str();
  // "class name {", or with its bases: "class name : public IModule {".
  std::smatch opening;
  // After the name only white space, a base list or the brace may follow. So for IRoom neither a
  // forward declaration "class IRoom;" nor a longer name that merely starts with IRoom matches.
  // The base list may not contain a semicolon, which keeps the match from running on into a later
  // class. The name goes into the pattern unescaped, so it must be a plain identifier.
  if (!std::regex_search(all, opening, std::regex("class\\s+" + name + "\\s*(:[^;{]*)?\\{"))) return {};
  // The match ends with the opening brace, so this is that brace's index: a match at 100 that is
  // 14 long gives 113. The scan below therefore starts on the brace and reaches depth 1 with its
  // first character.
  const size_t at = opening.position(0) + opening.length(0) - 1;
  // The class's own level only.
  std::string own;
  // Depth 1 is the class's own body. Text inside a nested class, an enum or an inline method body
  // lies at depth 2 or more and is dropped, as are the braces themselves, so a nested listener's
  // virtual methods are not demanded of the table.
  int depth = 0;
  for (size_t i = at; i < all.size(); ++i) {
    const char c = all[i];
    if (c == '{') {
      ++depth;
      continue;
    }
    if (c == '}') {
      // Back at depth 0 the class has closed; stopping here keeps the methods of the classes after
      // it in the same header out of the result.
      if (--depth == 0) break;
      continue;
    }
    if (depth == 1) own += c;
  }
  std::set<std::string> names;
  // Captures the last word before the first parenthesis after virtual: "virtual int leave(int
  // reason) = 0;" gives leave. Neither a semicolon nor a parenthesis may stand in between, so a
  // match cannot begin in one declaration and take its name from the next. Static functions such
  // as obtain or Instance are not virtual and so need no row.
  const std::regex method(R"(virtual\s+[^;(]*?\b(\w+)\s*\()");
  // Each search goes on after the previous match's parenthesis, so parameters are passed over
  // until the next virtual.
  for (auto it = std::sregex_iterator(own.begin(), own.end(), method); it != std::sregex_iterator(); ++it) {
    const std::string found = (*it)[1];
    // A virtual destructor "virtual ~IRoom(" is captured as IRoom, the class's own name, and is
    // left out here. Overloads fall together in the set: the two forms of join count as one name,
    // so the check cannot tell when just one overload lacks a row.
    if (found != name) names.insert(found);
  }
  return names;
}

// One call to hold. Overloads are separate rows with the same name. The call's answer is dropped,
// since the tables test the entry and the memory; what a held call answers is tested by the last
// test with EntryRow.
template <class Object>
struct Row {
  // Compared as text with the name read from the header, so it must be spelled exactly as the
  // interface spells it, odd spellings such as publisRTMP included.
  const char* method;
  // Runs on the held thread with the raw object pointer. It must call the named method directly,
  // because the first hold entered on that thread is the one that stops, whichever method it
  // belongs to.
  std::function<void(Object*)> call;
};

template <class Object>
void expectEveryMethodListed(const std::vector<Row<Object>>& rows, const std::string& header,
                             const std::string& name) {
  // The check runs both ways: a declared method needs a row, and a row needs a declared method. It
  // reads headers only and needs no engine, so callers do it before they build a HoldWorld.
  const std::set<std::string> declared = declaredMethods(header, name);
  // With an empty set the first loop below would pass without checking anything and the second
  // would complain of each row. This names the real cause once, and returns from this helper
  // alone; the calling test goes on to its rows.
  ASSERT_FALSE(declared.empty()) << "no methods of " << name << " read from " << header;
  std::set<std::string> listed;
  // Rows for overloads merge here just as they do in declaredMethods, so the two sets compare name
  // by name.
  for (const Row<Object>& row : rows) listed.insert(row.method);
  for (const std::string& m : declared)
    EXPECT_TRUE(listed.count(m)) << name << "::" << m << " has no row in this test";
  // Catches a misspelt row, or one left behind after its method was renamed or removed from the
  // interface.
  for (const std::string& m : listed) EXPECT_TRUE(declared.count(m)) << m << " is not a method of " << name;
}

// The released objects whose memory waits out its grace went up from
// before: the last reference of the object just ended went.
bool lastReferenceWent(size_t before) {
  // The count covers the whole process, hence the comparison with a value taken before the
  // release. It is polled for up to ten seconds because the last reference may be dropped by a
  // teardown on another thread after the release has returned.
  return zmttest::waitUntil([before] { return rtcbase::FreesInGrace() > before; }, 10000);
}

// Holds a thread at the entry of row's method of object, before it reads
// anything of it; meanwhile release drops every other reference (but the
// one the held call gives back itself, when heldCallReleases). Then lets
// the call go on over the released object, and waits for it.
template <class Object>
void callWhileReleased(const Row<Object>& row, Object* object, const std::function<void()>& release,
                       bool heldCallReleases = false) {
  // Failures below, those inside release and lastReferenceWent's expectation among them, are
  // printed with the method's name, since the rows share the same source lines.
  SCOPED_TRACE(row.method);
  zmttest::Gate gate;
  std::atomic<bool> returned{false};
  // Set before the thread starts, so the hook finds it at the call's first entry. The gate alone
  // holds nobody: g_caller still matches no running thread.
  g_gate = &gate;
  // Read before the release can run. Read any later, the object's own memory might already be in
  // the count and lastReferenceWent would wait for a second one.
  const size_t before = rtcbase::FreesInGrace();
  std::thread caller([&] {
    // The thread names itself as its first act, before the call, so the hook cannot miss the
    // entry. Set from the testing thread instead, the id could arrive after the call had already
    // gone by.
    g_caller = std::this_thread::get_id();
    row.call(object);
    // Lets the wait below end at once for a method that never reaches the hook, instead of running
    // into its ten seconds.
    returned = true;
  });
  // Entered, or returned without a hold.
  zmttest::waitUntil([&] { return gate.entered() || returned.load(); }, 10000);
  // Read once and used for both decisions below, so release runs exactly once: here while the call
  // is held, or at the end if it was not.
  const bool held = gate.entered();
  // An EXPECT and not an ASSERT: returning here would destroy a thread that has not been joined,
  // which ends the process, and would leave g_gate pointing at a dead stack frame.
  EXPECT_TRUE(held) << row.method << " does not begin with a CallHold: another thread's release may free the object "
                    << "under it";
  if (held) {
    // Runs on the testing thread while the caller stands at the gate. Its own entries into
    // CallHold pass, as its thread id is not g_caller.
    release();
    // The release is over, its teardown included, and the object's last
    // reference went: nothing holds the held call's object any more.
    if (!heldCallReleases) {
      // Checked while the call is still held. If the hold itself counted as a reference, or the
      // teardown kept one, the count would not rise and the test would not be proving that the
      // call runs on an object nobody owns. Skipped when the held call still has a reference to
      // give back.
      EXPECT_TRUE(lastReferenceWent(before)) << "the release left references";
    }
  }
  // Opened even when nothing was seen to enter. A call that reaches the hook only after the wait
  // ran out then passes the gate, and the join below does not hang on it.
  gate.open();
  caller.join();
  // Cleared only after the join, since until then the caller could still pick the pointer up. It
  // matters when no hold was entered; otherwise the hook's exchange has already emptied it.
  g_gate = nullptr;
  // A thread id may be reused once its thread is joined. The default id belongs to no running
  // thread, so a later thread cannot be mistaken for the caller.
  g_caller = std::thread::id();
  // The object was not released above because the call might have been running on it unheld. It is
  // ended now, after the join, so that the next row does not inherit it.
  if (!held) release();
}

// The arguments only have to compile and be harmless: the object has been released by the time the
// body goes on. There is no row for release, which is called on the class and not on an object.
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

// Input for the importer's frame calls. The raw frame is I420 at 8 by 4, which takes 8 * 4 * 3 / 2
// = 48 bytes, so its row passes 48 of these 64; the other frame rows pass the full size.
const uint8_t kBytes[64] = {};

// The release row differs from the others: the held call gives back a reference itself, so its
// test obtains the importer twice.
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

// In the release row two threads release the same room. The other thread's release finishes while
// the first is held at its entry, and that one must then find the room already ended. Unlike an
// importer's, it brings no reference of its own.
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
         // The participant call takes variables for the count and the list, so this row needs a
         // body of its own; the 4 is the count handed in.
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
  // The names keep the interface's spelling, as the check against the header is by text.
  // addSubVideo is called both with a full layout and with the user alone, two rows under one
  // name.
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

// A room's own methods, and its modules': the modules are not counted
// themselves (the room frees them with itself), so their calls hold the room.
std::vector<Row<IRoom>> roomRows() {
  // Where a method has several forms, the casts on nullptr give the null a type, so the compiler
  // picks the const char* or the const void* form. Since the header check sees names only, a
  // further overload has to be given its row by hand.
  return {
      {"release", [](IRoom* r) { r->release(); }},
      {"setListener", [](IRoom* r) { r->setListener(nullptr); }},
      {"join", [](IRoom* r) { r->join(User{}, "u", JoinResultCallback{}, "u"); }},
      {"join", [](IRoom* r) { r->join(User{}, "u", JoinResultCallback{}); }},
      {"leave", [](IRoom* r) { r->leave(0); }},
      {"notImplemented", [](IRoom* r) { r->notImplemented(); }},
      {"reJoin", [](IRoom* r) { r->reJoin(); }},
      {"reConnect", [](IRoom* r) { r->reConnect(); }},
      {"kickoutUser", [](IRoom* r) { r->kickoutUser(0, "u"); }},
      {"updateRoomStatus", [](IRoom* r) { r->updateRoomStatus(RoomStatus{}); }},
      {"getRoomStatus", [](IRoom* r) { r->getRoomStatus(); }},
      {"getRoomId", [](IRoom* r) { r->getRoomId(); }},
      {"getAppRoomId", [](IRoom* r) { r->getAppRoomId(); }},
      {"getRoomName", [](IRoom* r) { r->getRoomName(); }},
      {"getRoomTopic", [](IRoom* r) { r->getRoomTopic(); }},
      {"getRoomInfo", [](IRoom* r) { r->getRoomInfo(); }},
      {"sendPublicData", [](IRoom* r) { r->sendPublicData(static_cast<const char*>(nullptr), 0); }},
      {"sendPrivateData", [](IRoom* r) { r->sendPrivateData(static_cast<const char*>(nullptr), 0, "u"); }},
      {"getAppData", [](IRoom* r) { r->getAppData("u"); }},
      {"updateAppData", [](IRoom* r) { r->updateAppData("u", "u"); }},
      {"toSelfDeviceId", [](IRoom* r) { r->toSelfDeviceId("u"); }},
      {"isWorking", [](IRoom* r) { r->isWorking(); }},
      {"enableStats", [](IRoom* r) { r->enableStats(false); }},
      {"getRoomStats", [](IRoom* r) { r->getRoomStats(); }},
      {"getMediaStats", [](IRoom* r) { r->getMediaStats("u"); }},
      {"getAudioStats", [](IRoom* r) { r->getAudioStats(); }},
      {"setOption", [](IRoom* r) { r->setOption(RoomOption{}, "u"); }},
      {"setOption", [](IRoom* r) { r->setOption(RoomOption{}, static_cast<const void*>(nullptr)); }},
      {"getOption", [](IRoom* r) { r->getOption(RoomOption{}); }},
      {"getOption", [](IRoom* r) { r->getOption(RoomOption{}, nullptr); }},
  };
}

// These methods are declared in IModule's body. declaredMethods reads a class's own body and not
// its bases, so the tables of the single modules neither list them nor are asked for them.
std::vector<Row<IModule>> moduleRows() {
  return {
      {"getRoom", [](IModule* m) { m->getRoom(); }},
      {"getUserManager", [](IModule* m) { m->getUserManager(); }},
      {"isSelfUser", [](IModule* m) { m->isSelfUser("u"); }},
      {"isSelfDevice", [](IModule* m) { m->isSelfDevice("u"); }},
      {"getOwnerId", [](IModule* m) { m->getOwnerId("u"); }},
      {"getOwnerName", [](IModule* m) { m->getOwnerName("u"); }},
  };
}

// The user manager belongs to the room, so what a held call here keeps in memory is the room.
std::vector<Row<IMUserManager>> userManagerRows() {
  return {
      {"setListener", [](IMUserManager* u) { u->setListener(nullptr); }},
      {"updateUser", [](IMUserManager* u) { u->updateUser(User{}); }},
      {"hasUser", [](IMUserManager* u) { u->hasUser("u"); }},
      {"getUser", [](IMUserManager* u) { u->getUser("u"); }},
      {"getHost", [](IMUserManager* u) { u->getHost(); }},
      {"getSelfUser", [](IMUserManager* u) { u->getSelfUser(); }},
      {"getSelfUserId", [](IMUserManager* u) { u->getSelfUserId(); }},
      {"getSelfUserData", [](IMUserManager* u) { u->getSelfUserData(); }},
      {"updateSelfUserData", [](IMUserManager* u) { u->updateSelfUserData("u"); }},
      {"updateSelfUserStatus", [](IMUserManager* u) { u->updateSelfUserStatus(UserStatus{}); }},
      {"getParticipantsCount", [](IMUserManager* u) { u->getParticipantsCount(); }},
      {"getParticipants", [](IMUserManager* u) { uint32_t a1; std::vector<User> a2; u->getParticipants(0, a1, a2); }},
  };
}

// The history calls need variables for their results, which live in the row's lambda on the held
// thread and so last until the call has returned.
std::vector<Row<IMChat>> chatRows() {
  return {
      {"setListener", [](IMChat* c) { c->setListener(nullptr); }},
      {"sendPublicMessage", [](IMChat* c) { c->sendPublicMessage("u"); }},
      {"sendPrivateMessage", [](IMChat* c) { c->sendPrivateMessage("u", "u"); }},
      {"getPublicHistoryMessage",
       [](IMChat* c) {
         uint32_t a2;
         std::vector<Message> a3;
         c->getPublicHistoryMessage(false, 0, a2, a3);
       }},
      {"getPrivateHistoryMessage",
       [](IMChat* c) {
         uint32_t a3;
         std::vector<Message> a4;
         c->getPrivateHistoryMessage("u", false, 0, a3, a4);
       }},
  };
}

// Many names repeat because the interface overloads them: by camera type, by Camera, by id, by an
// external capturer, or with no camera named. The type of the first argument picks the form, so
// keep the value-initialized types as they are; a plain 0 might choose another form or none.
std::vector<Row<IMVideo>> videoRows() {
  return {
      {"setListener", [](IMVideo* v) { v->setListener(nullptr); }},
      {"setVideoBitrate", [](IMVideo* v) { v->setVideoBitrate("u", 0, 0); }},
      {"isLocalCameraInPreview", [](IMVideo* v) { v->isLocalCameraInPreview("u"); }},
      {"previewLocalCamera", [](IMVideo* v) { v->previewLocalCamera(CameraType{}, nullptr); }},
      {"previewLocalCamera", [](IMVideo* v) { v->previewLocalCamera(Camera{}, nullptr); }},
      {"previewLocalCamera", [](IMVideo* v) { v->previewLocalCamera("u", nullptr); }},
      {"previewLocalCamera",
       [](IMVideo* v) {
         Camera a0;
         // The cast gives the null a capturer's type, so that this call resolves to the form that
         // takes an external capturer.
         v->previewLocalCamera(a0, static_cast<FakeVideoCapturer*>(nullptr), nullptr);
       }},
      {"previewLocalCamera", [](IMVideo* v) { v->previewLocalCamera(nullptr); }},
      {"unpreviewLocalCamera", [](IMVideo* v) { v->unpreviewLocalCamera("u"); }},
      {"unpreviewLocalCamera", [](IMVideo* v) { v->unpreviewLocalCamera(); }},
      {"updateCaptureCapability", [](IMVideo* v) { v->updateCaptureCapability("u", CameraCapability{}); }},
      {"publishLocalCamera", [](IMVideo* v) { v->publishLocalCamera(CameraType{}); }},
      {"publishLocalCamera",
       [](IMVideo* v) {
         Camera a0;
         v->publishLocalCamera(a0, static_cast<FakeVideoCapturer*>(nullptr));
       }},
      {"publishLocalCamera", [](IMVideo* v) { v->publishLocalCamera(Camera{}); }},
      {"publishLocalCamera", [](IMVideo* v) { v->publishLocalCamera(); }},
      {"unpublishLocalCamera", [](IMVideo* v) { v->unpublishLocalCamera("u"); }},
      {"unpublishLocalCamera", [](IMVideo* v) { v->unpublishLocalCamera(); }},
      {"switchLocalCamera", [](IMVideo* v) { v->switchLocalCamera("u", "u"); }},
      {"switchToLocalCamera", [](IMVideo* v) { v->switchToLocalCamera(CameraType{}); }},
      {"getCurrentCameraType", [](IMVideo* v) { v->getCurrentCameraType(); }},
      {"getRealCaptureCapability", [](IMVideo* v) { v->getRealCaptureCapability("u"); }},
      {"updateCameraData", [](IMVideo* v) { v->updateCameraData("u", 0, "u"); }},
      {"muteLocalCamera", [](IMVideo* v) { v->muteLocalCamera("u"); }},
      {"unmuteLocalCamera", [](IMVideo* v) { v->unmuteLocalCamera("u"); }},
      {"subscribe", [](IMVideo* v) { v->subscribe("u", StreamType{}); }},
      {"subscribe", [](IMVideo* v) { v->subscribe("u"); }},
      {"unsubscribe", [](IMVideo* v) { v->unsubscribe("u"); }},
      {"getPublishedCameras", [](IMVideo* v) { std::vector<Camera> a0; v->getPublishedCameras(a0); }},
      {"isCameraPublished", [](IMVideo* v) { v->isCameraPublished("u"); }},
      {"getSubscribedCameras", [](IMVideo* v) { std::vector<Camera> a0; v->getSubscribedCameras(a0); }},
      {"isCameraSubscribed", [](IMVideo* v) { v->isCameraSubscribed("u"); }},
      {"remotecmdPublishCamera", [](IMVideo* v) { v->remotecmdPublishCamera(Camera{}); }},
      {"remotecmdUnpublishCamera", [](IMVideo* v) { v->remotecmdUnpublishCamera(Camera{}); }},
      {"attachRender", [](IMVideo* v) { v->attachRender("u", nullptr); }},
      {"detachRender", [](IMVideo* v) { v->detachRender(nullptr); }},
      {"detachRender", [](IMVideo* v) { v->detachRender("u"); }},
      {"getCameraDevice", [](IMVideo* v) { v->getCameraDevice(); }},
      {"setMixerDataListener", [](IMVideo* v) { v->setMixerDataListener(nullptr); }},
      {"setMixerMainVideo", [](IMVideo* v) { v->setMixerMainVideo("u"); }},
      {"setMixerVideoSize", [](IMVideo* v) { v->setMixerVideoSize(0, 0, "u"); }},
      {"addMixerOverlayVideo", [](IMVideo* v) { v->addMixerOverlayVideo("u", 0, 0.0f, 0.0f, 0.0f, 0.0f); }},
      {"addMixerOverlayVideoPixel", [](IMVideo* v) { v->addMixerOverlayVideoPixel("u", 0, 0, 0, 0, 0); }},
      {"updateMixerOverlayVideo", [](IMVideo* v) { v->updateMixerOverlayVideo("u", 0, 0.0f, 0.0f, 0.0f, 0.0f); }},
      {"updateMixerOverlayVideoPixel", [](IMVideo* v) { v->updateMixerOverlayVideoPixel("u", 0, 0, 0, 0, 0); }},
      {"removeMixerOverlayVideo", [](IMVideo* v) { v->removeMixerOverlayVideo("u"); }},
      {"clearMixerVideos", [](IMVideo* v) { v->clearMixerVideos(); }},
      {"isCameraOngoing", [](IMVideo* v) { v->isCameraOngoing("u", "u"); }},
      {"isCameraWait", [](IMVideo* v) { v->isCameraWait("u", "u"); }},
  };
}

// The device is reached through the room's video module, and its methods too must hold the room,
// whose release takes the device with it.
std::vector<Row<ICameraDevice>> cameraDeviceRows() {
  return {
      {"setListener", [](ICameraDevice* d) { d->setListener(nullptr); }},
      {"getCamera", [](ICameraDevice* d) { d->getCamera("u"); }},
      {"getCameraType", [](ICameraDevice* d) { d->getCameraType("u"); }},
      {"getCameraCapability", [](ICameraDevice* d) { d->getCameraCapability("u"); }},
      {"getDefaultCamera", [](ICameraDevice* d) { d->getDefaultCamera(); }},
      {"setDefaultCamera", [](ICameraDevice* d) { d->setDefaultCamera(CameraType{}); }},
      {"setDefaultCamera", [](ICameraDevice* d) { d->setDefaultCamera("u"); }},
      {"getLocalCameras", [](ICameraDevice* d) { std::vector<Camera> a0; d->getLocalCameras(a0); }},
      {"getLocalCamera", [](ICameraDevice* d) { d->getLocalCamera(CameraType{}); }},
      {"getRemoteCameras", [](ICameraDevice* d) { std::vector<Camera> a1; d->getRemoteCameras("u", a1); }},
  };
}

// setMixerDataListener appears with and without its second argument. The other names stand once
// each.
std::vector<Row<IMAudio>> audioRows() {
  return {
      {"setListener", [](IMAudio* a) { a->setListener(nullptr); }},
      {"openMicrophone", [](IMAudio* a) { a->openMicrophone(); }},
      {"closeMicrophone", [](IMAudio* a) { a->closeMicrophone(); }},
      {"getMicrophoneStatus", [](IMAudio* a) { a->getMicrophoneStatus(); }},
      {"muteMicrophone", [](IMAudio* a) { a->muteMicrophone(); }},
      {"unmuteMicrophone", [](IMAudio* a) { a->unmuteMicrophone(); }},
      {"ismuteMicrophone", [](IMAudio* a) { a->ismuteMicrophone(); }},
      {"muteSpeaker", [](IMAudio* a) { a->muteSpeaker(); }},
      {"unmuteSpeaker", [](IMAudio* a) { a->unmuteSpeaker(); }},
      {"ismuteSpeaker", [](IMAudio* a) { a->ismuteSpeaker(); }},
      {"getRemoteMicrophoneStatus", [](IMAudio* a) { a->getRemoteMicrophoneStatus("u"); }},
      {"remotecmdOpenMicrophone", [](IMAudio* a) { a->remotecmdOpenMicrophone("u"); }},
      {"remotecmdCloseMicrophone", [](IMAudio* a) { a->remotecmdCloseMicrophone("u"); }},
      {"getAudioDevice", [](IMAudio* a) { a->getAudioDevice(); }},
      {"monitorAudioLevel", [](IMAudio* a) { a->monitorAudioLevel(); }},
      {"unmonitorAudioLevel", [](IMAudio* a) { a->unmonitorAudioLevel(); }},
      {"ismonitorAudioLevel", [](IMAudio* a) { a->ismonitorAudioLevel(); }},
      {"setMixerDataListener", [](IMAudio* a) { a->setMixerDataListener(nullptr, 0); }},
      {"setMixerDataListener", [](IMAudio* a) { a->setMixerDataListener(nullptr); }},
      {"subscribe", [](IMAudio* a) { a->subscribe("u"); }},
      {"unsubscribe", [](IMAudio* a) { a->unsubscribe("u"); }},
  };
}

// Reached through the audio module as the camera device is through the video module. The lists of
// microphones and speakers are filled into locals of the row.
std::vector<Row<IAudioDevice>> audioDeviceRows() {
  return {
      {"setListener", [](IAudioDevice* d) { d->setListener(nullptr); }},
      {"getMicrophones", [](IAudioDevice* d) { std::vector<Microphone> a0; d->getMicrophones(a0); }},
      {"getMicrophone", [](IAudioDevice* d) { d->getMicrophone("u"); }},
      {"getRecordingMicrophone", [](IAudioDevice* d) { d->getRecordingMicrophone(); }},
      {"setRecordingMicrophone", [](IAudioDevice* d) { d->setRecordingMicrophone("u"); }},
      {"setRecordingVolume", [](IAudioDevice* d) { d->setRecordingVolume(0u); }},
      {"getRecordingVolume", [](IAudioDevice* d) { d->getRecordingVolume(); }},
      {"getFakeMicrophoneId", [](IAudioDevice* d) { d->getFakeMicrophoneId(); }},
      {"getSpeakers", [](IAudioDevice* d) { std::vector<Speaker> a0; d->getSpeakers(a0); }},
      {"getSpeaker", [](IAudioDevice* d) { d->getSpeaker("u"); }},
      {"getPlayoutSpeaker", [](IAudioDevice* d) { d->getPlayoutSpeaker(); }},
      {"setPlayoutSpeaker", [](IAudioDevice* d) { d->setPlayoutSpeaker("u"); }},
      {"setPlayoutVolume", [](IAudioDevice* d) { d->setPlayoutVolume(0u); }},
      {"getPlayoutVolume", [](IAudioDevice* d) { d->getPlayoutVolume(); }},
      {"recordPlayStart", [](IAudioDevice* d) { d->recordPlayStart(); }},
      {"recordPlayStop", [](IAudioDevice* d) { d->recordPlayStop(); }},
      {"playVoice", [](IAudioDevice* d) { d->playVoice("u", false, 0); }},
      {"stopVoice", [](IAudioDevice* d) { d->stopVoice(); }},
      {"isPlayingVoice", [](IAudioDevice* d) { d->isPlayingVoice(); }},
      {"getRecordLevel", [](IAudioDevice* d) { d->getRecordLevel(); }},
      {"getPlayoutLevel", [](IAudioDevice* d) { d->getPlayoutLevel(); }},
  };
}

// Again both forms of publishScreen and of detachRender are listed; the typed null picks the
// capturer's form of the first.
std::vector<Row<IMScreen>> screenRows() {
  return {
      {"setListener", [](IMScreen* s) { s->setListener(nullptr); }},
      {"previewScreen", [](IMScreen* s) { s->previewScreen(ScreenWindow{}, nullptr); }},
      {"unpreviewScreen", [](IMScreen* s) { s->unpreviewScreen(); }},
      {"publishScreen",
       [](IMScreen* s) {
         ScreenWindow a0;
         s->publishScreen(a0, static_cast<rtcimp::FakeVideoCapturer*>(nullptr));
       }},
      {"publishScreen", [](IMScreen* s) { s->publishScreen(ScreenWindow{}); }},
      {"setExcludedWindows", [](IMScreen* s) { s->setExcludedWindows(std::vector<WindowId>{}); }},
      {"unpublishScreen", [](IMScreen* s) { s->unpublishScreen(); }},
      {"swithToScreen", [](IMScreen* s) { s->swithToScreen("u"); }},
      {"updateScreenData", [](IMScreen* s) { s->updateScreenData("u", 0, "u"); }},
      {"subscribe", [](IMScreen* s) { s->subscribe("u"); }},
      {"unsubscribe", [](IMScreen* s) { s->unsubscribe("u"); }},
      {"getPublishedScreens", [](IMScreen* s) { std::vector<ScreenWindow> a0; s->getPublishedScreens(a0); }},
      {"getSubscribedScreens", [](IMScreen* s) { std::vector<ScreenWindow> a0; s->getSubscribedScreens(a0); }},
      {"isScreenSubscribed", [](IMScreen* s) { s->isScreenSubscribed("u"); }},
      {"attachRender", [](IMScreen* s) { s->attachRender("u", nullptr); }},
      {"detachRender", [](IMScreen* s) { s->detachRender(nullptr); }},
      {"detachRender", [](IMScreen* s) { s->detachRender("u"); }},
      {"getScreenWindows", [](IMScreen* s) { std::vector<ScreenWindow> a0; s->getScreenWindows(a0); }},
      {"startAnnotation", [](IMScreen* s) { s->startAnnotation("u"); }},
      {"stopAnnotation", [](IMScreen* s) { s->stopAnnotation("u"); }},
      {"startOtherAnnotation", [](IMScreen* s) { s->startOtherAnnotation("u", nullptr); }},
      {"getOwnAnnotation", [](IMScreen* s) { s->getOwnAnnotation(); }},
  };
}

// createRecorder is called with a null and with a text as its first argument. Both rows hand it a
// string variable, which has to live until the held call returns.
std::vector<Row<IMLocalRecord>> localRecordRows() {
  return {
      {"createRecorder", [](IMLocalRecord* l) { std::string a1; l->createRecorder(nullptr, a1, false); }},
      {"createRecorder", [](IMLocalRecord* l) { std::string a1; l->createRecorder("u", a1, false); }},
      {"selectVideo4Recorder", [](IMLocalRecord* l) { l->selectVideo4Recorder("u", "u"); }},
      {"selectAudio4Recorder", [](IMLocalRecord* l) { l->selectAudio4Recorder("u", "u"); }},
      {"selectAllAudio4Recorder", [](IMLocalRecord* l) { l->selectAllAudio4Recorder("u"); }},
      {"selectAllAudioWithoutMe4Recorder", [](IMLocalRecord* l) { l->selectAllAudioWithoutMe4Recorder("u"); }},
      {"stopRecorder", [](IMLocalRecord* l) { l->stopRecorder("u"); }},
      {"stopRecorderAll", [](IMLocalRecord* l) { l->stopRecorderAll(); }},
  };
}

// The broadcaster is a single instance reached through Instance, so the rows need no names of
// their own and run strictly one after another.
TEST(CallHold, EveryBroadcasterMethodHoldsItsObjectWhileAnotherThreadReleasesIt) {
  const std::vector<Row<ILivecast>> rows = broadcasterRows();
  expectEveryMethodListed(rows, "ilivecast.h", "ILivecast");
  // One engine serves all the rows, and the hook stays installed between them; with no gate set it
  // lets the testing thread's own calls through.
  HoldWorld world;
  for (const Row<ILivecast>& row : rows) {
    // Asked for anew in each row, because the row before ended the instance. A pointer kept from
    // an earlier row would name a released object.
    ILivecast* cast = ILivecast::Instance();
    ASSERT_NE(nullptr, cast);
    // Ends the instance through the class, so the lambda needs to capture nothing.
    callWhileReleased<ILivecast>(row, cast, [] { ILivecast::release(); });
  }
}

// An importer is counted by its obtains: each obtain of the same room id hands out one more
// reference, and each release gives one back. With a single obtain, the other thread's release
// drops the last one.
TEST(CallHold, EveryImporterMethodHoldsItsObjectWhileAnotherThreadReleasesIt) {
  const std::vector<Row<IAVImporter>> rows = importerRows();
  expectEveryMethodListed(rows, "iavimporter.h", "IAVImporter");
  HoldWorld world;
  int n = 0;
  for (const Row<IAVImporter>& row : rows) {
    // A room id for each row, hold-0, hold-1 and so on, so that no row can be handed the importer
    // of the row before while that one is still ending.
    const std::string roomId = "hold-" + std::to_string(n++);
    IAVImporter* importer = IAVImporter::obtain(roomId);
    ASSERT_NE(nullptr, importer);
    // The held release gives back a reference of its own: the second one
    // obtain hands out.
    const bool callReleases = std::string(row.method) == "release";
    // One reference for the releasing thread and one for the held call. With a single obtain the
    // held release would give back a reference that the other thread had already returned.
    if (callReleases) {
      // The same pointer must come back: a second importer would leave the first with one
      // reference, and the two releases would not meet on one object.
      ASSERT_EQ(importer, IAVImporter::obtain(roomId));
    }
    // For the release row the flag skips the wait for the last reference, as that one goes only
    // when the gate opens and the held call gives it back.
    callWhileReleased<IAVImporter>(row, importer, [importer] { importer->release(); }, callReleases);
  }
}

// An easy room's only reference is its registry's, which its release's
// teardown drops.
template <class Object>
void everyEasyRoomMethod(const std::vector<Row<Object>>& rows, Object* (*as)(IEasyRoom*)) {
  // Shared by the room's own methods and its mixer's: as turns the room into the object to call,
  // while the release is always the room's.
  HoldWorld world;
  int n = 0;
  for (const Row<Object>& row : rows) {
    // Numbered per row (easy-hold-0, easy-hold-1), as an obtain with the old id might meet the
    // room that is still ending.
    const std::string roomId = "easy-hold-" + std::to_string(n++);
    IEasyRoom* room = IEasyRoom::obtain(roomId);
    ASSERT_NE(nullptr, room);
    // The object is looked up while the arguments are evaluated, before the gate is set. So
    // getVideoMixer's own hold is not taken for the call under test, and the room is still whole
    // when it answers.
    callWhileReleased<Object>(row, as(room), [room] { room->release(); });
  }
}

// The object held and the object released are the same here, so the conversion answers the room
// itself.
TEST(CallHold, EveryEasyRoomMethodHoldsItsObjectWhileAnotherThreadReleasesIt) {
  const std::vector<Row<IEasyRoom>> rows = easyRoomRows();
  expectEveryMethodListed(rows, "ieasyroom.h", "IEasyRoom");
  everyEasyRoomMethod<IEasyRoom>(rows, [](IEasyRoom* r) { return r; });
}

// The mixer has no release of its own. A method of it that held nothing would run on memory that
// goes with the easy room.
TEST(CallHold, EveryMixerMethodHoldsItsEasyRoomWhileAnotherThreadReleasesIt) {
  const std::vector<Row<IMVideoMixer>> rows = mixerRows();
  expectEveryMethodListed(rows, "ieasyroom.h", "IMVideoMixer");
  // The mixer's pointer is taken before the release: a call made on it
  // later is the call under way the release overlaps.
  everyEasyRoomMethod<IMVideoMixer>(rows, [](IEasyRoom* r) { return r->getVideoMixer(); });
}

// A room's only reference is its registry's, which its release's teardown
// drops. A module's pointer is taken before the release (as an application
// keeps it); its memory is the room's to free.
template <class Object>
void everyRoomMethod(const std::vector<Row<Object>>& rows, Object* (*as)(IRoom*)) {
  // The same scheme as for easy rooms, for a room and for whatever as finds in it. Each run has
  // its own engine and hook, which end with the function.
  HoldWorld world;
  int n = 0;
  for (const Row<Object>& row : rows) {
    // The count starts again at 0 with each interface. That causes no clash, because the engine of
    // the interface before has been torn down by then.
    const std::string roomId = "room-hold-" + std::to_string(n++);
    IRoom* room = IRoom::obtain(roomId, "me");
    ASSERT_NE(nullptr, room);
    // Taken on the testing thread with no gate set, so the holds entered by the look-up pass.
    Object* object = as(room);
    // The rows call through this pointer without a check of their own. A look-up that answered
    // null would otherwise crash on the held thread instead of failing here.
    ASSERT_NE(nullptr, object);
    // Releases the room and not the object: a module ends with its room, and the memory counted in
    // the grace is the room's.
    callWhileReleased<Object>(row, object, [room] { room->release(); });
  }
}

// One module's interface, reached as the application reaches it.
template <class Object>
void everyModuleMethod(const std::vector<Row<Object>>& rows, const std::string& header, const std::string& name,
                       Object* (*as)(IRoom*)) {
  // Puts the interface's name beside the method's in a failure. Names such as setListener or
  // subscribe occur in several tables and would not tell which one failed.
  SCOPED_TRACE(name);
  expectEveryMethodListed(rows, header, name);
  everyRoomMethod<Object>(rows, as);
}

// Covers the methods declared in IRoom itself; those of its modules follow in the next test with
// the same steps.
TEST(CallHold, EveryRoomMethodHoldsItsObjectWhileAnotherThreadReleasesIt) {
  const std::vector<Row<IRoom>> rows = roomRows();
  expectEveryMethodListed(rows, "iroom.h", "IRoom");
  everyRoomMethod<IRoom>(rows, [](IRoom* r) { return r; });
}

// A new module interface needs a table and a line here. The header check compares the tables it is
// given, and cannot notice an interface that nobody passes to it.
TEST(CallHold, EveryRoomModuleMethodHoldsItsRoomWhileAnotherThreadReleasesIt) {
  // The look-ups every module shares: one module stands for them.
  everyModuleMethod<IModule>(moduleRows(), "imodule.h", "IModule",
                             [](IRoom* r) -> IModule* { return IMVideo::getVideo(r); });
  // The look-ups are passed as plain functions without captures, as everyModuleMethod takes
  // function pointers; each must work from the room alone.
  everyModuleMethod<IMUserManager>(userManagerRows(), "imusermanager.h", "IMUserManager",
                                   [](IRoom* r) { return IMUserManager::getUserManager(r); });
  everyModuleMethod<IMChat>(chatRows(), "imchat.h", "IMChat", [](IRoom* r) { return IMChat::getChat(r); });
  everyModuleMethod<IMVideo>(videoRows(), "imvideo.h", "IMVideo", [](IRoom* r) { return IMVideo::getVideo(r); });
  // Goes through the video module, so two look-ups run on the room before its release; neither is
  // the held call.
  everyModuleMethod<ICameraDevice>(cameraDeviceRows(), "icameradevice.h", "ICameraDevice",
                                   [](IRoom* r) { return IMVideo::getVideo(r)->getCameraDevice(); });
  everyModuleMethod<IMAudio>(audioRows(), "imaudio.h", "IMAudio", [](IRoom* r) { return IMAudio::getAudio(r); });
  // As with the camera device, the pointer is fetched from its module once and then used after the
  // room has ended.
  everyModuleMethod<IAudioDevice>(audioDeviceRows(), "iaudiodevice.h", "IAudioDevice",
                                  [](IRoom* r) { return IMAudio::getAudio(r)->getAudioDevice(); });
  everyModuleMethod<IMScreen>(screenRows(), "imscreen.h", "IMScreen", [](IRoom* r) { return IMScreen::getScreen(r); });
  everyModuleMethod<IMLocalRecord>(localRecordRows(), "imlocalrecord.h", "IMLocalRecord",
                                   [](IRoom* r) { return IMLocalRecord::getRecord(r); });
}

// One object held at the entry of one call while another thread ends it:
// the object's release, or the engine's uninit that ends every object.
struct EntryRow {
  // Names the object in the failure trace, together with the way it was ended.
  const char* what;
  // Obtains the object: the call to hold (its answer) and the object's
  // release.
  std::function<void(std::function<int()>* call, std::function<void()>* release)> obtain;
  // The application's reference outlives the engine's uninit (an importer's:
  // its release gives it back afterwards).
  bool heldPastUninit = false;
};

// One method for each kind of object, chosen because it answers a result code: the test can then
// compare the answer, which the tables above throw away.
std::vector<EntryRow> entryRows() {
  return {
      {"room",
       [](std::function<int()>* call, std::function<void()>* release) {
         // The local pointer is captured by value in both lambdas, since obtain returns long
         // before either of them runs.
         IRoom* room = IRoom::obtain("entry-room", "me");
         *call = [room] { return room->leave(0); };
         *release = [room] { room->release(); };
       }},
      {"room's video",
       [](std::function<int()>* call, std::function<void()>* release) {
         IRoom* room = IRoom::obtain("entry-video", "me");
         // Looked up while the room lives. The call then goes to the module and the release to the
         // room, so the module's method has to answer for a room that has ended.
         IMVideo* video = IMVideo::getVideo(room);
         *call = [video] { return video->publishLocalCamera(); };
         *release = [room] { room->release(); };
       }},
      {"easy room",
       [](std::function<int()>* call, std::function<void()>* release) {
         // obtain leaves the application with a pointer but no counted reference, so the engine's
         // uninit alone drops the last one.
         IEasyRoom* room = IEasyRoom::obtain("entry-easy");
         *call = [room] { return room->publishCamera(); };
         *release = [room] { room->release(); };
       }},
      {"importer",
       [](std::function<int()>* call, std::function<void()>* release) {
         // The reference obtained here is the application's own. It survives the engine's uninit,
         // which is why this entry sets heldPastUninit and its release is still due afterwards.
         IAVImporter* importer = IAVImporter::obtain("entry-importer");
         *call = [importer] { return importer->enableAudio(true); };
         *release = [importer] { importer->release(); };
       },
       true},
      {"broadcaster",
       [](std::function<int()>* call, std::function<void()>* release) {
         // The release takes no object, so just the call needs the pointer.
         ILivecast* cast = ILivecast::Instance();
         *call = [cast] { return cast->startPreview(); };
         *release = [] { ILivecast::release(); };
       }},
  };
}

// A call entered before its object's end, held there before it read
// anything of the object until the end has returned and the last reference
// gone, answers as released and reads no freed memory; the memory goes once
// the grace has passed after that.
TEST(CallHold, ACallHeldAtItsEntryWhileItsObjectEndsAnswersReleased) {
  // Each object is ended in both ways, by its release and by the engine's uninit. With five
  // entries that makes ten rounds.
  for (const bool byUninit : {false, true}) {
    for (const EntryRow& row : entryRows()) {
      SCOPED_TRACE(std::string(row.what) + (byUninit ? ", the engine's uninit" : ", its release"));
      // Built anew in each round, unlike in the table tests: uninit leaves an engine that cannot
      // serve the next round, and the advanced clock goes with it too. Declared first, it also
      // outlives the gate and the two lambdas.
      HoldWorld world;
      std::function<int()> call;
      std::function<void()> release;
      // Runs on the testing thread before the gate is set, so the holds entered while obtaining
      // the object pass.
      row.obtain(&call, &release);
      zmttest::Gate gate;
      g_gate = &gate;
      // Used three times below: for the rise when the last reference goes, again if that comes
      // late, and for the fall once the grace is over.
      const size_t before = rtcbase::FreesInGrace();
      std::atomic<int> answer{-1};
      std::thread caller([&] {
        g_caller = std::this_thread::get_id();
        // Stored before the thread ends and read after the join, so the comparison below sees the
        // call's real answer.
        answer = call();
      });
      // The end may start only once the call stands at its entry. Otherwise the object could be
      // gone before the call began, which is a different case from a call that was already under
      // way.
      ASSERT_TRUE(gate.waitEntered(10000));
      // True in one round of the ten: the importer ended by uninit. In the other rounds the end
      // itself drops the last reference.
      const bool referenceLeft = byUninit && row.heldPastUninit;
      if (byUninit) {
        // Has to succeed and return although a call is still held on one of its objects: the gate
        // opens only later, so an uninit that waited for the call would hang here.
        EXPECT_EQ(0, world.harness.engine->uninit());
      } else {
        release();
      }
      if (!referenceLeft) {
        // Confirms, before the call goes on, that it will run on an object kept by nothing but the
        // grace.
        EXPECT_TRUE(lastReferenceWent(before));
      }
      // The call now reads its object for the first time, after the end is complete.
      gate.open();
      caller.join();
      // Reset after the join, as in callWhileReleased, since the gate is a local of this round and
      // the thread's id may be used again.
      g_gate = nullptr;
      g_caller = std::thread::id();
      // The same answer is expected for each kind of object and for both ways of ending it, so an
      // application needs a single check for a call that came too late.
      EXPECT_EQ(rtcbase::result::kWrongState, answer.load());
      if (referenceLeft) {
        // The application gives its importer back after the engine is gone. Left out, the
        // importer's memory would never enter the grace and the final check would prove nothing
        // about it.
        release();
        EXPECT_TRUE(lastReferenceWent(before));
      }
      // The memory waits out the grace on the base clock, not longer.
      world.harness.clock()->advanceMs(rtcbase::kReleasedMemoryGraceMs + 1);
      // Up by one after the last reference, back at before once the clock has passed the grace: 0,
      // then 1, then 0. The comparison is <=, as memory already waiting at the start may be freed
      // by the same advance, and it is polled because the freeing need not happen on this thread.
      EXPECT_TRUE(zmttest::waitUntil([before] { return rtcbase::FreesInGrace() <= before; }, 10000));
    }
  }
}

}  // namespace
