#pragma once
// Guarded reading of JSON texts from the network: nothing here throws.
// A member that is missing (or null) reads as the given default; a member of the
// wrong JSON type reads as the default too and marks the reader as failed, so
// the caller can refuse the whole answer.
#include <json/json.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace rtcimp {

// The most values (with the keys of objects) and the deepest nesting a text
// may hold to be parsed. A parsed value costs far more memory than its text
// (a three-byte "{}," becomes a tree node of about a hundred), so a text of
// many small values is refused before it is parsed: what a parse holds stays
// within a few megabytes, whatever the answer's size.
constexpr size_t kMaxJsonValues = 100000;
constexpr int kMaxJsonDepth = 64;

// The number of values and object keys in text, counted from its structure
// outside strings (every one of them follows a '[', '{', ',' or ':', the
// first value excepted; an empty object or array counts once more); stops
// counting past limit.
inline size_t countJsonValues(const std::string& text, size_t limit) {
  size_t count = 1;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{' || c == ',' || c == ':') {
      if (++count > limit) break;
    }
  }
  return count;
}

// Parses text as one JSON value. strict: no comments, nothing after the value,
// duplicate keys allowed (the last one counts). False, with a short reason,
// when it does not parse, holds more than kMaxJsonValues values or nests
// deeper than kMaxJsonDepth; never throws.
inline bool parseJson(const std::string& text, Json::Value* out, bool strict, std::string* error = nullptr) {
  if (countJsonValues(text, kMaxJsonValues) > kMaxJsonValues) {
    if (error) *error = "more than " + std::to_string(kMaxJsonValues) + " values";
    return false;
  }
  Json::CharReaderBuilder builder;
  if (strict) {
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    builder.settings_["rejectDupKeys"] = false;
  }
  builder.settings_["stackLimit"] = kMaxJsonDepth;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errs;
  bool ok = false;
  try {
    ok = reader->parse(text.data(), text.data() + text.size(), &value, &errs);
  } catch (const std::exception& e) {
    errs = e.what();
    ok = false;
  }
  if (!ok) {
    if (error) *error = errs;
    return false;
  }
  *out = std::move(value);
  return true;
}

// Parses text strictly as one JSON object. False, with a short reason, for
// anything else.
inline bool parseJsonObject(const std::string& text, Json::Value* out, std::string* error = nullptr) {
  Json::Value value;
  if (!parseJson(text, &value, true, error)) return false;
  if (!value.isObject()) {
    if (error) *error = "not a JSON object";
    return false;
  }
  *out = std::move(value);
  return true;
}

class JsonReader {
 public:
  // value must outlive the reader and every reader made from it.
  explicit JsonReader(const Json::Value& value) : value_(&value), error_(std::make_shared<std::string>()) {}

  // No member read so far had the wrong type (shared with nested readers).
  bool ok() const { return error_->empty(); }
  // The first type problem, "name: expected type".
  const std::string& error() const { return *error_; }
  bool isObject() const { return value_->isObject(); }

  bool has(const char* key) const { return value_->isObject() && value_->isMember(key) && !(*value_)[key].isNull(); }

  std::string text(const char* key, const std::string& def = std::string()) const {
    const Json::Value* v = typed(key, &Json::Value::isString, "text");
    return v ? v->asString() : def;
  }

  // A text, or an integer read as its decimal text (services that send ids
  // either way).
  std::string textOrNumber(const char* key, const std::string& def = std::string()) const {
    const Json::Value* v = member(key);
    if (!v) return def;
    if (v->isString()) return v->asString();
    if (v->isIntegral() && !v->isBool()) {
      return v->isInt64() ? std::to_string(v->asInt64()) : std::to_string(v->asUInt64());
    }
    return fail(key, "text or integer", def);
  }

  int32_t int32(const char* key, int32_t def = 0) const {
    const Json::Value* v = typed(key, &Json::Value::isInt, "integer");
    return v ? v->asInt() : def;
  }

  uint32_t uint32(const char* key, uint32_t def = 0) const {
    const Json::Value* v = typed(key, &Json::Value::isUInt, "unsigned integer");
    return v ? v->asUInt() : def;
  }

  int64_t int64(const char* key, int64_t def = 0) const {
    const Json::Value* v = typed(key, &Json::Value::isInt64, "64-bit integer");
    return v ? v->asInt64() : def;
  }

  // A boolean, or a number (true when not 0).
  bool boolean(const char* key, bool def = false) const {
    const Json::Value* v = member(key);
    if (!v) return def;
    if (v->isBool()) return v->asBool();
    if (v->isNumeric()) return v->asDouble() != 0.0;
    return fail(key, "boolean", def);
  }

  // A required integer: false (and the reader failed) when missing or of another type.
  bool requiredInt32(const char* key, int32_t* out) const {
    if (!member(key)) {
      fail(key, "integer (missing)", 0);
      return false;
    }
    const Json::Value* v = typed(key, &Json::Value::isInt, "integer");
    if (!v) return false;
    *out = v->asInt();
    return true;
  }

  // A nested object; missing reads as an empty object.
  JsonReader object(const char* key) const {
    const Json::Value* v = member(key);
    if (!v) return JsonReader(emptyObject(), error_);
    if (!v->isObject()) {
      fail(key, "object", 0);
      return JsonReader(emptyObject(), error_);
    }
    return JsonReader(*v, error_);
  }

  // The first elements of an array (at most maxItems), each as a reader;
  // missing reads as no elements. Elements that are not objects fail the
  // reader; those after maxItems are not looked at.
  std::vector<JsonReader> objects(const char* key, size_t maxItems = SIZE_MAX) const {
    std::vector<JsonReader> out;
    const Json::Value* v = member(key);
    if (!v) return out;
    if (!v->isArray()) {
      fail(key, "array", 0);
      return out;
    }
    const Json::ArrayIndex n = static_cast<Json::ArrayIndex>(std::min<size_t>(v->size(), maxItems));
    out.reserve(n);
    for (Json::ArrayIndex i = 0; i < n; ++i) {
      const Json::Value& e = (*v)[i];
      if (!e.isObject()) {
        fail(key, "array of objects", 0);
        return {};
      }
      out.push_back(JsonReader(e, error_));
    }
    return out;
  }

 private:
  JsonReader(const Json::Value& value, std::shared_ptr<std::string> error) : value_(&value), error_(std::move(error)) {}

  static const Json::Value& emptyObject() {
    static const Json::Value empty(Json::objectValue);
    return empty;
  }

  // Null when missing or null; a reader that is not an object fails.
  const Json::Value* member(const char* key) const {
    if (!value_->isObject()) {
      if (!value_->isNull()) fail(key, "member of an object", 0);
      return nullptr;
    }
    const Json::Value* v = value_->find(key, key + std::char_traits<char>::length(key));
    if (!v || v->isNull()) return nullptr;
    return v;
  }

  // The member when present and of the type that is() accepts (booleans never
  // count as numbers); null when missing, and null with the reader failed when
  // of another type.
  const Json::Value* typed(const char* key, bool (Json::Value::*is)() const, const char* expected) const {
    const Json::Value* v = member(key);
    if (!v) return nullptr;
    if (!(v->*is)() || v->isBool()) {
      fail(key, expected, 0);
      return nullptr;
    }
    return v;
  }

  template <class T>
  T fail(const char* key, const char* expected, T def) const {
    if (error_->empty()) *error_ = std::string(key) + ": expected " + expected;
    return def;
  }

  const Json::Value* value_;
  std::shared_ptr<std::string> error_;
};

}  // namespace rtcimp
