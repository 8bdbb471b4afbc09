// The engine family of the C interface: zmt_engine_*, the room-info struct's
// initialisers, and the engine adapter.
#include "apiimp/zmtengineimp_c.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apiimp/capioptions.h"
#include "apiimp/roomimp_c.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"
#include "zmtcommon/capiconvert.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/inputcheck.h"
#include "zmtrecord/restfulclient.h"

using rtcbase::result::kIllegalArgument;
using rtcbase::result::kOk;
using rtcimp::CApiSteps;
using rtcimp::COptionType;
using rtcimp::EngineStepScope;
using rtcimp::GetOptionToC;
using rtcimp::InputPointArgValid;
using rtcimp::NextEngineGeneration;
using rtcimp::ReleaseCApiRuntimeAtExit;
using rtcimp::ReleaseCRooms;
using rtcimp::RoomInfoC2Cpp;
using rtcimp::RunEngineWorkingSteps;
using rtcimp::SetOptionFromC;
using rtcimp::StartCApiRuntime;
using rtcimp::StringCpp2C;
using rtcimp::UsableServerUrl;
using rtcimp::ZMTEngineListener;
using qorin::zmt::EngineOption;
using qorin::zmt::IZMTEngine;
using qorin::zmt::RoomInfo;

namespace rtcimp {

// The function-local static is built once, on first use, even if two threads arrive together. It
// is never deleted, so each init in this file hands the engine the same pointer, and no destructor
// runs at exit.
ZMTEngineListener* ZMTEngineListener::instance() {
  static auto* adapter = new ZMTEngineListener();  // the engine may hold it until the process ends
  return adapter;
}

void ZMTEngineListener::onInitResult(int result) {
  // The cloud services take their adapters before the application learns
  // that the engine works.
  if (result == 0) RunEngineWorkingSteps();
  // snapshot() fills a local copy, and the callback is taken from that copy. A callback that
  // itself starts another init or an uninit therefore cannot change the struct being read here. A
  // failed init is reported too; only the working steps depend on result 0.
  ZMTEngineCallbacks t;
  if (table_.snapshot(&t) && t.onInit) t.onInit(result);
}

void ZMTEngineListener::onUninitResult(int result) {
  ZMTEngineCallbacks t;
  if (table_.snapshot(&t) && t.onUninit) t.onUninit(result);
}

// The table is checked before the conversion, so nothing is converted when nobody listens. The C
// struct is a local of this method: the application must copy what it needs before its callback
// returns.
void ZMTEngineListener::onRoomInfo(unsigned int callId, int result, const RoomInfo& info) {
  ZMTEngineCallbacks t;
  if (!table_.snapshot(&t) || !t.onRoomInfo) return;
  ZMTRoomInfo room = ZMT_ROOMINFO_INITIALIZER;
  RoomInfoCpp2C(info, room);
  t.onRoomInfo(callId, result, &room);
}

// The rooms are converted into one contiguous array, and the callback receives the address of a
// pointer to its first element. With three rooms it reads (*rooms)[0] to (*rooms)[2] and gets the
// count 3. An empty answer is still reported, with count 0 and a first-element pointer that must
// not be read.
void ZMTEngineListener::onRoomInfos(unsigned int callId, int result, const std::vector<RoomInfo>& infos) {
  ZMTEngineCallbacks t;
  if (!table_.snapshot(&t) || !t.onRoomInfos) return;
  std::vector<ZMTRoomInfo> rooms(infos.size());
  for (size_t i = 0; i < infos.size(); ++i) RoomInfoCpp2C(infos[i], rooms[i]);
  ZMTRoomInfo* array = rooms.data();
  t.onRoomInfos(callId, result, &array, static_cast<unsigned int>(rooms.size()));
}

// The C string points into roomId, so it is good only while the callback runs.
void ZMTEngineListener::onScheduleRoom(unsigned int callId, int result, const std::string& roomId) {
  ZMTEngineCallbacks t;
  if (table_.snapshot(&t) && t.onScheduleRoom) t.onScheduleRoom(callId, result, roomId.c_str());
}

void ZMTEngineListener::onCancelRoom(unsigned int callId, int result, const std::string& roomId) {
  ZMTEngineCallbacks t;
  if (table_.snapshot(&t) && t.onCancelRoom) t.onCancelRoom(callId, result, roomId.c_str());
}

void ZMTEngineListener::onGetUsersCount(unsigned int callId, int result, unsigned int count,
                                        const std::string& roomId) {
  ZMTEngineCallbacks t;
  if (table_.snapshot(&t) && t.onGetUsersCount) t.onGetUsersCount(callId, result, count, roomId.c_str());
}

bool UsableServerUrl(const char* serverUri) { return RestFulClient::isUsableServerUrl(serverUri); }

}  // namespace rtcimp

