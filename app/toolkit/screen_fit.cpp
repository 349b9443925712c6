#include "app/toolkit/screen_fit.h"

#include <algorithm>

namespace tk {
namespace {

// Text does not shrink exactly with the point size (hinting, whole pixels):
// a few tries with a little to spare.
constexpr int kAttempts = 8;
constexpr double kLargestStep = 0.95;

bool Fits(Extent size, Extent room) { return size.width <= room.width && size.height <= room.height; }

}  // namespace

double FittingPointSize(double points, Extent room, const std::function<Extent(double)>& size_at) {
  Extent size = size_at(points);
  for (int attempt = 0; attempt < kAttempts && !Fits(size, room); ++attempt) {
    if (points <= kSmallestPointSize || size.width <= 0 || size.height <= 0) break;
    const double scale = std::min(static_cast<double>(room.width) / size.width,
                                  static_cast<double>(room.height) / size.height);
    points = std::max(kSmallestPointSize, points * std::min(scale, kLargestStep));
    size = size_at(points);
  }
  return points;
}

}  // namespace tk
