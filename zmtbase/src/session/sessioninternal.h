#pragma once
// What the two sessions of this library share internally.
#include <memory>

#include "zmtbase/signalsession.h"

namespace rtcimp {

// Result codes of the sessions (those of the SDK's error table).
constexpr int kSessionOk = 0;
constexpr int kNotImplemented = 1004;
constexpr int kIllegalArgument = 1008;  // null data, bad length, host, port, MediaId or kind
constexpr int kNotFound = 1011;         // no such stream, publication, subscription or recorder
constexpr int kWrongState = 1015;       // not allowed in the session's state, or after close
constexpr int kNetworkFailure = 1016;   // no connected socket, or no signalling channel

// Keeps object alive for as long as the channel's thread may still report to
// it, when the channel is a SignalSession of this library; false otherwise.
bool RetainForReports(SignalChannel* channel, std::shared_ptr<void> object);

}  // namespace rtcimp
