// Straight-line transforms: the real transforms of up to 32 points and the
// 32-point complex transform. The code is generated at compile time by a
// split-radix recursion whose loops run over template indices only, so every
// twiddle factor is an immediate constant taken from fixedSineTable.
#include <cstddef>
#include <utility>

#include "dsp/fft_internal.h"
#include "dsp/fft_sine_table.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zkfft {
namespace {

// Computes small transforms in three layers. Cd wraps one complex value with the few operations
// needed, dft recurses on template sizes using factors folded from the sine table, and realForward
// and realInverse wrap a half-length dft with the step between its spectrum and the packed real
// one. The public functions pick a size by order, and orders 0 to 2 are written out by hand. Input
// is copied into local arrays or variables before output is stored, which is what lets src equal
// dst.
#define ZK_INLINE __attribute__((always_inline)) inline

// One complex value; a 128-bit register where SSE2 is there.
#if defined(__SSE2__)
struct Cd {
    __m128d v;
    static ZK_INLINE Cd load(const double* p) { return {_mm_loadu_pd(p)}; }
    static ZK_INLINE Cd make(double re, double im) { return {_mm_set_pd(im, re)}; }
    // Unaligned access is required: the packed layout puts complex values at odd element offsets,
    // 8 bytes off a 16-byte boundary.
    ZK_INLINE void store(double* p) const { _mm_storeu_pd(p, v); }
    ZK_INLINE double re() const { return _mm_cvtsd_f64(v); }
    ZK_INLINE double im() const { return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); }
};
ZK_INLINE Cd operator+(Cd a, Cd b) {
    return {_mm_add_pd(a.v, b.v)};
}
ZK_INLINE Cd operator-(Cd a, Cd b) {
    return {_mm_sub_pd(a.v, b.v)};
}
ZK_INLINE Cd conj(Cd a) {
    // _mm_set_pd takes the high lane first, so the -0.0 sits over the imaginary part, and the xor
    // flips just that sign bit.
    return {_mm_xor_pd(a.v, _mm_set_pd(-0.0, 0.0))};
}
ZK_INLINE Cd mulNegI(Cd a) {
    // -i (re + i im) = im - i re: swap the lanes, then negate the new imaginary part. mulPosI
    // negates the new real part instead.
    return {_mm_xor_pd(_mm_shuffle_pd(a.v, a.v, 1), _mm_set_pd(-0.0, 0.0))};
}
ZK_INLINE Cd mulPosI(Cd a) {
    return {_mm_xor_pd(_mm_shuffle_pd(a.v, a.v, 1), _mm_set_pd(0.0, -0.0))};
}
ZK_INLINE Cd times(Cd a, double f) {
    return {_mm_mul_pd(a.v, _mm_set1_pd(f))};
}
// a (wr + i wi) for constants wr, wi.
ZK_INLINE Cd mulConst(Cd a, double wr, double wi) {
    // With the lanes swapped to (im, re), this gives (-im wi, re wi). Adding (re wr, im wr)
    // completes the product using SSE2 instructions alone.
    const __m128d t = _mm_mul_pd(_mm_shuffle_pd(a.v, a.v, 1), _mm_set_pd(wi, -wi));
    return {_mm_add_pd(_mm_mul_pd(a.v, _mm_set1_pd(wr)), t)};
}
#else
// The same interface on plain doubles, so the templates below compile unchanged. A change to an
// operation must be made in both versions.
struct Cd {
    double r, i;
    static ZK_INLINE Cd load(const double* p) { return {p[0], p[1]}; }
    static ZK_INLINE Cd make(double re, double im) { return {re, im}; }
    ZK_INLINE void store(double* p) const {
        p[0] = r;
        p[1] = i;
    }
    ZK_INLINE double re() const { return r; }
    ZK_INLINE double im() const { return i; }
};
ZK_INLINE Cd operator+(Cd a, Cd b) {
    return {a.r + b.r, a.i + b.i};
}
ZK_INLINE Cd operator-(Cd a, Cd b) {
    return {a.r - b.r, a.i - b.i};
}
ZK_INLINE Cd conj(Cd a) {
    return {a.r, -a.i};
}
ZK_INLINE Cd mulNegI(Cd a) {
    return {a.i, -a.r};
}
ZK_INLINE Cd mulPosI(Cd a) {
    return {-a.i, a.r};
}
ZK_INLINE Cd times(Cd a, double f) {
    return {a.r * f, a.i * f};
}
ZK_INLINE Cd mulConst(Cd a, double wr, double wi) {
    return {a.r * wr - a.i * wi, a.i * wr + a.r * wi};
}
#endif
ZK_INLINE Cd half(Cd a) {
    return times(a, 0.5);
}

