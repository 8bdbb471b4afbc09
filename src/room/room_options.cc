// RoomImp: the numbered options and the statistics.
#include <cstdlib>
#include <string>

#include "room/roomimp.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"
#include "zmtcommon/callhold.h"

namespace rtcimp {

using namespace qorin::zmt;

namespace {

// The type decides where a value lives and how text is converted. Bool, int and text values sit in
// m_options under m_optionLock; kStream values are held by the stream session. No row uses kNone.
enum class OptionType { kNone, kBool, kInt, kText, kStream };

// How each option is held and converted.
struct OptionRow {
  int number;
  OptionType type;
  bool textSet;  // the text setter accepts it
  bool textGet;  // the text getter answers it
};

// Each row's type must match the field that holderOf returns, since copyValue casts on it alone. A
// new option that is not kStream needs a case there too, or the copy would go through a null
// pointer. ro_flag_7 and ro_auto_rejoin can be set as text, but their text getter answers an empty
// string.
constexpr OptionRow kOptionRows[] = {
    {ro_stream_flag, OptionType::kBool, false, false},      {ro_stream_flag_alias, OptionType::kBool, false, false},
    {ro_dtls, OptionType::kBool, true, true},               {ro_max_connect, OptionType::kInt, true, true},
    {ro_connect_timeout, OptionType::kInt, true, true},     {ro_audio_codec, OptionType::kText, true, true},
    {ro_flag_7, OptionType::kBool, true, false},            {ro_camera_type, OptionType::kInt, true, true},
    {ro_auto_rejoin, OptionType::kBool, true, false},       {ro_max_rejoin, OptionType::kInt, true, true},
    {ro_stream_option11, OptionType::kStream, true, true},  {ro_stream_option12, OptionType::kStream, true, true},
};

const OptionRow* findRow(int number) {
  for (const OptionRow& row : kOptionRows)
    if (row.number == number) return &row;
  return nullptr;
}

// The value's holder in the block; null for the stream session's options.
void* holderOf(RoomOptions& o, int number) {
  switch (number) {
    // Both numbers share one field: a value set under one is read back under the other.
    case ro_stream_flag:
    case ro_stream_flag_alias:
      return &o.streamFlag;
    case ro_dtls:
      return &o.dtls;
    case ro_max_connect:
      return &o.maxConnect;
    case ro_connect_timeout:
      return &o.connectTimeoutMs;
    case ro_audio_codec:
      return &o.audioCodec;
    case ro_flag_7:
      return &o.flag7;
    case ro_camera_type:
      return &o.cameraType;
    case ro_auto_rejoin:
      return &o.autoRejoin;
    case ro_max_rejoin:
      return &o.maxRejoin;
    default:
      return nullptr;
  }
}

// Copies one option value of the row's type.
void copyValue(OptionType type, void* to, const void* from) {
  // Nothing checks the pointers: the caller's must point to a bool, an int or a std::string, as
  // the row says.
  switch (type) {
    case OptionType::kBool:
      *static_cast<bool*>(to) = *static_cast<const bool*>(from);
      break;
    case OptionType::kInt:
      *static_cast<int*>(to) = *static_cast<const int*>(from);
      break;
    case OptionType::kText:
      *static_cast<std::string*>(to) = *static_cast<const std::string*>(from);
      break;
    default:
      break;
  }
}

}  // namespace

RoomOptions RoomImp::optionsCopy() {
  // The whole block is copied under the lock, so a reader gets one consistent state and can use it
  // without holding the lock.
  CritScope scope(&m_optionLock);
  return m_options;
}

int RoomImp::setOption(RoomOption option, const void* value) {
  const CallHold hold(this);
  const OptionRow* row = findRow(option);
  // The number is checked before the value: an unknown option answers kNotImplemented even when
  // the value is null.
  if (!row) return kNotImplemented;
  if (!value) return kIllegalArgument;
  ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::RoomImp::setOption: option=" << option << " this=" << this;
  if (row->type == OptionType::kStream) {
    // The local reference keeps the session alive during the call, even if the room drops it
    // meanwhile. With no session the value is not stored for a later one.
    scoped_refptr<StreamSession> session = streamSessionRef();
    return session ? session->setOption(option, value) : kWrongState;
  }
  {
    // The scope ends before the sessions are called, so the option lock is not held during their
    // calls.
    CritScope scope(&m_optionLock);
    copyValue(row->type, holderOf(m_options, option), value);
  }
  // These values are also handed to a session that already exists. Without one they are only
  // stored, and the answer is still kOk.
  if (option == ro_max_connect || option == ro_connect_timeout) {
    if (scoped_refptr<SignalSession> signal = signalSessionRef()) {
      const int n = *static_cast<const int*>(value);
      if (option == ro_max_connect) {
        signal->setMaxConnectCount(n);
      } else {
        signal->setConnectTimeout(n);
      }
    }
  } else if (option == ro_audio_codec) {
    if (scoped_refptr<StreamSession> stream = streamSessionRef())
      stream->setAudioCodec(*static_cast<const std::string*>(value));
  }
  return kOk;
}

int RoomImp::setOption(RoomOption option, const std::string& value) {
  const CallHold hold(this);
  const OptionRow* row = findRow(option);
  if (!row || !row->textSet) return kNotImplemented;
  // This comes before the switch because the row is kInt: atoi would turn "front" into 0. Any text
  // other than exactly "front" selects ct_back.
  if (option == ro_camera_type) {
    const int type = value == "front" ? ct_front : ct_back;
    return setOption(option, static_cast<const void*>(&type));
  }
  switch (row->type) {
    case OptionType::kBool: {
      // The match is exact: "TRUE" and "1" both store false.
      const bool on = value == "true";
      return setOption(option, static_cast<const void*>(&on));
    }
    case OptionType::kText:
      return setOption(option, static_cast<const void*>(&value));
    case OptionType::kStream:
      // The two stream options share a type but not a value: this one takes a bool, while
      // ro_stream_option11 falls through to the int conversion.
      if (option == ro_stream_option12) {
        const bool on = value == "true";
        return setOption(option, static_cast<const void*>(&on));
      }
      [[fallthrough]];
    default: {
      // Leading digits count and the rest is dropped: "12abc" gives 12, "abc" gives 0.
      const int n = std::atoi(value.c_str());
      return setOption(option, static_cast<const void*>(&n));
    }
  }
}

int RoomImp::getOption(RoomOption option, void* value) {
  const CallHold hold(this);
  const OptionRow* row = findRow(option);
  if (!row) return kNotImplemented;
  if (!value) return kIllegalArgument;
  if (row->type == OptionType::kStream) {
    scoped_refptr<StreamSession> session = streamSessionRef();
    return session ? session->getOption(option, value) : kWrongState;
  }
  CritScope scope(&m_optionLock);
  copyValue(row->type, value, holderOf(m_options, option));
  return kOk;
}

std::string RoomImp::getOption(RoomOption option) {
  const CallHold hold(this);
  const OptionRow* row = findRow(option);
  // An empty answer can also be the stored value of a text option.
  if (!row || !row->textGet) return std::string();
  if (option == ro_camera_type) {
    int type = 0;
    getOption(option, static_cast<void*>(&type));
    return type == ct_front ? "front" : "back";
  }
  if (row->type == OptionType::kBool || option == ro_stream_option12) {
    // This start value is the answer when the getter fails: ro_stream_option12 reads "false" while
    // there is no stream session.
    bool on = false;
    getOption(option, static_cast<void*>(&on));
    return on ? "true" : "false";
  }
  if (row->type == OptionType::kText) {
    std::string text;
    getOption(option, static_cast<void*>(&text));
    return text;
  }
  // Likewise, ro_stream_option11 reads "0" without a session.
  int n = 0;
  getOption(option, static_cast<void*>(&n));
  return std::to_string(n);
}

int RoomImp::enableStats(bool enable) {
  const CallHold hold(this);
  {
    CritScope scope(&m_optionLock);
    // The choice is stored first, so it is kept even with no session, where the call answers kOk
    // rather than kWrongState.
    m_options.statsEnabled = enable;
  }
  ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::RoomImp::enableStats: isEnable=" << enable << " this=" << this;
  scoped_refptr<StreamSession> session = streamSessionRef();
  return session ? session->enableStats(enable) : kOk;
}

const RoomStats& RoomImp::getRoomStats() {
  const CallHold hold(this);
  scoped_refptr<StreamSession> session = streamSessionRef();
  // Without a session the reference is to a shared empty object, so callers need no null check.
  return session ? session->getRoomStats() : g_emptyRoomStats;
}

const MediaStats& RoomImp::getMediaStats(const std::string& deviceId) {
  const CallHold hold(this);
  scoped_refptr<StreamSession> session = streamSessionRef();
  // With no session the device id is not looked at.
  return session ? session->getMediaStats(deviceId) : g_emptyMediaStats;
}

const MediaStats& RoomImp::getAudioStats() {
  const CallHold hold(this);
  scoped_refptr<StreamSession> session = streamSessionRef();
  return session ? session->getAudioStats() : g_emptyMediaStats;
}

}  // namespace rtcimp
