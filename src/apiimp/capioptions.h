#pragma once
// Options by value through the C interface: the C side passes an int, a float
// or a ZMTCameraCapability where the SDK takes a bool (one byte), an int, a
// float or a CameraCapability; a std::string cannot come from C.
#include <functional>

namespace rtcimp {

enum class COptionType {
  kUnknown,     // no such option: 1008
  kText,        // held as text: 1008 (the text forms serve it)
  kBool,        // C int (non-zero true; read back as 1 or 0), SDK bool
  kInt,         // C int, SDK int (integers and enumerations)
  kFloat,       // C float, SDK float
  kCapability,  // ZMTCameraCapability, SDK CameraCapability
  kNotOffered,  // a number the SDK refuses itself: handed on for its answer
};

// Converts *value into the SDK's type and calls set with it. 1008 for a null
// value or a type that cannot cross.
int SetOptionFromC(COptionType type, const void* value, const std::function<int(const void*)>& set);
// Calls get with a value of the SDK's type (starting from the caller's value,
// which an option never set leaves as it was) and converts it into *value.
int GetOptionToC(COptionType type, void* value, const std::function<int(void*)>& get);

}  // namespace rtcimp
