/*
 * Draws one annotation shape onto an I420 picture. The points are scaled from annotation units to
 * pixels, a rectangle around them is clipped to the picture, and the shape is marked in a Coverage
 * mask of that rectangle. Only when all parts are marked is the mask blended, once, into the luma
 * and chroma planes. Segments that overlap at corners therefore do not apply a translucent colour
 * twice.
 */
#include "annotation/annotationpainter.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace rtcimp {

using qorin::zmt::att_arrow;
using qorin::zmt::att_ellipse;
using qorin::zmt::att_failure;
using qorin::zmt::att_hlight_point;
using qorin::zmt::att_hlight_texttag;
using qorin::zmt::att_line;
using qorin::zmt::att_polygon;
using qorin::zmt::att_polyline;
using qorin::zmt::att_rectangle;
using qorin::zmt::att_rhomb;
using qorin::zmt::att_success;
using qorin::zmt::lat_arrow2;
using qorin::zmt::lat_begin;
using qorin::zmt::lat_end;

namespace {

struct PointF {
  double x = 0;
  double y = 0;
};

// Coverage of one shape over a clipped rectangle of the picture: 1 line, 2 fill.
class Coverage {
 public:
  // These are bits: a cell under both outline and fill holds 3, and blend then lets the line win.
  enum : uint8_t { kNone = 0, kLine = 1, kFill = 2 };

  // x1 and y1 are exclusive. A rectangle clipped away to nothing leaves cells_ without storage, so
  // empty() must be checked before any drawing, which takes row pointers into it.
  Coverage(int x0, int y0, int x1, int y1) : x0_(x0), y0_(y0), w_(x1 - x0), h_(y1 - y0) {
    if (w_ > 0 && h_ > 0) cells_.assign(static_cast<size_t>(w_) * h_, kNone);
  }
  bool empty() const { return cells_.empty(); }

  // Pixels whose centre lies within halfWidth of the segment (a capsule):
  // each row meets the convex capsule in one span, the union of what the
  // band along the segment and the two end discs give.
  void segment(PointF a, PointF b, double halfWidth) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len = std::sqrt(dx * dx + dy * dy);
    // The normal scaled to halfWidth gives the band's corners: from (10,10) to (20,10) with
    // halfWidth 2 it is (0,2), so the band covers y 8 to 12. A zero-length segment has no
    // direction, and only the end discs remain, which draws a dot.
    const double nx = len > 0 ? -dy / len * halfWidth : 0, ny = len > 0 ? dx / len * halfWidth : 0;
    const PointF band[4] = {{a.x + nx, a.y + ny}, {b.x + nx, b.y + ny}, {b.x - nx, b.y - ny}, {a.x - nx, a.y - ny}};
    const int ya = std::max(y0_, static_cast<int>(std::floor(std::min(a.y, b.y) - halfWidth)));
    const int yb = std::min(y0_ + h_ - 1, static_cast<int>(std::ceil(std::max(a.y, b.y) + halfWidth)));
    for (int y = ya; y <= yb; ++y) {
      const double py = y + 0.5;
      double lo = 1e18, hi = -1e18;
      for (const PointF& c : {a, b}) {
        const double d = py - c.y;
        if (std::abs(d) > halfWidth) continue;
        // Half the chord the row cuts from the end disc: with halfWidth 5 and a row 3 away from
        // the centre it is 4.
        const double half = std::sqrt(halfWidth * halfWidth - d * d);
        lo = std::min(lo, c.x - half), hi = std::max(hi, c.x + half);
      }
      if (len > 0) {
        for (int i = 0; i < 4; ++i) {
          const PointF& p = band[i];
          const PointF& q = band[(i + 1) % 4];
          // Only edges that cross the row count. Horizontal edges are skipped here, which also
          // keeps the division below from dividing by zero.
          if ((p.y > py) == (q.y > py)) continue;
          const double x = p.x + (py - p.y) * (q.x - p.x) / (q.y - p.y);
          lo = std::min(lo, x), hi = std::max(hi, x);
        }
      }
      // The row range is rounded outwards, so a row can miss the capsule. lo and hi then still
      // hold their huge start values, which must not be cast to int.
      if (lo > hi) continue;
      // Pixel centres x + 0.5 within [lo, hi].
      const int xa = std::max(x0_, static_cast<int>(std::ceil(lo - 0.5)));
      // With lo 3.2 and hi 6.9 the pixels are 3 to 6, whose centres run from 3.5 to 6.5.
      const int xb = std::min(x0_ + w_ - 1, static_cast<int>(std::floor(hi - 0.5)));
      uint8_t* c = &cells_[static_cast<size_t>(y - y0_) * w_];
      for (int x = xa; x <= xb; ++x) c[x - x0_] |= kLine;
    }
  }

