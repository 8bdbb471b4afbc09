#pragma once
// When libavcodec is opened (avlibraries.cc has how and why).
//
// The first decode of a process would wait for libavcodec and the libraries
// it brings, about half a second on a busy machine. The engine's init asks
// for it to be opened (OpenAvCodecSoon), on a thread of its own that nothing
// waits for, and so do a media session once its media link is up and a
// video receiver, for a process without an engine of its own; the decoding
// thread of a stream takes it from
// there, waiting only if the opening is still under way (WaitForAvCodec,
// which its stop ends, so that nobody who stops a decoding thread waits for
// the loading either). A receiver that needs to know whether it can decode at
// all, without waiting, asks AvCodecStateNow.
#include <functional>
#include <string>

#include "zmtbase/avcodecsoon.h"

namespace rtcbase {

enum class AvCodecState {
  kNotOpened,  // nobody has asked for it yet
  kOpening,    // under way
  kOpen,
  kMissing,  // cannot be opened: nothing decodes in this process
};

// OpenAvCodecSoon: zmtbase/avcodecsoon.h.

// Never waits.
AvCodecState AvCodecStateNow();

// Waits until libavcodec's opening has ended (opening it here when nobody
// has started to) and answers kOpen or kMissing, or answers kOpening at once
// when stopped() answers true: it is asked when the wait begins and again at
// each WakeAvCodecWaiters.
AvCodecState WaitForAvCodec(const std::function<bool()>& stopped);
// For whoever made a waiter's stopped() answer true.
void WakeAvCodecWaiters();

// Why libavcodec cannot be opened ("libavcodec.so.N cannot be opened: ..."),
// once AvCodecStateNow answers kMissing; empty before.
std::string AvCodecFailure();

}  // namespace rtcbase
