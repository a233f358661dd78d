// The engine with AVX2 and FMA (x86-64 only, chosen at run time): two complex
// values per 256-bit register in the row stages and the column groups, and
// fused multiply-add in every complex product.
//
// Only code of this unit's anonymous namespace is compiled for AVX2; it calls
// no library function, so no inline library code compiled for AVX2 can be
// shared with the rest of the program.
#include <cstdint>
#include <type_traits>

#include "dsp/fft_internal.h"
#include "dsp/fft_sine_table.h"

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

struct Factor {
    __m128d r, i;
    static ZK_FFT_INLINE Factor prepare(const double* w) {
        return {_mm_loaddup_pd(w), _mm_loaddup_pd(w + 1)};
    }
};

struct C {
    using Factor = zkfft::Factor;
    __m128d v;
    [[maybe_unused]] static constexpr Size D = 2;
    [[maybe_unused]] static constexpr Size N = 1;
    static ZK_FFT_INLINE C load(const double* p) { return {_mm_loadu_pd(p)}; }
    ZK_FFT_INLINE void store(double* p) const { _mm_storeu_pd(p, v); }
};

ZK_FFT_INLINE C operator+(C a, C b) {
    return {_mm_add_pd(a.v, b.v)};
}
ZK_FFT_INLINE C operator-(C a, C b) {
    return {_mm_sub_pd(a.v, b.v)};
}
ZK_FFT_INLINE C scale(C a, double s) {
    return {_mm_mul_pd(a.v, _mm_set1_pd(s))};
}
template <bool Inv>
ZK_FFT_INLINE C times(C a, const Factor& w) {
    const __m128d t = _mm_mul_pd(_mm_permute_pd(a.v, 1), w.i);
    return {Inv ? _mm_fmsubadd_pd(a.v, w.r, t) : _mm_fmaddsub_pd(a.v, w.r, t)};
}
ZK_FFT_INLINE C conj(C a) {
    return {_mm_xor_pd(a.v, _mm_set_pd(-0.0, 0.0))};
}
ZK_FFT_INLINE C swapReIm(C a) {
    return {_mm_permute_pd(a.v, 1)};
}
ZK_FFT_INLINE C mulv(C a, C w) {
    const __m128d t = _mm_mul_pd(_mm_permute_pd(a.v, 1), _mm_permute_pd(w.v, 3));
    return {_mm_fmaddsub_pd(a.v, _mm_movedup_pd(w.v), t)};
}

// Two complex values.
ZK_FFT_INLINE __m256d swapReIm(__m256d a) {
    return _mm256_permute_pd(a, 5);
}
ZK_FFT_INLINE __m256d negI2(__m256d a) {
    return _mm256_xor_pd(swapReIm(a), _mm256_set_pd(-0.0, 0.0, -0.0, 0.0));
}
ZK_FFT_INLINE __m256d posI2(__m256d a) {
    return _mm256_xor_pd(swapReIm(a), _mm256_set_pd(0.0, -0.0, 0.0, -0.0));
}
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
    static constexpr Size N = 2;
    static ZK_FFT_INLINE C2 load(const double* p) { return {_mm256_loadu_pd(p)}; }
    ZK_FFT_INLINE void store(double* p) const { _mm256_storeu_pd(p, v); }
};

ZK_FFT_INLINE C2 operator+(C2 a, C2 b) {
    return {_mm256_add_pd(a.v, b.v)};
}
ZK_FFT_INLINE C2 operator-(C2 a, C2 b) {
    return {_mm256_sub_pd(a.v, b.v)};
}
ZK_FFT_INLINE C2 conj(C2 a) {
    return {_mm256_xor_pd(a.v, _mm256_set_pd(-0.0, 0.0, -0.0, 0.0))};
}
ZK_FFT_INLINE C2 swapReIm(C2 a) {
    return {swapReIm(a.v)};
}
ZK_FFT_INLINE C2 mulv(C2 a, C2 w) {
    return {mul2(a.v, _mm256_movedup_pd(w.v), _mm256_permute_pd(w.v, 15))};
}
// The two values exchanged: the high side of a split step runs downwards.
ZK_FFT_INLINE C2 reverse(C2 a) {
    return {_mm256_permute2f128_pd(a.v, a.v, 1)};
}

// A twiddle factor broadcast to the four values of a column group.
struct Factor4 {
    __m256d r, i;
    static ZK_FFT_INLINE Factor4 prepare(const double* w) {
        return {_mm256_broadcast_sd(w), _mm256_broadcast_sd(w + 1)};
    }
};

// Four complex values (a column group) as their real and their imaginary
// parts, the columns in lanes (0, 2, 1, 3): the order in which unpacking the
// two interleaved pairs of a row leaves them. The work area holds groups in
// this form; only the rows are interleaved.
struct G {
    using Factor = Factor4;
    __m256d r, i;
    static constexpr Size D = 8;
    static ZK_FFT_INLINE G load(const double* p) {
        return {_mm256_loadu_pd(p), _mm256_loadu_pd(p + 4)};
    }
    ZK_FFT_INLINE void store(double* p) const {
        _mm256_storeu_pd(p, r);
        _mm256_storeu_pd(p + 4, i);
    }
    static ZK_FFT_INLINE G loadRow(const double* p) {
        const __m256d a = _mm256_loadu_pd(p), b = _mm256_loadu_pd(p + 4);
        return {_mm256_unpacklo_pd(a, b), _mm256_unpackhi_pd(a, b)};
    }
    ZK_FFT_INLINE void storeRow(double* p) const {
        _mm256_storeu_pd(p, _mm256_unpacklo_pd(r, i));
        _mm256_storeu_pd(p + 4, _mm256_unpackhi_pd(r, i));
    }
};

ZK_FFT_INLINE G operator+(const G& a, const G& b) {
    return {_mm256_add_pd(a.r, b.r), _mm256_add_pd(a.i, b.i)};
}
ZK_FFT_INLINE G operator-(const G& a, const G& b) {
    return {_mm256_sub_pd(a.r, b.r), _mm256_sub_pd(a.i, b.i)};
}
// Plain negation, so that the compiler turns x + negI(y) into subtractions.
ZK_FFT_INLINE G negI(const G& a) {
    return {a.i, -a.r};
}
ZK_FFT_INLINE G posI(const G& a) {
    return {-a.i, a.r};
}
// a times (wr + i wi), or times its conjugate.
template <bool Inv>
ZK_FFT_INLINE G mulSplit(const G& a, __m256d wr, __m256d wi) {
    if constexpr (Inv)
        return {_mm256_fmadd_pd(a.r, wr, _mm256_mul_pd(a.i, wi)),
                _mm256_fmsub_pd(a.i, wr, _mm256_mul_pd(a.r, wi))};
    else
        return {_mm256_fmsub_pd(a.r, wr, _mm256_mul_pd(a.i, wi)),
                _mm256_fmadd_pd(a.r, wi, _mm256_mul_pd(a.i, wr))};
}
ZK_FFT_INLINE G mulw(const G& a, const double* w) {
    return mulSplit<false>(a, _mm256_broadcast_sd(w), _mm256_broadcast_sd(w + 1));
}
ZK_FFT_INLINE G mulwc(const G& a, const double* w) {
    return mulSplit<true>(a, _mm256_broadcast_sd(w), _mm256_broadcast_sd(w + 1));
}
template <bool Inv>
ZK_FFT_INLINE G times(const G& a, const Factor4& w) {
    return mulSplit<Inv>(a, w.r, w.i);
}
// Lane j times its own factor at w + 2j (columns in the lane order of G).
template <bool Inv>
ZK_FFT_INLINE G mulLanes(const G& a, const double* w) {
    const __m256d w01 = _mm256_loadu_pd(w), w23 = _mm256_loadu_pd(w + 4);
    return mulSplit<Inv>(a, _mm256_unpacklo_pd(w01, w23), _mm256_unpackhi_pd(w01, w23));
}