namespace {

IZMTEngine* engine() { return IZMTEngine::Instance(); }

// Accepts a null table and logs only addresses, so no key or token passed to an init reaches the
// log from here. The init functions call it before their argument checks, so a refused call leaves
// a trace as well.
void logInit(const char* name, const ZMTEngineCallbacks* cb) {
  ZMT_LOG(rtcbase::LS_INFO) << name << ": cb:" << static_cast<const void*>(cb)
                            << ",onInit=" << (cb ? reinterpret_cast<void*>(cb->onInit) : nullptr)
                            << ",onUninit=" << (cb ? reinterpret_cast<void*>(cb->onUninit) : nullptr);
}

// The steps every init road shares before calling the engine. passesChecks:
// the engine will accept the arguments, so a working engine is torn down and
// closes its rooms: the interface's rooms go first, their adapters with them.
void beginInit(const ZMTEngineCallbacks* cb, bool passesChecks) {
  StartCApiRuntime();
  // Both conditions matter: an init that the engine would refuse must leave the rooms of a working
  // engine alone, and an idle engine is not torn down by an init. The working state is asked
  // inside the step, not when the caller queued it, because earlier steps may have changed it.
  if (passesChecks && engine()->isWorking()) ReleaseCRooms();
  NextEngineGeneration();
  ZMTEngineListener::instance()->setTable(cb);
}

// Tells which C type stands behind the void pointer of zmt_engine_setOption and
// zmt_engine_getOption. The numbers are the ones later cast to EngineOption, so an option missing
// here is refused by those two functions even if the engine knows it. For example 15 is read as a
// float, and 99 is unknown.
COptionType engineOptionType(int option) {
  switch (option) {
    case 0: case 5: case 8: case 9: case 10: case 11: case 12: case 13: case 14:
    case 17: case 18: case 19: case 20: case 21: case 1000:
      return COptionType::kBool;
    case 1:
      return COptionType::kCapability;
    case 2: case 3: case 4: case 6: case 16: case 2001:
      return COptionType::kInt;
    case 15:
      return COptionType::kFloat;
    case 7: case 22: case 2000:
      return COptionType::kText;
    default:
      return COptionType::kUnknown;
  }
}

// Text options are kept out of the void pointer functions and go through the setOption2 and
// getOption2 pair. Option 15 (kFloat) passes, option 7 (kText) does not, and neither does an
// unlisted number.
bool carriedByValue(COptionType type) { return type != COptionType::kUnknown && type != COptionType::kText; }

}  // namespace

// ------------------------------------------------------------------ structs

int zmt_roomInfo_init(ZMTRoomInfo* info) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(info));
  *info = ZMTRoomInfo ZMT_ROOMINFO_INITIALIZER;
  return kOk;
}

// The bit rules stay in RoomInfo::setModeBits: a temporary RoomInfo takes the current mode,
// applies the flag and gives the mode back. The other fields of info are not touched. The casts
// only change signedness, so a stored -1 enters as 0xFFFFFFFF.
int zmt_roomInfo_setModeBits(ZMTRoomInfo* info, uint32_t flag) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(info));
  RoomInfo sdk;
  sdk.roomMode = static_cast<uint32_t>(info->roomMode);
  sdk.setModeBits(flag);
  info->roomMode = static_cast<int32_t>(sdk.roomMode);
  return kOk;
}

int zmt_engineCallbacks_init(ZMTEngineCallbacks* callbacks) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(callbacks));
  *callbacks = ZMTEngineCallbacks ZMT_ENGINECALLBACKS_INITIALIZER;
  return kOk;
}

// ------------------------------------------------------------------- engine

