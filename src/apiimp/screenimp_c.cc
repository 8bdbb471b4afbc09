// The screen family of the C interface: zmt_screen_* over the room's
// screen-sharing module, its adapter and the window lists its count
// functions take.
#include "apiimp/screenimp_c.h"

#include <string>
#include <vector>

#include "izmtengine.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"
#include "zmtcommon/capiconvert.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/inputcheck.h"

using namespace rtcimp;
using qorin::zmt::DeviceStatus;
using qorin::zmt::IVideoRender;
using qorin::zmt::ScreenWindow;

namespace rtcimp {

// Common path for the window notices. The caller names a field of the C table through a pointer to
// member, so one body serves publish and unpublish and a new notice of this shape needs just
// another one-line forwarder.
void ScreenListener::reportWindow(void (*ZMTScreenCallbacks::*entry)(ZMTScreen*, const ZMTScreenWindow*),
                                  const ScreenWindow& window) {
  ZMTScreenCallbacks t;
  // The entry is tested and called from the same local copy t, so the pointer found non-null here
  // is the one called below. Without a table or with an unset entry the notice is dropped before
  // the window is converted.
  if (!snapshot(&t) || !(t.*entry)) return;
  // c lives on this stack frame, so the C side may use the pointer until its callback returns and
  // must copy what it wants to keep.
  ZMTScreenWindow c = ZMT_SCREENWINDOW_INITIALIZER;
  ScreenCpp2C(window, c);
  (t.*entry)(handle(), &c);
}

// Same pattern as reportWindow for entries that take a number and an id. The id pointer belongs to
// the caller's string and holds for the length of the callback.
void ScreenListener::reportResult(void (*ZMTScreenCallbacks::*entry)(ZMTScreen*, int, const char*), int result,
                                  const std::string& id) {
  ZMTScreenCallbacks t;
  if (snapshot(&t) && t.*entry) (t.*entry)(handle(), result, id.c_str());
}

// The status goes through the int parameter of reportResult, so the C callback receives the plain
// number of the DeviceStatus value.
void ScreenListener::onScreenStatusNotify(DeviceStatus status, const std::string& fromId) {
  reportResult(&ZMTScreenCallbacks::onScreenStatusNotify, status, fromId);
}

// Reads the table itself because two strings and a level do not fit the entry types of
// reportWindow and reportResult.
void ScreenListener::onScreenDataNotify(int level, const std::string& description, const std::string& deviceId) {
  ZMTScreenCallbacks t;
  if (snapshot(&t) && t.onScreenDataNotify)
    t.onScreenDataNotify(handle(), level, description.c_str(), deviceId.c_str());
}

void ScreenListener::onPublishScreenNotify(const ScreenWindow& screen) {
  reportWindow(&ZMTScreenCallbacks::onPublishScreenNotify, screen);
}

void ScreenListener::onUnpublishScreenNotify(const ScreenWindow& screen) {
  reportWindow(&ZMTScreenCallbacks::onUnpublishScreenNotify, screen);
}

void ScreenListener::onSubscribeResult(int result, const std::string& fromId) {
  reportResult(&ZMTScreenCallbacks::onSubscribeResult, result, fromId);
}

void ScreenListener::onUnsubscribeResult(int result, const std::string& fromId) {
  reportResult(&ZMTScreenCallbacks::onUnsubscribeResult, result, fromId);
}

void ScreenListener::onPublishScreenResult(int result, const std::string& fromId) {
  reportResult(&ZMTScreenCallbacks::onPublishScreenResult, result, fromId);
}

void ScreenListener::onUnpublishScreenResult(int result, const std::string& fromId) {
  reportResult(&ZMTScreenCallbacks::onUnpublishScreenResult, result, fromId);
}

}  // namespace rtcimp

