#pragma once
// The room's audio: the own microphone (opened means published to the room),
// the own speaker, level reports, other participants' microphones, and the
// decoded audio for the application.
//
// Every operation may be called on any thread. Those that act (all but the
// getters and setMixerDataListener) run in the room's one sequence, after
// the room's calls made before them (zmtcallbacks.h): from inside a render
// call they are queued and answer 0; made while the room's join is under way
// (after join() and before its outcome) they are kept, answer 0 and run once
// the join is answered, in the order made. A call that answered 0 and fails
// when it runs reports its code through the listener method of its outcome
// (open, close, subscribe, unsubscribe), else it is logged. Media operations
// answer at once (0 when the stream session took the request) and report
// their outcome later through the listener, each call that answered 0 once
// (zmtcallbacks.h), also when a leave comes first (a request the leave cut
// off: 1016). Codes: 1015 while the room is not joined (where a room is
// needed), before its first join as after a leave, 1008 bad argument, 1011
// no such user or microphone, 1021 already so; other codes come from the
// stream session unchanged.
#include <string>

#include "imodule.h"
#include "zmttypes.h"

namespace qorin {
namespace zmt {

class IRoom;
class IAudioDevice;
class IAudioRender;

class IMAudio : public IModule {
 public:
  // Listener calls, never made under a lock of the module: see
  // zmtcallbacks.h for their thread and what may be called from them.
  class IListener {
   public:
    // A microphone's status changed: the own one (fromId the own user id)
    // when it is opened, closed, muted, unmuted, plugged or unplugged;
    // another user's when announced, withdrawn, subscribed or unsubscribed.
    // The own microphone's notices come in the order its status changed:
    // once its calls and their reports are over, the last one says what
    // getMicrophoneStatus() says and what the microphone sends.
    virtual void onMicrophoneStatusNotify(DeviceStatus status, const std::string& fromId) = 0;
    // A level report (while monitorAudioLevel is on): one entry per
    // subscribed microphone, its id the owner's user id, its value the level.
    virtual void onAudioLevelMonitorNotify(const AudioInfo& info) = 0;
    // The outcome of opening or closing the own microphone, also when
    // another participant's command opened or closed it. A leave closes an
    // open microphone itself: that close is not reported (its status is).
    virtual void onOpenMicrophoneResult(int result) = 0;
    virtual void onCloseMicrophoneResult(int result) = 0;
    // The outcome of subscribe and unsubscribe.
    virtual void onSubscribeResult(int /*result*/, const std::string& /*userId*/) {}
    virtual void onUnsubscribeResult(int /*result*/, const std::string& /*userId*/) {}
    virtual ~IListener() {}
  };

  // The room's audio module, created on first use; null for a null room.
  static IMAudio* getAudio(IRoom* room);

  // Null clears the listener. 0; 1015 for a listener once the room has
  // ended. When it returns, and what may be freed then: zmtcallbacks.h.
  virtual int setListener(IListener* listener) = 0;

  // ---- the own microphone ----
  // Publishes the default microphone: 1011 without one; the outcome comes
  // through onOpenMicrophoneResult, then onMicrophoneStatusNotify(2).
  virtual int openMicrophone() = 0;
  // Unpublishes it, also while the room is not joined: 1011 without a
  // microphone; the outcome comes through onCloseMicrophoneResult, then
  // onMicrophoneStatusNotify(1). A muted microphone stays muted (sends no
  // sound) until its end; the next open starts unmuted.
  virtual int closeMicrophone() = 0;
  // Closed and opened at once (a button clicked twice), the last call wins:
  // an open made while the close is under way answers 0 and opens once the
  // close is reported; a close made while such an open waits cancels it
  // (onOpenMicrophoneResult(1015), then the close's outcome). Each call is
  // reported once, in the order made. An open of a microphone open or being
  // opened answers 1021.
  // 0 none, 1 ready, 2 published, 3 muted.
  virtual DeviceStatus getMicrophoneStatus() = 0;
  // The published microphone sends silence: 1015 when it is not published.
  // Published counts from the open on (before its result) and includes an
  // open queued behind a close: the mute is that open's, which starts muted
  // (its status then reads 3 once it is reported, and its notice says 3).
  // Of a microphone reported open, the status reads 3 when the call returns
  // and onMicrophoneStatusNotify(3) follows.
  virtual int muteMicrophone() = 0;
  // 1015 when it is not muted (as for the mute); the status and the notice
  // say 2 again.
  virtual int unmuteMicrophone() = 0;
  // True when muted, and when there is no microphone; false outside a join.
  virtual bool ismuteMicrophone() = 0;

