#pragma once
// Test hooks of the annotation drawing, for this tree's tests
// (libzmtbase_internal.so; never installed, never exported by the shipped
// library).
#include "zmtbase/annotationcapture.h"

namespace rtcimp {

// What AnnotationCapture::create makes: this platform's AnnotationDrawing
// unless a test installs another factory; null when null is installed.
using AnnotationCaptureFactory = AnnotationCapture* (*)(qorin::zmt::IMAnnotation* annotation, bool flag);

// Installs the factory AnnotationCapture::create uses; returns the previous one.
AnnotationCaptureFactory SetAnnotationCaptureFactory(AnnotationCaptureFactory factory);

}  // namespace rtcimp
