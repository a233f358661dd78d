// Shared by the transform tests: the expected work sizes, and high-precision
// references: a long-double direct DFT for short lengths, long-double FFTW
// (or, without FFTW, a long-double radix-2 FFT) for long ones, and FFTW in
// double as the peer whose own error ours is held against.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#if ZK_HAVE_FFTW
#include <fftw3.h>
#endif

namespace fftref {

using LD = long double;
using Doubles = std::vector<double>;
using LongDoubles = std::vector<LD>;

inline constexpr LD PI_LD = 3.141592653589793238462643383279502884L;
// Longest length whose reference is the direct DFT.
inline constexpr std::size_t DIRECT_MAX = 1024;

// FftWorkBufferSize for orders 0..27: 64 bytes per row of the largest
// decomposition level plus 64 for alignment, 0 where nothing is decomposed.
inline constexpr std::int32_t EXPECTED_WORK_SIZE[28] = {
    0,    0,    0,    0,    0,     0,     0,     0,     0,     0,     0,     0,     0,     1088,
    2112, 4160, 8256, 8256, 16448, 32832, 32832, 32832, 16448, 16448, 32832, 32832, 32832, 32832};

// Half spectrum X[0 .. n/2], interleaved (re, im): n + 2 long doubles.
using Spectrum = LongDoubles;

inline Doubles randomReals(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Doubles x(n);
    for (double& v : x) v = u(rng);
    return x;
}

// The packed spectrum (X[0], Re X[1], Im X[1], ..., X[n/2]) from a half
// spectrum, and back.
inline Doubles packedFromHalf(const double* half, std::size_t n) {
    Doubles p(n);
    p[0] = half[0];
    if (n == 1) return p;
    for (std::size_t k = 1; k < n / 2; ++k) {
        p[2 * k - 1] = half[2 * k];
        p[2 * k] = half[2 * k + 1];
    }
    p[n - 1] = half[n];
    return p;
}

template <class T>
std::vector<T> halfFromPacked(const double* p, std::size_t n) {
    std::vector<T> h(n + 2, T(0));
    h[0] = p[0];
    if (n == 1) return h;
    for (std::size_t k = 1; k < n / 2; ++k) {
        h[2 * k] = p[2 * k - 1];
        h[2 * k + 1] = p[2 * k];
    }
    h[n] = p[n - 1];
    return h;
}

// cos and sin of 2 pi r / n in long double, r reduced modulo n first.
inline std::pair<LD, LD> turn(std::uint64_t r, std::uint64_t n) {
    const LD a = 2 * PI_LD * static_cast<LD>(r % n) / static_cast<LD>(n);
    return {std::cos(a), std::sin(a)};
}

// The same for many r at one n, quickly: e^(2 pi i r/n) as the product of a
// coarse and a fine factor, each from the library; the one extra long-double
// product keeps it some 1000 times more precise than a double.
class Turns {
public:
    explicit Turns(std::uint64_t n) : n_(n), fineBits_(0) {
        while ((std::uint64_t{1} << fineBits_) * (std::uint64_t{1} << fineBits_) < n) ++fineBits_;
        const std::uint64_t fine = std::uint64_t{1} << fineBits_;
        for (std::uint64_t r = 0; r < fine; ++r) fine_.push_back(turn(r, n));
        for (std::uint64_t r = 0; r < n; r += fine) coarse_.push_back(turn(r, n));
    }
    std::pair<LD, LD> operator()(std::uint64_t r) const {
        r %= n_;
        const auto& [c1, s1] = coarse_[r >> fineBits_];
        const auto& [c2, s2] = fine_[r & ((std::uint64_t{1} << fineBits_) - 1)];
        return {c1 * c2 - s1 * s2, s1 * c2 + c1 * s2};
    }

private:
    std::uint64_t n_;
    int fineBits_;
    std::vector<std::pair<LD, LD>> fine_, coarse_;
};

inline Spectrum directForward(const double* x, std::size_t n) {
    std::vector<LD> c(n), s(n);
    for (std::size_t r = 0; r < n; ++r) std::tie(c[r], s[r]) = turn(r, n);
    Spectrum X(n + 2, 0);
    for (std::size_t k = 0; k <= n / 2; ++k) {
        LD re = 0, im = 0;
        std::size_t r = 0;
        for (std::size_t j = 0; j < n; ++j, r = (r + k) % n) {
            re += x[j] * c[r];
            im -= x[j] * s[r];
        }
        X[2 * k] = re;
        X[2 * k + 1] = im;
    }
    return X;
}

// x[j] = sum over k of X[k] e^(2 pi i jk/n) with the Hermitian extension.
inline LongDoubles directInverse(const double* packed, std::size_t n) {
    const std::vector<LD> h = halfFromPacked<LD>(packed, n);
    std::vector<LD> c(n), s(n);
    for (std::size_t r = 0; r < n; ++r) std::tie(c[r], s[r]) = turn(r, n);
    LongDoubles x(n, 0);
    for (std::size_t j = 0; j < n; ++j) {
        LD v = h[0];
        if (n > 1) v += (j % 2 ? -1 : 1) * h[n];
        std::size_t r = j % n;
        for (std::size_t k = 1; k < n / 2; ++k, r = (r + j) % n)
            v += 2 * (h[2 * k] * c[r] - h[2 * k + 1] * s[r]);
        x[j] = v;
    }
    return x;
}

#if !ZK_HAVE_FFTW
// In-place radix-2 complex FFT in long double (interleaved), sign -1 forward.
inline void longDoubleFft(LongDoubles& z, std::size_t n, int sign) {
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) {
            std::swap(z[2 * i], z[2 * j]);
            std::swap(z[2 * i + 1], z[2 * j + 1]);
        }
    }
    std::vector<LD> wr(n / 2), wi(n / 2);
    const Turns turns(n);
    for (std::size_t r = 0; r < n / 2; ++r) {
        auto [c, s] = turns(r);
        wr[r] = c;
        wi[r] = sign * s;
    }
    for (std::size_t len = 2; len <= n; len *= 2) {
        const std::size_t step = n / len;
        for (std::size_t b = 0; b < n; b += len) {
            for (std::size_t q = 0; q < len / 2; ++q) {
                const LD c = wr[q * step], s = wi[q * step];
                LD* u = &z[2 * (b + q)];
                LD* v = &z[2 * (b + q + len / 2)];
                const LD tr = v[0] * c - v[1] * s, ti = v[0] * s + v[1] * c;
                v[0] = u[0] - tr;
                v[1] = u[1] - ti;
                u[0] += tr;
                u[1] += ti;
            }
        }
    }
}
#endif