  void polyline(const std::vector<PointF>& points, bool closed, double halfWidth) {
    for (size_t i = 1; i < points.size(); ++i) segment(points[i - 1], points[i], halfWidth);
    // With two points the closing segment would only retrace the first, so closing needs at least
    // three.
    if (closed && points.size() > 2) segment(points.back(), points.front(), halfWidth);
    if (points.size() == 1) segment(points[0], points[0], halfWidth);
  }

  // Even-odd fill of a polygon.
  void fillPolygon(const std::vector<PointF>& points, uint8_t value) {
    if (points.size() < 3) return;
    double l = points[0].x, t = points[0].y, r = l, b = t;
    for (const PointF& p : points) {
      l = std::min(l, p.x), r = std::max(r, p.x), t = std::min(t, p.y), b = std::max(b, p.y);
    }
    forBox(l, t, r, b,
           [&](double px, double py) {
             bool inside = false;
             for (size_t i = 0, j = points.size() - 1; i < points.size(); j = i++) {
               const PointF& pi = points[i];
               const PointF& pj = points[j];
               // Counts the edges crossed to the right of the pixel centre; an odd count means
               // inside. In a box from 0 to 10, the point (5,5) crosses only the edge at x 10. The
               // first comparison also rules out a zero divisor. Areas that a self-crossing
               // outline encloses twice stay unfilled.
               if ((pi.y > py) != (pj.y > py) && px < (pj.x - pi.x) * (py - pi.y) / (pj.y - pi.y) + pi.x)
                 inside = !inside;
             }
             return inside;
           },
           value);
  }

  void fillEllipse(PointF centre, double rx, double ry, uint8_t value) {
    // A flat ellipse has no area, and its zero radius would be a divisor below.
    if (rx <= 0 || ry <= 0) return;
    forBox(centre.x - rx, centre.y - ry, centre.x + rx, centre.y + ry,
           [&](double px, double py) {
             const double nx = (px - centre.x) / rx, ny = (py - centre.y) / ry;
             return nx * nx + ny * ny <= 1.0;
           },
           value);
  }

  // Fill first, then the line over it; chroma follows the pixels of its 2x2 block.
  void blend(const rtcbase::I420Planes& pic, const tagColor& line, const tagColor& fill) const {
    const rtcbase::Yuv lc = rtcbase::RgbToYuv(line.r, line.g, line.b);
    const rtcbase::Yuv fc = rtcbase::RgbToYuv(fill.r, fill.g, fill.b);
    // Computed in int, so a negative difference works too: 100 towards 200 at alpha 128 gives 150.
    // Alpha 255 yields src exactly and 0 leaves dst alone.
    auto mix = [](uint8_t& dst, uint8_t src, int alpha) { dst = static_cast<uint8_t>(dst + (src - dst) * alpha / 255); };
    for (int row = 0; row < h_; ++row) {
      uint8_t* y = pic.y + static_cast<size_t>(y0_ + row) * pic.yStride + x0_;
      const uint8_t* c = &cells_[static_cast<size_t>(row) * w_];
      for (int col = 0; col < w_; ++col) {
        if (c[col] & kLine) {
          mix(y[col], lc.y, line.a);
        } else if (c[col] & kFill) {
          mix(y[col], fc.y, fill.a);
        }
      }
    }
    // Chroma samples touched by the rectangle, both ends included: pixels 5 to 8 map to samples 2
    // to 4. The outer samples may lie partly outside the rectangle, hence the bounds checks below.
    const int cx0 = x0_ / 2, cy0 = y0_ / 2, cx1 = (x0_ + w_ - 1) / 2, cy1 = (y0_ + h_ - 1) / 2;
    for (int cy = cy0; cy <= cy1; ++cy) {
      // The one or two rows of the chroma row inside the rectangle.
      const uint8_t* rows[2] = {nullptr, nullptr};
      for (int dy = 0; dy < 2; ++dy) {
        const int y = cy * 2 + dy;
        if (y >= y0_ && y < y0_ + h_) rows[dy] = &cells_[static_cast<size_t>(y - y0_) * w_];
      }
      uint8_t* u = pic.u + static_cast<size_t>(cy) * pic.uStride;
      uint8_t* v = pic.v + static_cast<size_t>(cy) * pic.vStride;
      for (int cx = cx0; cx <= cx1; ++cx) {
        uint8_t seen = kNone;
        for (int dx = 0; dx < 2; ++dx) {
          const int x = cx * 2 + dx - x0_;
          // Without this check the index would reach into a neighbouring row of the mask, or
          // outside it.
          if (x < 0 || x >= w_) continue;
          for (const uint8_t* row : rows)
            if (row) seen |= row[x];
        }
        if (seen == kNone) continue;
        // A single line pixel among the four is enough to give the whole chroma sample the line's
        // colour and alpha.
        const rtcbase::Yuv& colour = (seen & kLine) ? lc : fc;
        const int alpha = (seen & kLine) ? line.a : fill.a;
        mix(u[cx], colour.u, alpha);
        mix(v[cx], colour.v, alpha);
      }
    }
  }

