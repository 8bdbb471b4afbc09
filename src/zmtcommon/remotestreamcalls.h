#pragma once
// The application's calls on other users' streams that the video and the
// screen module share, written once: subscribe, unsubscribe, and attaching
// and detaching a render. Each runs in the room's one sequence
// (RoomModuleInternal::callInOrder; a detach, after which the application
// may free the render, never kept outside render calls: endInOrder), with
// the same argument checks, answered at once from inside a render call, and
// the same outcome reports: a subscribe or unsubscribe that answered 0 and
// fails in its turn is reported through the module's onSubscribeResult or
// onUnsubscribeResult, as the session's answer is.
//
// A module derives from RemoteStreamCalls<Module, Base> in place of Base (its
// RoomModuleInternal), makes it a friend, and gives the bodies of the calls'
// turns and the outcome reports:
//   int subscribe(InTurn, const std::string& deviceId);
//   int unsubscribe(InTurn, const std::string& deviceId);
//   int attachRender(InTurn, const std::string& deviceId, IVideoRender* render);
//   int detachRender(InTurn, IVideoRender* render);
//   int detachRender(InTurn, const std::string& deviceId);
//   void CallBack_onSubscribeResult(int result, <a string> deviceId);
//   void CallBack_onUnsubscribeResult(int result, <a string> deviceId);
#include <string>

#include "ivideorender.h"
#include "zmtcommon/inputcheck.h"
#include "zmtcommon/roommoduleinternal.h"

namespace rtcimp {

template <class Module, class Base>
class RemoteStreamCalls : public Base {
 public:
  int subscribe(const std::string& deviceId) override {
    const CallHold hold(this, this->m_owner);
    Module* m = self();
    return this->callInOrder(
        "subscribe", [m, deviceId] { return m->subscribe(kInTurn, deviceId); },
        [deviceId] { return validId(deviceId); },
        [m, deviceId](int result) { m->CallBack_onSubscribeResult(result, deviceId); });
  }

  int unsubscribe(const std::string& deviceId) override {
    const CallHold hold(this, this->m_owner);
    Module* m = self();
    return this->callInOrder(
        "unsubscribe", [m, deviceId] { return m->unsubscribe(kInTurn, deviceId); },
        [deviceId] { return validId(deviceId); },
        [m, deviceId](int result) { m->CallBack_onUnsubscribeResult(result, deviceId); });
  }

  int attachRender(const std::string& deviceId, qorin::zmt::IVideoRender* render) override {
    const CallHold hold(this, this->m_owner);
    Module* m = self();
    return this->callInOrder(
        "attachRender", [m, deviceId, render] { return m->attachRender(kInTurn, deviceId, render); },
        [deviceId, render] { return validIdAndRender(deviceId, render); });
  }

  int detachRender(qorin::zmt::IVideoRender* render) override {
    const CallHold hold(this, this->m_owner);
    Module* m = self();
    return this->endInOrder(
        "detachRender", [m, render] { return m->detachRender(kInTurn, render); },
        [render] { return InputPointArgValid(render); });
  }

  int detachRender(const std::string& deviceId) override {
    const CallHold hold(this, this->m_owner);
    Module* m = self();
    return this->endInOrder(
        "detachRender", [m, deviceId] { return m->detachRender(kInTurn, deviceId); },
        [deviceId] { return validId(deviceId); });
  }

 protected:
  // The argument checks answered at once from inside a render call.
  static int validId(const std::string& deviceId) { return InputStringArgValid(deviceId); }
  static int validIdAndRender(const std::string& deviceId, qorin::zmt::IVideoRender* render) {
    if (const int rv = InputStringArgValid(deviceId)) return rv;
    return InputPointArgValid(render);
  }

 private:
  Module* self() { return static_cast<Module*>(this); }
};

}  // namespace rtcimp
