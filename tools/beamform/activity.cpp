#include "activity.h"

#include <algorithm>

namespace beamform {

ActivityMirror::ActivityMirror(double fullScale, int frameLength)
    : fullScale_(fullScale),
      n_(frameLength),
      window_(2 * static_cast<std::size_t>(frameLength), 0.0) {
    restart();
}

void ActivityMirror::restart() {
    floor_ = fullScale_ * fullScale_ * 2.0 * n_;
    floorMin_ = floor_ * 0.015625;
    std::fill(window_.begin(), window_.end(), 0.0);
}

bool ActivityMirror::frame(const double* samples) {
    const std::size_t n = static_cast<std::size_t>(n_);
    std::copy(samples, samples + n, window_.begin() + static_cast<std::ptrdiff_t>(n));
    double e = 0.0;
    for (double v : window_) e += v * v;
    lastEnergy_ = e;
    constexpr double threshold = 4.0, margin = 0.625, smoothing = 0.75;
    if (e <= threshold * margin * floor_) floor_ = e * (1.0 - smoothing) + floor_ * smoothing;
    if (floorMin_ > floor_) floor_ = floorMin_;
    const bool active = e >= floor_ * threshold;
    std::copy(window_.begin() + static_cast<std::ptrdiff_t>(n), window_.end(), window_.begin());
    return active;
}

}  // namespace beamform
