#pragma once
// The process-wide HTTP layer: one transfer thread drives every request through
// libcurl's multi interface; one delivery thread runs the completions, so a slow
// completion never stalls transfers or their timeouts.
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "zmtbase/rthttprequest.h"

namespace rtcbase {

class HttpEngine {
 public:
  static HttpEngine& Instance();

  // Queues a started request; the engine keeps a reference until it has been
  // delivered or dropped. False when the engine is not running.
  bool submit(RtHttpRequest* request);
  // Removes a cancelled request from its transfer.
  void abort(RtHttpRequest* request);

 private:
  struct Transfer;

  HttpEngine();
  ~HttpEngine() = delete;  // lives until the process ends
  // At process exit: stops both threads and waits (bounded) until they left
  // their loops, before the libraries they use are torn down.
  void shutdown();
  void threadExited();
  void transferLoop();
  void deliveryLoop();
  void addTransfer(const scoped_refptr<RtHttpRequest>& request);
  // Records the outcome and queues the completion, or drops it when the
  // request was cancelled meanwhile.
  void finish(const scoped_refptr<RtHttpRequest>& request, int transportError, int status, std::string body,
              std::string error);
  void removeTransfer(RtHttpRequest* request);
  void readFinished();

  void* multi_ = nullptr;  // CURLM*
  std::mutex mutex_;
  std::condition_variable delivery_cv_;
  std::condition_variable exited_cv_;
  bool running_ = false;
  int threads_alive_ = 0;
  std::thread transfer_thread_;
  std::thread delivery_thread_;
  std::deque<scoped_refptr<RtHttpRequest>> to_add_;
  std::deque<scoped_refptr<RtHttpRequest>> to_remove_;
  std::deque<scoped_refptr<RtHttpRequest>> to_deliver_;
  // Transfer thread only.
  std::map<RtHttpRequest*, std::unique_ptr<Transfer>> active_;
};

}  // namespace rtcbase
