/*
 * Holds process-wide options as typed values under integer ids. The setter and the getter take an
 * untyped pointer, and kindOf alone decides which type both go through. The values live in one
 * mutex-guarded map behind store(), not in the RTCOption object.
 */
#include "zmtbase/rtcoption.h"

#include <map>
#include <mutex>

namespace rtcimp {

namespace {

enum class Kind { kNone, kBool, kFloat, kInt, kString };

Kind kindOf(int option) {
  switch (option) {
    case 13: case 14: case 17: case 18: case 19: case 20: case 21: return Kind::kBool;
    case 15: return Kind::kFloat;
    case 16: case 2001: return Kind::kInt;
    case 2000: return Kind::kString;
    default: return Kind::kNone;
  }
}

struct Value {
  bool b = false;
  float f = 0.0f;
  int i = 0;
  std::string s;
};

struct Store {
  std::mutex mutex;
  std::map<int, Value> values;
};

Store& store() {
  static Store* s = new Store();  // outlives every static user
  return *s;
}

}  // namespace

RTCOption& RTCOption::Instance() {
  static RTCOption* instance = new RTCOption();
  return *instance;
}

void RTCOption::setTempDir(const std::string& dir) { m_tempDir = dir; }

// value must point to the exact type kindOf gives for the id: bool for 13, float for 15, int for
// 2001, std::string for 2000. An id outside the table returns 1004 before the pointer is looked
// at.
int RTCOption::setOption(int option, const void* value) {
  const Kind kind = kindOf(option);
  if (kind == Kind::kNone) return 1004;
  if (!value) return 1008;
  Store& st = store();
  std::lock_guard<std::mutex> g(st.mutex);
  Value& v = st.values[option];
  switch (kind) {
    case Kind::kBool: v.b = *static_cast<const bool*>(value); break;
    case Kind::kFloat: v.f = *static_cast<const float*>(value); break;
    case Kind::kInt: v.i = *static_cast<const int*>(value); break;
    case Kind::kString: v.s = *static_cast<const std::string*>(value); break;
    case Kind::kNone: break;
  }
  return 0;
}

int RTCOption::getOption(int option, void* value) const {
  const Kind kind = kindOf(option);
  if (kind == Kind::kNone) return 1004;
  if (!value) return 1008;
  Store& st = store();
  std::lock_guard<std::mutex> g(st.mutex);
  auto it = st.values.find(option);
  // An option never set still counts as success: the caller's variable stays as it was, so fill it
  // with a default first.
  if (it == st.values.end()) return 0;
  switch (kind) {
    case Kind::kBool: *static_cast<bool*>(value) = it->second.b; break;
    case Kind::kFloat: *static_cast<float*>(value) = it->second.f; break;
    case Kind::kInt: *static_cast<int*>(value) = it->second.i; break;
    case Kind::kString: *static_cast<std::string*>(value) = it->second.s; break;
    case Kind::kNone: break;
  }
  return 0;
}

}  // namespace rtcimp