// Value v of a column group read from row v, which holds quads (the form of
// G), times the row's four column factors in the same lane order (real
// parts, then imaginary parts).
template <bool Inv>
struct LaneTwiddledRows {
    const double* d;
    Size rowDoubles;
    const double* t;
    ZK_FFT_INLINE G load(Size v) const {
        return mulSplit<Inv>(G::load(d + v * rowDoubles), _mm256_load_pd(t + 8 * v),
                             _mm256_load_pd(t + 8 * v + 4));
    }
};

// Four neighbouring complex values v .. v + 3 as their real and their
// imaginary parts, each in lanes (v, v + 2, v + 1, v + 3): the order in which
// unpacking two pairs of interleaved values leaves them, so that conversions
// from and to interleaved values cost one unpack per register.
struct Quad {
    __m256d r, i;
};

ZK_FFT_INLINE Quad loadQuad(const double* p) {
    return {_mm256_loadu_pd(p), _mm256_loadu_pd(p + 4)};
}
ZK_FFT_INLINE void storeQuad(double* p, const Quad& x) {
    _mm256_storeu_pd(p, x.r);
    _mm256_storeu_pd(p + 4, x.i);
}
// A quad to the pairs (v, v + 1) and (v + 2, v + 3).
ZK_FFT_INLINE void storeInterleaved(double* p, const Quad& x) {
    _mm256_storeu_pd(p, _mm256_unpacklo_pd(x.r, x.i));
    _mm256_storeu_pd(p + 4, _mm256_unpackhi_pd(x.r, x.i));
}
ZK_FFT_INLINE Quad operator+(const Quad& a, const Quad& b) {
    return {_mm256_add_pd(a.r, b.r), _mm256_add_pd(a.i, b.i)};
}
ZK_FFT_INLINE Quad operator-(const Quad& a, const Quad& b) {
    return {_mm256_sub_pd(a.r, b.r), _mm256_sub_pd(a.i, b.i)};
}
// x times w, or times conj(w) for the inverse.
template <bool Inv>
ZK_FFT_INLINE Quad mulQuad(const Quad& x, const Quad& w) {
    if constexpr (Inv)
        return {_mm256_fmadd_pd(x.r, w.r, _mm256_mul_pd(x.i, w.i)),
                _mm256_fmsub_pd(x.i, w.r, _mm256_mul_pd(x.r, w.i))};
    else
        return {_mm256_fmsub_pd(x.r, w.r, _mm256_mul_pd(x.i, w.i)),
                _mm256_fmadd_pd(x.r, w.i, _mm256_mul_pd(x.i, w.r))};
}

// Rows of fewer values finish too soon to carry a read-ahead worth having.
constexpr int AHEAD_MIN_LOG2 = 8;

// The call's read-ahead, for the passes over a row of 2^c values, when it
// still has lines to touch.
ZK_FFT_INLINE FftReadAhead* aheadFor(FftReadAhead* ahead, int c) {
    if (c < AHEAD_MIN_LOG2) return nullptr;
    return ahead != nullptr && ahead->current < ahead->count ? ahead : nullptr;
}

// A pass's hold on a read-ahead (see FftReadAhead): the current range's next
// address and end, kept in registers while the pass runs and handed back at
// its end. The pass touches one line per step of sixteen values: the first
// passes and radix-4 stages of a forward and an inverse transform of 2048
// reals have 512 such steps, as many as 4096 doubles have lines, so a
// read-ahead of that size comes in spread over the whole of both
// transforms. More lines per step, which bring it in before the stages
// end, ran slower.
class AheadCursor {
public:
    ZK_FFT_INLINE explicit AheadCursor(FftReadAhead* ra) : ra_(ra) {
        if (ra_->current < ra_->count) {
            at_ = ra_->next[ra_->current];
            end_ = ra_->end[ra_->current];
        }
    }
    ZK_FFT_INLINE void touchNext() {
        if (at_ >= end_) return;
        _mm_prefetch(reinterpret_cast<const char*>(at_), _MM_HINT_T0);
        at_ += 64;
        if (at_ < end_) return;
        ++ra_->current;
        at_ = end_ = 0;
        if (ra_->current < ra_->count) {
            at_ = ra_->next[ra_->current];
            end_ = ra_->end[ra_->current];
        }
    }
    ZK_FFT_INLINE void handBack() {
        if (ra_->current < ra_->count) ra_->next[ra_->current] = at_;
    }

private:
    FftReadAhead* ra_;
    std::uintptr_t at_ = 0, end_ = 0;
};
// The same interface for the copy of a pass without a read-ahead.
struct NoAhead {
    ZK_FFT_INLINE explicit NoAhead(FftReadAhead*) {}
    ZK_FFT_INLINE void touchNext() {}
    ZK_FFT_INLINE void handBack() {}
};
template <bool Ahead>
using AheadOf = std::conditional_t<Ahead, AheadCursor, NoAhead>;

// A twiddled radix-4 stage over a row held as quads, four neighbouring
// butterflies q .. q + 3 per step, with their factors from the stage table
// (six vectors per step, prepared once for every block of the stage). The
// last stage writes interleaved values and scales when asked. It reads the
// row at in and writes it at out, which may be the same place. Ahead: it
// touches the next line of ra every step.
template <bool Inv, bool Last, bool Scale, bool QuadsOut = false, bool Ahead = false>
ZK_FFT_INLINE void quadStageFrom(const double* in, double* out, Size L, Size B, const double* st,
                                 double sf, FftReadAhead* ra = nullptr) {
    const Size step = 2 * B;
    const __m256d f = _mm256_set1_pd(sf);
    AheadOf<Ahead> ahead(ra);
    for (Size q = 0; q < B; q += 4, st += 24) {
        const Quad w1 = loadQuad(st), w2 = loadQuad(st + 8), w3 = loadQuad(st + 16);
        for (Size base = 0; base < L; base += 4 * B) {
            ahead.touchNext();
            const double* s = in + 2 * (base + q);
            double* p = out + 2 * (base + q);
            const Quad a0 = loadQuad(s);
            const Quad a1 = mulQuad<Inv>(loadQuad(s + step), w2);
            const Quad a2 = mulQuad<Inv>(loadQuad(s + 2 * step), w1);
            const Quad a3 = mulQuad<Inv>(loadQuad(s + 3 * step), w3);
            const Quad t0 = a0 + a1, t1 = a0 - a1, t2 = a2 + a3, t3 = a2 - a3;
            // t1 - i t3 and t1 + i t3
            const Quad m{_mm256_add_pd(t1.r, t3.i), _mm256_sub_pd(t1.i, t3.r)};
            const Quad pl{_mm256_sub_pd(t1.r, t3.i), _mm256_add_pd(t1.i, t3.r)};
            Quad y[4] = {t0 + t2, Inv ? pl : m, t0 - t2, Inv ? m : pl};
            for (int j = 0; j < 4; ++j) {
                if constexpr (Scale) y[j] = {_mm256_mul_pd(y[j].r, f), _mm256_mul_pd(y[j].i, f)};
                if constexpr (Last && !QuadsOut)
                    storeInterleaved(p + j * step, y[j]);
                else
                    storeQuad(p + j * step, y[j]);
            }
        }
    }
    ahead.handBack();
}
// The stage in place, compiled on its own: with one pointer for both sides
// the 32-bit build keeps its loop in registers.
template <bool Inv, bool Last, bool Scale, bool QuadsOut = false>
void quadStage(double* d, Size L, Size B, const double* st, double sf) {
    quadStageFrom<Inv, Last, Scale, QuadsOut>(d, d, L, B, st, sf);
}
// The same with a read-ahead (ra non-null), a copy of its own, so that the
// stage without one keeps its code.
template <bool Inv, bool Last, bool Scale, bool QuadsOut = false>
void quadStageAhead(double* d, Size L, Size B, const double* st, double sf, FftReadAhead* ra) {
    quadStageFrom<Inv, Last, Scale, QuadsOut, true>(d, d, L, B, st, sf, ra);
}
// The stage in place, with the read-ahead when there is one.
template <bool Inv, bool Last, bool Scale, bool QuadsOut = false>
ZK_FFT_INLINE void quadStage(double* d, Size L, Size B, const double* st, double sf,
                             FftReadAhead* ra) {
    if (ra != nullptr)
        quadStageAhead<Inv, Last, Scale, QuadsOut>(d, L, B, st, sf, ra);
    else
        quadStage<Inv, Last, Scale, QuadsOut>(d, L, B, st, sf);
}

