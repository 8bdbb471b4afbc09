#pragma once
// Paints annotation shapes into I420 pictures. A shape's points are in
// ten-thousandths of the drawing area, which is the whole picture here, so a
// picture of any size shows the shape at the same relative place. Lines take
// the shape's line colour and width (in pixels), closed shapes are filled
// with its fill colour; both colours blend by their alpha (0: nothing, 255:
// opaque). Erasers and the mouse paint nothing.
#include "capture/frameconvert.h"
#include "zmtbase/annotationobject.h"

namespace rtcimp {

// The largest coordinate of the drawing area (its right or bottom edge).
constexpr int kAnnotationUnits = 10000;

void PaintAnnotationObject(const AnnotationObject& object, const rtcbase::I420Planes& picture);

// The points of a shape, in drawing-area units (empty for erasers and the mouse).
std::vector<tagPoint> AnnotationPointsOf(const AnnotationObject& object);

}  // namespace rtcimp
