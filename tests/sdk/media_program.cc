// A console program written from the public headers and the README that
// takes part in a room with media: once joined, it waits for another
// participant's camera and microphone, then opens its own microphone,
// publishes its own camera and subscribes the participant's two, and once
// those are answered it leaves, releases the engine and ends the base
// library.
//
//   ZMT_ACCESS_KEY=AK ZMT_SECRET_KEY=SK sdk_media_visit --service URL --room ROOM --user ID
//                                                       [--wait-ms MS] [--answer-ms MS]
//
// Output, one line each as it comes: "init R", "join R", "camera ID" and
// "microphone USER" for the participant's announcements, "getters right"
// once it has read what an application reads after its join ("getters
// wrong: NAME..." naming the getters whose answers were wrong), "open-mic R",
// "publish R", "subscribe-video R", "subscribe-audio R", then "left" once
// leave and the room's release have returned, "released" once the engine's
// release has, "ended" once UninitZmtBase has. What did not come in time is
// said ("no init", "no join", "no participant": --wait-ms each, default
// 20000; "no answer": the four answers within --answer-ms, default 20000)
// and the program goes on to its leave. Exit status 0 when everything came,
// every answer was 0 and every getter's answer right, 1 otherwise, 2 for bad
// arguments.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "iaudiodevice.h"
#include "icameradevice.h"
#include "imaudio.h"
#include "imusermanager.h"
#include "imvideo.h"
#include "iroom.h"
#include "izmtengine.h"
#include "quietlistener.h"
#include "zmtbase/rtthread.h"
#include "zmtbase/zmtbase.h"

namespace {

using namespace qorin::zmt;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// What the program waits for: -1 until an answer comes.
struct Answers {
  std::string user;
  int init = -1;
  int join = -1;
  int mic = -1;
  int publish = -1;
  int video = -1;
  int audio = -1;
  std::string camera;      // the other participant's, once announced
  std::string microphone;  // its owner, once announced
};

class Listener : public QuietListener {
 public:
  explicit Listener(Answers* answers) : a_(*answers) {}

  void onInitResult(int result) override {
    a_.init = result;
    say("init " + std::to_string(result));
  }
  void onJoinResult(int result) override {
    a_.join = result;
    say("join " + std::to_string(result));
  }
  void onPublishLocalResult(int result, const std::string&) override {
    a_.publish = result;
    say("publish " + std::to_string(result));
  }
  void onPublishCameraNotify(const Camera& c) override {
    if (!a_.camera.empty() || c.id.rfind(a_.user + "_", 0) == 0) return;
    a_.camera = c.id;
    say("camera " + c.id);
  }
  void onSubscribeResult(int result, const std::string&) override {
    a_.video = result;
    say("subscribe-video " + std::to_string(result));
  }

 private:
  Answers& a_;
};

class AudioListener : public IMAudio::IListener {
 public:
  explicit AudioListener(Answers* answers) : a_(*answers) {}

  void onOpenMicrophoneResult(int result) override {
    a_.mic = result;
    say("open-mic " + std::to_string(result));
  }
  void onMicrophoneStatusNotify(DeviceStatus status, const std::string& fromId) override {
    if (!a_.microphone.empty() || fromId == a_.user || status == ds_none) return;
    a_.microphone = fromId;
    say("microphone " + fromId);
  }
  void onSubscribeResult(int result, const std::string&) override {
    a_.audio = result;
    say("subscribe-audio " + std::to_string(result));
  }
  void onAudioLevelMonitorNotify(const AudioInfo&) override {}
  void onCloseMicrophoneResult(int) override {}

 private:
  Answers& a_;
};

// How long the program waits for its init, its join and the participant
// (--wait-ms), and for the answers of its media calls (--answer-ms).
int g_waitMs = 20000;
int g_answerMs = 20000;

// Runs the listener calls that arrive until done() or waitMs passed; says
// "no WHAT" when it did not come.
bool pumpUntil(const std::function<bool()>& done, int waitMs, const char* what) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    rtcbase::RtThread::mainThread()->ProcessMessages(20);
  }
  if (!done()) say(std::string("no ") + what);
  return done();
}

