// Straight-line transforms: the real transforms of up to 32 points and the
// 32-point complex transform. The code is generated at compile time by a
// split-radix recursion whose loops run over template indices only, so every
// twiddle factor is an immediate constant taken from fixedSineTable.
#include <cstddef>
#include <utility>

#include "dsp/fft_internal.h"
#include "dsp/fft_sine_table.h"

namespace zkfft {
namespace {

struct Cd {
    double re, im;
};

#define ZK_INLINE __attribute__((always_inline)) inline

ZK_INLINE Cd operator+(Cd a, Cd b) { return {a.re + b.re, a.im + b.im}; }
ZK_INLINE Cd operator-(Cd a, Cd b) { return {a.re - b.re, a.im - b.im}; }
ZK_INLINE Cd conj(Cd a) { return {a.re, -a.im}; }
ZK_INLINE Cd mulNegI(Cd a) { return {a.im, -a.re}; }
ZK_INLINE Cd mulPosI(Cd a) { return {-a.im, a.re}; }
ZK_INLINE Cd half(Cd a) { return {0.5 * a.re, 0.5 * a.im}; }

// cos and sin of 2 pi e / N for N dividing 1024, by quadrant symmetry.
constexpr double cosTurn(int e, int N) {
    const int i = (e % N + N) % N * (1024 / N);
    const int quadrant = i / 256, r = i % 256;
    switch (quadrant) {
        case 0: return fixedSineTable[256 - r];
        case 1: return -fixedSineTable[r];
        case 2: return -fixedSineTable[256 - r];
        default: return fixedSineTable[r];
    }
}
constexpr double sinTurn(int e, int N) { return cosTurn(e - N / 4, N); }

// a * W_N^e, W_N = e^(-2 pi i / N); conjugated factor for the inverse.
template <int E, int N, bool Inv>
ZK_INLINE Cd mulTwiddle(Cd a) {
    constexpr int e = ((Inv ? -E : E) % N + N) % N;
    if constexpr (e == 0) {
        return a;
    } else if constexpr (4 * e == N) {
        return mulNegI(a);
    } else if constexpr (4 * e == 3 * N) {
        return mulPosI(a);
    } else if constexpr (2 * e == N) {
        return {-a.re, -a.im};
    } else if constexpr (8 * e == N) {
        constexpr double c = cosTurn(1, 8);
        return {(a.re + a.im) * c, (a.im - a.re) * c};
    } else if constexpr (8 * e == 7 * N) {
        constexpr double c = cosTurn(1, 8);
        return {(a.re - a.im) * c, (a.im + a.re) * c};
    } else {
        constexpr double wr = cosTurn(e, N);
        constexpr double wi = -sinTurn(e, N);
        return {a.re * wr - a.im * wi, a.re * wi + a.im * wr};
    }
}

template <std::size_t... K, class F>
ZK_INLINE void staticForImpl(std::index_sequence<K...>, F&& f) {
    (f(std::integral_constant<int, static_cast<int>(K)>{}), ...);
}
template <int N, class F>
ZK_INLINE void staticFor(F&& f) {
    staticForImpl(std::make_index_sequence<N>{}, f);
}

// N-point DFT of in[0], in[S], in[2S], ... into out[0 .. N-1] (split radix).
template <int N, int S, bool Inv>
ZK_INLINE void dft(const Cd* in, Cd* out) {
    if constexpr (N == 1) {
        out[0] = in[0];
    } else if constexpr (N == 2) {
        out[0] = in[0] + in[S];
        out[1] = in[0] - in[S];
    } else {
        Cd u[N / 2], z1[N / 4], z3[N / 4];
        dft<N / 2, 2 * S, Inv>(in, u);
        dft<N / 4, 4 * S, Inv>(in + S, z1);
        dft<N / 4, 4 * S, Inv>(in + 3 * S, z3);
        staticFor<N / 4>([&](auto kc) {
            constexpr int k = decltype(kc)::value;
            const Cd a = mulTwiddle<k, N, Inv>(z1[k]);
            const Cd b = mulTwiddle<3 * k, N, Inv>(z3[k]);
            const Cd s = a + b;
            const Cd d = Inv ? mulPosI(a - b) : mulNegI(a - b);
            out[k] = u[k] + s;
            out[k + N / 2] = u[k] - s;
            out[k + N / 4] = u[k + N / 4] + d;
            out[k + 3 * N / 4] = u[k + N / 4] - d;
        });
    }
}

// Real forward of N = 8, 16, 32 points through the N/2-point complex DFT.
template <int N>
ZK_INLINE void realForward(const double* src, double* dst, bool scale, double sf) {
    constexpr int M = N / 2;
    Cd z[M], Z[M];
    for (int t = 0; t < M; ++t) z[t] = {src[2 * t], src[2 * t + 1]};
    dft<M, 1, false>(z, Z);
    double x[N];
    x[0] = Z[0].re + Z[0].im;
    x[N - 1] = Z[0].re - Z[0].im;
    staticFor<M / 2 - 1>([&](auto kc) {
        constexpr int k = decltype(kc)::value + 1;
        const Cd e = half(Z[k] + conj(Z[M - k]));
        const Cd o = half(Z[k] - conj(Z[M - k]));
        const Cd iwo = mulPosI(mulTwiddle<k, N, false>(o));
        const Cd lo = e - iwo;
        const Cd hi = conj(e + iwo);
        x[2 * k - 1] = lo.re;
        x[2 * k] = lo.im;
        x[2 * (M - k) - 1] = hi.re;
        x[2 * (M - k)] = hi.im;
    });
    x[M - 1] = Z[M / 2].re;
    x[M] = -Z[M / 2].im;
    if (scale) {
        for (int i = 0; i < N; ++i) dst[i] = x[i] * sf;
    } else {
        for (int i = 0; i < N; ++i) dst[i] = x[i];
    }
}

template <int N>
ZK_INLINE void realInverse(const double* src, double* dst, bool scale, double sf) {
    constexpr int M = N / 2;
    double x[N];
    for (int i = 0; i < N; ++i) x[i] = src[i];
    Cd z[M], y[M];
    z[0] = {x[0] + x[N - 1], x[0] - x[N - 1]};
    staticFor<M / 2 - 1>([&](auto kc) {
        constexpr int k = decltype(kc)::value + 1;
        const Cd lo{x[2 * k - 1], x[2 * k]};
        const Cd hi{x[2 * (M - k) - 1], x[2 * (M - k)]};
        const Cd f = lo + conj(hi);
        const Cd g = mulPosI(mulTwiddle<k, N, true>(lo - conj(hi)));
        z[k] = f + g;
        z[M - k] = conj(f - g);
    });
    z[M / 2] = {2.0 * x[M - 1], -2.0 * x[M]};
    dft<M, 1, true>(z, y);
    if (scale) {
        for (int t = 0; t < M; ++t) {
            dst[2 * t] = y[t].re * sf;
            dst[2 * t + 1] = y[t].im * sf;
        }
    } else {
        for (int t = 0; t < M; ++t) {
            dst[2 * t] = y[t].re;
            dst[2 * t + 1] = y[t].im;
        }
    }
}

ZK_INLINE double scaled(double v, bool scale, double sf) { return scale ? v * sf : v; }

template <bool Inv>
ZK_INLINE void complex32(const double* src, double* dst, bool scale, double sf) {
    Cd z[32], Z[32];
    for (int t = 0; t < 32; ++t) z[t] = {src[2 * t], src[2 * t + 1]};
    dft<32, 1, Inv>(z, Z);
    if (scale) {
        for (int q = 0; q < 32; ++q) {
            dst[2 * q] = Z[q].re * sf;
            dst[2 * q + 1] = Z[q].im * sf;
        }
    } else {
        for (int q = 0; q < 32; ++q) {
            dst[2 * q] = Z[q].re;
            dst[2 * q + 1] = Z[q].im;
        }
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
            dst[2] = scaled(x3 - x1, scale, sf);
            dst[3] = scaled((x0 + x2) - (x1 + x3), scale, sf);
            break;
        }
        case 3: realForward<8>(src, dst, scale, sf); break;
        case 4: realForward<16>(src, dst, scale, sf); break;
        default: realForward<32>(src, dst, scale, sf); break;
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
            dst[0] = scaled((a + b) + 2.0 * re, scale, sf);
            dst[1] = scaled((a - b) - 2.0 * im, scale, sf);
            dst[2] = scaled((a + b) - 2.0 * re, scale, sf);
            dst[3] = scaled((a - b) + 2.0 * im, scale, sf);
            break;
        }
        case 3: realInverse<8>(src, dst, scale, sf); break;
        case 4: realInverse<16>(src, dst, scale, sf); break;
        default: realInverse<32>(src, dst, scale, sf); break;
    }
}

void complex32Forward(const double* src, double* dst, bool scale, double sf) noexcept {
    complex32<false>(src, dst, scale, sf);
}

void complex32Inverse(const double* src, double* dst, bool scale, double sf) noexcept {
    complex32<true>(src, dst, scale, sf);
}

}  // namespace zkfft
