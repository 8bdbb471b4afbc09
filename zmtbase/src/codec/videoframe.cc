/*
 * Stores I420 pictures and recycles their memory. A buffer either allocates one block for its
 * three planes or points at planes that a holder keeps alive. The pool lends pictures as shared
 * pointers, and the deleter brings each one back to a shelf that both sides can reach.
 */
#include "zmtbase/videoframe.h"

#include <cstring>
#include <mutex>

namespace rtcbase {

I420Buffer::I420Buffer(int width, int height)
    : width_(width > 0 ? static_cast<uint32_t>(width) : 0), height_(height > 0 ? static_cast<uint32_t>(height) : 0) {
  allocate(true);
}

I420Buffer::I420Buffer(int width, int height, Uncleared)
    : width_(width > 0 ? static_cast<uint32_t>(width) : 0), height_(height > 0 ? static_cast<uint32_t>(height) : 0) {
  allocate(false);
}

// Copies no pixels: the planes stay valid only as long as holder_ keeps their memory.
I420Buffer::I420Buffer(int width, int height, const uint8_t* y, int yPitch, const uint8_t* u, int uPitch,
                       const uint8_t* v, int vPitch, std::shared_ptr<const void> holder)
    : width_(width > 0 ? static_cast<uint32_t>(width) : 0),
      height_(height > 0 ? static_cast<uint32_t>(height) : 0),
      planes_{y, u, v},
      pitches_{static_cast<uint32_t>(yPitch), static_cast<uint32_t>(uPitch), static_cast<uint32_t>(vPitch)},
      holder_(std::move(holder)) {}

// The copy owns its memory, even when other only points at a holder's planes.
I420Buffer::I420Buffer(const I420Buffer& other)
    : width_(other.width_), height_(other.height_), timestamp_ns_(other.timestamp_ns_), rotation_(other.rotation_) {
  allocate(false);
  const uint32_t cw = GetChromaWidth(), ch = GetChromaHeight();
  const uint32_t widths[3] = {width_, cw, cw}, heights[3] = {height_, ch, ch};
  // Row by row, since pitches may differ: with width 4 and a source pitch of 8, luma row 1 is read
  // at byte 8 and written at byte 4.
  for (int p = 0; p < 3; ++p)
    for (uint32_t row = 0; row < heights[p]; ++row)
      std::memcpy(MutableYPlane() + (planes_[p] - planes_[0]) + static_cast<size_t>(row) * pitches_[p],
                  other.planes_[p] + static_cast<size_t>(row) * other.pitches_[p], widths[p]);
}

// Without clear the bytes are indeterminate until someone writes them.
void I420Buffer::allocate(bool clear) {
  const size_t bytes = ySize() + 2 * cSize() + kTailPadding;
  data_.reset(clear ? new uint8_t[bytes]() : new uint8_t[bytes]);
  planes_[0] = data_.get();
  planes_[1] = data_.get() + ySize();
  planes_[2] = data_.get() + ySize() + cSize();
  pitches_[0] = width_;
  pitches_[1] = pitches_[2] = GetChromaWidth();
}

// Lives apart from the pool so that a returning picture can tell whether the pool still exists.
struct I420BufferPool::Shelf {
  explicit Shelf(size_t keep) : keep(keep) {}
  const size_t keep;
  std::mutex mu;
  std::vector<std::unique_ptr<I420Buffer>> free;
};

I420BufferPool::I420BufferPool(size_t keep) : shelf_(std::make_shared<Shelf>(keep)) {}

std::shared_ptr<I420Buffer> I420BufferPool::Get(int width, int height) {
  std::unique_ptr<I420Buffer> picture;
  {
    std::lock_guard<std::mutex> g(shelf_->mu);
    // Pictures of another size met on the way are freed, so old sizes don't pile up.
    while (!shelf_->free.empty() && !picture) {
      std::unique_ptr<I420Buffer> p = std::move(shelf_->free.back());
      shelf_->free.pop_back();
      if (static_cast<int>(p->GetWidth()) == width && static_cast<int>(p->GetHeight()) == height) picture = std::move(p);
    }
  }
  if (!picture) picture.reset(new I420Buffer(width, height, I420Buffer::kUncleared));
  picture->SetTimeStamp(0);
  picture->SetRotation(0);
  std::weak_ptr<Shelf> weak = shelf_;
  // The weak pointer lets a picture outlive the pool: it is then simply deleted. With keep at 2, a
  // third returned picture is deleted too, after the lock is released.
  return std::shared_ptr<I420Buffer>(picture.release(), [weak](I420Buffer* p) {
    std::unique_ptr<I420Buffer> back(p);
    if (std::shared_ptr<Shelf> shelf = weak.lock()) {
      std::lock_guard<std::mutex> g(shelf->mu);
      if (shelf->free.size() < shelf->keep) shelf->free.push_back(std::move(back));
    }
  });
}

}  // namespace rtcbase
