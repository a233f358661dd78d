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
    [[maybe_unused]] static constexpr Size D = 2;  // the row code here uses raw pointers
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

// The row stages on raw pointers: the value types above go through a
// reference to the array, which every vector store may alias, so the
// compiler reloads the base address after each store; here the addresses
// live in locals, and the butterfly rotates t3 once for both outputs.

// A factor with its real part in both lanes and its imaginary part signed
// for the direction (Inv: the conjugate).
template <bool Inv>
ZK_FFT_INLINE void prepareFactor(const double* w, __m128d& r, __m128d& i) {
    r = _mm_load1_pd(w);
    i = _mm_xor_pd(_mm_load1_pd(w + 1), Inv ? _mm_set_pd(-0.0, 0.0) : _mm_set_pd(0.0, -0.0));
}

ZK_FFT_INLINE __m128d timesFactor(__m128d a, __m128d r, __m128d i) {
    return _mm_add_pd(_mm_mul_pd(a, r), _mm_mul_pd(_mm_shuffle_pd(a, a, 1), i));
}

// Times -i (forward) or +i (inverse).
template <bool Inv>
ZK_FFT_INLINE __m128d rotate(__m128d a) {
    return _mm_xor_pd(_mm_shuffle_pd(a, a, 1),
                      Inv ? _mm_set_pd(0.0, -0.0) : _mm_set_pd(-0.0, 0.0));
}

// One radix-4 stage of a row (blocks of 4B values, quarters of B), q outside
// the blocks so that the three factors are prepared once per q.
template <bool Inv, bool Scale>
void rowStage(double* d, Size L, Size B, const double* tw, double sf) {
    const Size stride = 6 * (L / (4 * B));
    const Size step = 2 * B;
    const Size block = 8 * B;
    double* const end = d + 2 * L;
    const __m128d f = _mm_set1_pd(sf);
    for (Size q = 0; q < B; ++q) {
        const double* w = tw + q * stride;
        __m128d r1, i1, r2, i2, r3, i3;
        prepareFactor<Inv>(w, r1, i1);
        prepareFactor<Inv>(w + 2, r2, i2);
        prepareFactor<Inv>(w + 4, r3, i3);
        for (double* p = d + 2 * q; p < end; p += block) {
            const __m128d a0 = _mm_loadu_pd(p);
            const __m128d a1 = timesFactor(_mm_loadu_pd(p + step), r2, i2);
            const __m128d a2 = timesFactor(_mm_loadu_pd(p + 2 * step), r1, i1);
            const __m128d a3 = timesFactor(_mm_loadu_pd(p + 3 * step), r3, i3);
            const __m128d t0 = _mm_add_pd(a0, a1), t1 = _mm_sub_pd(a0, a1);
            const __m128d t2 = _mm_add_pd(a2, a3);
            const __m128d rt = rotate<Inv>(_mm_sub_pd(a2, a3));
            __m128d y0 = _mm_add_pd(t0, t2), y1 = _mm_add_pd(t1, rt);
            __m128d y2 = _mm_sub_pd(t0, t2), y3 = _mm_sub_pd(t1, rt);
            if constexpr (Scale) {
                y0 = _mm_mul_pd(y0, f);
                y1 = _mm_mul_pd(y1, f);
                y2 = _mm_mul_pd(y2, f);
                y3 = _mm_mul_pd(y3, f);
            }
            _mm_storeu_pd(p, y0);
            _mm_storeu_pd(p + step, y1);
            _mm_storeu_pd(p + 2 * step, y2);
            _mm_storeu_pd(p + 3 * step, y3);
        }
    }
}

// The first pass of a row (first stage with the radix-2 stage, or with the
// first radix-4 stage), the same arithmetic as the generic pass with the
// factors prepared once per row.
template <bool Inv>
ZK_FFT_INLINE void firstStage4Sse2(__m128d* a) {
    const __m128d t0 = _mm_add_pd(a[0], a[1]), t1 = _mm_sub_pd(a[0], a[1]);
    const __m128d t2 = _mm_add_pd(a[2], a[3]);
    const __m128d rt = rotate<Inv>(_mm_sub_pd(a[2], a[3]));
    a[0] = _mm_add_pd(t0, t2);
    a[1] = _mm_add_pd(t1, rt);
    a[2] = _mm_sub_pd(t0, t2);
    a[3] = _mm_sub_pd(t1, rt);
}