 private:
  // Marks the pixels of a box whose centre passes the test. The box is rounded outwards and only
  // limits the work, so the test alone decides the shape's edge.
  template <class Test>
  void forBox(double l, double t, double r, double b, Test inside, uint8_t value) {
    const int xa = std::max(x0_, static_cast<int>(std::floor(l)));
    const int ya = std::max(y0_, static_cast<int>(std::floor(t)));
    const int xb = std::min(x0_ + w_ - 1, static_cast<int>(std::ceil(r)));
    const int yb = std::min(y0_ + h_ - 1, static_cast<int>(std::ceil(b)));
    for (int y = ya; y <= yb; ++y) {
      uint8_t* c = &cells_[static_cast<size_t>(y - y0_) * w_];
      for (int x = xa; x <= xb; ++x)
        if (inside(x + 0.5, y + 0.5)) c[x - x0_] |= value;
    }
  }

  // The rectangle's top left corner in picture pixels, and its size. cells_ is stored row by row,
  // with pixel (x, y) at (y - y0_) * w_ + x - x0_.
  int x0_, y0_, w_, h_;
  std::vector<uint8_t> cells_;
};

// An arrow head at tip, for a line coming from tail.
void arrowHead(Coverage& cov, PointF tail, PointF tip, double halfWidth) {
  const double dx = tip.x - tail.x, dy = tip.y - tail.y;
  const double len = std::sqrt(dx * dx + dy * dy);
  if (len <= 0) return;
  // The head grows with the line: a width of 4 gives halfWidth 2 and strokes of 20 pixels. The
  // margin in PaintAnnotationObject must stay larger than this plus halfWidth.
  const double head = 6 * halfWidth + 8;
  const double ux = dx / len, uy = dy / len;
  const double c = std::cos(0.5), s = std::sin(0.5);  // about 29 degrees
  // Steps back from the tip along the line's direction turned by half a radian to either side. For
  // a line pointing right with head 20, the ends lie about 17.6 left of the tip and 9.6 above and
  // below it.
  PointF left{tip.x - head * (ux * c - uy * s), tip.y - head * (uy * c + ux * s)};
  PointF right{tip.x - head * (ux * c + uy * s), tip.y - head * (uy * c - ux * s)};
  cov.segment(tip, left, halfWidth);
  cov.segment(tip, right, halfWidth);
}

}  // namespace

// An object of any other class yields no points, and PaintAnnotationObject then draws nothing.
std::vector<tagPoint> AnnotationPointsOf(const AnnotationObject& object) {
  if (auto* two = dynamic_cast<const Annotation2PointObject*>(&object)) return {two->GetStart(), two->GetEnd()};
  if (auto* many = dynamic_cast<const AnnotationMultiPointObject*>(&object)) return many->GetPoints();
  return {};
}

