/*
 * Lets the hooks choose how a connect ends, while requests and media keep the null transport's
 * immediate success. The factory hands the same hooks object to each transport it creates, so one
 * mode setting steers them all.
 */
#include "nullmediatransport.h"
#include "zmtbase/streamsession.h"
#include "zmtbase/streamsessionhooks.h"

namespace rtcimp {

namespace {

class ScriptedMediaTransport : public NullMediaTransport {
 public:
  explicit ScriptedMediaTransport(std::shared_ptr<StreamSessionTestHooks> hooks) : hooks_(std::move(hooks)) {}

  void connect(const MediaTransportParams&, StateReport report) override {
    switch (hooks_->connectMode()) {
      case StreamSessionTestHooks::cm_fail:
        report(stream_failed);
        break;
      // report is dropped uncalled, and the inherited disconnect reports nothing either, so no
      // state ever arrives for this connect.
      case StreamSessionTestHooks::cm_never:
        break;
      // Any mode but the two above connects at once.
      default:
        report(stream_connected);
        break;
    }
  }

 private:
  std::shared_ptr<StreamSessionTestHooks> hooks_;
};

class ScriptedMediaTransportFactoryImp : public MediaTransportFactory {
 public:
  explicit ScriptedMediaTransportFactoryImp(std::shared_ptr<StreamSessionTestHooks> hooks) : hooks_(std::move(hooks)) {}
  std::unique_ptr<MediaTransport> create() override { return std::make_unique<ScriptedMediaTransport>(hooks_); }

 private:
  std::shared_ptr<StreamSessionTestHooks> hooks_;
};

}  // namespace

std::shared_ptr<MediaTransportFactory> ScriptedMediaTransportFactory(std::shared_ptr<StreamSessionTestHooks> hooks) {
  return std::make_shared<ScriptedMediaTransportFactoryImp>(std::move(hooks));
}

}  // namespace rtcimp
