/*
 * Filters decoded pictures by capture time in two steps: the subscription's own catch-up bound,
 * then the newest time shown for the camera, which gates may share. deliver_mu_ is always taken
 * before mu_, and mu_ is released before the tee is called, so arrived() and counts() never wait
 * for a render.
 */
#include "picturegate.h"

#include "capture/lifetime.h"

namespace rtcimp {

bool ShownPictures::admit(int64_t captureNs) {
  std::lock_guard<std::mutex> g(mu_);
  if (any_ && captureNs < newestNs_) return false;
  any_ = true;
  newestNs_ = captureNs;
  return true;
}

PictureGate::PictureGate(std::shared_ptr<rtcbase::VideoTee> out, std::shared_ptr<ShownPictures> shown,
                         bool holdCatchUp)
    : out_(std::move(out)), shown_(std::move(shown)), holding_(holdCatchUp) {}

void PictureGate::arrived(int64_t captureNs) {
  std::lock_guard<std::mutex> g(mu_);
  arrivedAny_ = true;
  arrivedNs_ = captureNs;
}

void PictureGate::catchUpEnded() {
  bool any;
  int64_t newest;
  {
    std::lock_guard<std::mutex> g(mu_);
    any = arrivedAny_;
    newest = arrivedNs_;
  }
  catchUpEnded(any, newest);
}

void PictureGate::catchUpEnded(bool any, int64_t newestNs) {
  // Held from clearing holding_ until the late picture is out: a live picture decoded meanwhile
  // waits in OnFrame. Were it to overtake, admit() would refuse the late one as older.
  std::lock_guard<std::mutex> d(deliver_mu_);
  rtcbase::VideoFramePtr late;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (!holding_) return;
    holding_ = false;
    showFromSet_ = any;
    showFromNs_ = newestNs;
    // The run's newest was decoded before its end was known: it is the first picture.
    if (heldBack_ && any && heldBack_->GetTimeStamp() >= newestNs) {
      late = std::move(heldBack_);
      // OnFrame counted it as caught up when holding it back; deliver() counts it anew.
      --counts_.caughtUp;
    }
    heldBack_.reset();
  }
  if (!late) return;
  // A delivery as the decoding thread's are: inside a media call.
  rtcbase::MediaCallScope step;
  deliver(late);
}

void PictureGate::OnFrame(const rtcbase::VideoFramePtr& frame) {
  if (!frame) return;
  const int64_t ns = frame->GetTimeStamp();
  std::lock_guard<std::mutex> d(deliver_mu_);
  {
    std::lock_guard<std::mutex> g(mu_);
    if (holding_) {
      // Replaces the picture held before, so at most one waits, the last decoded.
      heldBack_ = frame;
      ++counts_.caughtUp;
      return;
    }
    if (showFromSet_ && ns < showFromNs_) {
      ++counts_.caughtUp;
      return;
    }
  }
  deliver(frame);
}

void PictureGate::deliver(const rtcbase::VideoFramePtr& frame) {
  if (!shown_->admit(frame->GetTimeStamp())) {
    std::lock_guard<std::mutex> g(mu_);
    ++counts_.older;
    return;
  }
  {
    std::lock_guard<std::mutex> g(mu_);
    ++counts_.shown;
  }
  out_->OnFrame(frame);
}

PictureGate::Counts PictureGate::counts() const {
  std::lock_guard<std::mutex> g(mu_);
  return counts_;
}

}  // namespace rtcimp
