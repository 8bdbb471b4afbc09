#pragma once
// The thread of a stream session on which received video is decoded and
// handed to the streams' renders (so the application's RenderFrame never runs
// on the media transport's socket thread). The work is the streams'
// decoding steps: each stream keeps its own undecoded units within bounds of
// its own and queues a step for each (VideoReceiver), so the queue is bounded
// by the streams' bounds and has none of its own, which streams would share:
// a stream's catch-up run, or what all streams keep while libavcodec opens,
// never makes another stream lose a unit.
//
// The thread is started by the base library's thread starter
// (runtime/threadstarter.h): the receiver that makes the queue (on a stream
// session's thread) does not wait for a thread's start, which waits while a
// library loads. Work queues until the thread runs; a stop that comes first
// cancels the start.
//
// Each piece of work runs inside a media call (capture/lifetime.h): what it
// lets go of last is freed elsewhere. stop() drops the queued work and waits
// for the piece under way (a render call among it never waits for an SDK
// thread, so this wait ends), unless called on the thread itself, whose
// current work goes on, or inside a render call, where nothing waits for
// another SDK thread: the thread is joined on the release thread then. Work
// items keep alive what they use.
#include <cstddef>
#include <functional>
#include <memory>

namespace rtcimp {

class DecodeQueue {
 public:
  DecodeQueue();
  // stop().
  ~DecodeQueue();
  DecodeQueue(const DecodeQueue&) = delete;
  DecodeQueue& operator=(const DecodeQueue&) = delete;

  // Queues work for the thread; false (work dropped) once stopped.
  bool post(std::function<void()> work);
  bool isCurrent() const;
  // No work begins after it returns, and none runs any more (see above for
  // the thread itself and a render call). A second stop returns at once.
  void stop();

 private:
  struct State;
  const std::shared_ptr<State> state_;
};

}  // namespace rtcimp
