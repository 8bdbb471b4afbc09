#include "FreePlace.h"

#include <algorithm>
#include <vector>

namespace {

// The sorted, distinct values of `edges` from `least` on.
std::vector<int> Candidates(std::vector<int> edges, int least) {
  edges.erase(std::remove_if(edges.begin(), edges.end(), [least](int edge) { return edge < least; }), edges.end());
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  return edges;
}

}  // namespace

QRect FreePlace(const QRect& area, const QVector<QRect>& taken, int minWidth, int maxWidth,
                const std::function<int(int)>& heightForWidth) {
  // A place that fits can be moved up and to the left until it meets the
  // area's edge or a taken rectangle's far edge: only those are tried.
  std::vector<int> tops{area.top()};
  std::vector<int> lefts{area.left()};
  for (const QRect& rect : taken) {
    tops.push_back(rect.bottom() + 1);
    lefts.push_back(rect.right() + 1);
  }
  minWidth = std::max(minWidth, 1);
  for (int top : Candidates(tops, area.top())) {
    for (int left : Candidates(lefts, area.left())) {
      int width = std::min(maxWidth, area.right() + 1 - left);
      while (width >= minWidth) {
        const QRect place(left, top, width, std::max(heightForWidth(width), 1));
        if (place.bottom() > area.bottom()) break;  // narrower is no lower
        // Narrowed to end before the nearest rectangle it meets; one that
        // begins at or before its left edge leaves no width here.
        int fitting = width;
        for (const QRect& rect : taken) {
          if (rect.intersects(place)) fitting = std::min(fitting, rect.left() - left);
        }
        if (fitting == width) return place;
        width = fitting;
      }
    }
  }
  return QRect();
}
