#pragma once
// The engine singleton.
//
// Where listener calls arrive. Every listener call of the SDK (this engine's,
// the rooms' and their modules', the cloud services') arrives on the base
// library's main thread, and only while the application pumps that thread.
// The first init makes its caller's thread the main thread unless the
// application started the base library before (zmtbase/zmtbase.h). Without a
// pump no listener call ever arrives: onInitResult included.
//
// In a console program, either pump the thread that calls init, for example
// while waiting for an answer:
//
//   #include "zmtbase/rtthread.h"
//   #include "zmtbase/zmtbase.h"
//
//   rtcbase::InitZmtBase();  // this thread becomes the main thread
//   engine->init(&listener, url, accessKey, secretKey);
//   while (!listener.initDone)  // runs the listener calls that are due
//     rtcbase::RtThread::mainThread()->ProcessMessages(20);
//   ...
//   engine->release();
//   rtcbase::UninitZmtBase();  // on the same thread
//
// or, before anything else, call rtcbase::InitZmtBaseWithMainLoop(): the
// library then runs a main thread of its own and listener calls arrive there
// without any pumping (guard what they share with the program's threads).
//
// In a GUI program, pump from the GUI event loop on the GUI thread: call
// rtcbase::InitZmtBase() on that thread, then register
// rtcbase::RtThread::mainThread()->setWakeupHook(hook), where hook (called on
// any thread whenever work is queued) schedules a
// RtThread::mainThread()->ProcessMessages(0) on the GUI thread (Qt:
// QMetaObject::invokeMethod(obj, ..., Qt::QueuedConnection)); while
// pendingCount() stays above 0 after a pump, pump again a few milliseconds
// later (delayed work). Listener calls then run on the GUI thread. The SDK's
// example event_loop_pump.cc does this with an event loop of its own.
//
// How the base library starts and stops. Its starts are counted: each
// rtcbase::InitZmtBase (or InitZmtBaseWithMainLoop) and each engine init
// counts one, each rtcbase::UninitZmtBase and each engine uninit (or
// release) takes one back, and the last one stops its threads.
//   - Without InitZmtBase, the first init makes its caller's thread the main
//     thread, and the uninit or release that ends it stops the library: make
//     it on that same thread (a listener call on the main thread is). From
//     another thread the stop is refused (logged as an error) and the
//     library stays started, its main thread still the first caller's.
//   - After InitZmtBase, the caller's thread is the main thread until its
//     UninitZmtBase: the engine's init and uninit may come and go on any
//     thread in between, and the library stops at that UninitZmtBase, made
//     on the same thread after the engine's release.
//   - After InitZmtBaseWithMainLoop, the main thread is the library's own;
//     UninitZmtBase from any other thread stops it, after the engine's
//     release.
//
// From an engine to a meeting. Once onInitResult(0) has arrived:
//
//   IRoom* room = IRoom::obtain("r1", "alice");       // iroom.h
//   room->setListener(&roomListener);
//   IMVideo* video = IMVideo::getVideo(room);          // imvideo.h
//   IMAudio* audio = IMAudio::getAudio(room);          // imaudio.h
//   video->setListener(&videoListener);  // likewise every module used
//   room->join(User("alice", "Alice"), "", nullptr);  // outcome: onJoinResult
//   ...
//   room->leave(0);
//   room->release();  // the room and its modules are dead afterwards
//
// A room's modules come from their own headers, each a getter taking the
// room: IMVideo::getVideo, IMAudio::getAudio, IMScreen::getScreen,
// IMChat::getChat, IMUserManager::getUserManager, IMLocalRecord::getRecord,
// and the own screen's annotation from IMScreen::getOwnAnnotation. They live
// as long as their room; never delete one. The engine's cloud services come
// the same way from the engine: IZMTRecord::getRecord, IZMTLive::getLive and
// IZMTOutgoing::getOutgoing. Rooms whose picture is mixed or broadcast come
// from IEasyRoom::obtain (ieasyroom.h), ILivecast::Instance (ilivecast.h)
// and IAVImporter::obtain (iavimporter.h). Every one of them is answered
// null while the engine is not working. examples/room_roster.cc is a whole
// program doing this.
//
// Renders. A video render (ivideorender.h) is the application's object; the
// SDK's threads call it while it is attached. Its class calls NotifyDestroy()
// first thing in its own destructor (destroynotify.h), so that the SDK lets
// go of it while its members are still whole.
//
// Headers. The headers installed beside this one are the SDK's interface.
// The base library's installed headers (zmtbase/) add the main thread's pump
// (zmtbase.h, rtthread.h), logging, and the virtual devices' own controls
// (devicemanager.h, for example a tap of what the virtual speaker plays).
// Each of them says at its top whether applications use it: the others are
// the engine's own. What only this SDK's own tests use (the hooks that script
// sessions, devices and renders, and the manual clock they move time with)
// is neither installed nor exported.
//
// What may be called from inside listener calls and render calls, when
// setListener, leave, release and uninit return and what may be freed then:
// zmtcallbacks.h, the one statement of those rules.
#include <string>
#include <vector>

