// The manager that makes stream sessions, with their media transport.
#include "capture/lifetime.h"
#include "scriptedstreamsession.h"
#include "zmtbase/streamsessionhooks.h"

namespace rtcimp {

namespace {

class StreamSessionManagerImp : public StreamSessionManager {
 public:
  StreamSessionManagerImp(std::shared_ptr<MediaTransportFactory> transports,
                          std::shared_ptr<StreamSessionTestHooks> hooks)
      : transports_(std::move(transports)), hooks_(std::move(hooks)) {}

  int setMode(int mode) override {
    if (mode != 1 && mode != 2) return kIllegalArgument;
    std::lock_guard<std::mutex> g(mu_);
    mode_ = mode;
    return kOk;
  }

  int mode() const override {
    std::lock_guard<std::mutex> g(mu_);
    return mode_;
  }

  int createSession(rtcbase::scoped_refptr<StreamSession>& session) override {
    // A session whose last reference goes inside a media call (a render's
    // call that leaves, the compositor's tick) is destroyed on the release
    // thread, never under the call.
    rtcbase::scoped_refptr<StreamSessionImp> plain(
        new rtcbase::RefCountedOffMediaCalls<StreamSessionImp>(mode(), transports_->create()));
    if (hooks_) {
      session = new rtcbase::RefCountedOffMediaCalls<ScriptedStreamSession>(plain, hooks_);
    } else {
      session = plain.get();
    }
    return kOk;
  }

 private:
  const std::shared_ptr<MediaTransportFactory> transports_;
  const std::shared_ptr<StreamSessionTestHooks> hooks_;
  mutable std::mutex mu_;
  int mode_ = 1;
};

}  // namespace

rtcbase::scoped_refptr<StreamSessionManager> StreamSessionManager::Create() {
  return rtcbase::make_ref_counted<StreamSessionManagerImp>(TcpMediaTransportFactory(), nullptr);
}

rtcbase::scoped_refptr<StreamSessionManager> CreateStreamSessionManager(
    std::shared_ptr<StreamSessionTestHooks> hooks) {
  if (!hooks) return StreamSessionManager::Create();
  return rtcbase::make_ref_counted<StreamSessionManagerImp>(ScriptedMediaTransportFactory(hooks), hooks);
}

}  // namespace rtcimp
