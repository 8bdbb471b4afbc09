#pragma once
// The base of the cloud services on the engine's REST address (recording,
// live and outgoing users): the binding to the engine, the listener, the
// thread the operations run on, the first steps of every answer and the
// process's one object of each service (ServiceHolder). A service keeps its
// requests and what its answers carry.
//
// Threads: an operation runs in the service's one sequence (CallSequence), on
// the work thread once a listener is set (the caller waits), else on the
// caller's; from inside a render call it is queued (inTurn). Answers are
// handled on the HTTP layer's completion thread and reach the listener on the
// signal thread. uninitService finishes the sequence, stops completions
// (waiting for one under way), cancels the requests and drops the listener
// calls not yet delivered.
//
// Lifetime (decide at once, free later): a release takes the object out of
// its getter under the holder's lock and retires it at once (its later
// operations and setListener answer 1015, its listener ends); the teardown
// (uninitService) follows at once, or, decided inside a render call, in the
// engines' sequence of calls, ahead of any engine turn queued after. The
// memory goes with the teardown once every callback under way then has
// returned (zmtbase/aftercallbacks.h: a listener call that released it may
// still call it), except after a release inside a render call: that object
// stays (answering 1015) until a release made outside render calls, since
// the render call may still call it.
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <string>
#include <vector>

#include "izmtengine.h"
#include "zmtbase/aftercallbacks.h"
#include "zmtbase/apprendercall.h"
#include "zmtcommon/callsequence.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/inputcheck.h"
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

  // The release's decision, at once: later operations and setListener
  // answer 1015 and the listener ends (mayWait: as setListener(nullptr)
  // does, waiting outside render calls for a call of it running on another
  // thread; else replaced without waiting, as inside a turn). Idempotent.
  void retire(bool mayWait);
  bool isRetired() const { return m_retired.load(); }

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
    if (const int refused = checkNotRetired(what)) return refused;
    // Bound before the listener is in place, so that no answer finds it
    // without a signal thread.
    if (listener) bindThreadsTo([] { return true; });
    // Replaces, then waits (outside every lock: a running call may use the
    // service) for a call of the replaced listener.
    setSlotListener(what, slot, listener);
    bindThreadsTo([&slot] { return slot.get() != nullptr; });
    return 0;
  }

  // The end of the listener for retire (see there).
  template <class L>
  void endServiceListener(const char* what, ListenerSlot<L>& slot, bool mayWait) {
    if (mayWait) {
      setSlotListener(what, slot, static_cast<L*>(nullptr));
    } else {
      replaceListener(what, slot, static_cast<L*>(nullptr));
    }
  }
  // Ends the service's listener (endServiceListener on its slot).
  virtual void endListener(bool mayWait) = 0;

  // 1015, logged for name, once the service was retired.
  int checkNotRetired(const char* name);

  // An operation of the service, in its sequence: 1015 at once once retired;
  // check's refusal (an argument) is answered at once; then op runs with the call id, on the work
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

  // An operation the service does not offer: logs name with details, 1004
  // (1015 once retired).
  int notOffered(const char* name, unsigned int callId, const std::string& details);
  // The two the live and the record service share: the working rooms and a
  // room's published videos. operation: the method's name.
  int workingRoomsNotOffered(const char* operation, unsigned int callId, unsigned int begin, unsigned int count);
  int publishedVideosNotOffered(const char* operation, unsigned int callId, const std::string& roomId);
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

  // An operation on one item (a live, a recording) of the service S, in its
  // sequence (inTurn): an empty id is refused at once (1008); in its turn it
  // is checked and logged again (checkIdRequest), a call id of 0 gets the
  // next one when assignCallId, and the GET of path for the id (idName=id)
  // starts with the id kept as the request's context (a std::string); its
  // answer goes to handler, a failure in its turn to failed.
  template <class S>
  int idOperation(const char* name, const char* path, unsigned int& callId, bool assignCallId, const char* idName,
                  const std::string& id, void (S::*handler)(RtHttpRequest*),
                  std::function<void(unsigned int, int)> failed) {
    return inTurn(
        name, callId, assignCallId,
        [this, name, path, assignCallId, idName, id, handler](unsigned int& given) {
          ZMT_RETURN_IF_FAILED_AS(name, checkIdRequest(name, given, idName, id));
          return startFor(startIdRequest(path, given, assignCallId, id), handler);
        },
        [id] { return InputStringArgValid(id); }, std::move(failed));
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
  // The request of idOperation, created and listed, not started.
  scoped_refptr<RtHttpRequest> startIdRequest(const char* path, unsigned int& callId, bool assignCallId,
                                              const std::string& id);

  // Binds the threads when listening() holds, read under the module's lock,
  // and unbinds them otherwise. Calls run one at a time in the order made,
  // so the binding ends as the slot's last listener wants it whichever of
  // two setListener calls on two threads runs first.
  void bindThreadsTo(const std::function<bool()>& listening);

  std::mutex m_bindOrder;
  // The service's one sequence of operations (on the work thread once bound).
  CallSequence m_sequence;
  std::atomic<bool> m_retired{false};
};

