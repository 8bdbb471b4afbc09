#pragma once
// Threads made ahead, for the time while libavcodec loads.
//
// While the dynamic loader maps a library (libavcodec's loading, which may
// take long or never return), glibc holds a lock that every thread's start
// takes (pthread_create sets up the new thread's TLS under it), so a thread
// started then waits for the whole loading, and so does whoever waits for
// that start. The loading's starter first makes a few spare threads
// (KeepSpareThreads), each of which waits, named "zmt spare", until it is
// given work. The base library's thread makers (RtThread's starts, the
// pooled threads, the media link's thread) take an idle spare while there is
// one (ThreadFromSpares): that starts no thread, so it waits for nothing.
// Once the loading has ended, the spares left end (LetSpareThreadsGo), and
// threads start as before.
#include <cstddef>
#include <functional>
#include <thread>

namespace rtcbase {

// Makes spares until count are idle. Call it only while no library loads:
// it starts threads. Fewer are made if the system refuses threads.
void KeepSpareThreads(size_t count);

// A thread that runs work: an idle spare, or a new thread when none is idle
// (std::thread's start, which throws std::system_error when the system
// refuses one). The caller owns it as any std::thread: it joins or detaches
// it, and names it (a spare keeps "zmt spare" otherwise).
std::thread ThreadFromSpares(std::function<void()> work);

// The idle spares end: each returns at once, none is joined.
void LetSpareThreadsGo();

// Spares waiting for work now.
size_t IdleSpareThreads();

}  // namespace rtcbase