// cos and sin of 2 pi e / N for N dividing 1024, by quadrant symmetry.
constexpr double cosTurn(int e, int N) {
    // Reduces e to 0..N-1, negative values included, and rescales it to 1024 steps per turn. For e
    // = 3, N = 8, i is 384, so quadrant 1 and r = 128, giving -fixedSineTable[128] = cos 135
    // degrees.
    const int i = (e % N + N) % N * (1024 / N);
    const int quadrant = i / 256, r = i % 256;
    switch (quadrant) {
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
constexpr double sinTurn(int e, int N) {
    // sin x = cos(x - quarter turn), so N must be a multiple of 4. The difference may be negative,
    // which cosTurn accepts.
    return cosTurn(e - N / 4, N);
}

// a * W_N^e, W_N = e^(-2 pi i / N); conjugated factor for the inverse.
template <int E, int N, bool Inv>
ZK_INLINE Cd mulTwiddle(Cd a) {
    // The inverse negates the exponent before the cases are chosen, so one chain serves both
    // directions: E = 2, N = 16 takes the 8 e == N branch forward and, as e = 14, the 8 e == 7 N
    // branch inverse.
    constexpr int e = ((Inv ? -E : E) % N + N) % N;
    if constexpr (e == 0) {
        return a;
    } else if constexpr (4 * e == N) {
        return mulNegI(a);
    } else if constexpr (4 * e == 3 * N) {
        return mulPosI(a);
    } else if constexpr (2 * e == N) {
        return times(a, -1.0);
    } else if constexpr (8 * e == N) {
        constexpr double c = cosTurn(1, 8);
        // W_8 = (1 - i) c, so one complex addition and one scaling replace the general product.
        return times(a + mulNegI(a), c);
    } else if constexpr (8 * e == 7 * N) {
        constexpr double c = cosTurn(1, 8);
        return times(a + mulPosI(a), c);
    } else {
        return mulConst(a, cosTurn(e, N), -sinTurn(e, N));
    }
}

template <std::size_t... K, class F>
ZK_INLINE void staticForImpl(std::index_sequence<K...>, F&& f) {
    (f(std::integral_constant<int, static_cast<int>(K)>{}), ...);
}
template <int N, class F>
ZK_INLINE void staticFor(F&& f) {
    // Each index arrives as an integral_constant, so the body can use it as a template argument.
    // The comma fold runs the bodies in ascending order.
    staticForImpl(std::make_index_sequence<N>{}, f);
}

// N-point DFT of in[0], in[S], in[2S], ... into out[0 .. N-1] (split radix).
template <int N, int S, bool Inv>
ZK_INLINE void dft(const Cd* in, Cd* out) {
    if constexpr (N == 1) {
        out[0] = in[0];
    } else if constexpr (N == 2) {
        // out must not overlap in, because out[0] is written before in is read again for out[1].
        out[0] = in[0] + in[S];
        out[1] = in[0] - in[S];
    } else {
        Cd u[N / 2], z1[N / 4], z3[N / 4];
        // The even inputs form one half-length transform, and those at 1 and 3 modulo 4 form two
        // quarter-length ones. For N = 32 that is 16 + 8 + 8 points.
        dft<N / 2, 2 * S, Inv>(in, u);
        dft<N / 4, 4 * S, Inv>(in + S, z1);
        dft<N / 4, 4 * S, Inv>(in + 3 * S, z3);
        staticFor<N / 4>([&](auto kc) {
            constexpr int k = decltype(kc)::value;
            const Cd a = mulTwiddle<k, N, Inv>(z1[k]);
            const Cd b = mulTwiddle<3 * k, N, Inv>(z3[k]);
            const Cd s = a + b;
            // A quarter turn further on, the factors of a and b gain -i and +i, so their sum
            // becomes -i (a - b), with the sign reversed for the inverse. One pair of products
            // thus serves four outputs.
            const Cd d = Inv ? mulPosI(a - b) : mulNegI(a - b);
            out[k] = u[k] + s;
            out[k + N / 2] = u[k] - s;
            out[k + N / 4] = u[k + N / 4] + d;
            out[k + 3 * N / 4] = u[k + N / 4] - d;
        });
    }
}

// Real forward of N = 8, 16, 32 points through the N/2-point complex DFT,
// written straight into the packed layout.
template <int N>
ZK_INLINE void realForward(const double* src, double* dst, bool scale, double sf) {
    constexpr int M = N / 2;
    Cd z[M], Z[M];
    // Even samples become real parts and odd samples imaginary parts.
    for (int t = 0; t < M; ++t) z[t] = Cd::load(src + 2 * t);
    dft<M, 1, false>(z, Z);
    Cd x[M + 1];  // X[0 .. M], X[0] and X[M] real
    // Z[0] holds the sum of the even samples as its real part and that of the odd samples as its
    // imaginary part. X[0] is their sum and X[M] their difference.
    x[0] = Cd::make(Z[0].re() + Z[0].im(), 0.0);
    x[M] = Cd::make(Z[0].re() - Z[0].im(), 0.0);
    staticFor<M / 2 - 1>([&](auto kc) {
        constexpr int k = decltype(kc)::value + 1;
        // e is the spectrum of the even samples and o is i times that of the odd ones. Hence X[k]
        // = e - i W^k o, and the mirrored bin is the conjugate of e + i W^k o.
        const Cd e = half(Z[k] + conj(Z[M - k]));
        const Cd o = half(Z[k] - conj(Z[M - k]));
        const Cd iwo = mulPosI(mulTwiddle<k, N, false>(o));
        x[k] = e - iwo;
        x[M - k] = conj(e + iwo);
    });
    // Bin M/2 is its own mirror, so the pair loop stops before it. Its factor is -i, which reduces
    // the formula to a conjugate.
    x[M / 2] = conj(Z[M / 2]);
    if (scale) {
        for (int k = 0; k <= M; ++k) x[k] = times(x[k], sf);
    }
    // Packed: X[0], then (Re, Im) of X[1 .. M-1] from element 1, X[M] last.
    const double first = x[0].re(), last = x[M].re();
    // For N = 8, X[1] to X[3] fill elements 1 to 6, leaving 0 and 7 for the two real bins.
    for (int k = 1; k < M; ++k) x[k].store(dst + 2 * k - 1);
    dst[0] = first;
    dst[N - 1] = last;
}

template <int N>
ZK_INLINE void realInverse(const double* src, double* dst, bool scale, double sf) {
    constexpr int M = N / 2;
    Cd x[M];  // X[1 .. M-1] at their indices
    // Slot 0 stays unset and must not be read. The pair loop and the middle bin touch indices 1 to
    // M - 1 only.
    for (int k = 1; k < M; ++k) x[k] = Cd::load(src + 2 * k - 1);
    const double x0 = src[0], xM = src[N - 1];
    Cd z[M], y[M];
    // Here and below z is built as twice the half-length spectrum, which saves the halving. With
    // the unnormalised dft the result is N times the signal unless sf corrects it.
    z[0] = Cd::make(x0 + xM, x0 - xM);
    staticFor<M / 2 - 1>([&](auto kc) {
        constexpr int k = decltype(kc)::value + 1;
        const Cd f = x[k] + conj(x[M - k]);
        // Undoes the forward factor with its conjugate; f + g and the conjugate of f - g then
        // restore the mirrored pair.
        const Cd g = mulPosI(mulTwiddle<k, N, true>(x[k] - conj(x[M - k])));
        z[k] = f + g;
        z[M - k] = conj(f - g);
    });
    // Doubled to match the other bins, which are sums without the factor one half.
    z[M / 2] = conj(times(x[M / 2], 2.0));
    dft<M, 1, true>(z, y);
    for (int t = 0; t < M; ++t) (scale ? times(y[t], sf) : y[t]).store(dst + 2 * t);
}

ZK_INLINE double scaled(double v, bool scale, double sf) {
    return scale ? v * sf : v;
}

template <bool Inv>
ZK_INLINE void complex32(const double* src, double* dst, bool scale, double sf) {
    Cd z[32], Z[32];
    for (int t = 0; t < 32; ++t) z[t] = Cd::load(src + 2 * t);
    dft<32, 1, Inv>(z, Z);
    if (scale) {
        for (int q = 0; q < 32; ++q) times(Z[q], sf).store(dst + 2 * q);
    } else {
        for (int q = 0; q < 32; ++q) Z[q].store(dst + 2 * q);
    }
}

}  // namespace

void smallRealForward(int order, const double* src, double* dst, bool scale, double sf) noexcept {
    switch (order) {
        case 0:
            dst[0] = scaled(src[0], scale, sf);
            break;
        case 1: {
            const double x0 = src[0], x1 = src[1];
            dst[0] = scaled(x0 + x1, scale, sf);
            dst[1] = scaled(x0 - x1, scale, sf);
            break;
        }
        case 2: {
            const double x0 = src[0], x1 = src[1], x2 = src[2], x3 = src[3];
            dst[0] = scaled((x0 + x2) + (x1 + x3), scale, sf);
            dst[1] = scaled(x0 - x2, scale, sf);
            // Im X[1]. The input 1, 2, 3, 4 gives 10, -2, 2, -2 in packed order.
            dst[2] = scaled(x3 - x1, scale, sf);
            dst[3] = scaled((x0 + x2) - (x1 + x3), scale, sf);
            break;
        }
        case 3:
            realForward<8>(src, dst, scale, sf);
            break;
        case 4:
            realForward<16>(src, dst, scale, sf);
            break;
        // Every order outside 0..4 lands here and touches 32 doubles, so callers must keep to
        // 0..5.
        default:
            realForward<32>(src, dst, scale, sf);
            break;
    }
}

void smallRealInverse(int order, const double* src, double* dst, bool scale, double sf) noexcept {
    switch (order) {
        case 0:
            dst[0] = scaled(src[0], scale, sf);
            break;
        case 1: {
            const double x0 = src[0], x1 = src[1];
            dst[0] = scaled(x0 + x1, scale, sf);
            dst[1] = scaled(x0 - x1, scale, sf);
            break;
        }
        case 2: {
            // Packed (X[0], Re X[1], Im X[1], X[2]).
            const double a = src[0], re = src[1], im = src[2], b = src[3];
            // X[1] counts twice because its conjugate X[3] is not stored. Unscaled, the packed 10,
            // -2, 2, -2 gives 4, 8, 12, 16, four times the signal 1, 2, 3, 4.
            dst[0] = scaled((a + b) + 2.0 * re, scale, sf);
            dst[1] = scaled((a - b) - 2.0 * im, scale, sf);
            dst[2] = scaled((a + b) - 2.0 * re, scale, sf);
            dst[3] = scaled((a - b) + 2.0 * im, scale, sf);
            break;
        }
        case 3:
            realInverse<8>(src, dst, scale, sf);
            break;
        case 4:
            realInverse<16>(src, dst, scale, sf);
            break;
        default:
            realInverse<32>(src, dst, scale, sf);
            break;
    }
}

void complex32Forward(const double* src, double* dst, bool scale, double sf) noexcept {
    complex32<false>(src, dst, scale, sf);
}

void complex32Inverse(const double* src, double* dst, bool scale, double sf) noexcept {
    complex32<true>(src, dst, scale, sf);
}

}  // namespace zkfft
