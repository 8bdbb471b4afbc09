/*
 * Defines constants that live for the whole program, most of them default-constructed objects that
 * callers can refer to when they have nothing real to return.
 */
#include "zmtcommon/nullobjects.h"

#include "zmtbase/annotationcapture.h"

namespace qorin {

const std::string ZMT_userId_allUser = "userId2allUser";
const std::string ZMT_userId_allUserWithoutMe = "userId2withoutMe";

namespace zmt {

const unsigned int ZMT_supportedAnnotationTools = rtcimp::AnnotationCapture::supportAnnotationToolTypes();
const RoomStats g_emptyRoomStats;
const MediaStats g_emptyMediaStats;

}  // namespace zmt
}  // namespace qorin

namespace rtcimp {

// These const objects have external linkage only because the included header declares them extern;
// without it they would be local to this file.
const std::string g_emptyUserId;
const std::string g_emptyString;
const qorin::zmt::RoomInfo g_emptyRoomInfo;
const qorin::zmt::User g_emptyUser;
const qorin::zmt::Camera g_emptyCamera;
const qorin::zmt::Microphone g_emptyMicrophone;
const qorin::zmt::Speaker g_emptySpeaker;
const qorin::zmt::ScreenWindow g_emptyScreenWindow;
const std::vector<qorin::zmt::CameraCapability> g_emptyCapabilities;

}  // namespace rtcimp