// Runs teardown in the engines' sequence of calls (a release decided inside
// a render call: the teardown's waits may wait for the threads the render
// holds up). Needs no engine.
void QueueServiceTeardown(std::function<void()> teardown);

// How a release ends a service's listener: as setListener(nullptr) does
// (the application's release), or never waiting (inside the engine's turn,
// which no listener call may hold up).
enum class ListenerEnd { kAsSetListener, kNeverWaits };

class ServiceHolderBase {
 public:
  virtual void release(ListenerEnd end) = 0;

 protected:
  ServiceHolderBase() = default;
  ~ServiceHolderBase() = default;
  // Lists the holder for ReleaseCloudServices. Called by the most derived
  // class at the end of its constructor: a release on another thread may
  // call the holder as soon as it is listed, so it must be whole by then.
  void enlist();
};

// Releases the process's object of every cloud service (the engine's uninit
// and release, at their decision and in their turn).
void ReleaseCloudServices(ListenerEnd end);

// The process's one object of a service Imp, for its static getter and its
// static release. Never destroyed (make it with new and keep it).
template <class Imp>
class ServiceHolder final : public ServiceHolderBase {
 public:
  ServiceHolder() { enlist(); }

  // The object, made and bound to engine by init on first use (a failed
  // bind is logged and the object kept); null, logged for where, while the
  // engine is not working. Under the holder's lock, so a release on another
  // thread takes out either the object handed out here or none.
  Imp* obtain(qorin::zmt::IZMTEngine* engine, const char* where, const char* iface,
              int (Imp::*init)(qorin::zmt::IZMTEngine*), const char* initName) {
    return obtainShared(engine, where, iface, init, initName).get();
  }
  // The same with a reference, for the SDK's own callers (the C interface):
  // the object stays alive while the caller holds it, also when a release
  // on another thread tears it down meanwhile (its calls then answer 1015).
  std::shared_ptr<Imp> obtainShared(qorin::zmt::IZMTEngine* engine, const char* where, const char* iface,
                                    int (Imp::*init)(qorin::zmt::IZMTEngine*), const char* initName) {
    std::lock_guard<std::mutex> g(m_mutex);
    if (!engine || !engine->isWorking()) {
      ZMT_LOG(rtcbase::LS_ERROR) << where << ": IZMTEngine not working.";
      return nullptr;
    }
    if (!m_current) {
      // Freed once the callbacks under way at its last reference have
      // returned: a listener call that released it may still call it.
      std::shared_ptr<Imp> service(new Imp(), rtcbase::DeleteAfterCallbacks());
      const int rv = (service.get()->*init)(engine);
      if (rv != 0) {
        ZMT_LOG(rtcbase::LS_ERROR) << where << ": It's a invalid " << iface << " object. " << initName
                                   << " failed. ret=" << rv;
      }
      m_current = std::move(service);
    }
    return m_current;
  }

  // Takes the object out and retires it at once (the getter then makes a new
  // one), then tears it down and frees it. Inside a render call the teardown
  // is queued in the engines' sequence of calls, and the torn-down object is
  // kept (its calls answer 1015) until a release made outside render calls:
  // the render that released it may still call it. Without an object:
  // nothing to take. ListenerEnd::kNeverWaits (a turn) keeps what it tears
  // down as well.
  void release(ListenerEnd end) override {
    const bool inRender = AppRenderCall::inside();
    const bool freesKept = !inRender && end == ListenerEnd::kAsSetListener;
    std::shared_ptr<Imp> taken;
    std::vector<std::shared_ptr<Imp>> kept;
    {
      std::lock_guard<std::mutex> g(m_mutex);
      std::swap(taken, m_current);
      if (freesKept) kept.swap(m_kept);
    }
    // Outside the lock: the last reference may end an object here.
    kept.clear();
    if (!taken) return;
    taken->retire(end == ListenerEnd::kAsSetListener);
    if (inRender) {
      QueueServiceTeardown([this, taken] {
        taken->uninitService();
        keep(taken);
      });
      return;
    }
    taken->uninitService();
    // Freed here unless kept, or held by an SDK caller (freed when it lets go).
    if (!freesKept) keep(std::move(taken));
  }

 private:
  void keep(std::shared_ptr<Imp> service) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_kept.push_back(std::move(service));
  }

  std::mutex m_mutex;
  std::shared_ptr<Imp> m_current;  // guarded by m_mutex
  // Torn down, kept until a release outside render calls; guarded by m_mutex.
  std::vector<std::shared_ptr<Imp>> m_kept;
};

}  // namespace rtcimp
