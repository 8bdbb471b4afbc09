#pragma once
// The converters of the C interface (declared in zmtcapiconvert.h) and the
// helpers every converter and list function of the C interface shares: the
// one text copier and the list-out rule.
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "zmtbase/resultcode.h"
#include "zmtcapiconvert.h"

namespace rtcimp {

using qorin::zmt::CameraCapability;

// How many of the length bytes of text to keep within at most max bytes: all
// when they fit, else max less the head of a UTF-8 character the cut would
// split. Bytes that are not UTF-8 are cut at max.
size_t Utf8CutLength(const char* text, size_t length, size_t max);

// A text into a C field of N bytes: cut by Utf8CutLength at N - 1, then
// terminated, the rest of the field zeroed.
template <size_t N>
void TextCpp2C(const std::string& from, char (&to)[N]) {
  static_assert(N > 0, "a text field has room for its terminator");
  const size_t n = Utf8CutLength(from.data(), from.size(), N - 1);
  std::memcpy(to, from.data(), n);
  std::memset(to + n, 0, N - n);
}

// A C field read up to its first zero byte, never past its N bytes.
template <size_t N>
std::string TextC2Cpp(const char (&from)[N]) {
  const void* end = std::memchr(from, '\0', N);
  const size_t n = end ? static_cast<size_t>(static_cast<const char*>(end) - from) : N;
  return std::string(from, n);
}

// The list-out rule: n = min(list size, *count) entries converted into
// (*array)[0..n-1] in list order, *count set to n; 0. 1008, nothing written,
// for a null count, array address or array, also when there is nothing to
// copy (a null pointer is refused whatever the list holds).
template <class Sdk, class C, class Convert>
int ListCpp2C(const std::vector<Sdk>& list, unsigned int* count, C** array, Convert convert) {
  if (!count || !array || !*array) return kIllegalArgument;
  const unsigned int n = list.size() < *count ? static_cast<unsigned int>(list.size()) : *count;
  for (unsigned int i = 0; i < n; ++i) convert(list[i], (*array)[i]);
  *count = n;
  return kOk;
}

// The list copiers of the device, audio-device and screen functions.
int ScreenListCpp2C(const std::vector<qorin::zmt::ScreenWindow>& list, unsigned int* count,
                    ZMTScreenWindow** array);
int DeviceListCpp2C(const std::vector<qorin::zmt::Microphone>& list, unsigned int* count, ZMTDevice** array);
int DeviceListCpp2C(const std::vector<qorin::zmt::Speaker>& list, unsigned int* count, ZMTDevice** array);

}  // namespace rtcimp