namespace {

using ScreenRegistry = AdapterRegistry<ScreenListener>;
using WindowList = std::vector<ScreenWindow>;

// Nothing here refers to this object by name: constructing it while the library loads ties the
// drop function to the screen family, so it must stay although it looks idle.
const RoomTeardownStep kTeardown(CFamily::kScreen, &DropModuleFamily<ScreenListener>);

bool engineWorking() { return qorin::zmt::IZMTEngine::Instance()->isWorking(); }

// Returns 0 when the handle is accepted, with the module placed in *screen; callers keep that
// holder as a local until their module call is over.
int checkScreen(ZMTScreen* handle, HeldModule<IMScreen>* screen) { return CheckHandle(handle, CFamily::kScreen, screen); }

int checkRender(ZMTRender* handle, HeldModule<IVideoRender>* render) { return CheckHandle(handle, CFamily::kRender, render); }

// The count functions: the module's list taken into the adapter's cache.
// 0 for a handle without an adapter (the list is not asked for).
int refreshList(IMScreen* m, int (IMScreen::*get)(WindowList&), WindowList ScreenListener::*cache) {
  {
    // The first lookup has its own block so that CApiLock is released before the module is called
    // below. Asking the module with the lock held would make other C calls wait for it.
    CApiScope lock(CApiLock());
    if (!ScreenRegistry::instance().findLocked(m)) return 0;
  }
  // The module fills a local list, so readers of the cache keep seeing the previous one until the
  // swap.
  WindowList list;
  (m->*get)(list);
  // The adapter is looked up again, not remembered from the first block, since it may have been
  // dropped while the lock was free. As list is declared before this lock, the old entries swapped
  // into it are freed after the lock is released.
  CApiScope lock(CApiLock());
  ScreenListener* adapter = ScreenRegistry::instance().findLocked(m);
  if (!adapter) return 0;
  (adapter->*cache).swap(list);
  // The answer is the size of the stored list, not the getter's return value: with three windows
  // stored it is 3, and the indexes 0 to 2 can be read.
  return static_cast<int>((adapter->*cache).size());
}

// Answers a count, not a result code, so a null or refused handle gives 0, the same as an empty
// list. The name of the public function is passed in because __FUNCTION__ inside this helper would
// name the helper in the log.
int countOf(const char* name, ZMTScreen* handle, int (IMScreen::*get)(WindowList&), WindowList ScreenListener::*cache) {
  ZMT_FAIL_IF_AS(name, 0 == handle, 0);
  HeldModule<IMScreen> m;
  if (checkScreen(handle, &m) != 0) {
    ZMT_LOG_FAILED_AS(name, "(RT_FAILED(rv))");
    return 0;
  }
  return refreshList(m, get, cache);
}

// Reads one entry of the list stored by the last matching count call and does not ask the module.
// Before the first count call the list is empty, so each index is refused.
int entryOf(const char* name, ZMTScreen* screen, unsigned int index, ZMTScreenWindow* out,
            WindowList ScreenListener::*cache) {
  HeldModule<IMScreen> m;
  ZMT_RETURN_IF_FAILED_AS(name, checkScreen(screen, &m));
  ZMT_RETURN_IF_FAILED_AS(name, InputPointArgValid(out));
  // Held through the conversion, because a count call on another thread may swap the list while
  // the entry is being read.
  CApiScope lock(CApiLock());
  ScreenListener* adapter = ScreenRegistry::instance().findLocked(m);
  ZMT_FAIL_IF_AS(name, NULL == adapter, kIllegalArgument);
  const WindowList& list = adapter->*cache;
  // The index is unsigned, so this one comparison covers the range: with 3 entries stored, 2 is
  // read and 3 gives kIllegalArgument.
  ZMT_FAIL_IF_AS(name, index >= list.size(), kIllegalArgument);
  ScreenCpp2C(list[index], *out);
  return kOk;
}

// Converts the whole stored list under the lock, with the same need for an earlier count call as
// entryOf. A missing adapter is an error here, while the count functions answer 0 for it.
int arrayOf(const char* name, ZMTScreen* screen, unsigned int* count, ZMTScreenWindow** array,
            WindowList ScreenListener::*cache) {
  HeldModule<IMScreen> m;
  ZMT_RETURN_IF_FAILED_AS(name, checkScreen(screen, &m));
  ZMT_RETURN_IF_FAILED_AS(name, InputPointArgValid(array));
  ZMT_RETURN_IF_FAILED_AS(name, InputPointArgValid(count));
  CApiScope lock(CApiLock());
  ScreenListener* adapter = ScreenRegistry::instance().findLocked(m);
  ZMT_FAIL_IF_AS(name, NULL == adapter, kIllegalArgument);
  ZMT_RETURN_IF_FAILED_AS(name, ScreenListCpp2C(adapter->*cache, count, array));
  return kOk;
}

}  // namespace

