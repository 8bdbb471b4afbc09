#pragma once
// Marks the calling thread as inside a call to an application's render.
//
// A teardown asked for from inside a render call (a leave or a release from
// the render) must not wait for the thread it runs on: that thread delivers
// the pictures the teardown stops. The objects that hand pictures to an
// application's render mark the call; the teardowns look at the mark, post
// their work and return.
namespace rtcimp {

class AppRenderCall {
 public:
  AppRenderCall() { ++depth(); }
  ~AppRenderCall() { --depth(); }
  AppRenderCall(const AppRenderCall&) = delete;
  AppRenderCall& operator=(const AppRenderCall&) = delete;

  static bool inside() { return depth() > 0; }

 private:
  // One counter per thread for the whole process (defined in the base
  // library, so that every library sees the same one).
  static int& depth();
};

}  // namespace rtcimp
