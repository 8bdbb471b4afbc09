// AudioImp: decoded audio for the application. setMixerDataListener installs
// one DataCb2Listener in front of the application's render and subscribes it
// to the room's mixed audio; subscribeAudioData taps other mixes through the
// same adapter.
//
// An adapter is destroyed only after every tap that feeds it has been ended
// on the session it was made on (the session calls a tap's listener no more
// once its unsubscribe has returned, and waits for a call under way on
// another thread), all under m_dataLock, and once no call of it runs: a
// render that replaces itself from inside its call is still in that call on
// the tap's thread, so its adapter waits among the retired ones until it has
// returned, and goes with a later replacement.
#include <algorithm>

#include "audio/audiodeviceimp.h"
#include "audio/audioimp.h"
#include "audio/datacb2listener.h"
#include "compatibility/deviceidcompatibilitymanager.h"
#include "iaudiorender.h"
#include "room/roomimp.h"
#include "zmtbase/apprendercall.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"
#include "zmtcommon/callhold.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/inputcheck.h"

#define AUDIO_LOG(sev) ZMT_LOG_MEMBER(sev, "rtcimp::AudioImp")

namespace rtcimp {

using qorin::ZMT_userId_allUser;
using qorin::ZMT_userId_allUserWithoutMe;
using rtcbase::LS_ERROR;
using rtcbase::LS_INFO;
using rtcbase::LS_WARNING;

namespace {

// The mixed-audio formats: L16, one channel.
bool MixedFormat(int sampleRate, AudioCodecInst* codec) {
  switch (sampleRate) {
    case 16000:
      *codec = AudioCodecInst(108, "L16", 16000, 320, 1, 256000);
      return true;
    case 44100:
      *codec = AudioCodecInst(130, "L16", 44100, 882, 1, 512000);
      return true;
    case 48000:
      *codec = AudioCodecInst(131, "L16", 48000, 960, 1, 512000);
      return true;
    default:
      return false;
  }
}

}  // namespace

int AudioImp::setMixerDataListener(IAudioRender* render) {
  const CallHold hold(this, m_owner);
  return setMixerDataListener(render, 44100);
}

int AudioImp::setMixerDataListener(IAudioRender* render, int sampleRate) {
  const CallHold hold(this, m_owner);
  AudioCodecInst codec;
  if (!MixedFormat(sampleRate, &codec)) {
    AUDIO_LOG(LS_ERROR) << "invallid supported sampleRate. sampleRate=" << sampleRate << " this=" << this;
    return kIllegalArgument;
  }
  std::unique_lock<std::mutex> g(m_dataLock, std::defer_lock);
  if (AppRenderCall::inside()) {
    // The thread that holds the lock may be waiting, in the session, for
    // the very render call this thread is inside: a render call does not
    // wait for it.
    if (!g.try_lock()) {
      AUDIO_LOG(LS_WARNING) << "refused inside a render call: the taps are being changed. this=" << this;
      return kWrongState;
    }
  } else {
    g.lock();
  }
  AUDIO_LOG(LS_INFO) << "audio dataListener=" << static_cast<const void*>(m_dataListener.get())
                     << ",listener=" << static_cast<const void*>(render) << " this=" << this;
  // The room's end is decided before its teardown lets go of the adapter
  // under this lock (endData): a render given later is refused, one taken
  // before is the teardown's to end.
  if (render && roomEnded()) {
    AUDIO_LOG(LS_INFO) << "refused: the room has ended. this=" << this;
    return kWrongState;
  }
  scoped_refptr<StreamSession> session = streamSession();
  if (!render) {
    int rv = kWrongState;
    if (session) {
      rv = unsubscribeAudioDataLocked(session.get(), ZMT_userId_allUser);
    } else {
      AUDIO_LOG(LS_WARNING) << "failed. m_streamSession is null. this=" << this;
    }
    dropDataListenerLocked();
    return rv;
  }
  // The old adapter's taps end before it goes: the session never calls a
  // destroyed adapter.
  dropDataListenerLocked();
  bool buffered = true;
  if (RoomImp* room = m_room) room->getOption(qorin::zmt::ro_flag_7, &buffered);
  m_dataListener = std::make_unique<DataCb2Listener>(render, buffered, sampleRate);
  m_mixedCodec = codec;
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  ZMT_FAIL_IF(!session, kWrongState);
  return subscribeAudioDataLocked(session.get(), ZMT_userId_allUser, codec);
}

int AudioImp::subscribeAudioData(const std::string& userId, const AudioCodecInst& codec) {
  ZMT_RETURN_IF_FAILED(InputStringArgValid(userId));
  ZMT_RETURN_IF_FAILED(InputCodecArgValid(codec));
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  std::lock_guard<std::mutex> g(m_dataLock);
  ZMT_RETURN_IF_FAILED(InputPointArgValid(m_dataListener.get()));
  scoped_refptr<StreamSession> session = streamSession();
  ZMT_FAIL_IF(!session, kWrongState);
  return subscribeAudioDataLocked(session.get(), userId, codec);
}

int AudioImp::subscribeAudioDataLocked(StreamSession* session, const std::string& userId,
                                       const AudioCodecInst& codec) {
  AUDIO_LOG(LS_INFO) << "userId=" << userId << ",codec=" << codec.payloadType << "/" << codec.frequency
                     << " this=" << this;
  IAudioDataListener* listener = m_dataListener.get();
  int rv;
  if (userId == ZMT_userId_allUser) {
    rv = session->subscribeMixedAudioData(userId, listener, codec);
  } else if (userId == ZMT_userId_allUserWithoutMe) {
    rv = session->subscribeRemoteAudioData(MediaId(), userId, listener, codec);
  } else if (isSelfUser(userId)) {
    AudioDeviceImp* device = m_audioDevice;
    const Microphone mic = device ? device->GetDefaultMicrophoneInternal() : Microphone();
    rv = session->subscribeLocalAudioData(MediaId(getNodeId(userId), mic.id, media_audio), userId, listener, codec);
  } else {
    AudioDeviceImp* device = m_audioDevice;
    const Microphone mic = device ? device->GetRemoteMicrophone(userId, 0) : Microphone();
    if (mic.id.empty()) {
      AUDIO_LOG(LS_ERROR) << "Not found microphone device. this=" << this;
      return kNotFound;
    }
    const MediaId m(getNodeId(userId), announcedId(mic.id), media_audio);
    if (!session->isPublished(m)) {
      AUDIO_LOG(LS_ERROR) << "Don't recoding a unpublish audio stream,because a user |userid = " << userId
                          << "| has't open his microphone. this=" << this;
      return kWrongState;
    }
    rv = session->subscribeRemoteAudioData(m, userId, listener, codec);
  }
  if (rv == kOk) {
    m_dataTargets.insert(userId);
    m_dataSession = session;
  }
  return rv;
}

int AudioImp::unsubscribeAudioData(const std::string& userId) {
  ZMT_RETURN_IF_FAILED(InputStringArgValid(userId));
  scoped_refptr<StreamSession> session = streamSession();
  if (!session) {
    AUDIO_LOG(LS_WARNING) << "failed. m_streamSession is null. this=" << this;
    return kWrongState;
  }
  std::lock_guard<std::mutex> g(m_dataLock);
  return unsubscribeAudioDataLocked(session.get(), userId);
}

int AudioImp::unsubscribeAudioDataLocked(StreamSession* session, const std::string& userId) {
  AUDIO_LOG(LS_INFO) << "userId=" << userId << " this=" << this;
  if (session == m_dataSession.get()) m_dataTargets.erase(userId);
  if (userId == ZMT_userId_allUser) return session->unsubscribeMixedAudioData(userId);
  if (userId == ZMT_userId_allUserWithoutMe) return session->unsubscribeRemoteAudioData(MediaId(), userId);
  if (isSelfUser(userId)) return session->unsubscribeLocalAudioData(userId);
  AudioDeviceImp* device = m_audioDevice;
  const Microphone mic = device ? device->GetRemoteMicrophone(userId, 0) : Microphone();
  return session->unsubscribeRemoteAudioData(MediaId(getNodeId(userId), announcedId(mic.id), media_audio), userId);
}

void AudioImp::dropDataListenerLocked() {
  if (scoped_refptr<StreamSession> tapped = m_dataSession) {
    const std::set<std::string> targets = m_dataTargets;
    for (const std::string& target : targets) unsubscribeAudioDataLocked(tapped.get(), target);
  }
  m_dataTargets.clear();
  m_dataSession = nullptr;
  if (m_dataListener) {
    m_dataListener->end();
    m_retiredListeners.push_back(std::move(m_dataListener));
  }
  // No call begins on a retired adapter (its taps are ended): each goes once
  // the one under way, if any, has returned.
  m_retiredListeners.erase(std::remove_if(m_retiredListeners.begin(), m_retiredListeners.end(),
                                          [](const std::unique_ptr<DataCb2Listener>& l) { return !l->inCall(); }),
                           m_retiredListeners.end());
}

void AudioImp::endData() {
  std::lock_guard<std::mutex> g(m_dataLock);
  dropDataListenerLocked();
}

void AudioImp::reapplyDataLocked(StreamSession* newSession) {
  const bool mixed = m_dataListener && m_dataTargets.count(ZMT_userId_allUser) != 0;
  // Taps of the old session go with it; they are ended there all the same.
  if (scoped_refptr<StreamSession> tapped = m_dataSession) {
    if (tapped.get() != newSession) {
      const std::set<std::string> targets = m_dataTargets;
      for (const std::string& target : targets) unsubscribeAudioDataLocked(tapped.get(), target);
      m_dataTargets.clear();
      m_dataSession = nullptr;
    }
  }
  if (!mixed || !newSession || m_dataSession.get() == newSession) return;
  const int rv = newSession->subscribeMixedAudioData(ZMT_userId_allUser, m_dataListener.get(), m_mixedCodec);
  AUDIO_LOG(LS_INFO) << "mixed audio subscribed again: " << rv << " this=" << this;
  if (rv == kOk) {
    m_dataTargets.insert(ZMT_userId_allUser);
    m_dataSession = newSession;
  }
}

DataCb2Listener* AudioImp::dataListenerForTest() {
  std::lock_guard<std::mutex> g(m_dataLock);
  return m_dataListener.get();
}

}  // namespace rtcimp
