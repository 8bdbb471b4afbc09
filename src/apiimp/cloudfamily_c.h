#pragma once
// What the C families of the cloud services (recording, outgoing users)
// share: one adapter per process, the listener of the current engine's
// service, reporting to the table of the latest init. An init puts its table
// in force and binds the adapter; an uninit retires the table and unbinds it,
// so the service (and answers already queued for it) never reach a freed
// listener. The adapter is bound again once per engine generation. Every
// call holds a reference to the service it calls (the getters are the
// services' shared ones), so an engine uninit on another thread never frees
// a service under a call: the call answers 1015 instead.
#include <memory>

#include "apiimp/capiframe.h"
#include "izmtengine.h"
#include "zmtbase/resultcode.h"
#include "zmtcommon/failcheck.h"

namespace rtcimp {

// The state of a family, under CApiLock. Service: the C++ service, Callbacks:
// the family's C table.
template <class ServiceType, class Callbacks>
class CloudFamily {
 public:
  using Service = ServiceType;
  using ServiceGetter = std::shared_ptr<Service> (*)(qorin::zmt::IZMTEngine*);

  CallbackTable<Callbacks>& tableLocked() { return table_; }
  bool active = false;               // between an init and an uninit
  unsigned int boundGeneration = 0;  // the engine generation it was bound in
  const Service* bound = nullptr;    // compared only, never called

 protected:
  CloudFamily() : table_(nullptr) {}
  ~CloudFamily() = default;

  CallbackTable<Callbacks> table_;
};

// Makes adapter the listener of the current engine's service (get), once per
// engine generation, while the family is initialised. The service's answer;
// 0 when there is nothing to bind (no working engine, no init).
template <class Adapter>
int BindCloudService(Adapter* adapter, typename Adapter::ServiceGetter get) {
  qorin::zmt::IZMTEngine* engine = qorin::zmt::IZMTEngine::Instance();
  {
    CApiScope lock(CApiLock());
    if (!adapter->active) return rtcbase::kOk;
  }
  if (!engine->isWorking()) return rtcbase::kOk;
  std::shared_ptr<typename Adapter::Service> service = get(engine);
  if (!service) return rtcbase::kOk;
  const unsigned int generation = EngineGeneration();
  uint64_t ticket = 0;
  {
    CApiScope lock(CApiLock());
    if (adapter->bound == service.get() && adapter->boundGeneration == generation) return rtcbase::kOk;
    adapter->bound = service.get();
    adapter->boundGeneration = generation;
    // In the order of the uninits before it (capiframe.h: listener steps).
    ticket = QueueListenerStepLocked([adapter, service] { service->setListener(adapter); });
  }
  RunListenerSteps(ticket);
  return rtcbase::kOk;
}

// The service for a request: 1015 while the engine is not working (nothing is
// called), the adapter bound first.
template <class Adapter, class Service>
int CloudServiceFor(Adapter* adapter, typename Adapter::ServiceGetter get, std::shared_ptr<Service>* service) {
  qorin::zmt::IZMTEngine* engine = qorin::zmt::IZMTEngine::Instance();
  ZMT_FAIL_IF(!engine->isWorking(), rtcbase::kWrongState);
  BindCloudService(adapter, get);
  *service = get(engine);
  ZMT_FAIL_IF(!*service, rtcbase::kWrongState);
  return rtcbase::kOk;
}

// zmt_<family>_init: callbacks in force (copied), the adapter bound.
template <class Adapter, class Callbacks>
int InitCloudFamily(Adapter* adapter, typename Adapter::ServiceGetter get, const Callbacks* callbacks) {
  StartCApiRuntime();
  {
    CApiScope lock(CApiLock());
    adapter->tableLocked().replaceLocked(callbacks);
    adapter->active = true;
  }
  return BindCloudService(adapter, get);
}

// zmt_<family>_uninit: the table retired, the service without listener. 0.
template <class Adapter>
int UninitCloudFamily(Adapter* adapter, typename Adapter::ServiceGetter get) {
  uint64_t ticket = 0;
  {
    CApiScope lock(CApiLock());
    if (!adapter->active) return rtcbase::kOk;
    adapter->active = false;
    adapter->bound = nullptr;
    adapter->tableLocked().retireLocked();
    // Before any init after it binds the adapter again (capiframe.h).
    ticket = QueueListenerStepLocked([get] {
      qorin::zmt::IZMTEngine* engine = qorin::zmt::IZMTEngine::Instance();
      if (!engine->isWorking()) return;
      if (auto service = get(engine)) service->setListener(nullptr);
    });
  }
  RunListenerSteps(ticket);
  return rtcbase::kOk;
}

}  // namespace rtcimp