// Overwrites the whole table, so call it before setting entries; those set earlier are lost.
int zmt_screenCallbacks_init(ZMTScreenCallbacks* callbacks) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(callbacks));
  *callbacks = ZMTScreenCallbacks ZMT_SCREENCALLBACKS_INITIALIZER;
  return kOk;
}

// The callbacks pointer is not checked here but passed on to InitModuleFamily as it is.
int zmt_screen_init(ZMTRoom* room, const ZMTScreenCallbacks* callbacks, ZMTScreen** screen) {
  HeldModule<IRoom> r;
  ZMT_RETURN_IF_FAILED(CheckHandle(room, CFamily::kRoom, &r));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(screen));
  IMScreen* module = IMScreen::getScreen(r);
  // A room that yields no screen module is reported through the same check as a null argument.
  ZMT_RETURN_IF_FAILED(InputPointArgValid(module));
  ZMT_LOG(rtcbase::LS_INFO) << __FUNCTION__ << ": room=" << static_cast<const void*>(room)
                            << ",cb:" << static_cast<const void*>(callbacks);
  ZMT_RETURN_IF_FAILED((InitModuleFamily<ScreenListener>(CFamily::kScreen, r, module, callbacks, screen)));
  return kOk;
}

// The order of the checks decides the code returned: a null handle is refused first, then a
// stopped engine gives kWrongState, and the handle is looked up last.
int zmt_screen_uninit(ZMTScreen* screen) {
  ZMT_RETURN_IF_FAILED(InputHandleArgValid(screen));
  ZMT_FAIL_IF(!engineWorking(), kWrongState);
  HeldModule<IMScreen> m;
  ZMT_RETURN_IF_FAILED(checkScreen(screen, &m));
  ZMT_LOG(rtcbase::LS_INFO) << __FUNCTION__ << ": handle=" << static_cast<const void*>(screen);
  return UninitModuleFamily<ScreenListener>(m.get());
}

