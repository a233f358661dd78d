// The engine with AVX2 and FMA (x86-64 only, chosen at run time): two complex
// values per 256-bit register in the row stages and the column groups, and
// fused multiply-add in every complex product.
//
// Only code of this unit's anonymous namespace is compiled for AVX2; it calls
// no library function, so no inline library code compiled for AVX2 can be
// shared with the rest of the program.
#include <cstdint>

#include "dsp/fft_internal.h"

#if ZK_FFT_HAVE_AVX2

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

namespace zkfft {
namespace {

#include "dsp/fft_engine_impl.h"

struct C {
    __m128d v;
    static constexpr Size D = 2;
    static constexpr Size N = 1;
    static ZK_FFT_INLINE C load(const double* p) { return {_mm_loadu_pd(p)}; }
    ZK_FFT_INLINE void store(double* p) const { _mm_storeu_pd(p, v); }
};

ZK_FFT_INLINE C operator+(C a, C b) { return {_mm_add_pd(a.v, b.v)}; }
ZK_FFT_INLINE C operator-(C a, C b) { return {_mm_sub_pd(a.v, b.v)}; }
ZK_FFT_INLINE C negI(C a) { return {_mm_xor_pd(_mm_permute_pd(a.v, 1), _mm_set_pd(-0.0, 0.0))}; }
ZK_FFT_INLINE C posI(C a) { return {_mm_xor_pd(_mm_permute_pd(a.v, 1), _mm_set_pd(0.0, -0.0))}; }
ZK_FFT_INLINE C mulw(C a, const double* w) {
    const __m128d t = _mm_mul_pd(_mm_permute_pd(a.v, 1), _mm_loaddup_pd(w + 1));
    return {_mm_fmaddsub_pd(a.v, _mm_loaddup_pd(w), t)};
}
ZK_FFT_INLINE C mulwc(C a, const double* w) {
    const __m128d t = _mm_mul_pd(_mm_permute_pd(a.v, 1), _mm_loaddup_pd(w + 1));
    return {_mm_fmsubadd_pd(a.v, _mm_loaddup_pd(w), t)};
}
ZK_FFT_INLINE C scale(C a, double s) { return {_mm_mul_pd(a.v, _mm_set1_pd(s))}; }
ZK_FFT_INLINE C conj(C a) { return {_mm_xor_pd(a.v, _mm_set_pd(-0.0, 0.0))}; }
ZK_FFT_INLINE C swapReIm(C a) { return {_mm_permute_pd(a.v, 1)}; }
ZK_FFT_INLINE C mulv(C a, C w) {
    const __m128d t = _mm_mul_pd(_mm_permute_pd(a.v, 1), _mm_permute_pd(w.v, 3));
    return {_mm_fmaddsub_pd(a.v, _mm_movedup_pd(w.v), t)};
}
ZK_FFT_INLINE C reverse(C a) { return a; }

// Two complex values.
ZK_FFT_INLINE __m256d swapReIm(__m256d a) { return _mm256_permute_pd(a, 5); }
ZK_FFT_INLINE __m256d negI2(__m256d a) { return _mm256_xor_pd(swapReIm(a), _mm256_set_pd(-0.0, 0.0, -0.0, 0.0)); }
ZK_FFT_INLINE __m256d posI2(__m256d a) { return _mm256_xor_pd(swapReIm(a), _mm256_set_pd(0.0, -0.0, 0.0, -0.0)); }
// a times w, with w given as its duplicated real and imaginary parts.
ZK_FFT_INLINE __m256d mul2(__m256d a, __m256d wr, __m256d wi) {
    return _mm256_fmaddsub_pd(a, wr, _mm256_mul_pd(swapReIm(a), wi));
}
ZK_FFT_INLINE __m256d mul2c(__m256d a, __m256d wr, __m256d wi) {
    return _mm256_fmsubadd_pd(a, wr, _mm256_mul_pd(swapReIm(a), wi));
}

// Two neighbouring complex values, for the split steps.
struct C2 {
    __m256d v;
    static constexpr Size D = 4;
    static constexpr Size N = 2;
    static ZK_FFT_INLINE C2 load(const double* p) { return {_mm256_loadu_pd(p)}; }
    ZK_FFT_INLINE void store(double* p) const { _mm256_storeu_pd(p, v); }
};

ZK_FFT_INLINE C2 operator+(C2 a, C2 b) { return {_mm256_add_pd(a.v, b.v)}; }
ZK_FFT_INLINE C2 operator-(C2 a, C2 b) { return {_mm256_sub_pd(a.v, b.v)}; }
ZK_FFT_INLINE C2 conj(C2 a) { return {_mm256_xor_pd(a.v, _mm256_set_pd(-0.0, 0.0, -0.0, 0.0))}; }
ZK_FFT_INLINE C2 swapReIm(C2 a) { return {swapReIm(a.v)}; }
ZK_FFT_INLINE C2 mulv(C2 a, C2 w) {
    return {mul2(a.v, _mm256_movedup_pd(w.v), _mm256_permute_pd(w.v, 15))};
}
// The two values exchanged: the high side of a split step runs downwards.
ZK_FFT_INLINE C2 reverse(C2 a) { return {_mm256_permute2f128_pd(a.v, a.v, 1)}; }

// Four complex values (a column group) in two registers.
struct G {
    __m256d lo, hi;
    static constexpr Size D = 8;
    static ZK_FFT_INLINE G load(const double* p) { return {_mm256_loadu_pd(p), _mm256_loadu_pd(p + 4)}; }
    ZK_FFT_INLINE void store(double* p) const {
        _mm256_storeu_pd(p, lo);
        _mm256_storeu_pd(p + 4, hi);
    }
};

ZK_FFT_INLINE G operator+(const G& a, const G& b) {
    return {_mm256_add_pd(a.lo, b.lo), _mm256_add_pd(a.hi, b.hi)};
}
ZK_FFT_INLINE G operator-(const G& a, const G& b) {
    return {_mm256_sub_pd(a.lo, b.lo), _mm256_sub_pd(a.hi, b.hi)};
}
ZK_FFT_INLINE G negI(const G& a) { return {negI2(a.lo), negI2(a.hi)}; }
ZK_FFT_INLINE G posI(const G& a) { return {posI2(a.lo), posI2(a.hi)}; }
ZK_FFT_INLINE G mulw(const G& a, const double* w) {
    const __m256d wr = _mm256_broadcast_sd(w), wi = _mm256_broadcast_sd(w + 1);
    return {mul2(a.lo, wr, wi), mul2(a.hi, wr, wi)};
}
ZK_FFT_INLINE G mulwc(const G& a, const double* w) {
    const __m256d wr = _mm256_broadcast_sd(w), wi = _mm256_broadcast_sd(w + 1);
    return {mul2c(a.lo, wr, wi), mul2c(a.hi, wr, wi)};
}
ZK_FFT_INLINE G scale(const G& a, double s) {
    const __m256d f = _mm256_set1_pd(s);
    return {_mm256_mul_pd(a.lo, f), _mm256_mul_pd(a.hi, f)};
}

// Factors of kernel table entries w0 and w1 = w0 + stride (one factor at
// offset f of each), as duplicated real and imaginary parts.
ZK_FFT_INLINE void loadPair(const double* w0, const double* w1, __m256d& wr, __m256d& wi) {
    const __m256d w = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(w0)), _mm_loadu_pd(w1), 1);
    wr = _mm256_movedup_pd(w);
    wi = _mm256_permute_pd(w, 15);
}

