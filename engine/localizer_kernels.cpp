// The localizer's loops on the baseline instruction set: vectors of four
// floats (SSE on x86; elsewhere what the compiler makes of them).
#include "engine/localizer_kernels.h"

#include <cmath>
#include <cstring>

namespace zkloc {
namespace {

constexpr int LANES = 4;
using Vec = float __attribute__((vector_size(LANES * sizeof(float))));
static_assert(LOCALIZER_LANES % LANES == 0);

#include "engine/localizer_kernels_impl.h"

}  // namespace

const LocalizerKernels baselineLocalizerKernels = kernelTable();

double interpolateLag(const float* center, const float* taps, double x) noexcept {
    const double below = std::floor(x);
    const double fraction = (x - below) * LOCALIZER_PHASES;
    std::int32_t row = static_cast<std::int32_t>(fraction);
    if (row >= LOCALIZER_PHASES) row = LOCALIZER_PHASES - 1;
    const double mix = fraction - row;
    const float* lo = taps + static_cast<std::size_t>(row) * LOCALIZER_TAPS;
    const float* hi = lo + LOCALIZER_TAPS;
    const float* r = center + static_cast<std::int32_t>(below) - 3;
    double v = 0.0;
    for (std::int32_t t = 0; t < LOCALIZER_TAPS; ++t)
        v += (lo[t] + mix * (static_cast<double>(hi[t]) - lo[t])) * r[t];
    return v;
}

}  // namespace zkloc
