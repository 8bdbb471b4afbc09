#pragma once
// The base of the cloud services on the engine's REST address (recording,
// live and outgoing users): the binding to the engine, the listener, the
// thread the operations run on, the first steps of every answer and the
// process's one object of each service. A service keeps its requests and
// what its answers carry.
//
// Threads: an operation runs in the service's one sequence (CallSequence), on
// the work thread once a listener is set (the caller waits), else on the
// caller's; from inside a render call it is queued (inTurn). Answers are
// handled on the HTTP layer's completion thread and reach the listener on the
// signal thread. uninitService finishes the sequence, stops completions
// (waiting for one under way), cancels the requests and drops the listener
// calls not yet delivered.
#include <algorithm>
#include <functional>
#include <mutex>
#include <type_traits>
#include <string>
#include <vector>

#include "izmtengine.h"
#include "zmtbase/apprendercall.h"
#include "zmtcommon/callsequence.h"
#include "zmtcommon/listenerslot.h"
#include "zmtcommon/moduleinternal.h"
#include "zmtrecord/restfulclient.h"

namespace rtcimp {

class ZMTEngineImp;

// The most items one list answer (a page of recordings or lives, the
// outgoing users) reports; the rest of a longer answer is dropped.
constexpr unsigned int kMaxAnswerItems = 1000;

class RestService : public RestFulClient, public ModuleInternal {
 public:
  ~RestService() override;

  // Stops completions (waiting for one under way), cancels the requests,
  // drops queued closures and listener calls and unbinds the threads. 0.
  int uninitService();

 protected:
  // logScope: the class part of the service's log lines.
  explicit RestService(const char* logScope);

  // Binds the REST client to the engine's REST address, the engine's client
  // as parent. 1008, logged for name, for a null engine or an unusable address.
  int initService(qorin::zmt::IZMTEngine* engine, const char* name);

  // The service's setListener, the same rule as every module's (see
  // listenerslot.h): listener takes the slot, calls queued for a different
  // one are withdrawn, and a call of the replaced listener running on another
  // thread is waited for, so the application may free that listener once
  // this has returned. The first listener binds the threads, null unbinds
  // them; binding follows the slot in the order the calls were made. what
  // starts the log line. 0.
  template <class L>
  int setServiceListener(const char* what, ListenerSlot<L>& slot, L* listener) {
    // Bound before the listener is in place, so that no answer finds it
    // without a signal thread.
    if (listener) bindThreadsTo([] { return true; });
    // Replaces, then waits (outside every lock: a running call may use the
    // service) for a call of the replaced listener.
    setSlotListener(what, slot, listener);
    bindThreadsTo([&slot] { return slot.get() != nullptr; });
    return 0;
  }

  // An operation of the service, in its sequence: check's refusal (an
  // argument) is answered at once; then op runs with the call id, on the work
  // thread while the caller waits. From inside a render call it is queued
  // and answers 0: a call id of 0 that op would give out (assignCallId) is
  // given at once, so that the caller has it, and a failure of op in its turn
  // reaches the listener as failed(callId, result).
  int inTurn(const char* name, unsigned int& callId, bool assignCallId, std::function<int(unsigned int&)> op,
             std::function<int()> check, std::function<void(unsigned int, int)> failed);
  // The failure report of a call whose listener method is method, with the
  // empty values of its other arguments.
  template <class L, class... A>
  std::function<void(unsigned int, int)> failureTo(const char* name, ListenerSlot<L>& slot,
                                                   void (L::*method)(unsigned int, int, A...),
                                                   std::decay_t<A>... empty) {
    return [this, name, &slot, method, empty...](unsigned int callId, int result) {
      postCallback(name, slot, method, callId, result, empty...);
    };
  }

  // An operation the service does not offer: logs name with details, 1004.
  int notOffered(const char* name, unsigned int callId, const std::string& details);
  // 0 while the engine works and the service is bound, else 1015 logged for name.
  int checkWorking(const char* name);
  // Logs an operation on one item (idName=id) and checks it: 1008 for an
  // empty id, then checkWorking.
  int checkIdRequest(const char* name, unsigned int callId, const char* idName, const std::string& id);
  // Logs a page request and checks it: 1008 for a count of 0, then checkWorking.
  int checkPageRequest(const char* name, unsigned int callId, unsigned int begin, unsigned int count,
                       const std::string& filter);

