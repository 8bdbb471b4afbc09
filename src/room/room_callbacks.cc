// RoomImp: listener calls and the join callback, posted to the signal thread.
#include "room/roomimp.h"
#include "zmtbase/rtlog.h"

namespace rtcimp {

using rtcbase::LS_INFO;

// Carries the room's events to the application's listener and gives joins their outcome. Plain
// notifications go through postToListener, which drops them while there is no listener or signal
// thread. Join outcomes go through answerJoin, which uses the join's own callback if it has one
// and the listener otherwise. The posted closures hold copies of their arguments, because they run
// after the caller has moved on. m_lock guards the listener, the join callback, the flag that a
// result was reported and the list of waiting joins, and it is taken again by nested calls, so it
// must stay re-entrant.
template <class F>
void RoomImp::postToListener(const char* name, F fn) {
  CritScope scope(m_lock);
  IListener* listener = m_listener.get();
  RtThread* signal = m_signalThread;
  ZMT_LOG(LS_INFO) << "rtcimp::RoomImp::" << name << ": m_listener=" << static_cast<const void*>(listener)
                   << " this=" << this;
  if (!listener || !signal) return;
  m_listenerCalls.post(signal, m_listener.bindCall(std::move(fn)));
}

void RoomImp::CallBack_onJoinResult(int result) {
  CritScope scope(m_lock);
  // One report for each join: joinOnWork and reJoinOnWork clear the flag. After a join that
  // answered 0, a later media timeout from CheckingStreamSessionState finds the flag set and
  // reaches only the joins still waiting.
  if (!m_joinResultReported) {
    ZMT_LOG(LS_INFO) << "rtcimp::RoomImp::CallBack_onJoinResult: roomId=" << m_roomId
                     << ",m_listener=" << static_cast<const void*>(m_listener.get()) << ",result=" << result
                     << ",callback=" << reinterpret_cast<const void*>(m_joinCallback) << " this=" << this;
    // A join's outcome, as every call's: a leave that follows does not drop it.
    if (m_joinCallback) {
      JoinResultCallback callback = m_joinCallback;
      // Forgotten once used: a reJoin clears the flag but sets no callback, so its result goes to
      // the listener.
      m_joinCallback = nullptr;
      m_joinResultReported = true;
      answerJoin(callback, result);
    } else if (m_listener.get()) {
      // Set only when someone is there to hear the result; with neither callback nor listener the
      // join still counts as unreported.
      m_joinResultReported = true;
      answerJoin(nullptr, result);
    }
  }
  // The joins made while this one was under way end with it.
  answerWaitingJoins(result);
}

void RoomImp::answerWaitingJoins(int result) {
  CritScope scope(m_lock);
  std::vector<JoinResultCallback> waiting;
  // The swap empties the member list under the lock, so a waiting join is answered once and one
  // queued later starts a new list.
  waiting.swap(m_joinsWaiting);
  // An entry may be null: reJoinOnWork queues one to have its outcome told to the listener.
  for (JoinResultCallback callback : waiting) answerJoin(callback, result);
}

void RoomImp::answerJoin(JoinResultCallback callback, int result) {
  if (callback) {
    // Copied so that the closure needs nothing of the room when it runs.
    const std::string roomId = m_roomId;
    postOutcomeCall("rtcimp::RoomImp::answerJoin", [callback, roomId, result] { callback(roomId, result); });
    return;
  }
  postOutcomeTo("rtcimp::RoomImp::answerJoin", m_listener, [result](IListener* l) { l->onJoinResult(result); });
}

void RoomImp::CallBack_onLeaveIndication(int reason, const std::string& fromId) {
  ZMT_LOG(LS_INFO) << "rtcimp::RoomImp::CallBack_onLeaveIndication: result=" << reason << ",fromId=" << fromId
                   << " this=" << this;
  postToListener("CallBack_onLeaveIndication",
                 [reason, fromId](IListener* l) { l->onLeaveIndication(reason, fromId); });
}

void RoomImp::CallBack_onConnectionStatus(ConnectionStatus status) {
  ZMT_LOG(LS_INFO) << "rtcimp::RoomImp::CallBack_onConnectionStatus: status=" << ConnectionStatusToString(status)
                   << ",state:" << ClientStateToString(m_clientState.load()) << " this=" << this;
  postToListener("CallBack_onConnectionStatus", [status](IListener* l) { l->onConnectionStatus(status); });
}

void RoomImp::CallBack_onPublicData(const std::string& content, const std::string& fromId) {
  postToListener("CallBack_onPublicData", [content, fromId](IListener* l) {
    // The pointer is into the closure's own copy and so is good only during the call; the size
    // goes along because the bytes may contain zeros.
    l->onPublicData(content.data(), static_cast<uint32_t>(content.size()), fromId);
  });
}

void RoomImp::CallBack_onPrivateData(const std::string& content, const std::string& fromId) {
  postToListener("CallBack_onPrivateData", [content, fromId](IListener* l) {
    l->onPrivateData(content.data(), static_cast<uint32_t>(content.size()), fromId);
  });
}

void RoomImp::CallBack_onAppDataNotify(const std::string& key, const std::string& value) {
  postToListener("CallBack_onAppDataNotify", [key, value](IListener* l) { l->onAppDataNotify(key, value); });
}

}  // namespace rtcimp