// A twiddled radix-4 stage over a row, two neighbouring butterflies (q, q + 1)
// per step; B >= 4 always.
template <bool Inv, bool Scale>
void rowStage2(double* d, Size L, Size B, const double* tw, double sf) {
    const Size stride = 6 * (L / (4 * B));
    const Size step = 2 * B;
    const __m256d f = _mm256_set1_pd(sf);
    for (Size base = 0; base < L; base += 4 * B) {
        double* p = d + 2 * base;
        const double* w = tw;
        for (Size q = 0; q < B; q += 2, p += 4, w += 2 * stride) {
            __m256d r1, i1, r2, i2, r3, i3;
            loadPair(w, w + stride, r1, i1);
            loadPair(w + 2, w + stride + 2, r2, i2);
            loadPair(w + 4, w + stride + 4, r3, i3);
            const __m256d a0 = _mm256_loadu_pd(p);
            __m256d a1 = _mm256_loadu_pd(p + step);
            __m256d a2 = _mm256_loadu_pd(p + 2 * step);
            __m256d a3 = _mm256_loadu_pd(p + 3 * step);
            if constexpr (Inv) {
                a1 = mul2c(a1, r2, i2);
                a2 = mul2c(a2, r1, i1);
                a3 = mul2c(a3, r3, i3);
            } else {
                a1 = mul2(a1, r2, i2);
                a2 = mul2(a2, r1, i1);
                a3 = mul2(a3, r3, i3);
            }
            const __m256d t0 = _mm256_add_pd(a0, a1), t1 = _mm256_sub_pd(a0, a1);
            const __m256d t2 = _mm256_add_pd(a2, a3), t3 = _mm256_sub_pd(a2, a3);
            const __m256d rf = Inv ? posI2(t3) : negI2(t3);
            __m256d y0 = _mm256_add_pd(t0, t2), y1 = _mm256_add_pd(t1, rf);
            __m256d y2 = _mm256_sub_pd(t0, t2), y3 = _mm256_sub_pd(t1, rf);
            if constexpr (Scale) {
                y0 = _mm256_mul_pd(y0, f);
                y1 = _mm256_mul_pd(y1, f);
                y2 = _mm256_mul_pd(y2, f);
                y3 = _mm256_mul_pd(y3, f);
            }
            _mm256_storeu_pd(p, y0);
            _mm256_storeu_pd(p + step, y1);
            _mm256_storeu_pd(p + 2 * step, y2);
            _mm256_storeu_pd(p + 3 * step, y3);
        }
    }
}

struct Isa {
    using C = zkfft::C;
    using G = zkfft::G;
    using SplitV = zkfft::C2;
    template <bool Inv, bool Scale>
    static void rowStage(double* d, Size L, Size B, const double* tw, double sf) {
        rowStage2<Inv, Scale>(d, L, B, tw, sf);
    }
};

}  // namespace

const FftKernels avx2Kernels = Engine<Isa>::kernels();

}  // namespace zkfft

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif  // ZK_FFT_HAVE_AVX2