template <bool Inv, bool Scale>
void rowFirstPassSse2(double* d, Size L, int c, const double* tw, double sf) {
    double* const end = d + 2 * L;
    if (c & 1) {
        __m128d r8, i8;
        prepareFactor<Inv>(tw + 6 * (L / 8), r8, i8);
        for (double* p = d; p < end; p += 16) {
            __m128d a[8];
            for (int i = 0; i < 8; ++i) a[i] = _mm_loadu_pd(p + 2 * i);
            firstStage4Sse2<Inv>(a);
            firstStage4Sse2<Inv>(a + 4);
            const __m128d x[4] = {a[4], timesFactor(a[5], r8, i8), rotate<Inv>(a[6]),
                                  rotate<Inv>(timesFactor(a[7], r8, i8))};
            for (int i = 0; i < 4; ++i) {
                _mm_storeu_pd(p + 2 * i, _mm_add_pd(a[i], x[i]));
                _mm_storeu_pd(p + 2 * i + 8, _mm_sub_pd(a[i], x[i]));
            }
        }
        return;
    }
    const Size stride = 6 * (L / 16);
    __m128d fr[12], fi[12];  // per q: the factors of Q2, Q1, Q3
    for (int q = 0; q < 4; ++q)
        for (int j = 0; j < 3; ++j)
            prepareFactor<Inv>(tw + q * stride + 2 * j, fr[3 * q + j], fi[3 * q + j]);
    const __m128d f = _mm_set1_pd(sf);
    for (double* p = d; p < end; p += 32) {
        __m128d a[16];
        for (int i = 0; i < 16; ++i) a[i] = _mm_loadu_pd(p + 2 * i);
        for (int i = 0; i < 16; i += 4) firstStage4Sse2<Inv>(a + i);
        for (int q = 0; q < 4; ++q) {
            const __m128d a0 = a[q];
            const __m128d a1 = timesFactor(a[q + 4], fr[3 * q + 1], fi[3 * q + 1]);
            const __m128d a2 = timesFactor(a[q + 8], fr[3 * q], fi[3 * q]);
            const __m128d a3 = timesFactor(a[q + 12], fr[3 * q + 2], fi[3 * q + 2]);
            const __m128d t0 = _mm_add_pd(a0, a1), t1 = _mm_sub_pd(a0, a1);
            const __m128d t2 = _mm_add_pd(a2, a3);
            const __m128d rt = rotate<Inv>(_mm_sub_pd(a2, a3));
            __m128d y[4] = {_mm_add_pd(t0, t2), _mm_add_pd(t1, rt), _mm_sub_pd(t0, t2),
                            _mm_sub_pd(t1, rt)};
            for (int i = 0; i < 4; ++i) {
                if constexpr (Scale) y[i] = _mm_mul_pd(y[i], f);
                _mm_storeu_pd(p + 2 * (q + 4 * i), y[i]);
            }
        }
    }
}

// The last stage (B = L/4): one butterfly per factor triple, so each factor
// is prepared right before its product; prepared ahead as in rowStage, the
// six of them do not fit the eight registers of the 32-bit build and make a
// round trip through the stack for every butterfly.
template <bool Inv, bool Scale>
void rowLastStage(double* d, Size L, const double* tw, double sf) {
    const Size B = L / 4;
    const Size step = 2 * B;
    const __m128d f = _mm_set1_pd(sf);
    for (Size q = 0; q < B; ++q) {
        const double* w = tw + 6 * q;
        double* p = d + 2 * q;
        __m128d r, i;
        prepareFactor<Inv>(w + 2, r, i);
        const __m128d a1 = timesFactor(_mm_loadu_pd(p + step), r, i);
        const __m128d a0 = _mm_loadu_pd(p);
        const __m128d t0 = _mm_add_pd(a0, a1), t1 = _mm_sub_pd(a0, a1);
        prepareFactor<Inv>(w, r, i);
        const __m128d a2 = timesFactor(_mm_loadu_pd(p + 2 * step), r, i);
        prepareFactor<Inv>(w + 4, r, i);
        const __m128d a3 = timesFactor(_mm_loadu_pd(p + 3 * step), r, i);
        const __m128d t2 = _mm_add_pd(a2, a3);
        const __m128d rt = rotate<Inv>(_mm_sub_pd(a2, a3));
        __m128d y0 = _mm_add_pd(t0, t2), y1 = _mm_add_pd(t1, rt);
        __m128d y2 = _mm_sub_pd(t0, t2), y3 = _mm_sub_pd(t1, rt);
        if constexpr (Scale) {
            y0 = _mm_mul_pd(y0, f);
            y1 = _mm_mul_pd(y1, f);
            y2 = _mm_mul_pd(y2, f);
            y3 = _mm_mul_pd(y3, f);
        }
        _mm_storeu_pd(p, y0);
        _mm_storeu_pd(p + step, y1);
        _mm_storeu_pd(p + 2 * step, y2);
        _mm_storeu_pd(p + 3 * step, y3);
    }
}

