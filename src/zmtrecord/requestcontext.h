#pragma once
// The call context a REST operation keeps with its request for the answer
// handler. A request that is destroyed still holding its context (cancelled,
// or never answered) frees it.
#include <memory>
#include <utility>

#include "zmtbase/rthttprequest.h"

namespace rtcimp {

template <class T>
void AttachRequestContext(rtcbase::RtHttpRequest* request, T context) {
  request->set_userData(new T(std::move(context)), [](void* data) { delete static_cast<T*>(data); });
}

// Detaches the context; null when the request holds none.
template <class T>
std::unique_ptr<T> TakeRequestContext(rtcbase::RtHttpRequest* request) {
  std::unique_ptr<T> context(static_cast<T*>(request->userData()));
  request->set_userData(nullptr);
  return context;
}

}  // namespace rtcimp
