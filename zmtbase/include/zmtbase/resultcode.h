#pragma once
// The engine's own: applications do not use it, and it may change in any
// release.
//
// Result codes shared by the base layer and the engine: 0 for success, the
// error table's codes otherwise. Every operation documents which it answers.

namespace rtcbase {
namespace result {

enum ResultCode : int {
  kOk = 0,

  // Answers of the conference service and the room server.
  kUnauthorized = 401,
  kRoomNotFound = 404,
  kAuthenticationFailed = 602,

  // The SDK's own codes.
  kFailed = 1001,                  // function logic failed
  kNotInitialized = 1002,
  kAlreadyInitialized = 1003,
  kNotImplemented = 1004,
  kNullPointer = 1005,
  kUnexpected = 1006,
  kOutOfMemory = 1007,
  kIllegalArgument = 1008,
  kUnavailable = 1009,             // a resource the operation needs is missing
  kNotFound = 1011,
  kTimeout = 1014,
  kWrongState = 1015,
  kNetworkFailure = 1016,
  kNoToken = 1017,
  kImageConvertFailed = 1018,
  kNeedMoreBuffer = 1019,
  kDeviceOccupied = 1020,
  kAlreadyDone = 1021,
  kMcuUrlEmpty = 1026,
  kMcuConnectionFailure = 1027,
  kUnsupportedResolution = 1028,
  kRoomClosed = 1029,
  kStreamConnectionTimeout = 1030,
  kGetMcuFailed = 1031,
  kSignalConnectFailed = 1032,
  kDataConnectFailed = 1033,
  kNoData = 1034,
};

}  // namespace result

using namespace result;

}  // namespace rtcbase

namespace rtcimp {
using namespace ::rtcbase::result;
}  // namespace rtcimp