template <bool Inv>
void rowStagesSse2(double* d, Size L, Size B, const double* tw, bool scaling, double sf) {
    for (; 4 * B < L; B *= 4) rowStage<Inv, false>(d, L, B, tw, sf);
    if (scaling)
        rowLastStage<Inv, true>(d, L, tw, sf);
    else
        rowLastStage<Inv, false>(d, L, tw, sf);
}

// The bit reversal by the table of middle-bit pairs, one complex value at a
// time, in the order of the generic one.
void bitReverseSse2(const double* src, double* dst, int k, const std::int32_t* t) {
    const Size H = Size{1} << (k - 1);  // the top index bit
    if (src != dst) {
        for (; t[0] != 0; t += 2) {
            const Size i = 2 * static_cast<Size>(t[0]), r = 2 * static_cast<Size>(t[1]);
            const double* si = src + 2 * i;
            const double* sr = src + 2 * r;
            const double* shi = src + 2 * (H + i);
            const double* shr = src + 2 * (H + r);
            double* di = dst + 2 * i;
            double* dr = dst + 2 * r;
            double* dhi = dst + 2 * (H + i);
            double* dhr = dst + 2 * (H + r);
            const __m128d x0 = _mm_loadu_pd(si), x1 = _mm_loadu_pd(sr);
            const __m128d x2 = _mm_loadu_pd(si + 2), x3 = _mm_loadu_pd(shr);
            _mm_storeu_pd(dr, x0);
            _mm_storeu_pd(di, x1);
            _mm_storeu_pd(dhr, x2);
            _mm_storeu_pd(di + 2, x3);
            const __m128d x4 = _mm_loadu_pd(shi), x5 = _mm_loadu_pd(sr + 2);
            const __m128d x6 = _mm_loadu_pd(shi + 2), x7 = _mm_loadu_pd(shr + 2);
            _mm_storeu_pd(dr + 2, x4);
            _mm_storeu_pd(dhi, x5);
            _mm_storeu_pd(dhr + 2, x6);
            _mm_storeu_pd(dhi + 2, x7);
        }
        ++t;
        auto fixed = [src, dst, H](Size i2) {
            const double* s0 = src + 2 * i2;
            const double* s1 = src + 2 * (H + i2);
            double* d0 = dst + 2 * i2;
            double* d1 = dst + 2 * (H + i2);
            const __m128d x0 = _mm_loadu_pd(s0), x1 = _mm_loadu_pd(s1 + 2);
            const __m128d x2 = _mm_loadu_pd(s0 + 2), x3 = _mm_loadu_pd(s1);
            _mm_storeu_pd(d0, x0);
            _mm_storeu_pd(d1 + 2, x1);
            _mm_storeu_pd(d1, x2);
            _mm_storeu_pd(d0 + 2, x3);
        };
        for (; t[0] != 0; ++t) fixed(2 * static_cast<Size>(t[0]));
        fixed(0);
    } else {
        auto swap = [dst](Size x, Size y) {
            double* px = dst + 2 * x;
            double* py = dst + 2 * y;
            const __m128d a = _mm_loadu_pd(px), b = _mm_loadu_pd(py);
            _mm_storeu_pd(py, a);
            _mm_storeu_pd(px, b);
        };
        for (; t[0] != 0; t += 2) {
            const Size i = 2 * static_cast<Size>(t[0]), r = 2 * static_cast<Size>(t[1]);
            swap(i, r);
            swap(i + 1, H + r);
            swap(H + i, r + 1);
            swap(H + i + 1, H + r + 1);
        }
        ++t;
        for (; t[0] != 0; ++t) {
            const Size i = 2 * static_cast<Size>(t[0]);
            swap(i + 1, H + i);
        }
        swap(1, H);
    }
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
#if defined(__SSE2__)
    // The packed product of a filter (a, b) with a spectrum value (c, d),
    // (a c - b d, a d + b c), with the multiplications of the vector
    // primitives' product pass; the difference and the sum are both formed
    // and the low lane of the difference kept, which rounds as addsub does.
    static ZK_FFT_INLINE C filterPair(C f, C x) {
        const __m128d t1 = _mm_mul_pd(_mm_unpacklo_pd(f.v, f.v), x.v);
        const __m128d t2 = _mm_mul_pd(_mm_unpackhi_pd(f.v, f.v), _mm_shuffle_pd(x.v, x.v, 1));
        return {_mm_move_sd(_mm_add_pd(t1, t2), _mm_sub_pd(t1, t2))};
    }
    static ZK_FFT_INLINE double filterReal(double a, double b) {
        double p = a * b;
        __asm__("" : "+x"(p));
        return p;
    }
#endif
    // The radix-4 stages B, 4B, ..., L/4 of a row; the last scales when
    // scaling.
    template <bool Inv>
    static void rowStages(double* d, Size L, Size B, const double* tw, bool scaling, double sf) {
#if defined(__SSE2__)
        rowStagesSse2<Inv>(d, L, B, tw, scaling, sf);
#else
        for (; 4 * B < L; B *= 4) radix4Stage<C, Inv, false>(d, L, B, tw, sf);
        if (scaling)
            radix4Stage<C, Inv, true>(d, L, B, tw, sf);
        else
            radix4Stage<C, Inv, false>(d, L, B, tw, sf);
#endif
    }
    static void bitReverse(const double* src, double* dst, int k, const std::int32_t* t) {
#if defined(__SSE2__)
        bitReverseSse2(src, dst, k, t);
#else
        Engine<Isa>::bitReverseByValue(src, dst, k, t);
#endif
    }
    template <bool Inv, bool Scale>
    static void rowFirstPass(double* d, Size L, int c, const double* tw, double sf) {
#if defined(__SSE2__)
        rowFirstPassSse2<Inv, Scale>(d, L, c, tw, sf);
#else
        const Contiguous<C> row{d};
        firstPass<C, Inv, Scale>(row, row, L, c, tw, sf);
#endif
    }
    template <bool Inv>
    static void complex32(const double* src, double* dst, bool scaling, double sf) {
        if constexpr (Inv)
            complex32Inverse(src, dst, scaling, sf);
        else
            complex32Forward(src, dst, scaling, sf);
    }
    // The column step's kernel on the four columns c0 .. c0 + 3 (d at column
    // c0) of R = 2^c rows of P values, t the group's column factors (row b at
    // 8b), for an engine that lets the instruction set supply it. On the
    // 8-register 32-bit build the four columns go through the work area as
    // four vectors of R values, each transformed by the row kernel, and back:
    // the four-column form holds four values per register slot and spills.
    // The arithmetic is that of the four-column form, value for value, so
    // both give the same bits.
    template <bool Inv>
    static void columnGroup(double* d, Size P, int c, const double* t, const double* tw,
                            double* work) {
#if defined(__x86_64__)
        constexpr bool fourColumns = true;  // sixteen registers hold the group well
#else
        constexpr bool fourColumns = false;
#endif
        if (fourColumns || c < 5) {  // 16 rows: its single pass is as fast
            Engine<Isa>::template columnGroup<Inv>(d, P, c, t, tw, work);
            return;
        }
        const Size R = Size{1} << c;
        const Size rowDoubles = 2 * P;
        for (Size b = 0; b < R; ++b) {
            const double* row = d + b * rowDoubles;
            const double* f = t + 8 * b;
            for (Size j = 0; j < 4; ++j)
                twiddle<Inv>(C::load(row + 2 * j), f + 2 * j).store(work + 2 * (j * R + b));
        }
        for (Size j = 0; j < 4; ++j)
            Engine<Isa>::template rowKernel<Inv>(work + 2 * j * R, c, tw, false, 0.0);
        for (Size b = 0; b < R; ++b) {
            double* row = d + b * rowDoubles;
            for (Size j = 0; j < 4; ++j) C::load(work + 2 * (j * R + b)).store(row + 2 * j);
        }
    }
    template <bool Inv>
    static void combineBlocks(double* a, double* b, const double* bt) {
        Engine<Isa>::template combineBlocksByValue<Inv>(a, b, bt);
    }
};

}  // namespace

const FftKernels baselineKernels = Engine<Isa>::kernels();

}  // namespace zkfft