void PaintAnnotationObject(const AnnotationObject& object, const rtcbase::I420Planes& picture) {
  if (picture.width <= 0 || picture.height <= 0 || !object.IsEnable()) return;
  const std::vector<tagPoint> units = AnnotationPointsOf(object);
  if (units.empty()) return;
  std::vector<PointF> pts;
  for (const tagPoint& p : units) {
    // x and y scale separately, so a shape keeps its relative place in a picture of any size: half
    // of kAnnotationUnits lands at 320 in a width of 640. The cast to double comes first to avoid
    // integer division.
    pts.push_back({static_cast<double>(p.x) * picture.width / kAnnotationUnits,
                   static_cast<double>(p.y) * picture.height / kAnnotationUnits});
  }
  // The lower limit keeps a line of width 0 or 1 visible at about one pixel thick.
  const double halfWidth = std::max(0.5, object.GetLineWidth() / 2.0);
  const double margin = 8 * halfWidth + 12;  // arrow heads and discs reach past the points
  double l = pts[0].x, t = pts[0].y, r = l, b = t;
  for (const PointF& p : pts) {
    l = std::min(l, p.x), r = std::max(r, p.x), t = std::min(t, p.y), b = std::max(b, p.y);
  }
  const int x0 = std::max(0, static_cast<int>(std::floor(l - margin)));
  const int y0 = std::max(0, static_cast<int>(std::floor(t - margin)));
  // The added 1 makes the bound exclusive. For a shape wholly outside the picture the clipped
  // bounds meet or cross, and the mask comes out empty.
  const int x1 = std::min(picture.width, static_cast<int>(std::ceil(r + margin)) + 1);
  const int y1 = std::min(picture.height, static_cast<int>(std::ceil(b + margin)) + 1);
  Coverage cov(x0, y0, x1, y1);
  if (cov.empty()) return;

  const PointF a = pts.front(), z = pts.back();
  // Sorts the first and last point into top left and bottom right, so the direction of the drag
  // does not matter: (50,80) to (10,20) gives the box from (10,20) to (50,80).
  const PointF lt{std::min(a.x, z.x), std::min(a.y, z.y)}, rb{std::max(a.x, z.x), std::max(a.y, z.y)};
  const std::vector<PointF> box{{lt.x, lt.y}, {rb.x, lt.y}, {rb.x, rb.y}, {lt.x, rb.y}};
  const LineArrowType arrow = object.GetLineArrow();
  // A transparent fill leaves the picture as it is: not worth its coverage.
  const bool filled = object.GetFillColor().a != 0;
  switch (object.ToolType()) {
    case att_line:
    case att_arrow:
      cov.segment(a, z, halfWidth);
      if (arrow == lat_begin || arrow == lat_arrow2) arrowHead(cov, z, a, halfWidth);
      // The arrow tool gets a head at its end whatever the arrow setting says; a plain line gets
      // heads only by that setting.
      if (arrow == lat_end || arrow == lat_arrow2 || object.ToolType() == att_arrow) arrowHead(cov, a, z, halfWidth);
      break;
    case att_rectangle:
    case att_hlight_texttag:
      if (filled) cov.fillPolygon(box, Coverage::kFill);
      cov.polyline(box, true, halfWidth);
      break;
    case att_ellipse: {
      const PointF centre{(lt.x + rb.x) / 2, (lt.y + rb.y) / 2};
      const double rx = (rb.x - lt.x) / 2, ry = (rb.y - lt.y) / 2;
      if (filled) cov.fillEllipse(centre, rx, ry, Coverage::kFill);
      std::vector<PointF> ring;
      // The outline is a ring of 72 chords, 5 degrees apart. At radius 500 a chord strays less
      // than half a pixel from the true curve.
      for (int i = 0; i < 72; ++i) {
        const double angle = i * 2 * M_PI / 72;
        ring.push_back({centre.x + rx * std::cos(angle), centre.y + ry * std::sin(angle)});
      }
      cov.polyline(ring, true, halfWidth);
      break;
    }
    case att_rhomb: {
      const double mx = (lt.x + rb.x) / 2, my = (lt.y + rb.y) / 2;
      const std::vector<PointF> diamond{{mx, lt.y}, {rb.x, my}, {mx, rb.y}, {lt.x, my}};
      if (filled) cov.fillPolygon(diamond, Coverage::kFill);
      cov.polyline(diamond, true, halfWidth);
      break;
    }
    case att_polyline:
      cov.polyline(pts, false, halfWidth);
      break;
    case att_polygon:
      if (filled) cov.fillPolygon(pts, Coverage::kFill);
      cov.polyline(pts, true, halfWidth);
      break;
    case att_hlight_point:
      // Marked as line although it is a filled disc, so it takes the line colour. Only the first
      // point is used; a line width of 4 gives radius 10.
      cov.fillEllipse(a, 3 * halfWidth + 4, 3 * halfWidth + 4, Coverage::kLine);
      break;
    case att_success:
      // A tick: in a box from (0,0) to (30,20) it runs from (0,10) down to (10,20) and up to
      // (30,0).
      cov.polyline({{lt.x, (lt.y + rb.y) / 2}, {lt.x + (rb.x - lt.x) / 3, rb.y}, {rb.x, lt.y}}, false, halfWidth);
      break;
    case att_failure:
      cov.segment({lt.x, lt.y}, {rb.x, rb.y}, halfWidth);
      cov.segment({lt.x, rb.y}, {rb.x, lt.y}, halfWidth);
      break;
    // Tools without a drawn form leave the picture untouched.
    default:
      return;
  }
  cov.blend(picture, object.GetLineColor(), object.GetFillColor());
}

}  // namespace rtcimp
