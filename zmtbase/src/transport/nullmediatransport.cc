/*
 * Supplies connect for the transport that carries no media, and the factory that makes a separate
 * one per create.
 */
#include "nullmediatransport.h"

#include "zmtbase/streamsession.h"

namespace rtcimp {

// Runs report before connect returns; report must not be empty, since calling an empty
// std::function throws.
void NullMediaTransport::connect(const MediaTransportParams&, StateReport report) { report(stream_connected); }

namespace {

class NullMediaTransportFactoryImp : public MediaTransportFactory {
 public:
  std::unique_ptr<MediaTransport> create() override { return std::make_unique<NullMediaTransport>(); }
};

}  // namespace

std::shared_ptr<MediaTransportFactory> NullMediaTransportFactory() {
  return std::make_shared<NullMediaTransportFactoryImp>();
}

}  // namespace rtcimp
