#pragma once
// How small the wizard's font must be for its window to fit the screen it
// opens on (a small screen, or a large scale such as 200 % on 1366 x 768).
#include <functional>

namespace tk {

struct Extent {
  int width = 0;
  int height = 0;
};

// Below this the texts are no longer readable: a window that does not fit
// even so is shown at this size.
inline constexpr double kSmallestPointSize = 6.0;

// The point size, `points` or smaller, at which the window fits `room`, as
// `size_at` measures (or predicts) the window at a point size. The last call
// of `size_at` is at the size returned, so a `size_at` that lays the window
// out leaves it laid out at that size.
double FittingPointSize(double points, Extent room, const std::function<Extent(double)>& size_at);

}  // namespace tk
