// AudioImp: the application's calls that act, in the room's one sequence.
// Each public call runs its body (the overload tagged InTurn, or the helper
// it always used) through RoomModuleInternal::callInOrder: now on the
// caller's thread, after whatever the room queued before; from inside a
// render call queued behind the room's earlier calls, answering 0; while a
// join is under way kept until the join is answered. A call that answered 0
// and fails later is reported to the listener method of its outcome, where
// it has one, else logged.
#include "audio/audioimp.h"

#include "zmtcommon/callhold.h"

namespace rtcimp {

int AudioImp::openMicrophone() {
  const CallHold hold(this, m_owner);
  return callInOrder(
      "openMicrophone", [this] { return openMicrophone(kInTurn); }, nullptr,
      [this](int result) { CallBack_onOpenMicrophoneResult(result); });
}

int AudioImp::closeMicrophone() {
  const CallHold hold(this, m_owner);
  return callInOrder(
      "closeMicrophone", [this] { return closeMicrophone(kInTurn); }, nullptr,
      [this](int result) { CallBack_onCloseMicrophoneResult(result); });
}

int AudioImp::muteMicrophone() {
  const CallHold hold(this, m_owner);
  return callInOrder("muteMicrophone", [this] { return setOwnMicrophoneMuted(true); });
}

int AudioImp::unmuteMicrophone() {
  const CallHold hold(this, m_owner);
  return callInOrder("unmuteMicrophone", [this] { return setOwnMicrophoneMuted(false); });
}

int AudioImp::muteSpeaker() {
  const CallHold hold(this, m_owner);
  return callInOrder("muteSpeaker", [this] { return muteSpeaker(kInTurn); });
}

int AudioImp::unmuteSpeaker() {
  const CallHold hold(this, m_owner);
  return callInOrder("unmuteSpeaker", [this] { return unmuteSpeaker(kInTurn); });
}

int AudioImp::monitorAudioLevel() {
  const CallHold hold(this, m_owner);
  return callInOrder("monitorAudioLevel", [this] { return monitorAudioLevel(kInTurn); });
}

int AudioImp::unmonitorAudioLevel() {
  const CallHold hold(this, m_owner);
  return callInOrder("unmonitorAudioLevel", [this] { return unmonitorAudioLevel(kInTurn); });
}

int AudioImp::remotecmdOpenMicrophone(const std::string& userId) {
  const CallHold hold(this, m_owner);
  return callInOrder("remotecmdOpenMicrophone", [this, userId] { return sendRemoteCommand(userId, true); });
}

int AudioImp::remotecmdCloseMicrophone(const std::string& userId) {
  const CallHold hold(this, m_owner);
  return callInOrder("remotecmdCloseMicrophone", [this, userId] { return sendRemoteCommand(userId, false); });
}

int AudioImp::subscribe(const std::string& userId) {
  const CallHold hold(this, m_owner);
  return callInOrder(
      "subscribe", [this, userId] { return subscribe(kInTurn, userId); }, nullptr,
      [this, userId](int result) { CallBack_onSubscribeMicrophoneResult(result, userId); });
}

int AudioImp::unsubscribe(const std::string& userId) {
  const CallHold hold(this, m_owner);
  return callInOrder(
      "unsubscribe", [this, userId] { return unsubscribe(kInTurn, userId); }, nullptr,
      [this, userId](int result) { CallBack_onUnsubscribeMicrophoneResult(result, userId); });
}

}  // namespace rtcimp
