// Real FFT on packed spectra, with the FftSpec objects that prepare each length.
//
// A spec prepares one length n = 2^order (order 0..27) once; transforms then
// only read it. Packed spectrum of n reals: X[0], Re X[1], Im X[1], ...,
// Re X[n/2-1], Im X[n/2-1], X[n/2]; forward kernel e^{-2 pi i jk/n}.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/status.h"

enum FftScaling : std::int32_t {
    FFT_SCALE_FORWARD = 1,
    FFT_SCALE_INVERSE = 2,
    FFT_SCALE_SQRT_BOTH = 4,
    FFT_SCALE_NONE = 8,
};

inline constexpr std::int32_t SPEC_KIND_REAL_FFT = 9;
inline constexpr int FFT_MAX_ORDER = 27;
inline constexpr int FFT_MAX_LEVELS = 3;

struct FftReadAhead;

struct FftSpec {
    std::int32_t specKind;
    std::int32_t order;
    std::int32_t scaleForward;
    std::int32_t scaleInverse;
    double scaleFactor;
    std::int32_t algorithmHint;
    std::int32_t workBytes;
    void* memoryBlock;
    const std::int32_t* bitReverseTable;
    const double* kernelTwiddles;
    const double* blockTwiddles;
    const double* splitForwardTable;
    const double* splitInverseTable;
    const double* columnKernelTwiddles[FFT_MAX_LEVELS];
    const double* columnTwiddles[FFT_MAX_LEVELS];
    // Internal: the kernel table's factors again, per radix-4 stage of the
    // kernel and per four neighbouring butterflies, as vectors of real and of
    // imaginary parts (the layout the AVX2 stages read without shuffles).
    const double* stageTwiddles;
    // Internal: the instruction set the engine runs on (zkfft::FftIsa),
    // chosen when the spec is created.
    std::int32_t engineIsa;
};

Status FftSpecCreate(FftSpec** spec, std::int32_t order, std::int32_t scaling,
                     std::int32_t algorithmHint) noexcept;
Status FftWorkBufferSize(const FftSpec* spec, std::int32_t* size) noexcept;
Status FftSpecFree(FftSpec* spec) noexcept;
Status FftForwardToPacked(const double* src, double* dst, const FftSpec* spec, std::uint8_t* work) noexcept;
Status FftForwardToPackedInPlace(double* srcDst, const FftSpec* spec, std::uint8_t* work) noexcept;
Status FftInverseFromPackedInPlace(double* srcDst, const FftSpec* spec, std::uint8_t* work) noexcept;
// Not public primitives: the entries below take an optional read-ahead
// (null: none), which changes no bit of any result.
//
// FftForwardToPacked with a read-ahead.
Status FftForwardToPackedAhead(const double* src, double* dst, const FftSpec* spec,
                               std::uint8_t* work, FftReadAhead* ahead) noexcept;
// FftForwardToPacked of the n = 2^order values lower[0 .. n/2 - 1], upper[0
// .. n - n/2 - 1] taken as one array (one whose two halves lie apart), with
// the same bits and statuses; dst overlaps neither half, and a null upper
// gives STATUS_NULL_POINTER.
Status FftForwardToPackedHalves(const double* lower, const double* upper, double* dst,
                                const FftSpec* spec, std::uint8_t* work,
                                FftReadAhead* ahead = nullptr) noexcept;
// MulPackedInPlace(filter, srcDst, n) followed by
// FftInverseFromPackedInPlace(srcDst, spec, work), n = 2^order, with the same
// bits, the product formed inside the inverse's first pass where the engine
// can. The inverse's checks and statuses, and a null filter gives
// STATUS_NULL_POINTER.
Status FftFilterInverseInPlace(const double* filter, double* srcDst, const FftSpec* spec,
                               std::uint8_t* work, FftReadAhead* ahead = nullptr) noexcept;

// Memory that will be read after the transforms that take this read-ahead.
// On the AVX2 engine those transforms touch one of its cache lines per
// sixteen values in their first pass and radix-4 stages on rows of 256
// values and more, so that it comes in from memory while they compute
// rather than when it is read. Progress is kept here, so successive calls
// go on where the last one stopped; a read-ahead therefore serves one
// thread at a time, while the spec stays read-only. A hint only: nothing in
// the ranges is read into a result or written, and every result keeps its
// bits.
struct FftReadAhead {
    static constexpr int MAX_RANGES = 4;
    // Addresses: the next line to touch and the end of each range.
    std::uintptr_t next[MAX_RANGES] = {};
    std::uintptr_t end[MAX_RANGES] = {};
    int current = 0;
    int count = 0;
    // A null or empty range, or one past the fourth, is left out.
    void add(const void* start, std::size_t bytes) noexcept;
};
