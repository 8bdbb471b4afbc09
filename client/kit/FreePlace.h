#pragma once

#include <QRect>
#include <QVector>
#include <functional>

// Where a panel fits in `area` without meeting any of the `taken`
// rectangles: the highest such place, then the leftmost, as wide as it can
// be there up to maxWidth and at least minWidth, as high as heightForWidth
// says for that width (a narrower panel may be higher). An empty rectangle
// when there is no such place. The caller keeps gaps by growing the taken
// rectangles and shrinking the area.
QRect FreePlace(const QRect& area, const QVector<QRect>& taken, int minWidth, int maxWidth,
                const std::function<int(int)>& heightForWidth);
