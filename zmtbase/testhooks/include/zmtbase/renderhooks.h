#pragma once
// Test hooks of the render views, for this tree's tests (libzmtbase_internal.so;
// never installed, never exported by the shipped library).

namespace rtcimp {

// Makes one step of the render views (zmtbase/videorender.h) fail, for tests
// of their callers, until set back to fail_none: CreateVideoRenderView
// answers null (fail_create_view), addRenderStream null (fail_add_stream),
// startRender 1001 (fail_start).
class VideoRenderTestHooks {
 public:
  enum Failure : int { fail_none = 0, fail_create_view = 1, fail_add_stream = 2, fail_start = 3 };
  static void setFailure(Failure failure);
  static Failure failure();
};

}  // namespace rtcimp
