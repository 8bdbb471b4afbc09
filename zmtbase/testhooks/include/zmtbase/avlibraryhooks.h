#pragma once
// Test hooks of libavcodec's and libavformat's opening (codec/avlibraries.h),
// for this tree's tests (libzmtbase_internal.so; never installed, never
// exported by the shipped library). A process opens each library once, so a
// test that holds an opening runs in a process of its own.

namespace rtcbase {

// From HoldAvLibraryOpenings on, an opening of libavcodec or libavformat that
// begins waits before it loads anything, until ReleaseAvLibraryOpenings (or
// forever: the process may end while an opening waits). It waits where a
// thread of OpenAvCodecSoon that is slow to start would be: before that
// thread does anything of the opening.
void HoldAvLibraryOpenings();
void ReleaseAvLibraryOpenings();
// How many openings wait at the hold now.
int HeldAvLibraryOpenings();

// How many times this process began to load libavcodec (codec true) or
// libavformat.
int AvLibraryLoadsBegun(bool codec);
// How many of those loads have ended (opened or failed).
int AvLibraryLoadsEnded(bool codec);

// How many threads wait in WaitForAvCodec now.
int AvCodecWaiters();

}  // namespace rtcbase
