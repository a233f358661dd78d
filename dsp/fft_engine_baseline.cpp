// The engine on the baseline instruction set: SSE2 on x86 (one complex value
// per 128-bit register), plain doubles elsewhere.
#include <cstdint>

#include "dsp/fft_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zkfft {
namespace {

#include "dsp/fft_engine_impl.h"

#if defined(__SSE2__)

// A twiddle factor with its real part in both lanes and its imaginary part
// signed for either direction (negating a factor of a product negates the
// product exactly, so this rounds as the sign flip after the product does).
struct Factor {
    __m128d r, iFwd, iInv;
    static ZK_FFT_INLINE Factor prepare(const double* w) {
        const __m128d i = _mm_load1_pd(w + 1);
        return {_mm_load1_pd(w), _mm_xor_pd(i, _mm_set_pd(0.0, -0.0)),
                _mm_xor_pd(i, _mm_set_pd(-0.0, 0.0))};
    }
};

struct C {
    using Factor = zkfft::Factor;
    __m128d v;
    static constexpr Size D = 2;
    static constexpr Size N = 1;
    static ZK_FFT_INLINE C load(const double* p) { return {_mm_loadu_pd(p)}; }
    ZK_FFT_INLINE void store(double* p) const { _mm_storeu_pd(p, v); }
};

ZK_FFT_INLINE C operator+(C a, C b) {
    return {_mm_add_pd(a.v, b.v)};
}
ZK_FFT_INLINE C operator-(C a, C b) {
    return {_mm_sub_pd(a.v, b.v)};
}
// -i (re, im) = (im, -re)
ZK_FFT_INLINE C negI(C a) {
    return {_mm_xor_pd(_mm_shuffle_pd(a.v, a.v, 1), _mm_set_pd(-0.0, 0.0))};
}
// +i (re, im) = (-im, re)
ZK_FFT_INLINE C posI(C a) {
    return {_mm_xor_pd(_mm_shuffle_pd(a.v, a.v, 1), _mm_set_pd(0.0, -0.0))};
}
ZK_FFT_INLINE C mulw(C a, const double* w) {
    const __m128d wr = _mm_load1_pd(w);
    const __m128d wi = _mm_load1_pd(w + 1);
    const __m128d t = _mm_mul_pd(_mm_shuffle_pd(a.v, a.v, 1), wi);
    return {_mm_add_pd(_mm_mul_pd(a.v, wr), _mm_xor_pd(t, _mm_set_pd(0.0, -0.0)))};
}
ZK_FFT_INLINE C mulwc(C a, const double* w) {
    const __m128d wr = _mm_load1_pd(w);
    const __m128d wi = _mm_load1_pd(w + 1);
    const __m128d t = _mm_mul_pd(_mm_shuffle_pd(a.v, a.v, 1), wi);
    return {_mm_add_pd(_mm_mul_pd(a.v, wr), _mm_xor_pd(t, _mm_set_pd(-0.0, 0.0)))};
}
ZK_FFT_INLINE C scale(C a, double s) {
    return {_mm_mul_pd(a.v, _mm_set1_pd(s))};
}
template <bool Inv>
ZK_FFT_INLINE C times(C a, const Factor& w) {
    const __m128d t = _mm_mul_pd(_mm_shuffle_pd(a.v, a.v, 1), Inv ? w.iInv : w.iFwd);
    return {_mm_add_pd(_mm_mul_pd(a.v, w.r), t)};
}
ZK_FFT_INLINE C conj(C a) {
    return {_mm_xor_pd(a.v, _mm_set_pd(-0.0, 0.0))};
}
ZK_FFT_INLINE C swapReIm(C a) {
    return {_mm_shuffle_pd(a.v, a.v, 1)};
}
// a times w, both in registers.
ZK_FFT_INLINE C mulv(C a, C w) {
    const __m128d t = _mm_mul_pd(_mm_shuffle_pd(a.v, a.v, 1), _mm_unpackhi_pd(w.v, w.v));
    return {_mm_add_pd(_mm_mul_pd(a.v, _mm_unpacklo_pd(w.v, w.v)),
                       _mm_xor_pd(t, _mm_set_pd(0.0, -0.0)))};
}

#else

struct Factor {
    double r, i;
    static ZK_FFT_INLINE Factor prepare(const double* w) { return {w[0], w[1]}; }
};

struct C {
    using Factor = zkfft::Factor;
    double re, im;
    static constexpr Size D = 2;
    static constexpr Size N = 1;
    static ZK_FFT_INLINE C load(const double* p) { return {p[0], p[1]}; }
    ZK_FFT_INLINE void store(double* p) const {
        p[0] = re;
        p[1] = im;
    }
};

ZK_FFT_INLINE C operator+(C a, C b) {
    return {a.re + b.re, a.im + b.im};
}
ZK_FFT_INLINE C operator-(C a, C b) {
    return {a.re - b.re, a.im - b.im};
}
ZK_FFT_INLINE C negI(C a) {
    return {a.im, -a.re};
}
ZK_FFT_INLINE C posI(C a) {
    return {-a.im, a.re};
}
ZK_FFT_INLINE C mulw(C a, const double* w) {
    return {a.re * w[0] - a.im * w[1], a.im * w[0] + a.re * w[1]};
}
ZK_FFT_INLINE C mulwc(C a, const double* w) {
    return {a.re * w[0] + a.im * w[1], a.im * w[0] - a.re * w[1]};
}
ZK_FFT_INLINE C scale(C a, double s) {
    return {a.re * s, a.im * s};
}
template <bool Inv>
ZK_FFT_INLINE C times(C a, const Factor& w) {
    const double f[2] = {w.r, w.i};
    return Inv ? mulwc(a, f) : mulw(a, f);
}
ZK_FFT_INLINE C conj(C a) {
    return {a.re, -a.im};
}
ZK_FFT_INLINE C swapReIm(C a) {
    return {a.im, a.re};
}
ZK_FFT_INLINE C mulv(C a, C w) {
    return {a.re * w.re - a.im * w.im, a.im * w.re + a.re * w.im};
}

#endif

// One value per split step.
ZK_FFT_INLINE C reverse(C a) {
    return a;
}

// Four complex values: one per column of a group.
struct G {
    using Factor = zkfft::Factor;
    C c[4];
    static constexpr Size D = 8;
    static ZK_FFT_INLINE G load(const double* p) {
        return {{C::load(p), C::load(p + 2), C::load(p + 4), C::load(p + 6)}};
    }
    ZK_FFT_INLINE void store(double* p) const {
        c[0].store(p);
        c[1].store(p + 2);
        c[2].store(p + 4);
        c[3].store(p + 6);
    }
};

ZK_FFT_INLINE G operator+(const G& a, const G& b) {
    return {{a.c[0] + b.c[0], a.c[1] + b.c[1], a.c[2] + b.c[2], a.c[3] + b.c[3]}};
}
ZK_FFT_INLINE G operator-(const G& a, const G& b) {
    return {{a.c[0] - b.c[0], a.c[1] - b.c[1], a.c[2] - b.c[2], a.c[3] - b.c[3]}};
}
ZK_FFT_INLINE G negI(const G& a) {
    return {{negI(a.c[0]), negI(a.c[1]), negI(a.c[2]), negI(a.c[3])}};
}
ZK_FFT_INLINE G posI(const G& a) {
    return {{posI(a.c[0]), posI(a.c[1]), posI(a.c[2]), posI(a.c[3])}};
}
ZK_FFT_INLINE G mulw(const G& a, const double* w) {
    return {{mulw(a.c[0], w), mulw(a.c[1], w), mulw(a.c[2], w), mulw(a.c[3], w)}};
}
ZK_FFT_INLINE G mulwc(const G& a, const double* w) {
    return {{mulwc(a.c[0], w), mulwc(a.c[1], w), mulwc(a.c[2], w), mulwc(a.c[3], w)}};
}
template <bool Inv>
ZK_FFT_INLINE G times(const G& a, const Factor& w) {
    return {{times<Inv>(a.c[0], w), times<Inv>(a.c[1], w), times<Inv>(a.c[2], w),
             times<Inv>(a.c[3], w)}};
}
template <bool Inv>
ZK_FFT_INLINE G mulLanes(const G& a, const double* w) {
    if constexpr (Inv)
        return {
            {mulwc(a.c[0], w), mulwc(a.c[1], w + 2), mulwc(a.c[2], w + 4), mulwc(a.c[3], w + 6)}};
    else
        return {{mulw(a.c[0], w), mulw(a.c[1], w + 2), mulw(a.c[2], w + 4), mulw(a.c[3], w + 6)}};
}

struct Isa {
    using C = zkfft::C;
    using G = zkfft::G;
    using SplitV = zkfft::C;
    // The radix-4 stages B, 4B, ..., L/4 of a row; the last scales when
    // scaling.
    template <bool Inv>
    static void rowStages(double* d, Size L, Size B, const double* tw, bool scaling, double sf) {
        for (; 4 * B < L; B *= 4) radix4Stage<C, Inv, false>(d, L, B, tw, sf);
        if (scaling)
            radix4Stage<C, Inv, true>(d, L, B, tw, sf);
        else
            radix4Stage<C, Inv, false>(d, L, B, tw, sf);
    }
    static void bitReverse(const double* src, double* dst, int k, const std::int32_t* t) {
        Engine<Isa>::bitReverseByValue(src, dst, k, t);
    }
    template <bool Inv, bool Scale>
    static void rowFirstPass(double* d, Size L, int c, const double* tw, double sf) {
        const Contiguous<C> row{d};
        firstPass<C, Inv, Scale>(row, row, L, c, tw, sf);
    }
    template <bool Inv>
    static void complex32(const double* src, double* dst, bool scaling, double sf) {
        if constexpr (Inv)
            complex32Inverse(src, dst, scaling, sf);
        else
            complex32Forward(src, dst, scaling, sf);
    }
    template <bool Inv>
    static void combineBlocks(double* a, double* b, const double* bt) {
        Engine<Isa>::template combineBlocksByValue<Inv>(a, b, bt);
    }
};

}  // namespace

const FftKernels baselineKernels = Engine<Isa>::kernels();

}  // namespace zkfft
