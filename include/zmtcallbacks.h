#pragma once
// How the SDK calls the application, and what the application may do from
// inside those calls. Every interface of the SDK follows the rules below;
// the other headers point here instead of repeating them.
//
// ---------------------------------------------------------------------------
// Two kinds of calls into the application
//
// Listener calls: every method of an I...Listener (IZMTEngine::IListener,
// IRoom::IListener, IMUserManager::IListener, IMChat, IMAudio, IMVideo,
// IMScreen, the cloud services IZMTLive, IZMTRecord and IZMTOutgoing, the easy
// room, the broadcaster, ...), the join callbacks (JoinResultCallback) and the
// callbacks of the C interface (zmtcapi.h). They arrive on the engine's signal
// thread, one at a time, in the order the SDK produced them.
//
//   The signal thread is the base library's main thread: the thread that
//   started the library (the first IZMTEngine::init does, on its caller's
//   thread, unless the application started it before). That thread runs
//   listener calls only while the application pumps it; see izmtengine.h
//   for a console program and for a GUI event loop. The C interface starts
//   a main thread of its own when the application did not attach one.
//
// Render calls: every call the SDK makes into an application's render or data
// sink: an IVideoRender attached to a camera or a screen (own or remote), the
// own camera's or screen's preview, IMVideo::setMixerDataListener's mixed
// picture, the easy room's mixed picture, the broadcaster's main render, and
// the audio taps. They arrive on the SDK's media threads, at the pace of the
// pictures and sounds, possibly on several threads at once for different
// renders.
//
// ---------------------------------------------------------------------------
// What may be called from inside a call
//
// From inside a listener call, every SDK function may be called, as from any
// other thread of the application: leave, release, join, setListener,
// detach, the engine's uninit, ... A call that needs the SDK's work thread
// waits for it there; nothing the SDK waits for ever waits on the signal
// thread. setListener from inside the listener's own call does not wait for
// that call (it is the one running).
//
// From inside a render call, every SDK function may be called as well, but a
// call that would wait for another SDK thread does not wait there: leave,
// release, join, reJoin, kickoutUser, the data sends, updateAppData, detach,
// unsubscribe, setListener, and the easy room's and broadcaster's init and
// uninit are queued on the object's own sequence and return at once, 0 when
// accepted (a bad argument is still answered at once). Their outcome is
// reported as usual (a join's by onJoinResult). The render thread is never
// blocked by its own teardown.
//
// Order. Each object (a room, an easy room, a broadcaster, a module) runs the
// application's calls in ONE sequence, in the order they were made. A call
// made after a queued one, from the same render call or from any thread just
// after, runs after it: "leave, then join" from a render ends joined; "uninit,
// then init" ends initialised with the new listener. A call made outside
// callbacks that finds queued work of its object waits for its turn.
//
// ---------------------------------------------------------------------------
// When a call returns, and what the application may free then
//
// Outside render calls (from an application thread, or from the signal
// thread, inside a listener call or not), setListener, detach (of a render),
// leave, release and the engine's uninit return once no call into what they
// replaced, detached or ended is running or can start any more (setListener
// made from inside the old listener's own call excepted: that call is still
// running, and ends when it returns). The
// application may free the old listener, the detached render, or its data
// for the object as soon as such a call has returned.
//
// For that, setListener may block: when the listener it replaces is inside a
// call on the signal thread at that moment, setListener waits for that call
// to end. So do not call setListener while holding a lock that your
// listener's methods take, and do not wait, on the thread that pumps the
// signal thread, for another thread that is inside setListener (the call it
// waits for cannot end while nobody pumps).
//
// From inside a render call these calls do not wait: no new call into what
// they replaced, detached or ended starts, but one already running on
// another thread may still finish. Free such an
// object only after a call made outside callbacks that waits has returned:
// the same setListener or detach again, the object's release, or the
// engine's uninit.
//
// IZMTEngine::uninit (and release) first finishes, in order, everything still
// queued for the objects it frees (a leave or release queued from a render
// included), then frees them: a room, easy room or broadcaster pointer is
// dead once uninit has returned, and so is every render or listener handed to
// them.
