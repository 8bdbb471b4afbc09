/*
 * Carries one option value between a C caller's untyped pointer and the C++ call passed in as a
 * callable. The type decides how the caller's memory is read; the callable sees only a local of
 * the C++ type, and its result code goes back unchanged.
 */
#include "apiimp/capioptions.h"

#include "zmtbase/resultcode.h"
#include "zmtcapi.h"
#include "zmtcapiconvert.h"
#include "zmttypes.h"

namespace rtcimp {

int SetOptionFromC(COptionType type, const void* value, const std::function<int(const void*)>& set) {
  if (!value) return kIllegalArgument;
  switch (type) {
    case COptionType::kBool: {
      // The C flag is a whole int, so 2 or -1 also arrives as true.
      const bool v = *static_cast<const int*>(value) != 0;
      return set(&v);
    }
    case COptionType::kInt:
    // Passed on as an int, so the callable's own answer is returned, not a refusal from here.
    case COptionType::kNotOffered: {
      const int v = *static_cast<const int*>(value);
      return set(&v);
    }
    case COptionType::kFloat: {
      const float v = *static_cast<const float*>(value);
      return set(&v);
    }
    case COptionType::kCapability: {
      qorin::zmt::CameraCapability v;
      CapabilityC2Cpp(*static_cast<const ZMTCameraCapability*>(value), v);
      return set(&v);
    }
    default:
      return kIllegalArgument;
  }
}

int GetOptionToC(COptionType type, void* value, const std::function<int(void*)>& get) {
  if (!value) return kIllegalArgument;
  switch (type) {
    case COptionType::kBool: {
      int* out = static_cast<int*>(value);
      // Seeded from the caller, who must therefore initialise the value even for a get: 5 goes in
      // as true and comes back as 1.
      bool v = *out != 0;
      const int rv = get(&v);
      if (rv == 0) *out = v ? 1 : 0;
      return rv;
    }
    case COptionType::kInt:
    case COptionType::kNotOffered: {
      int* out = static_cast<int*>(value);
      int v = *out;
      const int rv = get(&v);
      if (rv == 0) *out = v;
      return rv;
    }
    case COptionType::kFloat: {
      float* out = static_cast<float*>(value);
      float v = *out;
      const int rv = get(&v);
      if (rv == 0) *out = v;
      return rv;
    }
    case COptionType::kCapability: {
      ZMTCameraCapability* out = static_cast<ZMTCameraCapability*>(value);
      qorin::zmt::CameraCapability v;
      CapabilityC2Cpp(*out, v);
      const int rv = get(&v);
      // On failure the caller's struct stays untouched.
      if (rv == 0) CapabilityCpp2C(v, *out);
      return rv;
    }
    default:
      return kIllegalArgument;
  }
}

}  // namespace rtcimp
