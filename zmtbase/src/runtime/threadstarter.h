#pragma once
// Two threads of the base library's own that take over the start and the end
// of threads whose owners must not wait for either:
//   - the thread starter starts threads (RtThread::StartSoon, a decoding
//     thread's): while the dynamic loader maps a library (libavcodec's
//     loading, which may take long or never return), glibc holds a lock that
//     every thread's start takes, so a thread started inline holds its
//     caller for the whole loading. Started here, it holds only the starts
//     queued behind it, and nothing waits for those.
//   - the thread reaper stops and joins threads whose owners must not wait
//     for their end (a playout mixer's, whose step may wait inside a tap).
// The base library's start makes both (StartThreadStarterAndReaper), so that
// no end is the first to need one; without it, the first use makes each.
// Neither is ever freed, and nothing waits for the work handed to them: not
// the base library's end, not the process's exit.
#include <functional>
#include <string>
#include <thread>

namespace rtcbase {

// Every thread of the library carries a name of its own that says what it
// does; a new thread carries its maker's name (the starter's, a session's)
// until it is named. NameThisThread names the calling thread (the system
// keeps 15 characters); MakeNamedThread makes a thread that runs work under
// name: its maker names it at once and it names itself before it runs work.
// A thread the starter starts for an RtThread carries that RtThread's name
// (one its owner named nothing: "zmt rtthread"); work handed to the starter
// that makes a thread of its own makes it with MakeNamedThread.
void NameThisThread(const std::string& name);
std::thread MakeNamedThread(const std::string& name, std::function<void()> work);

// Makes both threads now, those not made yet.
void StartThreadStarterAndReaper();

// Runs work on the starter's thread, after the work handed over before it.
// Never waits.
void RunOnThreadStarter(std::function<void()> work);

// Runs work on the reaper's thread, after the work handed over before it.
// Never waits.
void RunOnThreadReaper(std::function<void()> work);

}  // namespace rtcbase