// t1 - i t3 and t1 + i t3 (exact: sums and differences of parts).
ZK_FFT_INLINE Quad minusI(const Quad& t1, const Quad& t3) {
    return {_mm256_add_pd(t1.r, t3.i), _mm256_sub_pd(t1.i, t3.r)};
}
ZK_FFT_INLINE Quad plusI(const Quad& t1, const Quad& t3) {
    return {_mm256_sub_pd(t1.r, t3.i), _mm256_add_pd(t1.i, t3.r)};
}

// x0 .. x3 (four values each, one part) transposed: y[u] lane j is x[q] lane u
// for q = 0, 2, 1, 3 in lanes j = 0 .. 3 (the lane order of a quad).
ZK_FFT_INLINE void transposeToQuads(const __m256d* x, __m256d* y) {
    const __m256d l02 = _mm256_unpacklo_pd(x[0], x[2]), h02 = _mm256_unpackhi_pd(x[0], x[2]);
    const __m256d l13 = _mm256_unpacklo_pd(x[1], x[3]), h13 = _mm256_unpackhi_pd(x[1], x[3]);
    y[0] = _mm256_permute2f128_pd(l02, l13, 0x20);
    y[1] = _mm256_permute2f128_pd(h02, h13, 0x20);
    y[2] = _mm256_permute2f128_pd(l02, l13, 0x31);
    y[3] = _mm256_permute2f128_pd(h02, h13, 0x31);
}

// The fused first pass of a row (first stage with the radix-2 stage, or with
// the first radix-4 stage), sixteen values (four groups u of four) at a
// time. The groups come in transposed, x[j] lane u being position 4u + j, so
// that the first stage runs across registers. The second stage's factors
// depend on j alone and are applied lane by lane (lane u gets the factor of
// its quarter, 1 for u = 0, or W_8^j in the odd lanes for the radix-2
// stage); a second transpose then puts its butterflies across registers
// too, and leaves quads. f: the lane factors of x[1], x[2], x[3].
struct FirstPassFactors {
    Quad f[3];
    FirstPassFactors(Size L, int c, const double* tw) {
        for (int j = 1; j < 4; ++j) {
            if (c & 1) {
                const double* w = tw + 6 * (L / 8) + 2 * (j - 1);  // W_8^j
                f[j - 1] = {_mm256_set_pd(w[0], 1.0, w[0], 1.0),
                            _mm256_set_pd(w[1], 0.0, w[1], 0.0)};
            } else {
                const double* w = tw + 6 * j * (L / 16);  // V^j, V^2j, V^3j
                f[j - 1] = {_mm256_set_pd(w[4], w[0], w[2], 1.0),
                            _mm256_set_pd(w[5], w[1], w[3], 0.0)};
            }
        }
    }
};

// The pass on one block of sixteen at p; it writes quads for the stages
// after it, or interleaved values (scaled when asked) when it is the last.
template <bool Inv, bool Scale, bool ToQuads>
ZK_FFT_INLINE void firstPassBlock(const Quad* x, const FirstPassFactors& ff, bool odd, double* p,
                                  __m256d fs) {
    const Quad t0 = x[0] + x[1], t1 = x[0] - x[1], t2 = x[2] + x[3], t3 = x[2] - x[3];
    const Quad s1 = Inv ? plusI(t1, t3) : minusI(t1, t3);
    const Quad s3 = Inv ? minusI(t1, t3) : plusI(t1, t3);
    const Quad tq[4] = {t0 + t2, mulQuad<Inv>(s1, ff.f[0]), mulQuad<Inv>(t0 - t2, ff.f[1]),
                        mulQuad<Inv>(s3, ff.f[2])};
    __m256d re[4], im[4], ar[4], ai[4];
    for (int j = 0; j < 4; ++j) {
        re[j] = tq[j].r;
        im[j] = tq[j].i;
    }
    transposeToQuads(re, ar);
    transposeToQuads(im, ai);
    const Quad b[4] = {{ar[0], ai[0]}, {ar[1], ai[1]}, {ar[2], ai[2]}, {ar[3], ai[3]}};
    Quad y[4];
    if (odd) {
        y[0] = b[0] + b[1];
        y[1] = b[0] - b[1];
        y[2] = b[2] + b[3];
        y[3] = b[2] - b[3];
    } else {
        const Quad u0 = b[0] + b[1], u1 = b[0] - b[1], u2 = b[2] + b[3], u3 = b[2] - b[3];
        y[0] = u0 + u2;
        y[1] = Inv ? plusI(u1, u3) : minusI(u1, u3);
        y[2] = u0 - u2;
        y[3] = Inv ? minusI(u1, u3) : plusI(u1, u3);
    }
    for (int i = 0; i < 4; ++i) {
        if constexpr (ToQuads) {
            storeQuad(p + 8 * i, y[i]);
        } else {
            if constexpr (Scale) y[i] = {_mm256_mul_pd(y[i].r, fs), _mm256_mul_pd(y[i].i, fs)};
            storeInterleaved(p + 8 * i, y[i]);
        }
    }
}

// The first pass in place on a row in bit-reversed order. Ahead: it touches
// the next line of ra every block.
template <bool Inv, bool Scale, bool ToQuads, bool Ahead = false>
void rowFirstPass4(double* d, Size L, int c, const double* tw, double sf,
                   FftReadAhead* ra = nullptr) {
    const FirstPassFactors ff(L, c, tw);
    const __m256d fs = _mm256_set1_pd(sf);
    AheadOf<Ahead> ahead(ra);
    for (Size g = 0; g < L; g += 16) {
        ahead.touchNext();
        double* p = d + 2 * g;
        __m256d a[8];
        for (int i = 0; i < 8; ++i) a[i] = _mm256_loadu_pd(p + 4 * i);
        Quad x[4];
        for (int h = 0; h < 2; ++h) {
            const __m256d lo01 = _mm256_unpacklo_pd(a[h], a[2 + h]);
            const __m256d hi01 = _mm256_unpackhi_pd(a[h], a[2 + h]);
            const __m256d lo23 = _mm256_unpacklo_pd(a[4 + h], a[6 + h]);
            const __m256d hi23 = _mm256_unpackhi_pd(a[4 + h], a[6 + h]);
            x[2 * h] = {_mm256_permute2f128_pd(lo01, lo23, 0x20),
                        _mm256_permute2f128_pd(hi01, hi23, 0x20)};
            x[2 * h + 1] = {_mm256_permute2f128_pd(lo01, lo23, 0x31),
                            _mm256_permute2f128_pd(hi01, hi23, 0x31)};
        }
        firstPassBlock<Inv, Scale, ToQuads>(x, ff, (c & 1) != 0, p, fs);
    }
    ahead.handBack();
}