// The caller's struct is converted into a local, and the module works on that converted window.
int zmt_screen_publishScreen(ZMTScreen* screen, const ZMTScreenWindow* window) {
  HeldModule<IMScreen> m;
  ZMT_RETURN_IF_FAILED(checkScreen(screen, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(window));
  ScreenWindow sdk;
  ScreenC2Cpp(*window, sdk);
  return m->publishScreen(static_cast<const ScreenWindow&>(sdk));
}

int zmt_screen_unpublishScreen(ZMTScreen* screen) {
  HeldModule<IMScreen> m;
  ZMT_RETURN_IF_FAILED(checkScreen(screen, &m));
  return m->unpublishScreen();
}

int zmt_screen_swithToScreen(ZMTScreen* screen, const char* deviceId) {
  HeldModule<IMScreen> m;
  ZMT_RETURN_IF_FAILED(checkScreen(screen, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(deviceId));
  return m->swithToScreen(deviceId);
}

int zmt_screen_subscribe(ZMTScreen* screen, const char* deviceId) {
  HeldModule<IMScreen> m;
  ZMT_RETURN_IF_FAILED(checkScreen(screen, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(deviceId));
  return m->subscribe(deviceId);
}

int zmt_screen_unsubscribe(ZMTScreen* screen, const char* deviceId) {
  HeldModule<IMScreen> m;
  ZMT_RETURN_IF_FAILED(checkScreen(screen, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(deviceId));
  return m->unsubscribe(deviceId);
}

// Both handles must be accepted before the module is called, and both holders stay in scope until
// it returns. The screen is checked first, so its error wins when both are bad.
int zmt_screen_attachRender(ZMTScreen* screen, const char* deviceId, ZMTRender* render) {
  HeldModule<IMScreen> m;
  ZMT_RETURN_IF_FAILED(checkScreen(screen, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(deviceId));
  HeldModule<IVideoRender> r;
  ZMT_RETURN_IF_FAILED(checkRender(render, &r));
  return m->attachRender(deviceId, r);
}

int zmt_screen_detachRender(ZMTScreen* screen, ZMTRender* render) {
  HeldModule<IMScreen> m;
  ZMT_RETURN_IF_FAILED(checkScreen(screen, &m));
  HeldModule<IVideoRender> r;
  ZMT_RETURN_IF_FAILED(checkRender(render, &r));
  return m->detachRender(r);
}

int zmt_screen_detachRenderWithDeviceId(ZMTScreen* screen, const char* deviceId) {
  HeldModule<IMScreen> m;
  ZMT_RETURN_IF_FAILED(checkScreen(screen, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(deviceId));
  // The explicit std::string picks the overload that takes a device id, not the one that takes a
  // render. The null check must come first, as building a std::string from null is undefined.
  return m->detachRender(std::string(deviceId));
}

// Refreshes the published list alone; the subscribed and window lists keep what their own count
// calls stored.
int zmt_screen_getPublishedScreenCount(ZMTScreen* handle) {
  return countOf(__FUNCTION__, handle, &IMScreen::getPublishedScreens, &ScreenListener::published);
}

int zmt_screen_getPublishedScreen(ZMTScreen* screen, unsigned int index, ZMTScreenWindow* window) {
  return entryOf(__FUNCTION__, screen, index, window, &ScreenListener::published);
}

// Gives the list as of the last zmt_screen_getPublishedScreenCount, so screens published since
// then are missing until that is called again.
int zmt_screen_getPublishedScreens(ZMTScreen* screen, unsigned int* count, ZMTScreenWindow** array) {
  return arrayOf(__FUNCTION__, screen, count, array, &ScreenListener::published);
}

int zmt_screen_getSubscribedScreenCount(ZMTScreen* handle) {
  return countOf(__FUNCTION__, handle, &IMScreen::getSubscribedScreens, &ScreenListener::subscribed);
}

int zmt_screen_getSubscribedScreen(ZMTScreen* screen, unsigned int index, ZMTScreenWindow* window) {
  return entryOf(__FUNCTION__, screen, index, window, &ScreenListener::subscribed);
}

int zmt_screen_getSubscribedScreens(ZMTScreen* screen, unsigned int* count, ZMTScreenWindow** array) {
  return arrayOf(__FUNCTION__, screen, count, array, &ScreenListener::subscribed);
}

// Start of the sequence for listing windows: this call takes a new list, then
// zmt_screen_getScreenWindow or zmt_screen_getScreenWindows reads it. Calling it again in the
// middle of a loop may shift the indexes.
int zmt_screen_getScreenWindowCount(ZMTScreen* handle) {
  return countOf(__FUNCTION__, handle, &IMScreen::getScreenWindows, &ScreenListener::windows);
}

int zmt_screen_getScreenWindow(ZMTScreen* screen, unsigned int index, ZMTScreenWindow* window) {
  return entryOf(__FUNCTION__, screen, index, window, &ScreenListener::windows);
}

int zmt_screen_getScreenWindows(ZMTScreen* screen, unsigned int* count, ZMTScreenWindow** array) {
  return arrayOf(__FUNCTION__, screen, count, array, &ScreenListener::windows);
}
