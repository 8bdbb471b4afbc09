/*
 * Makes annotation captures through a process-wide factory kept in an atomic pointer, which starts
 * as AnnotationDrawing::Create, and checks tool types against a fixed bit mask.
 */
#include "zmtbase/annotationcapture.h"

#include <atomic>

#include "zmtbase/annotationdrawing.h"
#include "zmtbase/annotationhooks.h"

namespace rtcimp {

namespace {
// This platform's drawing unless a test installs another.
std::atomic<AnnotationCaptureFactory> g_factory{&AnnotationDrawing::Create};
// Mouse (0x1) to failure (0x2000).
constexpr unsigned int kSupportedTools = 0x3FFFu;
}  // namespace

AnnotationCapture* AnnotationCapture::create(qorin::zmt::IMAnnotation* annotation, bool flag) {
  AnnotationCaptureFactory f = g_factory.load();
  return f ? f(annotation, flag) : nullptr;
}

AnnotationCaptureFactory SetAnnotationCaptureFactory(AnnotationCaptureFactory factory) {
  return g_factory.exchange(factory);
}

unsigned int AnnotationCapture::supportAnnotationToolTypes() { return kSupportedTools; }

// Takes combinations too: 0x3 passes because both bits are in the mask, while 0 and 0x4000 are
// refused.
bool AnnotationCapture::isSupported(AnnotationToolType tool) {
  const unsigned int t = tool;
  return t != 0 && (t & ~kSupportedTools) == 0;
}

}  // namespace rtcimp