// Two complex values from two places, as one register.
ZK_FFT_INLINE __m256d loadTwo(const double* lo, const double* hi) {
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(lo)), _mm_loadu_pd(hi), 1);
}

// Where the four quarters of a permutation's source of m values begin
// (doubles): one array, or its two halves in separate places. The one-array
// form is plain address arithmetic, as tight as a pointer, which matters in
// the 32-bit build's few registers.
struct Contiguous4 {
    const double* src;
    Size m;
    ZK_FFT_INLINE const double* quarter(Size q) const { return src + q * (m / 2); }
};
struct Halves4 {
    const double* q[4];
    Halves4(const double* lower, const double* upper, Size m)
        : q{lower, lower + m / 2, upper, upper + m / 2} {}
    ZK_FFT_INLINE const double* quarter(Size i) const { return q[i]; }
};

// The forward bit reversal of m = 2^k values from src into dst together with
// the first pass of every kernel row of 2^c values. Block b of sixteen
// places receives at place 4u + j the value rev_k(16 b + 4u + j) = rev2(j)
// m/4 + rev2(u) m/16 + rev_{k-4}(b): for each j the four u are places m/16
// apart, read straight into the transposed form the pass takes. The blocks
// are visited in the order of r = rev_{k-4}(b), so the reads run through src
// in sixteen ascending streams while each block is written whole. Ahead: it
// touches the next line of ra every block.
constexpr int FUSED_BIT_REVERSE_MAX_LOG2 = 11;
constexpr int FUSED_LINES_MAX_LOG2 = 13;

template <bool Inv = false, bool Ahead = false, class Source>
void bitReverseFirstPass4(const Source src, double* dst, int k, int c, const double* tw,
                          FftReadAhead* ra = nullptr) {
    const Size m = Size{1} << k;
    const Size L = Size{1} << c;
    const FirstPassFactors ff(L, c, tw);
    const Size blocks = m / 16;
    const Size q16 = 2 * (m / 16);  // m/16 values, in doubles
    constexpr Size REV2[4] = {0, 2, 1, 3};
    const __m256d fs = _mm256_setzero_pd();
    AheadOf<Ahead> ahead(ra);
    Size b = 0;
    for (Size r = 0; r < blocks; ++r) {
        ahead.touchNext();
        Quad x[4];
        for (int j = 0; j < 4; ++j) {
            const double* s = src.quarter(REV2[j]) + 2 * r;
            // u = 0, 2 and u = 1, 3: rev2(u) m/16 = 0, m/16 and 2 m/16, 3 m/16
            const __m256d ya = loadTwo(s, s + q16);
            const __m256d yb = loadTwo(s + 2 * q16, s + 3 * q16);
            x[j] = {_mm256_unpacklo_pd(ya, yb), _mm256_unpackhi_pd(ya, yb)};
        }
        firstPassBlock<Inv, false, true>(x, ff, (c & 1) != 0, dst + 32 * b, fs);
        // b = rev_{k-4}(r + 1): add one from the top bit down
        Size bit = blocks >> 1;
        while (b & bit) {
            b ^= bit;
            bit >>= 1;
        }
        b |= bit;
    }
    ahead.handBack();
}

// The same permutation and first pass from 4096 values on, where the sixteen
// read streams (m/16 values apart, a multiple of 4 KiB) share one set of the
// first-level cache: instead of sixteen values from sixteen lines per block,
// four neighbouring r are taken together (a chunk, r0 = 4x), so that each of
// the sixteen lines is read whole, once. Their transposed forms (four blocks
// of four quads, 1 KiB) wait in a buffer; the blocks of r0 + e are
// rev(r0) + e' blocks/4 with e' = rev2(e).
//
// Chunk x reads the lines p m/64 + x, p = 0 .. 15 (line = four values).
template <class Source>
ZK_FFT_INLINE void gatherChunk(const Source src, Size m, Size x, double* buf) {
    const Size q16 = 2 * (m / 16);  // m/16 values, in doubles
    constexpr Size REV2[4] = {0, 2, 1, 3};
    for (int j = 0; j < 4; ++j) {
        const double* s = src.quarter(REV2[j]) + 2 * (4 * x);
        // stream t at s + t q16; lanes u = 0..3 take the streams t = 0, 2, 1, 3
        __m256d lo[4], hi[4];
        for (int t = 0; t < 4; ++t) {
            lo[t] = _mm256_loadu_pd(s + t * q16);      // r0, r0 + 1
            hi[t] = _mm256_loadu_pd(s + t * q16 + 4);  // r0 + 2, r0 + 3
        }
        for (int h = 0; h < 2; ++h) {
            const __m256d* y = h ? hi : lo;
            const __m256d re02 = _mm256_unpacklo_pd(y[0], y[2]);
            const __m256d re13 = _mm256_unpacklo_pd(y[1], y[3]);
            const __m256d im02 = _mm256_unpackhi_pd(y[0], y[2]);
            const __m256d im13 = _mm256_unpackhi_pd(y[1], y[3]);
            // e = 2h and 2h + 1; quad j of block e at buf + 8 (4e + j)
            double* q0 = buf + 8 * (4 * (2 * h) + j);
            double* q1 = buf + 8 * (4 * (2 * h + 1) + j);
            _mm256_storeu_pd(q0, _mm256_permute2f128_pd(re02, re13, 0x20));
            _mm256_storeu_pd(q0 + 4, _mm256_permute2f128_pd(im02, im13, 0x20));
            _mm256_storeu_pd(q1, _mm256_permute2f128_pd(re02, re13, 0x31));
            _mm256_storeu_pd(q1 + 4, _mm256_permute2f128_pd(im02, im13, 0x31));
        }
    }
}

// The first passes of a gathered chunk into its four blocks b0 + e' blocks/4
// (b0 = rev_{k-6}(x)): lines 4 b0 .. 4 b0 + 3 of each quarter of the data.
template <bool Inv>
ZK_FFT_INLINE void emitChunk(const double* buf, double* dst, Size m, Size b0,
                             const FirstPassFactors& ff, bool odd) {
    constexpr Size REV2[4] = {0, 2, 1, 3};
    const Size blocks = m / 16;
    const __m256d fs = _mm256_setzero_pd();
    for (Size e = 0; e < 4; ++e) {
        Quad x[4];
        for (int j = 0; j < 4; ++j) x[j] = loadQuad(buf + 8 * (4 * e + j));
        firstPassBlock<Inv, false, true>(x, ff, odd, dst + 32 * (b0 + REV2[e] * (blocks / 4)), fs);
    }
}

// A counter that runs with its bits reversed: rev(x + 1) from b = rev(x), for
// x below count (a power of two).
ZK_FFT_INLINE Size nextReversed(Size b, Size count) {
    Size bit = count >> 1;
    while (b & bit) {
        b ^= bit;
        bit >>= 1;
    }
    return b | bit;
}

template <class Source>
void bitReverseFirstPassLines(const Source src, double* dst, int k, int c, const double* tw,
                              double* buf) {
    const Size m = Size{1} << k;
    const Size L = Size{1} << c;
    const FirstPassFactors ff(L, c, tw);
    const Size chunks = m / 64;
    Size b0 = 0;  // rev_{k-6}(x)
    for (Size x = 0; x < chunks; ++x) {
        gatherChunk(src, m, x, buf);
        emitChunk<false>(buf, dst, m, b0, ff, (c & 1) != 0);
        b0 = nextReversed(b0, chunks);
    }
}

