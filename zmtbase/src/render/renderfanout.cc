#include "zmtbase/renderfanout.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "capture/mediapipe.h"
#include "zmtbase/apprendercall.h"

namespace rtcimp {

using qorin::zmt::DestroyNotify;
using qorin::zmt::IVideoFrame;
using qorin::zmt::IVideoRender;

class RenderFanout::Impl {
 public:
  // What the members share with the fanout: whether it is still there. A
  // member's render may be told of its death on the render's own thread while
  // the fanout goes on another; the lock makes one of them come first.
  struct Link {
    std::mutex mu;
    Impl* owner;  // null once the fanout has gone; guarded by mu
  };

  // One render of the fanout, and the size it was last told.
  class Member final : public DestroyNotify::IListener {
   public:
    Member(IVideoRender* render, std::shared_ptr<Link> link) : render(render), link_(std::move(link)) {}
    void onDestroy(DestroyNotify*) override {
      std::shared_ptr<Link> link = link_;  // this member may be freed inside drop
      std::shared_ptr<Member> orphan;
      std::lock_guard<std::mutex> g(link->mu);
      if (link->owner) {
        link->owner->drop(this);
      } else {
        // The fanout went first and left this member to its render: it
        // goes now, once the lock is let go (declared before the guard).
        orphan = std::move(self);
      }
    }

    IVideoRender* const render;
    RenderedSize told;  // written by the delivering thread only
    // Set when the fanout went before the render (under the link's lock):
    // the member keeps itself until the render's death reaches it.
    std::shared_ptr<Member> self;

   private:
    const std::shared_ptr<Link> link_;
  };

  Impl() : link_(std::make_shared<Link>()) { link_->owner = this; }

  bool add(IVideoRender* render) {
    if (!render) return false;
    std::shared_ptr<Member> member;
    {
      std::lock_guard<std::mutex> g(mu_);
      if (members_.count(render)) return false;
      member = std::make_shared<Member>(render, link_);
      members_[render] = member;
    }
    render->AddDestroyNotify(member.get());
    list_.add(member.get());
    return true;
  }

  bool remove(IVideoRender* render) {
    std::shared_ptr<Member> member = take(render, nullptr);
    if (!member) return false;
    list_.remove(member.get());
    render->RemoveDestroyNotify(member.get());
    return true;
  }

  // The render is dying: it has already forgotten its listeners.
  void drop(Member* member) {
    std::shared_ptr<Member> keep = take(member->render, member);
    if (keep) list_.remove(member);
  }

  // The fanout is going, maybe on another thread than its renders': it
  // never calls a render again (one may be dying on its own thread right
  // now). Each member stays on its render's listeners and goes when the
  // render's death reaches it.
  void removeAll() {
    std::map<IVideoRender*, std::shared_ptr<Member>> all;
    {
      std::lock_guard<std::mutex> link(link_->mu);
      link_->owner = nullptr;
      {
        std::lock_guard<std::mutex> g(mu_);
        all.swap(members_);
      }
      for (auto& m : all) m.second->self = m.second;
    }
    // No picture reaches them any more (one under way is waited for).
    for (auto& m : all) list_.remove(m.second.get());
  }

  bool contains(const IVideoRender* render) const {
    std::lock_guard<std::mutex> g(mu_);
    return members_.count(const_cast<IVideoRender*>(render)) != 0;
  }

  size_t size() const {
    std::lock_guard<std::mutex> g(mu_);
    return members_.size();
  }

  std::vector<IVideoRender*> renders() const {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<IVideoRender*> out;
    for (const auto& m : members_) out.push_back(m.first);
    return out;
  }

  void deliver(const IVideoFrame* frame) {
    list_.forEach([this, frame](Member* member, int) {
      std::shared_ptr<Member> keep = find(member);  // alive for the call, even if removed meanwhile
      if (!keep) return;
      RenderToApp(keep->render, frame, &keep->told);
    });
  }

  // ---- the fanout's own DestroyNotify listeners ----
  void addListener(DestroyNotify::IListener* listener) {
    std::lock_guard<std::mutex> g(notifyMu_);
    if (listener && std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
      listeners_.push_back(listener);
  }
  void removeListener(DestroyNotify::IListener* listener) {
    std::lock_guard<std::mutex> g(notifyMu_);
    auto it = std::find(listeners_.begin(), listeners_.end(), listener);
    if (it != listeners_.end()) listeners_.erase(it);
  }
  std::vector<DestroyNotify::IListener*> takeListeners() {
    std::lock_guard<std::mutex> g(notifyMu_);
    std::vector<DestroyNotify::IListener*> out;
    out.swap(listeners_);
    return out;
  }

 private:
  // Takes the render's member out of the map (only that member, when given).
  std::shared_ptr<Member> take(IVideoRender* render, const Member* only) {
    std::lock_guard<std::mutex> g(mu_);
    auto it = members_.find(render);
    if (it == members_.end() || (only && it->second.get() != only)) return nullptr;
    std::shared_ptr<Member> member = it->second;
    members_.erase(it);
    return member;
  }
  std::shared_ptr<Member> find(const Member* member) const {
    std::lock_guard<std::mutex> g(mu_);
    auto it = members_.find(member->render);
    return it != members_.end() && it->second.get() == member ? it->second : nullptr;
  }

  const std::shared_ptr<Link> link_;
  mutable std::mutex mu_;
  std::map<IVideoRender*, std::shared_ptr<Member>> members_;  // guarded by mu_
  rtcbase::DeliveryList<Member> list_;
  std::mutex notifyMu_;
  std::vector<DestroyNotify::IListener*> listeners_;  // guarded by notifyMu_
};

RenderFanout::RenderFanout() : impl_(new Impl()) {}

RenderFanout::~RenderFanout() {
  // The source learns first, while the fanout is whole, and stops delivering.
  for (DestroyNotify::IListener* l : impl_->takeListeners()) l->onDestroy(this);
  impl_->removeAll();
}

bool RenderFanout::add(IVideoRender* render) { return impl_->add(render); }

bool RenderFanout::remove(IVideoRender* render) { return impl_->remove(render); }

bool RenderFanout::contains(const IVideoRender* render) const { return impl_->contains(render); }

size_t RenderFanout::size() const { return impl_->size(); }

std::vector<IVideoRender*> RenderFanout::renders() const { return impl_->renders(); }

int RenderFanout::AddDestroyNotify(DestroyNotify::IListener* listener) {
  impl_->addListener(listener);
  return 0;
}

int RenderFanout::RemoveDestroyNotify(DestroyNotify::IListener* listener) {
  impl_->removeListener(listener);
  return 0;
}

int RenderFanout::SetSize(int, int) { return 0; }

void RenderFanout::RenderFrame(const IVideoFrame* frame) {
  if (frame) impl_->deliver(frame);
}

}  // namespace rtcimp