inline Spectrum refForward(const double* x, std::size_t n) {
    if (n <= DIRECT_MAX) return directForward(x, n);
#if ZK_HAVE_FFTW
    Spectrum X(n + 2);
    fftwl_plan p = fftwl_plan_dft_r2c_1d(static_cast<int>(n), X.data(),
                                         reinterpret_cast<fftwl_complex*>(X.data()), FFTW_ESTIMATE);
    for (std::size_t j = 0; j < n; ++j) X[j] = x[j];
    fftwl_execute(p);
    fftwl_destroy_plan(p);
    return X;
#else
    LongDoubles z(2 * n, 0);
    for (std::size_t j = 0; j < n; ++j) z[2 * j] = x[j];
    longDoubleFft(z, n, -1);
    z.resize(n + 2);
    return z;
#endif
}

inline LongDoubles refInverse(const double* packed, std::size_t n) {
    if (n <= DIRECT_MAX) return directInverse(packed, n);
#if ZK_HAVE_FFTW
    LongDoubles h = halfFromPacked<LD>(packed, n);
    fftwl_plan p = fftwl_plan_dft_c2r_1d(
        static_cast<int>(n), reinterpret_cast<fftwl_complex*>(h.data()), h.data(), FFTW_ESTIMATE);
    fftwl_execute(p);
    fftwl_destroy_plan(p);
    h.resize(n);
    return h;
#else
    const std::vector<LD> h = halfFromPacked<LD>(packed, n);
    LongDoubles z(2 * n, 0);
    for (std::size_t k = 0; k <= n / 2; ++k) {
        z[2 * k] = h[2 * k];
        z[2 * k + 1] = (k == 0 || k == n / 2) ? 0 : h[2 * k + 1];
        if (k > 0 && k < n / 2) {
            z[2 * (n - k)] = h[2 * k];
            z[2 * (n - k) + 1] = -h[2 * k + 1];
        }
    }
    longDoubleFft(z, n, 1);
    LongDoubles x(n);
    for (std::size_t j = 0; j < n; ++j) x[j] = z[2 * j];
    return x;
#endif
}