// The same in place (the inverse). With x = 4M + C the chunks of M read the
// 64 lines whose middle bits (above the lowest two, below the top four) are
// M, and write their blocks rev(x) = rev2(C) m/256 + rev(M) into the 64
// lines whose middle bits are rev(M): the lines of M and rev(M) form a
// closed set. The four chunks of M are gathered first (4 KiB on the stack),
// then those of rev(M) are gathered one by one through the work area and
// written over the lines of M, and finally M's chunks over those of rev(M).
void bitReverseFirstPassLinesInPlace(double* d, int k, int c, const double* tw, double* work) {
    const Size m = Size{1} << k;
    const Size L = Size{1} << c;
    const FirstPassFactors ff(L, c, tw);
    const bool odd = (c & 1) != 0;
    const Size groups = m / 256;
    constexpr Size REV2[4] = {0, 2, 1, 3};
    alignas(64) double held[4 * 128];
    const Contiguous4 whole{d, m};
    Size rm = 0;  // rev_{k-8}(M)
    for (Size M = 0; M < groups; ++M, rm = nextReversed(rm, groups)) {
        if (M > rm) continue;
        for (Size C = 0; C < 4; ++C) gatherChunk(whole, m, 4 * M + C, held + 128 * C);
        if (M < rm) {
            for (Size C = 0; C < 4; ++C) {
                gatherChunk(whole, m, 4 * rm + C, work);
                // rev_{k-6}(4 rm + C) = rev2(C) m/256 + M
                emitChunk<true>(work, d, m, REV2[C] * groups + M, ff, odd);
            }
        }
        for (Size C = 0; C < 4; ++C)
            emitChunk<true>(held + 128 * C, d, m, REV2[C] * groups + rm, ff, odd);
    }
}

// cos and -sin of 2 pi e / 32 from the constant quarter-wave table.
constexpr double cos32(int e) {
    const int i = (e % 32 + 32) % 32 * 32;
    const int r = i % 256;
    switch (i / 256) {
        case 0:
            return fixedSineTable[256 - r];
        case 1:
            return -fixedSineTable[r];
        case 2:
            return -fixedSineTable[256 - r];
        default:
            return fixedSineTable[r];
    }
}
constexpr double negSin32(int e) {
    return -cos32(e - 8);
}

// The 32-point straight-line transform on quads, as 8 x 4: quad g holds
// z[4g .. 4g + 3], so the eight-point transforms over g run across
// registers, lane by lane; after the factors W_32^(k1 n2) two transposes of
// 4 x 4 put n2 across registers for the four-point transforms, whose results
// are quads of X[8 k2 + 4h .. 8 k2 + 4h + 3]. The inverse is the forward
// transform with real and imaginary parts exchanged on the way in and out,
// which costs nothing on quads.
constexpr double factor32Re(int e) {
    return cos32(e);
}
constexpr double factor32Im(int e) {
    return negSin32(e);
}

// The factors W_32^(k n2) of quad k in the lane order n2 = 0, 2, 1, 3, as
// constants in memory, one aligned load each.
template <int K>
struct Factors32 {
    alignas(32) static constexpr double r[4] = {1.0, factor32Re(2 * K), factor32Re(K),
                                                factor32Re(3 * K)};
    alignas(32) static constexpr double i[4] = {0.0, factor32Im(2 * K), factor32Im(K),
                                                factor32Im(3 * K)};
};

template <int K>
ZK_FFT_INLINE Quad twiddle32(const Quad& x) {
    const __m256d wr = _mm256_load_pd(Factors32<K>::r), wi = _mm256_load_pd(Factors32<K>::i);
    return {_mm256_fmsub_pd(x.r, wr, _mm256_mul_pd(x.i, wi)),
            _mm256_fmadd_pd(x.r, wi, _mm256_mul_pd(x.i, wr))};
}

// Quad g of the input, and a quad of results to interleaved values (scaled
// when asked); the inverse exchanges real and imaginary parts on both sides.
template <bool Inv>
ZK_FFT_INLINE Quad load32(const double* p) {
    const __m256d a = _mm256_loadu_pd(p), b = _mm256_loadu_pd(p + 4);
    const __m256d lo = _mm256_unpacklo_pd(a, b), hi = _mm256_unpackhi_pd(a, b);
    if constexpr (Inv)
        return {hi, lo};
    else
        return {lo, hi};
}
template <bool Inv, bool Scale>
ZK_FFT_INLINE void store32(double* p, const Quad& y, __m256d f) {
    __m256d r = Inv ? y.i : y.r, i = Inv ? y.r : y.i;
    if constexpr (Scale) {
        r = _mm256_mul_pd(r, f);
        i = _mm256_mul_pd(i, f);
    }
    _mm256_storeu_pd(p, _mm256_unpacklo_pd(r, i));
    _mm256_storeu_pd(p + 4, _mm256_unpackhi_pd(r, i));
}

// The four-point transforms of one half h after its transpose.
template <bool Inv, bool Scale>
ZK_FFT_INLINE void lastPass32(const Quad& z0, const Quad& z1, const Quad& z2, const Quad& z3,
                              double* p, __m256d f) {
    const __m256d re[4] = {z0.r, z1.r, z2.r, z3.r}, im[4] = {z0.i, z1.i, z2.i, z3.i};
    __m256d tr[4], ti[4];
    transposeToQuads(re, tr);
    transposeToQuads(im, ti);
    // Register u holds n2 = 0, 2, 1, 3.
    const Quad v0{tr[0], ti[0]}, v2{tr[1], ti[1]}, v1{tr[2], ti[2]}, v3{tr[3], ti[3]};
    const Quad t0 = v0 + v2, t1 = v0 - v2, t2 = v1 + v3, t3 = v1 - v3;
    store32<Inv, Scale>(p, t0 + t2, f);
    store32<Inv, Scale>(p + 16, minusI(t1, t3), f);
    store32<Inv, Scale>(p + 32, t0 - t2, f);
    store32<Inv, Scale>(p + 48, plusI(t1, t3), f);
}

template <bool Inv, bool Scale>
ZK_FFT_INLINE void complex32Quads(const double* src, double* dst, double sf) {
    const Quad q0 = load32<Inv>(src), q1 = load32<Inv>(src + 8), q2 = load32<Inv>(src + 16),
               q3 = load32<Inv>(src + 24), q4 = load32<Inv>(src + 32),
               q5 = load32<Inv>(src + 40), q6 = load32<Inv>(src + 48),
               q7 = load32<Inv>(src + 56);
    // Eight-point transforms over g.
    const Quad a0 = q0 + q4, a1 = q0 - q4, a2 = q2 + q6, a3 = q2 - q6;
    const Quad b0 = q1 + q5, b1 = q1 - q5, b2 = q3 + q7, b3 = q3 - q7;
    const Quad e0 = a0 + a2, e2 = a0 - a2, e1 = minusI(a1, a3), e3 = plusI(a1, a3);
    const Quad o0 = b0 + b2, o2 = b0 - b2, o1 = minusI(b1, b3), o3 = plusI(b1, b3);
    const __m256d s = _mm256_set1_pd(factor32Re(4));
    // W_8 o1 = s (o1.r + o1.i, o1.i - o1.r); W_8^3 o3 = s (o3.i - o3.r, -(o3.r + o3.i))
    const __m256d p1 = _mm256_add_pd(o1.r, o1.i), m1 = _mm256_sub_pd(o1.i, o1.r);
    const __m256d p3 = _mm256_add_pd(o3.r, o3.i), m3 = _mm256_sub_pd(o3.i, o3.r);
    const Quad y1{_mm256_fmadd_pd(s, p1, e1.r), _mm256_fmadd_pd(s, m1, e1.i)};
    const Quad y5{_mm256_fnmadd_pd(s, p1, e1.r), _mm256_fnmadd_pd(s, m1, e1.i)};
    const Quad y3{_mm256_fmadd_pd(s, m3, e3.r), _mm256_fnmadd_pd(s, p3, e3.i)};
    const Quad y7{_mm256_fnmadd_pd(s, m3, e3.r), _mm256_fmadd_pd(s, p3, e3.i)};
    const __m256d f = _mm256_set1_pd(sf);
    lastPass32<Inv, Scale>(e0 + o0, twiddle32<1>(y1), twiddle32<2>(minusI(e2, o2)),
                           twiddle32<3>(y3), dst, f);
    lastPass32<Inv, Scale>(twiddle32<4>(e0 - o0), twiddle32<5>(y5), twiddle32<6>(plusI(e2, o2)),
                           twiddle32<7>(y7), dst + 8, f);
}