#include "zmtcallbacks.h"
#include "zmttypes.h"

namespace qorin {
namespace zmt {

// Numbered engine options, set with setOption and read with getOption.
enum EngineOption : int {
  eo_camera_frontback = 0,                  // bool
  eo_camera_capability_default = 1,         // CameraCapability
  eo_video_quality_publish = 2,             // VideoQuality (int)
  eo_video_ratio = 3,                       // VideoRatio (int)
  eo_video_quality_subscribe = 4,           // VideoQuality (int)
  eo_video_publish_multistream = 5,         // bool
  eo_video_codec_priority = 6,              // VideoCodec (int)
  eo_rest_server_uri = 7,                   // std::string, read only
  eo_data_channel_tcp = 8,                  // bool
  eo_signal_session_flag = 9,               // bool
  eo_video_resolution_16b_align = 10,       // bool
  eo_video_normalize_publish_options = 11,  // bool, kept by the base library
  eo_video_hw_encoder_priority = 12,        // bool, kept by the base library
  eo_base_option_13 = 13,                   // the base library's; no text form
  eo_base_option_14 = 14,                   // the base library's; no text form
  eo_base_option_15 = 15,                   // float, the base library's
  eo_audio_delay_offset = 16,               // int
  eo_base_option_17 = 17,                   // bool, the base library's
  eo_audio_aec = 18,                        // bool
  eo_audio_noise_suppression = 19,          // bool
  eo_audio_auto_gain_control = 20,          // bool
  eo_audio_highpass_filter = 21,            // bool
  eo_mcu_params = 22,                       // std::string: room-server lookup parameters
  eo_livecast_app_room = 1000,              // bool
  eo_base_text_2000 = 2000,                 // std::string, write only
  eo_base_int_2001 = 2001,                  // int, write only
};

// Answer of a callback-form room lookup.
typedef void (*RoomInfoCallback)(unsigned int callId, int result, const RoomInfo& info);
// Answer of a callback-form room scheduling.
typedef void (*ScheduleRoomCallback)(unsigned int callId, int result, const std::string& roomId);

class IZMTEngine {
 public:
  class IListener {
   public:
    // Outcome of a key or token init, once per init. An init that an
    // uninit, a release or a later init ended first is not reported (the
    // answers of its requests to the service are dropped, never taken for
    // the later init).
    virtual void onInitResult(int result) = 0;
    // Never called.
    virtual void onUninitResult(int result) = 0;
    virtual void onRoomInfo(unsigned int callId, int result, const RoomInfo& info) = 0;
    // Never called: findRooms is not offered.
    virtual void onRoomInfos(unsigned int callId, int result, const std::vector<RoomInfo>& infos) = 0;
    virtual void onScheduleRoom(unsigned int callId, int result, const std::string& roomId) = 0;
    virtual void onCancelRoom(unsigned int callId, int result, const std::string& roomId) = 0;
    virtual void onGetUsersCount(unsigned int callId, int result, unsigned int count,
                                 const std::string& roomId) = 0;

   protected:
    virtual ~IListener() = default;
  };

  // The process-wide engine, created on the first call; thread-safe. Once a
  // release was decided (see release) it answers a fresh engine, whose calls
  // run after the released engine's teardown.
  static IZMTEngine* Instance();
  // "<version base>.<platform number> os:<platform> build:<date time>".
  static std::string getVersion();
  // Sets the log file and the lowest severity written to it. params: "1" or
  // "verbose", "2" or "info", "3" or "warning", "4" or "error" (any case);
  // empty keeps the current severity. fileName: the file, appended to; when
  // it names a folder, the engine keeps its temporary files there too. 1001,
  // with nothing changed, for other params, an empty fileName or a file that
  // cannot be opened. Without a log file, warnings and errors go to standard
  // error.
  static int setLogParams(const std::string& params, const std::string& fileName);
  // Not offered: 1004.
  static int uploadLogFile(const std::string& path);
  // Text of a result code; "" for a code with no text. Needs no engine.
  static std::string getErrorMessage(int code);

