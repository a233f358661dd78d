/*
 * Keeps a sliding window of two frames and hands the sum of its squares to the estimator, whose
 * activity decision is each call's result. The window starts as zeros, so the first frame is
 * measured with silence before it; restart returns to that state.
 */
#include "activity.h"

#include <algorithm>

namespace beamform {

namespace {

EstimatorScale scaleOf(double fullScale) {
    EstimatorScale scale;
    scale.fullScale = fullScale;
    return scale;
}

}  // namespace

ActivityMirror::ActivityMirror(double fullScale, int frameLength)
    : n_(frameLength),
      estimates_(scaleOf(fullScale), frameLength),
      window_(2 * static_cast<std::size_t>(frameLength), 0.0) {}

void ActivityMirror::restart() {
    estimates_.restart(n_);
    std::fill(window_.begin(), window_.end(), 0.0);
}

bool ActivityMirror::frame(const double* samples) {
    const std::size_t n = static_cast<std::size_t>(n_);
    std::copy(samples, samples + n, window_.begin() + static_cast<std::ptrdiff_t>(n));
    // One running sum in element order, as the frame step forms it.
    double e = 0.0;
    for (double v : window_) e += v * v;
    estimates_.decide(e);
    // Done after the decision, so the next call finds this frame as its first half.
    std::copy(window_.begin() + static_cast<std::ptrdiff_t>(n), window_.end(), window_.begin());
    return estimates_.active();
}

}  // namespace beamform