template <bool Inv>
void complex32Avx(const double* src, double* dst, bool scaling, double sf) {
    if (scaling)
        complex32Quads<Inv, true>(src, dst, sf);
    else
        complex32Quads<Inv, false>(src, dst, sf);
}

// Bit reversal in tiles of 4 x 4 values: with top bits t, middle bits i
// (k - 4 of them) and bottom bits u, the four cache lines (t, i, 0..3) of a
// tile go to the four lines (v, rev(i), 0..3), place w of line v receiving
// the value (rev2(w), i, rev2(v)). Every line is read and written whole,
// which is what keeps the permutation fast once the data outgrow the
// first-level cache; in place, the tiles of i and rev(i) change places.
ZK_FFT_INLINE void loadTile(const double* s, Size quarter, __m256d* a) {
    for (Size t = 0; t < 4; ++t) {
        a[2 * t] = _mm256_loadu_pd(s + t * quarter);
        a[2 * t + 1] = _mm256_loadu_pd(s + t * quarter + 4);
    }
}
ZK_FFT_INLINE void storeTile(double* d, Size quarter, const __m256d* a) {
    _mm256_storeu_pd(d, _mm256_permute2f128_pd(a[0], a[4], 0x20));
    _mm256_storeu_pd(d + 4, _mm256_permute2f128_pd(a[2], a[6], 0x20));
    _mm256_storeu_pd(d + quarter, _mm256_permute2f128_pd(a[1], a[5], 0x20));
    _mm256_storeu_pd(d + quarter + 4, _mm256_permute2f128_pd(a[3], a[7], 0x20));
    _mm256_storeu_pd(d + 2 * quarter, _mm256_permute2f128_pd(a[0], a[4], 0x31));
    _mm256_storeu_pd(d + 2 * quarter + 4, _mm256_permute2f128_pd(a[2], a[6], 0x31));
    _mm256_storeu_pd(d + 3 * quarter, _mm256_permute2f128_pd(a[1], a[5], 0x31));
    _mm256_storeu_pd(d + 3 * quarter + 4, _mm256_permute2f128_pd(a[3], a[7], 0x31));
}

void bitReverseTiles(const double* src, double* dst, int k) {
    const Size tiles = Size{1} << (k - 4);
    const Size quarter = 2 * (Size{1} << (k - 2));  // doubles
    Size r = 0;                                     // rev_{k-4}(i)
    for (Size i = 0; i < tiles; ++i) {
        if (i <= r) {
            __m256d a[8], b[8];
            loadTile(src + 8 * i, quarter, a);
            if (i < r) loadTile(src + 8 * r, quarter, b);
            storeTile(dst + 8 * r, quarter, a);
            if (i < r) storeTile(dst + 8 * i, quarter, b);
        }
        Size bit = tiles >> 1;
        while (r & bit) {
            r ^= bit;
            bit >>= 1;
        }
        r |= bit;
    }
}

// The combination of two 1024-point halves, two neighbouring q per
// register: the factors of q, q + 1 are neighbours in the block table.
template <bool Inv>
ZK_FFT_INLINE void combinePair(double* a, double* b, const double* w, bool rotate) {
    const __m256d f = _mm256_loadu_pd(w);
    const __m256d wr = _mm256_movedup_pd(f), wi = _mm256_permute_pd(f, 15);
    const __m256d bq = _mm256_loadu_pd(b);
    __m256d x = Inv ? mul2c(bq, wr, wi) : mul2(bq, wr, wi);
    if (rotate) x = Inv ? posI2(x) : negI2(x);
    const __m256d y = _mm256_loadu_pd(a);
    _mm256_storeu_pd(a, _mm256_add_pd(y, x));
    _mm256_storeu_pd(b, _mm256_sub_pd(y, x));
}

// The combination of two 1024-point halves, two neighbouring q per
// register: the factors of q, q + 1 are neighbours in the block table, and
// W^q for q >= 512 is -i times the factor of q - 512.
template <bool Inv>
void combineBlocks2(double* a, double* b, const double* bt) {
    for (Size q = 0; q < 512; q += 2) combinePair<Inv>(a + 2 * q, b + 2 * q, bt + 2 * q, false);
    for (Size q = 512; q < 1024; q += 2)
        combinePair<Inv>(a + 2 * q, b + 2 * q, bt + 2 * (q - 512), true);
}

// The kernel on a column group of sixteen rows (both of its stages) in two
// halves through the work area, with the arithmetic of firstPass: the first
// stage four rows at a time, then the radix-4 butterflies on q, q + 4,
// q + 8, q + 12. Held whole, the sixteen values of a group need 32
// registers.
template <bool Inv, class In, class Out>
void columnGroup16(const In& in, const Out& out, const double* tw, double* work) {
    for (Size g = 0; g < 16; g += 4) {
        G a[4] = {in.load(g), in.load(g + 1), in.load(g + 2), in.load(g + 3)};
        firstStage4<G, Inv>(a);
        for (int i = 0; i < 4; ++i) a[i].store(work + 8 * (g + i));
    }
    for (Size q = 0; q < 4; ++q) {
        const double* w = tw + 6 * q;
        const G a0 = G::load(work + 8 * q);
        const G a1 = twiddle<Inv>(G::load(work + 8 * (q + 4)), w + 2);
        const G a2 = twiddle<Inv>(G::load(work + 8 * (q + 8)), w);
        const G a3 = twiddle<Inv>(G::load(work + 8 * (q + 12)), w + 4);
        const G t0 = a0 + a1, t1 = a0 - a1, t2 = a2 + a3, t3 = a2 - a3;
        out.store(q, t0 + t2);
        out.store(q + 4, t1 + rotFwd<Inv>(t3));
        out.store(q + 8, t0 - t2);
        out.store(q + 12, t1 + rotBwd<Inv>(t3));
    }
}

#if defined(__x86_64__)
// The forward split four k at a time on real and imaginary parts, in the lane
// order of a quad: the low side k, k + 2, k + 1, k + 3, the high side m - k,
// m - k - 2, m - k - 1, m - k - 3 (read and written half by half, so that no
// lane crosses the register's halves). The arithmetic is that of
// splitForwardValues on pairs, rounded the same way:
// each product that the pair form leaves to a fused multiply-subadd is the
// same fused operation on its part here.
ZK_FFT_INLINE Quad fromPairs(__m256d a, __m256d b) {
    return {_mm256_unpacklo_pd(a, b), _mm256_unpackhi_pd(a, b)};
}
// Values m - k .. m - k - 3 of a quad to their places, p at value m - k.
ZK_FFT_INLINE void storeHigh(double* p, const Quad& x) {
    const __m256d a = _mm256_unpacklo_pd(x.r, x.i), b = _mm256_unpackhi_pd(x.r, x.i);
    _mm_storeu_pd(p, _mm256_castpd256_pd128(a));
    _mm_storeu_pd(p - 2, _mm256_extractf128_pd(a, 1));
    _mm_storeu_pd(p - 4, _mm256_castpd256_pd128(b));
    _mm_storeu_pd(p - 6, _mm256_extractf128_pd(b, 1));
}
ZK_FFT_INLINE __m256d negated(__m256d a) {
    return _mm256_xor_pd(a, _mm256_set1_pd(-0.0));
}

