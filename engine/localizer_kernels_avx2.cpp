// The localizer's loops on AVX2 with fused multiply-adds (x86-64 only,
// chosen at run time): vectors of eight floats. The unit is compiled with
// floating-point contraction (engine/CMakeLists.txt), so each product and
// sum below becomes one fused multiply-add.
//
// Only this unit's anonymous namespace is compiled for AVX2, and it calls
// no library function, so no inline library code compiled for AVX2 can be
// shared with the rest of the program.
#include <cmath>
#include <cstring>

#include "engine/localizer_kernels.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define ZK_LOCALIZER_HAVE_AVX2 1
#else
#define ZK_LOCALIZER_HAVE_AVX2 0
#endif

namespace zkloc {

#if ZK_LOCALIZER_HAVE_AVX2

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

namespace {

constexpr int LANES = 8;
using Vec = float __attribute__((vector_size(LANES * sizeof(float))));
static_assert(LOCALIZER_LANES % LANES == 0);

#include "engine/localizer_kernels_impl.h"

// accumulateLinearImpl eight directions at a time: each direction's
// (value, slope) pair is one 64-bit element of a gather.
void accumulateLinearGather(const float* fine, std::size_t stride, const float* a, const float* b,
                            float offset, std::int32_t count, float* map) noexcept {
    constexpr int shift = __builtin_ctz(LOCALIZER_UPSAMPLING);
    const __m256 scale = _mm256_set1_ps(static_cast<float>(LOCALIZER_UPSAMPLING));
    const __m256 start = _mm256_set1_ps(offset);
    const __m256i mask = _mm256_set1_epi32(LOCALIZER_UPSAMPLING - 1);
    const __m256i rows = _mm256_set1_epi32(static_cast<int>(stride));
    const double* pairs = reinterpret_cast<const double*>(fine);
    const __m256d zero = _mm256_setzero_pd();
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    std::int32_t d = 0;
    for (; d + 8 <= count; d += 8) {
        const __m256 x = _mm256_sub_ps(_mm256_loadu_ps(a + d), _mm256_loadu_ps(b + d));
        const __m256 y = _mm256_fmadd_ps(x, scale, start);
        const __m256i j = _mm256_cvttps_epi32(y);
        const __m256 f = _mm256_sub_ps(y, _mm256_cvtepi32_ps(j));
        const __m256i at = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_and_si256(j, mask), rows),
                                            _mm256_srli_epi32(j, shift));
        // Directions 0-3 and 4-7: (value, slope) pairs; the shuffles leave
        // the 64-bit lanes in the order 0-1, 4-5, 2-3, 6-7, which the
        // permutation puts right.
        const __m256 low = _mm256_castpd_ps(
            _mm256_mask_i32gather_pd(zero, pairs, _mm256_castsi256_si128(at), all, 8));
        const __m256 high = _mm256_castpd_ps(
            _mm256_mask_i32gather_pd(zero, pairs, _mm256_extracti128_si256(at, 1), all, 8));
        const __m256 values = _mm256_castpd_ps(
            _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(low, high, 0x88)), 0xD8));
        const __m256 slopes = _mm256_castpd_ps(
            _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(low, high, 0xDD)), 0xD8));
        const __m256 v = _mm256_fmadd_ps(f, slopes, values);
        _mm256_storeu_ps(map + d, _mm256_add_ps(_mm256_loadu_ps(map + d), v));
    }
    accumulateLinearImpl(fine, stride, a + d, b + d, offset, count - d, map + d);
}