  // Uninitialises the engine and ends it for good; Instance builds a fresh
  // one. Decided at once, from any thread and from inside any callback:
  // Instance answers a fresh engine from then on, and the old engine's later
  // calls, on any thread and also after release returned, answer 1015
  // (isWorking false): the old object is kept, torn down, for the process,
  // so a pointer another thread took before the release never reaches freed
  // memory. The teardown runs as uninit's does, before release returns; from
  // inside a render call it is queued. Returns as uninit does
  // (zmtcallbacks.h). A program may call uninit first or release alone: both
  // end the same way, and neither logs a warning.
  virtual void release() = 0;
  // Token road.
  virtual int init(IListener* listener, const std::string& serverUri, const std::string& token) = 0;
  // Application-key road.
  virtual int init(IListener* listener, const std::string& serverUri, const std::string& accessKey,
                   const std::string& secretKey) = 0;
  // Partner road: working at once, without authentication.
  virtual int initWithOEM(IListener* listener, const std::string& serverUrl, const std::string& oemName) = 0;
  // Finishes what is still queued for the rooms and objects it frees, then
  // frees them (see zmtcallbacks.h for what the application may free then).
  // The engine stays, idle, for another init or the release. 0, also on an
  // engine that is not initialised; 1015 once release was decided.
  //
  // Decided at once, from inside a render call too: isWorking answers false,
  // the cloud services' getters null, and the room requests 1015 from then
  // on (an init made after it runs after it, and works again).
  //
  // Requests and their answers. A room request that answered 0 (accepted,
  // with its call id) is answered once: by the service's answer, or, when
  // uninit or release ends the engine first, with 1015. Those answers are
  // listener calls (a callback-form request's go to its callback); they
  // arrive on the signal thread after an uninit queued from a render call.
  // Made outside render calls, uninit and release end the listener's calls
  // when they return, so that the listener may be freed then: made on the
  // signal thread (the thread that pumps it, or inside a listener call) they
  // deliver the answers still queued there, in order, before they return,
  // and drop an init result still queued; made on another thread they drop
  // the listener calls still queued (a callback's answer still comes) and
  // wait for one running on the signal thread, so do not call them there
  // holding a lock the listener takes.
  virtual int uninit() = 0;
  // False once an uninit, a release or an init was decided (see uninit; an
  // init ends a working engine first), until an init works.
  virtual bool isWorking() = 0;

  virtual int getRoomByRoomId(unsigned int& callId, const std::string& roomId, RoomInfoCallback func) = 0;
  virtual int getRoomByRoomId(unsigned int& callId, const std::string& roomId) = 0;
  virtual int getRoomByAppRoomId(unsigned int& callId, const std::string& appRoomId, RoomInfoCallback func) = 0;
  virtual int getRoomByAppRoomId(unsigned int& callId, const std::string& appRoomId) = 0;
  // Not offered: 1004.
  virtual int findRooms(unsigned int& callId, const std::string& filter) = 0;
  virtual int scheduleRoom(unsigned int& callId, const RoomInfo& info, ScheduleRoomCallback func) = 0;
  virtual int scheduleRoom(unsigned int& callId, const RoomInfo& info) = 0;
  virtual int cancelRoom(unsigned int& callId, const std::string& roomId) = 0;
  virtual int getUsersCount(unsigned int& callId, const std::string& roomId) = 0;

  // Text form of an option.
  virtual int setOption(EngineOption option, const std::string& value) = 0;
  // Typed form: value points to a value of the option's type.
  virtual int setOption(EngineOption option, const void* value) = 0;
  virtual std::string getOption(EngineOption option) = 0;
  virtual int getOption(EngineOption option, void* value) = 0;
  // A text literal is a text value, never a typed value's address.
  int setOption(EngineOption option, const char* value) { return setOption(option, std::string(value ? value : "")); }

  virtual int setUserInfo(const User& user) = 0;
  // Copies taken under the engine's option lock: another thread may set the
  // user or the temp directory (an init resets the latter) at any time.
  virtual User getUserInfo() = 0;
  virtual std::string getTempDir() = 0;

 protected:
  virtual ~IZMTEngine() = default;
};

}  // namespace zmt
}  // namespace qorin