// Forward, with (A, B) in ab.r, ab.i: d = zl - conj zh, h + i g = d (B - i A),
// X[k] = conj zh + (h + i g), X[m-k] = conj(zl - (h + i g)).
ZK_FFT_INLINE void splitForwardQuad(const Quad& zl, const Quad& zh, const Quad& ab, Quad& lo,
                                    Quad& hi) {
    const __m256d dr = _mm256_sub_pd(zl.r, zh.r), di = _mm256_add_pd(zl.i, zh.i);
    const __m256d h = _mm256_fmadd_pd(dr, ab.i, _mm256_mul_pd(di, ab.r));
    const __m256d g = _mm256_fmsub_pd(di, ab.i, _mm256_mul_pd(dr, ab.r));
    lo = {_mm256_add_pd(zh.r, h), _mm256_sub_pd(g, zh.i)};
    hi = {_mm256_sub_pd(zl.r, h), negated(_mm256_sub_pd(zl.i, g))};
}

// The forward split into the packed layout in place, as splitForwardToPacked:
// k = 1 and k = 2, 3 first, then four at a time, each high side loaded one
// step ahead of the store that covers its last imaginary part.
void splitForwardFours(double* d, Size m, const double* tab) {
    const double z0r = d[0], z0i = d[1];
    const C mid = C::load(d + m);
    const C l1 = C::load(d + 2), h1 = C::load(d + 2 * (m - 1));
    const C2 l2 = C2::load(d + 4), h2 = reverse(C2::load(d + 2 * (m - 3)));
    Quad zh = fromPairs(loadTwo(d + 2 * (m - 4), d + 2 * (m - 5)),
                        loadTwo(d + 2 * (m - 6), d + 2 * (m - 7)));
    {
        C lo, hi;
        splitForwardValues(l1, h1, C::load(tab + 2), lo, hi);
        lo.store(d + 1);
        hi.store(d + 2 * (m - 1) - 1);
    }
    {
        C2 lo, hi;
        splitForwardValues(l2, h2, C2::load(tab + 4), lo, hi);
        lo.store(d + 3);
        reverse(hi).store(d + 2 * (m - 3) - 1);
    }
    for (Size k = 4; k < m / 2; k += 4) {
        const Quad zl = fromPairs(_mm256_loadu_pd(d + 2 * k), _mm256_loadu_pd(d + 2 * k + 4));
        const double* n = d + 2 * (m - k - 4);
        const Quad zhNext = fromPairs(loadTwo(n, n - 2), loadTwo(n - 4, n - 6));
        const Quad ab = fromPairs(_mm256_loadu_pd(tab + 2 * k), _mm256_loadu_pd(tab + 2 * k + 4));
        Quad lo, hi;
        splitForwardQuad(zl, zh, ab, lo, hi);
        storeInterleaved(d + 2 * k - 1, lo);
        storeHigh(d + 2 * (m - k) - 1, hi);
        zh = zhNext;
    }
    conj(mid).store(d + m - 1);
    d[0] = z0r + z0i;
    d[2 * m - 1] = z0r - z0i;
}
#endif

