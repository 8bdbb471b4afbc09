#pragma once
// The engine's own: applications do not use it, and it may change in any
// release.
//
// libavcodec's loading, started ahead of the first decode (the base
// library's codec/avlibraries.h has the rest).
namespace rtcbase {

// Starts opening libavcodec on a thread of its own, once per process, and
// returns at once. It first makes the spare threads that a join, its media
// and its leave take while the loading holds the dynamic loader's lock
// (runtime/sparethreads.h); they end with the loading. That thread does
// nothing else: it logs nothing and touches no object of the library, so it
// may still run when the process ends. The engine's init calls it, once its
// own threads run: an application that makes an engine will use media.
void OpenAvCodecSoon();

}  // namespace rtcbase