// The getters an application calls after its join (a room window lists
// the members, the devices and the room's name): the names of those whose
// answer was not what was asked for, "" when all were right.
std::string callGetters(IRoom* r, const Answers& answers) {
  IMUserManager* users = IMUserManager::getUserManager(r);
  IMVideo* video = IMVideo::getVideo(r);
  IMAudio* audio = IMAudio::getAudio(r);
  ICameraDevice* cameras = video->getCameraDevice();
  IAudioDevice* devices = audio->getAudioDevice();
  std::string wrong;
  auto check = [&wrong](bool right, const char* name) {
    if (!right) wrong += std::string(" ") + name;
  };
  check(users->getSelfUser().userId == answers.user, "getSelfUser");
  check(users->getSelfUserId() == answers.user, "getSelfUserId");
  check(users->getUser(answers.microphone).userId == answers.microphone, "getUser");
  check(users->getParticipantsCount() == 1, "getParticipantsCount");
  check(!r->getRoomId().empty(), "getRoomId");
  check(r->getRoomInfo().roomId == r->getRoomId(), "getRoomInfo");
  r->getRoomStats();
  r->getAudioStats();
  const Camera& own = cameras->getDefaultCamera();
  check(own.isValid(), "getDefaultCamera");
  check(cameras->getCamera(own.id).id == own.id, "getCamera");
  check(video->getOwnerName(answers.camera) == "Bot Two", "getOwnerName");
  std::vector<Microphone> microphones;
  devices->getMicrophones(microphones);
  check(!microphones.empty() && devices->getMicrophone(microphones[0].id).id == microphones[0].id, "getMicrophone");
  devices->getRecordingMicrophone();
  std::vector<Speaker> speakers;
  devices->getSpeakers(speakers);
  check(!speakers.empty() && devices->getSpeaker(speakers[0].id).id == speakers[0].id, "getSpeaker");
  devices->getPlayoutSpeaker();
  audio->getMicrophoneStatus();
  return wrong;
}

}  // namespace

int main(int argc, char** argv) {
  std::string service, room, user;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--service") service = argv[i + 1];
    else if (flag == "--room") room = argv[i + 1];
    else if (flag == "--user") user = argv[i + 1];
    else if (flag == "--wait-ms") g_waitMs = std::atoi(argv[i + 1]);
    else if (flag == "--answer-ms") g_answerMs = std::atoi(argv[i + 1]);
  }
  const char* key = std::getenv("ZMT_ACCESS_KEY");
  const char* secret = std::getenv("ZMT_SECRET_KEY");
  if (service.empty() || room.empty() || user.empty() || !key || !secret) {
    std::fprintf(stderr, "usage: sdk_media_visit --service URL --room ROOM --user ID [--wait-ms MS] [--answer-ms MS]\n");
    return 2;
  }

  rtcbase::InitZmtBase();  // this thread is the main thread: listener calls run in its pumps
  Answers answers;
  answers.user = user;
  Listener listener(&answers);
  AudioListener audioListener(&answers);
  IZMTEngine* engine = IZMTEngine::Instance();
  bool ok = engine->init(&listener, service, key, secret) == 0 &&
            pumpUntil([&] { return answers.init >= 0; }, g_waitMs, "init") && answers.init == 0;
  if (ok) {
    IRoom* r = IRoom::obtain(room, user);
    r->setListener(&listener);
    IMVideo* video = IMVideo::getVideo(r);
    video->setListener(&listener);
    IMAudio* audio = IMAudio::getAudio(r);
    audio->setListener(&audioListener);
    ok = r->join(User(user, user), "", nullptr) == 0 && pumpUntil([&] { return answers.join >= 0; }, g_waitMs, "join") &&
         answers.join == 0;
    // The participant's camera and microphone first: everything after comes
    // once the participant is there.
    ok = ok && pumpUntil([&] { return !answers.camera.empty() && !answers.microphone.empty(); }, g_waitMs,
                         "participant");
    if (ok) {
      // What an application reads once it is joined, each a first call on
      // this thread: the loading of libavcodec is under way by now.
      const std::string wrong = callGetters(r, answers);
      say(wrong.empty() ? "getters right" : "getters wrong:" + wrong);
      ok = wrong.empty();
      // In this order (a braced list's elements are evaluated in order).
      const int calls[] = {audio->openMicrophone(), video->publishLocalCamera(), video->subscribe(answers.camera),
                           audio->subscribe(answers.microphone)};
      for (int rv : calls) ok = ok && rv == 0;
      if (!ok) {
        say("calls " + std::to_string(calls[0]) + " " + std::to_string(calls[1]) + " " + std::to_string(calls[2]) +
            " " + std::to_string(calls[3]));
      }
      const bool answered = pumpUntil(
          [&] { return answers.mic >= 0 && answers.publish >= 0 && answers.video >= 0 && answers.audio >= 0; },
          g_answerMs, "answer");
      ok = ok && answered && answers.mic == 0 && answers.publish == 0 && answers.video == 0 && answers.audio == 0;
    }
    r->leave(0);
    r->release();
    say("left");
  }
  engine->release();
  say("released");
  rtcbase::UninitZmtBase();
  say("ended");
  return ok ? 0 : 1;
}