struct Isa {
    using C = zkfft::C;
    using G = zkfft::G;
    using SplitV = zkfft::C2;
    // The packed product of a filter (a, b) with a spectrum value (c, d),
    // (a c - b d, a d + b c), as the vector primitives' product pass forms it:
    // the same multiplications and one addsub. Only the addsub builtin may
    // follow the multiplications here, since this unit is compiled with FMA
    // and a plain addition of a product could be contracted into one.
    static ZK_FFT_INLINE C2 filterPair(C2 f, C2 x) {
        const __m256d aa = _mm256_movedup_pd(f.v), bb = _mm256_permute_pd(f.v, 0xF);
        return {_mm256_addsub_pd(_mm256_mul_pd(aa, x.v),
                                 _mm256_mul_pd(bb, _mm256_permute_pd(x.v, 0x5)))};
    }
    static ZK_FFT_INLINE C filterPair(C f, C x) {
        const __m128d t1 = _mm_mul_pd(_mm_movedup_pd(f.v), x.v);
        const __m128d t2 = _mm_mul_pd(_mm_permute_pd(f.v, 0x3), _mm_permute_pd(x.v, 0x1));
        return {_mm_addsub_pd(t1, t2)};
    }
    // A real product; the empty asm keeps it from being fused into the sum
    // that the split forms from it.
    static ZK_FFT_INLINE double filterReal(double a, double b) {
        double p = a * b;
        __asm__("" : "+x"(p));
        return p;
    }
    // The kernel of a row: the fused first pass, then the radix-4 stages on
    // quads with the factors of the stage table, the last one writing
    // interleaved values and scaling when scaling. (Two stages per pass
    // were tried on interleaved pairs: the sixteen values of a butterfly
    // group spill, and it ran slower.)
    // Pre: the first pass has been done (by bitReverseFirstPass). QuadsOut:
    // the last stage leaves quads too (rows of 32 and more), for the column
    // step, which reads them as groups without unpacking.
    template <bool Inv, bool Pre = false, bool QuadsOut = false>
    static void rowKernel(const FftSpec* spec, double* d, int c, bool scaling, double sf,
                          FftReadAhead* ahead) {
        const Size L = Size{1} << c;
        const double* tw = spec->kernelTwiddles;
        if (L == 16) {
            if (scaling)
                rowFirstPass4<Inv, true, false>(d, L, c, tw, sf);
            else
                rowFirstPass4<Inv, false, false>(d, L, c, tw, sf);
            return;
        }
        FftReadAhead* const ra = aheadFor(ahead, c);
        if constexpr (!Pre) {
            if (ra != nullptr)
                rowFirstPass4<Inv, false, true, true>(d, L, c, tw, sf, ra);
            else
                rowFirstPass4<Inv, false, true>(d, L, c, tw, sf);
        }
        const double* st = spec->stageTwiddles;
        Size B = (c & 1) ? 8 : 16;
        for (; 4 * B < L; st += 6 * B, B *= 4) quadStage<Inv, false, false>(d, L, B, st, sf, ra);
        if (scaling)
            quadStage<Inv, true, true, QuadsOut>(d, L, B, st, sf, ra);
        else
            quadStage<Inv, true, false, QuadsOut>(d, L, B, st, sf, ra);
    }
    // The whole in-place inverse of the short lengths (64 to 512 complex
    // values, one kernel row): the permutation with the first pass from the
    // data into a buffer on the stack, and the next stage back from there
    // into the data, so that the separate permutation pass is not needed.
    // The same operations on every value as the separate passes. The buffer
    // is 4 KiB up to 256 values and 8 KiB for 512. (At 1024 values the data
    // and a 16 KiB buffer fill the first-level cache, and it gained nothing
    // over the separate permutation in place.)
    template <int BufferLog2>
    static void kernelThroughBuffer(const FftSpec* spec, double* d, int c, bool scaling, double sf,
                                    FftReadAhead* ahead) {
        const Size L = Size{1} << c;
        const double* tw = spec->kernelTwiddles;
        alignas(64) double buf[2 << BufferLog2];
        FftReadAhead* const ra = aheadFor(ahead, c);
        if (ra != nullptr)
            bitReverseFirstPass4<true, true>(Contiguous4{d, L}, buf, c, c, tw, ra);
        else
            bitReverseFirstPass4<true>(Contiguous4{d, L}, buf, c, c, tw);
        const double* st = spec->stageTwiddles;
        Size B = (c & 1) ? 8 : 16;
        // The first stage after the buffer reads it; the others are in place.
        // The first pass and the in-place stages touch a read-ahead; the
        // stage from the buffer keeps a single copy (which the 32-bit build
        // has few registers for).
        if (4 * B < L) {
            quadStageFrom<true, false, false>(buf, d, L, B, st, sf);
            st += 6 * B;
            B *= 4;
            for (; 4 * B < L; st += 6 * B, B *= 4)
                quadStage<true, false, false>(d, L, B, st, sf, ra);
            if (scaling)
                quadStage<true, true, true>(d, L, B, st, sf, ra);
            else
                quadStage<true, true, false>(d, L, B, st, sf, ra);
        } else if (scaling) {
            quadStageFrom<true, true, true>(buf, d, L, B, st, sf);
        } else {
            quadStageFrom<true, true, false>(buf, d, L, B, st, sf);
        }
    }
    static bool kernelInPlace(const FftSpec* spec, double* d, bool scaling, double sf,
                              FftReadAhead* ahead) {
        const int c = spec->order - 1;
        if (c < 6 || c > 9) return false;
        if (c <= 8)
            kernelThroughBuffer<8>(spec, d, c, scaling, sf, ahead);
        else
            kernelThroughBuffer<9>(spec, d, c, scaling, sf, ahead);
        return true;
    }
    // The first level of orders 13 and 14 (rows of 256): the rows stay
    // quads, which are column groups as they stand in the work area (the
    // same lane order), and the column step reads them with its factors in
    // that order.
    static bool ownsColumns(const FftSpec* spec, int l) {
        return l == 0 && columnLaneTwiddles(spec) != nullptr;
    }
    template <bool Inv, bool Pre>
    static void rowKernelForColumns(const FftSpec* spec, double* d, int c, bool scaling, double sf,
                                    FftReadAhead* ahead) {
        rowKernel<Inv, Pre, true>(spec, d, c, scaling, sf, ahead);
    }
    // The permutation by tiles of whole cache lines, which visits the
    // middle indices with a reversed counter instead of the table's pairs.
    static void bitReverse(const double* src, double* dst, int k, const std::int32_t*) {
        bitReverseTiles(src, dst, k);
    }
    // Up to 2048 values value by value; from 4096 on the sixteen read streams
    // lie a multiple of 4 KiB apart, share one set of the first-level cache
    // and would evict each other, so there (for one level of kernel rows:
    // 4096 and 8192 values) whole lines are read, through the work area.
    // Every kernel row here is longer than 16, so its first pass writes
    // quads.
    static bool bitReverseFirstPass(const FftSpec* spec, const double* src, double* dst,
                                    double* work, FftReadAhead* ahead) {
        const Size m = Size{1} << (spec->order - 1);
        return bitReverseFirstPassFrom(spec, Contiguous4{src, m}, dst, work, ahead);
    }
    // The same from a source in two halves, lower and upper (m/2 values each).
    static bool bitReverseFirstPassHalves(const FftSpec* spec, const double* lower,
                                          const double* upper, double* dst, double* work,
                                          FftReadAhead* ahead) {
        const Size m = Size{1} << (spec->order - 1);
        return bitReverseFirstPassFrom(spec, Halves4(lower, upper, m), dst, work, ahead);
    }
    template <class Source>
    static bool bitReverseFirstPassFrom(const FftSpec* spec, const Source src, double* dst,
                                        double* work, FftReadAhead* ahead) {
        const int k = spec->order - 1;
        const EnginePlan plan = enginePlan(k);
        const int c = plan.blocked ? KERNEL_MAX_LOG2 : plan.rowKernelLog2;
        if (k <= FUSED_BIT_REVERSE_MAX_LOG2) {
            if (FftReadAhead* const ra = aheadFor(ahead, c))
                bitReverseFirstPass4<false, true>(src, dst, k, c, spec->kernelTwiddles, ra);
            else
                bitReverseFirstPass4(src, dst, k, c, spec->kernelTwiddles);
            return true;
        }
        if (k <= FUSED_LINES_MAX_LOG2 && plan.levels == 1 && !plan.blocked) {
            bitReverseFirstPassLines(src, dst, k, c, spec->kernelTwiddles, work);
            return true;
        }
        return false;
    }
    // In place (the inverse) the same permutation and first pass at the
    // lengths where the forward one reads whole lines.
    static bool bitReverseFirstPassInPlace(const FftSpec* spec, double* d, double* work) {
        const int k = spec->order - 1;
        const EnginePlan plan = enginePlan(k);
        if (k <= FUSED_BIT_REVERSE_MAX_LOG2 || k > FUSED_LINES_MAX_LOG2 || plan.levels != 1 ||
            plan.blocked)
            return false;
        bitReverseFirstPassLinesInPlace(d, k, plan.rowKernelLog2, spec->kernelTwiddles, work);
        return true;
    }
    // The column step of the first level on rows left as quads, with the
    // lane-ordered copy of its factors: the same arithmetic as the generic
    // group step, without unpacking the rows or the factors on the way in.
    template <bool Inv>
    static void columnPass(const FftSpec* spec, int, double* d, Size P, int c, double* work) {
        const double* lanes = columnLaneTwiddles(spec);
        const Size L = Size{1} << c;
        const double* tw = spec->columnKernelTwiddles[0];
        const Contiguous<G> area{work};
        for (Size c0 = 0; c0 < P; c0 += 4) {
            const LaneTwiddledRows<Inv> rowsIn{d + 2 * c0, 2 * P, lanes + 2 * c0 * L};
            const Rows<G> rowsOut{d + 2 * c0, 2 * P};
            if (L == 16) {
                columnGroup16<Inv>(rowsIn, rowsOut, tw, work);
                continue;
            }
            firstPass<G, Inv, false>(rowsIn, area, L, c, tw, 0.0);
            Size B = (c & 1) ? 8 : 16;
            for (; 4 * B < L; B *= 4) radix4Stage<G, Inv, false>(area, area, L, B, tw, 0.0);
            radix4Stage<G, Inv, false>(area, rowsOut, L, B, tw, 0.0);
        }
    }
    // The forward split four values at a time (m >= 32), where sixteen
    // vector registers hold its values; the 32-bit build's eight would
    // spill them, and it keeps the pairs. (The inverse split was slower in
    // this form than on pairs, so it stays on pairs.)
#if defined(__x86_64__)
    static void splitForwardPacked(double* d, Size m, const double* tab) {
        splitForwardFours(d, m, tab);
    }
#endif
    template <bool Inv>
    static void complex32(const double* src, double* dst, bool scaling, double sf) {
        complex32Avx<Inv>(src, dst, scaling, sf);
    }
    template <bool Inv>
    static void combineBlocks(double* a, double* b, const double* bt) {
        combineBlocks2<Inv>(a, b, bt);
    }
};

// The engine finds these hooks by the calls it makes; a signature that no
// longer matches would quietly leave their lengths to the generic passes.
static_assert(requires(const FftSpec* s, const double* x, double* d, FftReadAhead* a) {
    Isa::rowKernel<false>(s, d, 10, false, 1.0, a);
    Isa::rowKernelForColumns<true, false>(s, d, 8, false, 1.0, a);
    Isa::kernelInPlace(s, d, false, 1.0, a);
    Isa::bitReverseFirstPass(s, x, d, d, a);
    Isa::bitReverseFirstPassHalves(s, x, x, d, d, a);
    Isa::bitReverseFirstPassInPlace(s, d, d);
    Isa::ownsColumns(s, 0);
});

}  // namespace

const FftKernels avx2Kernels = Engine<Isa>::kernels();

}  // namespace zkfft

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif  // ZK_FFT_HAVE_AVX2