// phaseTransformImpl four bins at a time.
void phaseTransformWide(const double* packed, std::int32_t n, std::int32_t lowBin,
                        std::int32_t bins, float* re, float* im) noexcept {
    const BandBins band = bandBins(packed, n, lowBin, bins);
    const double* z = band.pairs;
    const __m256d largest = _mm256_set1_pd(LARGEST_POWER);
    // Real and imaginary parts of bins i .. i + 3, in order.
    auto parts = [z](std::int32_t i, __m256d& x, __m256d& y) {
        const __m256d lo = _mm256_loadu_pd(z + 2 * i), hi = _mm256_loadu_pd(z + 2 * i + 4);
        x = _mm256_permute4x64_pd(_mm256_unpacklo_pd(lo, hi), 0xD8);
        y = _mm256_permute4x64_pd(_mm256_unpackhi_pd(lo, hi), 0xD8);
    };
    const std::int32_t whole = band.count / 4 * 4;
    __m256d top = _mm256_setzero_pd();
    for (std::int32_t i = 0; i < whole; i += 4) {
        __m256d x, y;
        parts(i, x, y);
        const __m256d p = _mm256_fmadd_pd(x, x, _mm256_mul_pd(y, y));
        // NaN fails the comparison and drops out with the infinities.
        top = _mm256_max_pd(top, _mm256_and_pd(p, _mm256_cmp_pd(p, largest, _CMP_LE_OQ)));
    }
    double lanes[4];
    _mm256_storeu_pd(lanes, top);
    double strongest = std::fmax(std::fmax(lanes[0], lanes[1]), std::fmax(lanes[2], lanes[3]));
    for (std::int32_t i = whole; i < band.count; ++i) {
        const double p = z[2 * i] * z[2 * i] + z[2 * i + 1] * z[2 * i + 1];
        if (p <= LARGEST_POWER && p > strongest) strongest = p;
    }
    const double floor = withLastBin(band, strongest) * WEAKEST_POWER;

    const __m256d floorVec = _mm256_set1_pd(floor);
    const __m256d one = _mm256_set1_pd(1.0);
    for (std::int32_t i = 0; i < whole; i += 4) {
        __m256d x, y;
        parts(i, x, y);
        const __m256d p = _mm256_fmadd_pd(x, x, _mm256_mul_pd(y, y));
        const __m256d counts = _mm256_and_pd(_mm256_cmp_pd(p, floorVec, _CMP_GT_OQ),
                                             _mm256_cmp_pd(p, largest, _CMP_LE_OQ));
        const __m256d scale = _mm256_div_pd(one, _mm256_sqrt_pd(_mm256_blendv_pd(one, p, counts)));
        // Masked after the product: a part that is not a number stays one.
        _mm_storeu_ps(re + i, _mm256_cvtpd_ps(_mm256_and_pd(counts, _mm256_mul_pd(x, scale))));
        _mm_storeu_ps(im + i, _mm256_cvtpd_ps(_mm256_and_pd(counts, _mm256_mul_pd(y, scale))));
    }
    normalisePairs(z, whole, band.count, floor, re, im);
    normaliseLast(band, floor, re, im);
}

// accumulateInterpolatedImpl with the eight taps of a direction in one
// vector.
void accumulateInterpolatedWide(const float* center, const float* taps, const float* a,
                                const float* b, std::int32_t count, float* map) noexcept {
    static_assert(LOCALIZER_TAPS == 8);
    for (std::int32_t d = 0; d < count; ++d) {
        const TapPlace at = tapPlace(center, taps, a[d] - b[d]);
        const __m256 low = _mm256_loadu_ps(at.row);
        const __m256 w =
            _mm256_fmadd_ps(_mm256_set1_ps(at.mix),
                            _mm256_sub_ps(_mm256_loadu_ps(at.row + LOCALIZER_TAPS), low), low);
        const __m256 v = _mm256_mul_ps(w, _mm256_loadu_ps(at.samples));
        __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
        s = _mm_add_ps(s, _mm_movehl_ps(s, s));
        s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 1));
        map[d] += _mm_cvtss_f32(s);
    }
}

constexpr LocalizerKernels wideTable() noexcept {
    LocalizerKernels k = kernelTable();
    k.phaseTransform = phaseTransformWide;
    k.accumulateLinear = accumulateLinearGather;
    k.accumulateInterpolated = accumulateInterpolatedWide;
    return k;
}

const LocalizerKernels avx2Kernels = wideTable();

}  // namespace

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

const LocalizerKernels* avx2LocalizerKernels() noexcept {
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    }();
    return available ? &avx2Kernels : nullptr;
}

#else

const LocalizerKernels* avx2LocalizerKernels() noexcept {
    return nullptr;
}

#endif

}  // namespace zkloc
