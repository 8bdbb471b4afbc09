#pragma once
// How long tests wait for what takes real time: the SDK's own limits a wait
// outlasts, the programs a test starts (zmt_bot, the peers, the servers, the
// client), and the factor this build gives those waits.
//
// Every limit a test gives a wait is a plain build's, and the wait lasts it
// times kWaitScale: waitUntil (wait.h) and the waits built on it (the
// recorders', the call logs', the harnesses'), the watchdog, the
// child-process support (childprocess.h). A loop of a test's own ends at
// waitDeadline(ms).
#include <chrono>

namespace zmttest {

#ifndef ZMT_TEST_WAIT_SCALE
#define ZMT_TEST_WAIT_SCALE 1
#endif

// How many times longer than on a plain build a wait for a child program
// lasts. A sanitizer's programs start and run several times slower (under
// ThreadSanitizer a zmt_bot took 12 s to start at load 50, and 0.17 s at
// load 3). Set by the build from its sanitizer (ZMT_TEST_WAIT_SCALE in
// cmake/ZmtTesting.cmake), which scales the tests' CTest limits alike.
constexpr int kWaitScale = ZMT_TEST_WAIT_SCALE > 0 ? ZMT_TEST_WAIT_SCALE : 1;

// A plain build's milliseconds for this build.
constexpr int scaledMs(int ms) { return ms * kWaitScale; }

using WaitClock = std::chrono::steady_clock;

// The end of a wait of ms (a plain build's) begun now.
inline WaitClock::time_point waitDeadline(int ms) {
  return WaitClock::now() + std::chrono::milliseconds(scaledMs(ms));
}

// A wait for an answer the SDK gives within its REST request limit (5 s):
// long enough that the limit passes first, so a slow machine sees the
// SDK's own answer (a time-out included), not the end of the wait.
constexpr int kOutlastRequestMs = 15000;
// The same for a join's answer: the ticket's request (5 s) and then the
// room's own join limit (10 s) both pass first.
constexpr int kOutlastJoinMs = 30000;

// A program of the tests from its start to its first line (a server's
// "listening on", a bot's first event): the loader and the SDK's libraries
// on a loaded machine.
constexpr int kProgramStartMs = 15000;
// From a program's start to its engine's "init R": its start, then the
// init's request limit outlasted.
constexpr int kProgramInitMs = kProgramStartMs + kOutlastRequestMs;
// From a program's start to its "joined R": its init, then the join's
// limits outlasted.
constexpr int kProgramJoinMs = kProgramInitMs + kOutlastJoinMs;

}  // namespace zmttest
