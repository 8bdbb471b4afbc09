#pragma once
// Which decoded pictures of a subscribed video stream reach its renders and
// the mixer (the camera's tee), so that a viewer never sees time go back:
//
//   - A new subscription's first pictures come of the frames the server kept
//     (its latest key frame and those after it, older than the live picture).
//     They are decoded, for the decoder needs them, but not shown: the first
//     picture shown is the newest one the run reaches, then the live ones.
//     Where the server tells where the run ends (MediaTransport::
//     marksCatchUpEnds), nothing is shown until it has; from then on a
//     picture older than the run's newest unit is not shown.
//   - A picture is shown only when no picture of that camera shown before
//     is newer (capture time), by any subscription of the
//     session: an unsubscribe and a subscribe again, or a change of stream
//     type, never show an older one. A new publication of the camera (its
//     capture times may start anew) starts afresh (ShownPictures is dropped
//     for a new one).
//
// The recorders are not behind this gate: they get every unit decoded, from
// the key frame on (VideoReceiver's unit listener).
#include <cstdint>
#include <memory>
#include <mutex>

#include "capture/mediapipe.h"

namespace rtcimp {

// The newest picture of one camera shown in a session. Thread-safe.
class ShownPictures {
 public:
  // True, and captureNs is the newest, when no picture admitted before is
  // newer (the same picture again, a new subscription's first, may pass).
  bool admit(int64_t captureNs);

 private:
  std::mutex mu_;
  bool any_ = false;
  int64_t newestNs_ = 0;
};

// One subscription's pictures on their way to the camera's tee. OnFrame on
// the decoding thread; arrived and catchUpEnded on the transport's side
// (the transport's thread, or the thread that hands over what was held), one
// at a time. The run's end may be learnt after its newest picture was
// decoded (and held back): catchUpEnded then hands that picture on, on its
// own thread. Deliveries to the tee are one at a time (a lock of the gate's
// own is held across them: nothing the tee's renders may call takes it), so
// the renders get the pictures in order.
class PictureGate final : public rtcbase::VideoSink {
 public:
  // holdCatchUp: the server marks where the kept run ends (catchUpEnded
  // follows); until then nothing is shown.
  PictureGate(std::shared_ptr<rtcbase::VideoTee> out, std::shared_ptr<ShownPictures> shown, bool holdCatchUp);

  // A unit of the stream arrived (before it is decoded).
  void arrived(int64_t captureNs);
  // The kept run ends after the units that arrived so far. Not inside a
  // render call of this stream.
  void catchUpEnded();
  // The same, told of units that arrived while held elsewhere: any, whether
  // any did, and newestNs, the capture time of the last.
  void catchUpEnded(bool any, int64_t newestNs);

  void OnFrame(const rtcbase::VideoFramePtr& frame) override;

  // Counters (tests, logs): pictures shown, and not shown as part of a
  // catch-up run or as older than one shown.
  struct Counts {
    uint64_t shown = 0;
    uint64_t caughtUp = 0;
    uint64_t older = 0;
  };
  Counts counts() const;

 private:
  // Under deliver_mu_: to the tee, unless an older picture than one shown.
  void deliver(const rtcbase::VideoFramePtr& frame);

  const std::shared_ptr<rtcbase::VideoTee> out_;
  const std::shared_ptr<ShownPictures> shown_;
  std::mutex deliver_mu_;  // held across a delivery to the tee
  mutable std::mutex mu_;
  rtcbase::VideoFramePtr heldBack_;  // while holding: the newest picture decoded
  bool holding_;           // the run's end is not known yet
  bool arrivedAny_ = false;
  int64_t arrivedNs_ = 0;  // the last unit that arrived
  bool showFromSet_ = false;
  int64_t showFromNs_ = 0;  // the run's newest: older pictures are not shown
  Counts counts_;
};

}  // namespace rtcimp
