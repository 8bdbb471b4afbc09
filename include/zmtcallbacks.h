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
// picture, the easy room's mixed picture, the broadcaster's main render, the
// audio taps, and a stream recorder's packets (IMLocalRecord::StreamOut and
// the C interface's ZMTStreamOutCallbacks). They arrive on the SDK's media
// threads (a recorder's on its own thread), at the pace of the pictures and
// sounds, possibly on several threads at once for different renders. A
// leave or a recorder's stop made outside render calls waits for the packet
// call under way, which is why nothing called from inside one waits.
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
// From inside a render call, every SDK function may be called as well, but
// none waits for another SDK thread there: the calls that would (leave,
// release, join, reJoin, reConnect, kickoutUser, the data sends,
// updateAppData, attach, detach, subscribe, unsubscribe, unpreview,
// unpublish, the engine's init, uninit, release and room requests, the cloud
// services' requests and release, and every call of the easy room and the
// broadcaster but their getters) are queued in the object's own sequence and
// return at once, 0 when accepted. A bad argument is still answered at once
// (1008), and nothing is queued for it. Their outcome is reported as usual:
// a join's by onJoinResult (or its callback), a request's by its answer with
// the call id the call gave out, the easy room's by onOperationResult, the
// broadcaster's by onLivecastError; a queued call that fails when its turn
// comes is reported the same way, once ("Every accepted call is answered
// once" below; a queued call without such a report, a room's leave or data
// send, is logged). The render thread is never blocked
// by its own teardown: every wait of one SDK thread for another checks that
// it is not made inside a render call.
//
// Order. Each object (a room with its modules, an easy room, a broadcaster,
// an importer, the engine, a cloud service, the C interface) runs the
// application's calls in ONE sequence, in the order they were made. A call
// made after a queued one, from the same render call or from any thread just
// after, runs after it: "leave, then join" from a render ends joined;
// "uninit, then init" ends initialised with the new listener; "leave, then
// publishCamera" of an easy room publishes in the room it joins next. A call
// made outside render calls that finds queued work of its object takes its
// turn: it runs the queued calls itself when nobody else runs them, else it
// waits for them, so a listener call may call its object while a render's
// call waits. It returns once its own call has run: a call made after it on
// another thread (a release inside the listener call that answers it) runs
// on that call's own thread, or on the SDK's, never held up by it. The calls of one easy room, broadcaster or importer also run
// one at a time: a call waits while another thread's call of the same object
// runs.
//
// Held calls. A call of the easy room that needs the joined room (publish,
// preview, attach, the mixer's placements, ...), made while its join is under
// way, and the broadcaster's calls that need its caster room, made while the
// road to that room is under way (status 1), answer 0 and are held: once the
// join is answered they run in the object's order (behind what was queued
// meanwhile), or fail with the join's code, reported as a queued call's
// failure is (a leave or uninit meanwhile fails them with 1015).
// The room keeps its modules' calls the same way: a module call made while
// the room's join is under way (after join() and before its outcome) is kept,
// answers 0, and runs once the join is answered, in the order made; a join
// or reJoin made after that join's outcome (or after a leave) never holds it
// back: the kept call runs before it, as where it was made. Detach,
// unpreview and the calls that take a capturer of the application's are
// never kept outside render calls: they run at once, after the calls kept
// before them.
//
// A queued call takes effect when its turn comes. Until then what it
// replaces, detaches or ends may still be called: a render may still get
// pictures until a leave, release, detach or unpreview queued from a render
// has run. Two calls act at once, from a render too: setListener (no call of
// the replaced listener starts once it has returned) and the render setters
// that replace a render (setMixerDataListener, the easy room's and the
// broadcaster's setVideoMixerDataListener: no picture starts for the replaced
// render once they have returned); the easy room's and the broadcaster's
// leave, release and uninit also stop their mixed picture and their
// listener at once. A release from a render also ends the listener's calls
// at once.
//
// ---------------------------------------------------------------------------
// Every accepted call is answered once
//
// A call that answered 0 and has a report of its outcome gets that report
// exactly once, also when a leave, a release or the engine's end came
// first. The calls with such a report: join and reJoin (onJoinResult, or
// the join's callback), the media modules' publish, unpublish, subscribe
// and unsubscribe and the microphone's open and close (their on...Result),
// the engine's and the cloud services' requests (their answer, with the
// call id), the easy room's calls (onJoinResult, onOperationResult), the
// importer's join (onJoinResult) and the broadcaster's calls
// (onLivecastError when they fail). In the C interface every room join's result
// reaches the table's onJoinResult; the join callback fires for the latest
// join made before its result (zmtcapi.h). A leave drops none of
// them: a request the leave cut off (one the media session was still
// waiting for the room server to answer) is reported 1016; a call queued
// or kept behind the leave fails in its turn and is reported with its code
// (1015: the room is not joined); a report made before the leave still
// arrives after it. The other calls (a room's leave, the data sends, chat
// messages, the own user data, the mixer's calls, ...) have no report: a
// queued one that fails is logged. Some reports come without a call as
// well; the headers name them (a microphone another participant's command
// opened or closed, a subscription the server ended, a source that ended).
//
// The one exception is a listener the application has let go of. A report
// reaches the listener that is set when its turn comes on the signal thread,
// so the outcomes still owed are not reported:
//   - to a listener replaced or cleared by setListener before the report's
//     turn (nor to the new listener);
//   - after the end of their object: the room's release (for the room's
//     listener and its modules'), the easy room's, the importer's and a
//     cloud service's release, the broadcaster's uninit, and the engine's
//     uninit and release for its own listener (a request's callback still
//     gets its answer) and every object they end. From the end on, its
//     listeners hear nothing (from inside a render call: from the release
//     on; an uninit queued there ends them in its turn).
// Every call made before such a setListener or end may so go unreported; no
// other call does.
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
// From inside a render call these calls do not wait (see "A queued call takes
// effect when its turn comes" above). Free such an object only after a call
// made outside callbacks that waits has returned: the same setListener or
// detach again, the object's release, or the engine's uninit.
//
// One call never waits, from anywhere: IMVideo::setMixerDataListener (and
// the render setters above) do not wait for a picture being handed to the
// render they replace; a render that dies meanwhile waits in its destructor
// (its DestroyNotify listeners told first) for that picture. An audio render
// has no such notice: IMAudio::setMixerDataListener waits for the sound being
// handed to the render it replaces, unless made inside that render's own
// call (imaudio.h).
//
// IZMTEngine::uninit (and release) first finishes, in order, everything still
// queued for the objects it ends (a leave or release queued from a render
// included), then ends them; every render or listener handed to them may be
// freed once uninit has returned. An uninit or release queued from inside a
// render call does all of this in its turn, after the render call has
// returned. An init on a working engine uninitialises it first, in the same
// way (or, from a render call, queues that), and until its turn has run the
// getters hand out nothing (obtain answers null). What an end tears down
// (threads, connections, devices, media) goes before it returns. The engine
// itself is never freed: after its release, its pointer answers 1015 on
// every thread.
//
// When an ended object's pointer dies. This is the one rule for a room (and
// its modules), an easy room, an importer and the broadcaster, whichever end
// let it go (its release, the engine's uninit or release, an init that
// uninitialises):
//   - From the end on, every call of the pointer answers 1015 (or, for a
//     call another thread had entered before, down to a thread stopped at
//     the method's entry before its first statement, its own result).
//   - Its memory stays until the calls that got in before its last
//     reference went and the callbacks under way then (a render or listener
//     call, of this object or another, that ended it or ran beside the end)
//     have returned, and then at least 5 s more of the SDK's clock (the
//     released-memory grace), or until the process's exit. Later the
//     pointer is freed memory: do not call it.
//   - So a thread that stands at a call's entry while the end runs is safe
//     if it goes on within those 5 s.
//
// A render, tap or listener given to an object (setListener, the render
// setters) while its end is decided or under way is either refused (1015) or
// let go by that end: once the end has returned no thread of the SDK calls
// anything given to the ended object, and none of the ended object's
// threads (its media sessions' and playouts') runs any more.
//
// Ends are decided at once. The release of a room, an easy room, an
// importer or the broadcaster (ILivecast::release), and the engine's uninit
// for the objects it ends, make the object unreachable when called: its
// listener and its mixed-picture or main render hear nothing more, a getter
// (obtain, Instance) answers another object (or null while the old one still
// leaves a room of the same id), and every later call of the old object
// answers 1015 (isWorking false, a getter its value before any join, the
// broadcaster's status 0). The teardown then runs in the object's order. It
// never waits for a listener call in its turn (that call may be waiting for
// the turn); the caller waits for it once its own call has left every turn,
// before it returns (from inside a render call nobody waits).
//
// An obtain made while the engine's uninit runs on another thread answers
// null, or an object that the uninit ends: nothing obtained meanwhile
// outlives the uninit, nor is it handed out after the next init.
//
// The cloud services (IZMTLive, IZMTRecord, IZMTOutgoing) may be released
// from any callback as well: from inside a render call the release is queued
// behind the engine's calls.
