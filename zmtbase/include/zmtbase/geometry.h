/*
 * Holds coordinates and colours as small value types that start at zero and compare field by
 * field; nothing is checked or reordered on construction, and compile-time checks pin two of the
 * sizes.
 */
#pragma once
// For applications, through the annotation headers.
//
// Plain drawing values: rectangle, point and colour.
#include <cstdint>

namespace rtcimp {

struct tagRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;

  tagRect() : left(0), top(0), right(0), bottom(0) {}
  tagRect(int32_t l, int32_t t, int32_t r, int32_t b) : left(l), top(t), right(r), bottom(b) {}
  // The right edge is not counted: left 10 and right 30 give 20. Swapped edges give a negative
  // result, since nothing sorts them.
  int32_t width() const { return right - left; }
  int32_t height() const { return bottom - top; }
  friend bool operator==(const tagRect& a, const tagRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
  }
  friend bool operator!=(const tagRect& a, const tagRect& b) { return !(a == b); }
};

struct tagPoint {
  int32_t x;
  int32_t y;

  tagPoint() : x(0), y(0) {}
  tagPoint(int32_t px, int32_t py) : x(px), y(py) {}
  friend bool operator==(const tagPoint& a, const tagPoint& b) { return a.x == b.x && a.y == b.y; }
  friend bool operator!=(const tagPoint& a, const tagPoint& b) { return !(a == b); }
};

// Four one-byte channels: alpha, red, green, blue.
struct tagColor {
  uint8_t a;
  uint8_t r;
  uint8_t g;
  uint8_t b;

  tagColor() : a(0), r(0), g(0), b(0) {}
  // Alpha comes last here but is stored first: tagColor(255, 0, 0, 128) sets a to 128 and r to
  // 255.
  tagColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) : a(alpha), r(red), g(green), b(blue) {}
  friend bool operator==(const tagColor& x, const tagColor& y) {
    return x.a == y.a && x.r == y.r && x.g == y.g && x.b == y.b;
  }
  friend bool operator!=(const tagColor& x, const tagColor& y) { return !(x == y); }
};

// Adding or widening a field stops the build here.
static_assert(sizeof(tagRect) == 16, "tagRect is four 32-bit ints");
static_assert(sizeof(tagColor) == 4, "tagColor is four bytes");

}  // namespace rtcimp
