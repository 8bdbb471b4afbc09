#pragma once
// What the two sessions of this library share internally.
#include <memory>

#include "zmtbase/signalsession.h"

namespace rtcimp {

// Keeps object alive for as long as the channel's thread may still report to
// it, when the channel is a SignalSession of this library; false otherwise.
bool RetainForReports(SignalChannel* channel, std::shared_ptr<void> object);

}  // namespace rtcimp
