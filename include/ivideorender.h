#pragma once
// The render interface: a sink of video frames that can die under its users.
// Every call the SDK makes into a render is a render call: zmtcallbacks.h says
// on which thread it comes, what the render may call from inside it, and
// when a render that was detached or replaced may be freed.
//
// A render class calls NotifyDestroy() first in its own destructor:
//
//   class MyRender : public qorin::zmt::IVideoRender {
//    public:
//     ~MyRender() override { NotifyDestroy(); }  // before any member goes
//     ...
//   };
//
// The SDK's threads may be handing it a picture until they have let go of
// it, and they let go when told. Without that call they are told only by
// DestroyNotify's own destructor, once this class's members are gone.
#include <string>

#include "destroynotify.h"
#include "ivideoframe.h"
#include "zmtcoretypes.h"

namespace qorin {
namespace zmt {

class IMAnnotation;

class IVideoRender : public DestroyNotify {
 public:
  virtual int SetSize(int width, int height) = 0;
  virtual void RenderFrame(const IVideoFrame* frame) = 0;

  // Optional operations: 1004 (not implemented) unless a render offers them;
  // the defaults change nothing and leave the out arguments untouched.
  virtual int EnableCapture(bool /*enable*/) { return 1004; }
  virtual int CaptureImage(const std::string& /*filePath*/, int /*param*/) { return 1004; }
  virtual int GetWindowId(WindowId& /*id*/) const { return 1004; }
  virtual int GetSize(int& /*width*/, int& /*height*/) const { return 1004; }
  virtual int SetAnnotation(IMAnnotation* /*annotation*/) { return 1004; }
  virtual int GetAnnotation(IMAnnotation*& /*annotation*/) { return 1004; }

 protected:
  ~IVideoRender() override {}
};

}  // namespace zmt
}  // namespace qorin
