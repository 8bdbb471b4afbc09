#include "mediatransport.h"
#include "zmtbase/streamsession.h"

namespace rtcimp {

namespace {

class NullMediaTransport : public MediaTransport {
 public:
  void connect(const MediaTransportParams&, StateReport report) override { report(stream_connected); }
  void disconnect() override {}
};

class NullMediaTransportFactoryImp : public MediaTransportFactory {
 public:
  std::unique_ptr<MediaTransport> create() override { return std::make_unique<NullMediaTransport>(); }
};

}  // namespace

std::shared_ptr<MediaTransportFactory> NullMediaTransportFactory() {
  return std::make_shared<NullMediaTransportFactoryImp>();
}

}  // namespace rtcimp