#if ZK_HAVE_FFTW
// FFTW in double, unscaled, packed layout in and out.
inline Doubles fftwForward(const double* x, std::size_t n) {
    Doubles buf(n + 2);
    fftw_plan p = fftw_plan_dft_r2c_1d(static_cast<int>(n), buf.data(),
                                       reinterpret_cast<fftw_complex*>(buf.data()), FFTW_ESTIMATE);
    for (std::size_t j = 0; j < n; ++j) buf[j] = x[j];
    fftw_execute(p);
    fftw_destroy_plan(p);
    return packedFromHalf(buf.data(), n);
}

inline Doubles fftwInverse(const double* packed, std::size_t n) {
    Doubles h = halfFromPacked<double>(packed, n);
    fftw_plan p = fftw_plan_dft_c2r_1d(
        static_cast<int>(n), reinterpret_cast<fftw_complex*>(h.data()), h.data(), FFTW_ESTIMATE);
    fftw_execute(p);
    fftw_destroy_plan(p);
    h.resize(n);
    return h;
}
#endif

// RMS relative error of a packed spectrum against ref(k) = (re, im) of
// X[0 .. n/2], times scale.
template <class Ref>
double rmsRelSpectrumOf(const double* packed, std::size_t n, const Ref& ref, LD scale = 1) {
    LD err = 0, norm = 0;
    for (std::size_t k = 0; k <= n / 2; ++k) {
        const auto [r0, i0] = ref(k);
        const bool real = k == 0 || 2 * k == n;
        const LD rr = r0 * scale, ri = real ? 0 : i0 * scale;
        const double yr = k == 0 ? packed[0] : (2 * k == n ? packed[n - 1] : packed[2 * k - 1]);
        const double yi = real ? 0.0 : packed[2 * k];
        const LD dr = yr - rr, di = yi - ri;
        err += dr * dr + di * di;
        norm += rr * rr + ri * ri;
    }
    return static_cast<double>(std::sqrt(err / norm));
}

inline double rmsRelSpectrum(const double* packed, const Spectrum& ref, std::size_t n,
                             LD scale = 1) {
    return rmsRelSpectrumOf(
        packed, n,
        [&](std::size_t k) {
            return std::pair<LD, LD>{ref[2 * k], ref[2 * k + 1]};
        },
        scale);
}

// RMS relative error of n samples against ref(j), times scale.
template <class Ref>
double rmsRelOf(const double* x, std::size_t n, const Ref& ref, LD scale = 1) {
    LD err = 0, norm = 0;
    for (std::size_t j = 0; j < n; ++j) {
        const LD r = ref(j) * scale;
        const LD d = x[j] - r;
        err += d * d;
        norm += r * r;
    }
    return static_cast<double>(std::sqrt(err / norm));
}

inline double rmsRel(const double* x, const LongDoubles& ref, std::size_t n, LD scale = 1) {
    return rmsRelOf(
        x, n, [&](std::size_t j) { return ref[j]; }, scale);
}

}  // namespace fftref
