// The element loops of the localizer's frame step, one table per instruction
// set. Only engine/localizer.cpp and the tests use this header.
//
// Spectra are rows of `bins` floats, real parts then imaginary parts
// (bins a multiple of LOCALIZER_LANES, the padding zero). The paths compute
// the same sums in different orders (and the AVX2 one with fused
// multiply-adds), so they agree to float rounding, not to the bit.
#pragma once

#include <cstddef>
#include <cstdint>

// Floats per vector of the widest path; rows are padded to a multiple.
inline constexpr std::int32_t LOCALIZER_LANES = 8;
// Taps of the interpolation between lag samples, at offsets -3 .. 4 from
// the sample below the lag.
inline constexpr std::int32_t LOCALIZER_TAPS = 8;
// Rows of the tap table: the fraction of a lag step in 1/LOCALIZER_PHASES,
// and one more row for the fraction 1.
inline constexpr std::int32_t LOCALIZER_PHASES = 1024;
// Values per lag step in an upsampled copy (a power of two dividing
// LOCALIZER_PHASES).
inline constexpr std::int32_t LOCALIZER_UPSAMPLING = 32;
static_assert(LOCALIZER_PHASES % LOCALIZER_UPSAMPLING == 0 &&
              (LOCALIZER_UPSAMPLING & (LOCALIZER_UPSAMPLING - 1)) == 0);

namespace zkloc {

struct LocalizerKernels {
    // The phase transform of bins lowBin .. lowBin + bins - 1 of a packed
    // 2n-point spectrum (every bin divided by its magnitude) into re and im;
    // a bin that is silent, not finite, or 200 dB or more below the
    // strongest of the band gives 0.
    void (*phaseTransform)(const double* packed, std::int32_t n, std::int32_t lowBin,
                           std::int32_t bins, float* re, float* im) noexcept;
    // cross = sum over the pairs (a, b) of Y_a conj(Y_b): pairs holds
    // pairCount index pairs a, b; microphone m's spectrum starts at
    // spectra + m * micStride.
    void (*crossSpectrum)(const float* spectra, std::size_t micStride, const std::int32_t* pairs,
                          std::int32_t pairCount, std::int32_t bins, float* cross) noexcept;
    // The lag sums of one cross spectrum at lags first .. last steps: with
    // A = sum re x cos row q and B = sum im x sin row q (row q of table at
    // q * 2 * bins, cosines then sines), lag q gets A - B and lag -q A + B,
    // written at center[q] and center[-q].
    void (*lagSums)(const float* cross, const float* table, std::int32_t bins, std::int32_t first,
                    std::int32_t last, float* center) noexcept;
    // lagSums of two cross spectra at lags 0 .. last.
    void (*lagSumsPair)(const float* crossA, const float* crossB, const float* table,
                        std::int32_t bins, std::int32_t last, float* centerA,
                        float* centerB) noexcept;
    // The lag sums around center upsampled LOCALIZER_UPSAMPLING times: rows
    // (LOCALIZER_UPSAMPLING + 1 rows of `stride` floats, scratch) gets row p
    // with the values at lags -start + i + p / LOCALIZER_UPSAMPLING steps,
    // i < count, and out, by phase p < LOCALIZER_UPSAMPLING (2 * stride
    // floats each), the pairs (value, next value - value).
    void (*upsample)(const float* center, const float* taps, std::int32_t start, std::int32_t count,
                     std::size_t stride, float* rows, float* out) noexcept;
    // map[d] += the linear interpolation of an upsampled copy at
    // (a[d] - b[d]) * LOCALIZER_UPSAMPLING + offset values from its start,
    // for d < count (every position inside the copy).
    void (*accumulateLinear)(const float* fine, std::size_t stride, const float* a, const float* b,
                             float offset, std::int32_t count, float* map) noexcept;
    // map[d] += the lag sums around center interpolated at a[d] - b[d]
    // steps, for d < count.
    void (*accumulateInterpolated)(const float* center, const float* taps, const float* a,
                                   const float* b, std::int32_t count, float* map) noexcept;
};

extern const LocalizerKernels baselineLocalizerKernels;
// Null where the processor or the build has no AVX2 with FMA.
const LocalizerKernels* avx2LocalizerKernels() noexcept;

// The lag sums interpolated at x steps from lag 0 (the tap table's
// LOCALIZER_PHASES + 1 rows blended between the two nearest fractions).
double interpolateLag(const float* center, const float* taps, double x) noexcept;

}  // namespace zkloc