  // path with the access token as its first query member.
  RestPath tokenPath(const char* path);
  // path with the access token and the id.
  RestPath idPath(const char* path, const std::string& id);
  // path with the access token, begin, count and filter.
  RestPath pagePath(const char* path, unsigned int begin, unsigned int count, const std::string& filter);

  // Starts request; its answer goes to handler of the service S.
  template <class S>
  int startFor(const scoped_refptr<RtHttpRequest>& request, void (S::*handler)(RtHttpRequest*)) {
    S* self = static_cast<S*>(this);
    return startRequest(request, [self, handler](RtHttpRequest* r) { (self->*handler)(r); });
  }

  // The first steps of an answer handler: false (the answer dropped) without
  // a request, or while the engine is not working when onlyWhileWorking; else
  // the call id, the result (1014 for an answer that cannot be read) and, for
  // a successful answer, "data" run through readData (none: not read; a
  // member of the wrong type makes the result 1014). The request is unlisted
  // either way.
  bool takeAnswer(const char* name, RtHttpRequest* request, bool onlyWhileWorking,
                  const std::function<void(const JsonReader& data)>& readData, unsigned int* callId,
                  int* result);

  // A page of a list answer: "total", "begin" and at most kMaxAnswerItems
  // elements of "items", each read by readItem.
  template <class T>
  struct Page {
    unsigned int total = 0;
    unsigned int begin = 0;
    std::vector<T> items;
  };
  template <class T>
  static std::function<void(const JsonReader&)> pageReader(Page<T>* page,
                                                          void (*readItem)(const JsonReader&, T*)) {
    return [page, readItem](const JsonReader& data) {
      page->total = data.uint32("total");
      page->begin = data.uint32("begin");
      const std::vector<JsonReader> items = data.objects("items", kMaxAnswerItems);
      page->items.resize(items.size());
      for (size_t i = 0; i < items.size(); ++i) readItem(items[i], &page->items[i]);
    };
  }

  const char* const m_logScope;
  ZMTEngineImp* m_zmtengine = nullptr;

 private:
  // Binds the threads when listening() holds, read under the module's lock,
  // and unbinds them otherwise. Calls run one at a time in the order made,
  // so the binding ends as the slot's last listener wants it whichever of
  // two setListener calls on two threads runs first.
  void bindThreadsTo(const std::function<bool()>& listening);

  std::mutex m_bindOrder;
  // The service's one sequence of operations (on the work thread once bound).
  CallSequence m_sequence;
};

// The process's one object of a service for its static getter: made and bound
// to engine by init on first use (a failed bind is logged and the object kept); null,
// logged for where, while the engine is not working. Called by the getters
// only.
template <class Imp>
Imp* ObtainService(Imp*& instance, qorin::zmt::IZMTEngine* engine, const char* where, const char* iface,
                   int (Imp::*init)(qorin::zmt::IZMTEngine*), const char* initName) {
  if (!engine || !engine->isWorking()) {
    ZMT_LOG(rtcbase::LS_ERROR) << where << ": IZMTEngine not working.";
    return nullptr;
  }
  if (!instance) {
    auto* service = new Imp();
    const int rv = (service->*init)(engine);
    if (rv != 0) {
      ZMT_LOG(rtcbase::LS_ERROR) << where << ": It's a invalid " << iface << " object. " << initName
                                 << " failed. ret=" << rv;
    }
    instance = service;
  }
  return instance;
}

// Runs release in the engine's turn (ReleaseService from inside a render
// call: its waits may wait for the threads the render holds up).
void QueueServiceRelease(std::function<void()> release);

// Unbinds and frees the process's object of a service, if any. Its listener
// is dropped first as setListener(nullptr) drops it: once this has returned no
// call of it runs (the engine's uninit and release promise that). From inside
// a render call it is queued in the engine's turn and returns at once.
template <class Imp>
void ReleaseService(Imp*& instance) {
  if (AppRenderCall::inside()) {
    Imp** slot = &instance;
    QueueServiceRelease([slot] { ReleaseService(*slot); });
    return;
  }
  Imp* service = instance;
  if (!service) return;
  instance = nullptr;
  service->setListener(nullptr);
  service->uninitService();
  delete service;
}

}  // namespace rtcimp
