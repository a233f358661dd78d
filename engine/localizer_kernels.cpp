// The localizer's loops on the baseline instruction set: vectors of four
// floats (SSE on x86; elsewhere what the compiler makes of them).
#include "engine/localizer_kernels.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace zkloc {
namespace {

constexpr int LANES = 4;
using Vec = float __attribute__((vector_size(LANES * sizeof(float))));
static_assert(LOCALIZER_LANES % LANES == 0);

#include "engine/localizer_kernels_impl.h"

}  // namespace

const LocalizerKernels baselineLocalizerKernels = kernelTable();

}  // namespace zkloc