  // ---- the own speaker: kept across leave and rejoin ----
  // Everything the room plays is silenced, also streams subscribed later. 0.
  virtual int muteSpeaker() = 0;
  virtual int unmuteSpeaker() = 0;
  virtual bool ismuteSpeaker() = 0;

  // ---- other participants ----
  // The status of the user's microphone (of several, the first that is not
  // ready); 0 when the user has none.
  virtual DeviceStatus getRemoteMicrophoneStatus(const std::string& userId) = 0;
  // Asks the user's client to open (close) its microphone: 1021 when it is
  // already open (closed); 401 (nothing sent) when the own user is neither
  // the room's host nor its owner, whom alone the user's client obeys; else
  // the send's result.
  virtual int remotecmdOpenMicrophone(const std::string& userId) = 0;
  virtual int remotecmdCloseMicrophone(const std::string& userId) = 0;

  // The room's audio device module; null when it has none.
  virtual IAudioDevice* getAudioDevice() = 0;

  // ---- level reports: kept across leave and rejoin ----
  virtual int monitorAudioLevel() = 0;
  virtual int unmonitorAudioLevel() = 0;
  virtual bool ismonitorAudioLevel() = 0;

  // The mixed audio of the room (every subscribed microphone and the own
  // published one) as 16-bit mono PCM at sampleRate (16000, 44100 or
  // 48000; another rate: 1008, nothing changes). render replaces the
  // previous one; null ends the delivery. The render's first call is
  // onAudioParam(sampleRate, 1); with room option 7 on (the default) the
  // data come in frames of 1024 samples one frame duration apart, else as
  // the stream session delivers them. The render's calls are render calls
  // on the stream session's audio thread (zmtcallbacks.h: what it may call).
  // Kept across a rejoin.
  // Replacing (or null) acts at once, from any thread and from inside any
  // callback, and no call of the replaced render begins after it returned.
  // Made anywhere but inside the replaced render's own call, it also returns
  // only once that render's call under way on the audio thread has ended
  // (such a call never waits for an SDK thread), whatever else ends the
  // delivery meanwhile (a leave, a lost connection): the render may be freed
  // then; so do not call it while holding a lock the render's methods take.
  // Made from inside the render's own call, it does not wait for that call
  // (it is the one running); the render gets nothing more once the call has
  // returned. From inside any render call, while another thread is setting
  // the mixed-audio render at that moment (it may be waiting for that very
  // render call), it answers 1015 and changes nothing. Once the room's end
  // was decided (its release, the engine's uninit) a render is refused
  // (1015); one set before goes with the end.
  virtual int setMixerDataListener(IAudioRender* render, int sampleRate) = 0;
  // At 44100 Hz.
  virtual int setMixerDataListener(IAudioRender* render) = 0;

  // Receives the user's microphone: 1011 when the user has none or it is not
  // published; the outcome comes through onMicrophoneStatusNotify(2) and
  // onSubscribeResult.
  virtual int subscribe(const std::string& userId) = 0;
  // The outcome comes through onUnsubscribeResult; a subscribe still waiting
  // for its outcome is reported as well (first).
  virtual int unsubscribe(const std::string& userId) = 0;

 protected:
  ~IMAudio() override = default;
};

}  // namespace zmt
}  // namespace qorin
