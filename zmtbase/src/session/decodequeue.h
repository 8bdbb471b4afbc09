#pragma once
// The thread of a stream session on which received video is decoded and
// handed to the streams' renders (so the application's RenderFrame never runs
// on the media transport's socket thread). Access units queue here from the
// transport's thread, at most kMaxQueued of them: beyond, a unit is dropped,
// and its stream's receiver sees the gap and waits for a key frame.
//
// stop() never waits for the thread: the render running at that moment may
// wait for the very thread that stops the session (a render that leaves the
// room while the room rejoins). The thread finishes that piece of work, drops
// the rest and ends; a process-wide reaper joins it. Work items keep alive
// what they use.
#include <cstddef>
#include <functional>
#include <memory>

namespace rtcimp {

class DecodeQueue {
 public:
  static constexpr size_t kMaxQueued = 60;

  DecodeQueue();
  // stop().
  ~DecodeQueue();
  DecodeQueue(const DecodeQueue&) = delete;
  DecodeQueue& operator=(const DecodeQueue&) = delete;

  // Queues work for the thread; false (work dropped) when the queue is full
  // or stopped.
  bool post(std::function<void()> work);
  bool isCurrent() const;
  // No work begins after it returns (unless called from the thread itself,
  // whose current work goes on); returns at once.
  void stop();

 private:
  struct State;
  const std::shared_ptr<State> state_;
};

}  // namespace rtcimp