namespace {

// The engine's init and end are steps of the interface's one sequence
// (capiframe.h): after the steps queued before them (a room's release a
// callback's caller decided), whoever runs those. On the caller's thread, as
// usual; inside a callback while another thread runs the steps, the call is
// left to that thread and answers 0, its outcome reported by onInit.
int engineStep(const char* name, std::function<int()> step) {
  // The runtime is started before the sequence is asked for a turn. beginInit starts it again
  // inside the step, so the call has to bear repetition.
  StartCApiRuntime();
  // The step is moved into the closure because it may run on another thread after this function
  // has returned. For the same reason a step must own its data and may not capture references to
  // the caller's arguments. EngineStepScope lives until step() has returned, so it covers the
  // whole step.
  return CApiSteps().inTurn(name, [step = std::move(step)] {
    EngineStepScope running;
    return step();
  });
}

}  // namespace

int zmt_engine_init(const ZMTEngineCallbacks* callbacks, const char* serverUri, const char* accessKey,
                    const char* secretKey) {
  logInit(__FUNCTION__, callbacks);
  // A null pointer is refused here with the check's own code. An empty string passes these checks
  // and gets its answer from the engine below, so the two mistakes can yield different codes.
  ZMT_RETURN_IF_FAILED(InputPointArgValid(serverUri));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(accessKey));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(secretKey));
  // Decides between two roads. With an empty accessKey, for example, the engine is called
  // directly: no step is queued, no rooms are released and the callback table stays as it was.
  // Only arguments expected to be accepted go through engineStep.
  const bool passes = *accessKey && *secretKey && UsableServerUrl(serverUri);
  // A refused argument is answered at once, and changes nothing.
  if (!passes) return engine()->init(ZMTEngineListener::instance(), serverUri, accessKey, secretKey);
  // A null callbacks pointer is allowed and becomes a table with the initialiser's values. The
  // table and the strings below are copied because the step may run later, when the caller's
  // memory is already gone.
  ZMTEngineCallbacks table = callbacks ? *callbacks : ZMTEngineCallbacks ZMT_ENGINECALLBACKS_INITIALIZER;
  const std::string uri = serverUri, access = accessKey, secret = secretKey;
  return engineStep(__FUNCTION__, [table, uri, access, secret] {
    beginInit(&table, true);
    return engine()->init(ZMTEngineListener::instance(), uri, access, secret);
  });
}

int zmt_engine_initWithToken(const ZMTEngineCallbacks* callbacks, const char* serverUri, const char* token) {
  logInit(__FUNCTION__, callbacks);
  ZMT_RETURN_IF_FAILED(InputPointArgValid(serverUri));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(token));
  // The same split as in zmt_engine_init, with the token in place of the two keys: an empty token
  // or an unusable address is answered directly, before the table or the rooms are touched.
  if (!*token || !UsableServerUrl(serverUri))
    return engine()->init(ZMTEngineListener::instance(), serverUri, std::string(token));
  ZMTEngineCallbacks table = callbacks ? *callbacks : ZMTEngineCallbacks ZMT_ENGINECALLBACKS_INITIALIZER;
  const std::string uri = serverUri, given = token;
  return engineStep(__FUNCTION__, [table, uri, given] {
    beginInit(&table, true);
    return engine()->init(ZMTEngineListener::instance(), uri, given);
  });
}

int zmt_engine_initWithOEM(const ZMTEngineCallbacks* callbacks, const char* serverUri, const char* oemName) {
  logInit(__FUNCTION__, callbacks);
  ZMT_RETURN_IF_FAILED(InputPointArgValid(serverUri));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(oemName));
  if (!*oemName || !UsableServerUrl(serverUri))
    return engine()->initWithOEM(ZMTEngineListener::instance(), serverUri, oemName);
  ZMTEngineCallbacks table = callbacks ? *callbacks : ZMTEngineCallbacks ZMT_ENGINECALLBACKS_INITIALIZER;
  const std::string uri = serverUri, partner = oemName;
  return engineStep(__FUNCTION__, [table, uri, partner] {
    beginInit(&table, true);
    // The result is kept in rv because the working steps must follow a successful call, and the
    // caller still needs the engine's own answer afterwards. The steps run inside the queued step,
    // so a step queued later finds the services already bound.
    const int rv = engine()->initWithOEM(ZMTEngineListener::instance(), uri, partner);
    // This road works at once and reports no init result.
    if (rv == 0 && engine()->isWorking()) RunEngineWorkingSteps();
    return rv;
  });
}

// The caller gets 0 whatever happens, since the step's result is dropped. Calling it without a
// preceding init still queues the step and runs the whole sequence.
int zmt_engine_uninit(void) {
  ZMT_LOG(rtcbase::LS_INFO) << __FUNCTION__;
  engineStep(__FUNCTION__, [] {
    // The engine closes its rooms: the interface's go first, with their
    // adapters (their steps run here, inside this one).
    ReleaseCRooms();
    // release() ends the init first (an uninit before it would leave release
    // an idle engine to warn about).
    engine()->release();
    // The table is retired only after release(), so a report made while the engine is shutting
    // down can still find its callbacks. Afterwards the adapter stays alive for the next init,
    // which sets a new table.
    NextEngineGeneration();
    ZMTEngineListener::instance()->retire();
    return 0;
  });
  ReleaseCApiRuntimeAtExit();
  return 0;
}

int zmt_engine_isWorking(void) { return engine()->isWorking() ? 1 : 0; }

// Goes to a static method of the engine class, so it neither needs an init nor takes a turn in the
// step sequence.
int zmt_engine_setLogParams(const char* params, const char* fileName) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(params));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(fileName));
  return IZMTEngine::setLogParams(params, fileName);
}

// Both pointers are required, so a null buffer cannot be used to ask for the needed length. The
// caller must set *size before the call.
int zmt_engine_getVersion(char* buffer, unsigned int* size) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(buffer));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(size));
  return StringCpp2C(IZMTEngine::getVersion(), buffer, *size);
}

// callId is mandatory even for a caller that does not care to match the answer with its request. A
// zero from the engine is the result of the request being made; the rooms come through the
// callback table.
int zmt_engine_findRooms(unsigned int* callId, const char* filter) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(callId));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(filter));
  return engine()->findRooms(*callId, filter);
}

// The C struct is translated into a RoomInfo first, so the engine never works on the caller's
// memory.
int zmt_engine_scheduleRoom(unsigned int* callId, const ZMTRoomInfo* room) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(callId));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(room));
  RoomInfo info;
  RoomInfoC2Cpp(*room, info);
  return engine()->scheduleRoom(*callId, info);
}

int zmt_engine_cancelRoom(unsigned int* callId, const char* roomId) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(callId));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(roomId));
  return engine()->cancelRoom(*callId, roomId);
}

int zmt_engine_getRoomByRoomId(unsigned int* callId, const char* roomId) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(callId));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(roomId));
  return engine()->getRoomByRoomId(*callId, roomId);
}

int zmt_engine_getRoomByAppRoomId(unsigned int* callId, const char* appRoomId) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(callId));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(appRoomId));
  return engine()->getRoomByAppRoomId(*callId, appRoomId);
}

int zmt_engine_getUsersCount(unsigned int* callId, const char* roomId) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(callId));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(roomId));
  return engine()->getUsersCount(*callId, roomId);
}

int zmt_engine_getErrorMessage(int code, char* buffer, unsigned int* size) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(buffer));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(size));
  return StringCpp2C(IZMTEngine::getErrorMessage(code), buffer, *size);
}

// The text road has no look at engineOptionType: the number is cast and passed on, and the engine
// alone decides whether it knows the option and can read the text.
int zmt_engine_setOption2(int option, const char* value) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(value));
  return engine()->setOption(static_cast<EngineOption>(option), std::string(value));
}

int zmt_engine_getOption2(int option, char* buffer, unsigned int* size) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(buffer));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(size));
  return StringCpp2C(engine()->getOption(static_cast<EngineOption>(option)), buffer, *size);
}

// The caller must point value at an object of the type engineOptionType gives for this option,
// since a void pointer cannot be checked. Unknown and text options end with kIllegalArgument
// before value is read.
int zmt_engine_setOption(int option, const void* value) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(value));
  const COptionType type = engineOptionType(option);
  ZMT_FAIL_IF(!carriedByValue(type), kIllegalArgument);
  // The closure takes the pointer SetOptionFromC supplies, v, and not the caller's value. That
  // leaves the helper room to pass a converted object to the engine in place of the C one.
  return SetOptionFromC(type, value, [option](const void* v) {
    return engine()->setOption(static_cast<EngineOption>(option), v);
  });
}

// The mirror of zmt_engine_setOption: the same table picks the type, and value must point at
// writable storage of that type.
int zmt_engine_getOption(int option, void* value) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(value));
  const COptionType type = engineOptionType(option);
  ZMT_FAIL_IF(!carriedByValue(type), kIllegalArgument);
  return GetOptionToC(type, value, [option](void* v) {
    return engine()->getOption(static_cast<EngineOption>(option), v);
  });
}
