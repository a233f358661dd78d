// Exact values of the real transforms, the layouts, in-place against
// out-of-place calls, and the complex engine against a direct evaluation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "dsp/fft.h"
#include "dsp/fft_internal.h"
#include "tests/dsp/test_fft_oracle.h"

namespace {

using fftref::Doubles;
using fftref::LD;

// Runs the real transforms and the complex engine beneath them on inputs whose results are known,
// and compares the output exactly or within bounds that are multiples of EPS. A holder owns the
// spec for each order, and most tests switch that one spec between the available engines with
// setSpecIsa before transforming the same input again. The real tests go through two small
// wrappers that return packed or time-domain vectors. The engine tests call the complex transforms
// directly, so they must supply an aligned work area themselves. The last test compares the two
// engines with each other instead of with a reference.
constexpr double EPS = 2.220446049250313e-16;

// The baseline engine is listed unconditionally, so loops over this list run at least once even
// where AVX2 and FMA are absent.
std::vector<zkfft::FftIsa> availableIsas() {
    std::vector<zkfft::FftIsa> isas{zkfft::FFT_ISA_BASELINE};
    if (zkfft::isaAvailable(zkfft::FFT_ISA_AVX2_FMA)) isas.push_back(zkfft::FFT_ISA_AVX2_FMA);
    return isas;
}

// Frees the spec on scope exit, which also covers a test that returns early through a failed
// ASSERT. Copying is deleted because two holders of one pointer would free it twice.
struct SpecHolder {
    FftSpec* spec = nullptr;
    SpecHolder(int order, std::int32_t scaling) {
        EXPECT_EQ(FftSpecCreate(&spec, order, scaling, 0), STATUS_OK);
    }
    ~SpecHolder() { FftSpecFree(spec); }
    SpecHolder(const SpecHolder&) = delete;
    SpecHolder& operator=(const SpecHolder&) = delete;
};

// A null work area is passed, so callers need not size one. A failed status is recorded but y is
// still returned, so the caller's comparison runs as well.
Doubles forward(const Doubles& x, const FftSpec* spec) {
    Doubles y(x.size());
    EXPECT_EQ(FftForwardToPacked(x.data(), y.data(), spec, nullptr), STATUS_OK);
    return y;
}

// Takes x by value because the transform overwrites its data: the caller's vector survives and the
// copy is returned.
Doubles inverse(Doubles x, const FftSpec* spec) {
    EXPECT_EQ(FftInverseFromPackedInPlace(x.data(), spec, nullptr), STATUS_OK);
    return x;
}

TEST(FftExact, ShortestLengths) {
    struct Row {
        int order;
        std::int32_t scaling;
        bool isForward;
        Doubles in, out;
    };
    const double r2 = 1.0 / std::sqrt(2.0);
    // Packed order is X[0], then real and imaginary parts in pairs, then X[n/2]. For {1, 2, 3, 4}:
    // X[0] = 10, X[1] = (1 - 3) + i(4 - 2) = -2 + 2i, X[2] = 1 - 2 + 3 - 4 = -2, hence {10, -2, 2,
    // -2}. The unscaled inverse of that returns n times the input, {4, 8, 12, 16}.
    const Row rows[] = {
        {0, FFT_SCALE_NONE, true, {2.5}, {2.5}},
        {0, FFT_SCALE_FORWARD, true, {2.5}, {2.5}},
        {0, FFT_SCALE_INVERSE, false, {2.5}, {2.5}},
        {1, FFT_SCALE_NONE, true, {3, 1}, {4, 2}},
        {1, FFT_SCALE_INVERSE, true, {3, 1}, {4, 2}},
        {1, FFT_SCALE_INVERSE, false, {4, 2}, {3, 1}},
        {1, FFT_SCALE_NONE, false, {4, 2}, {6, 2}},
        {1, FFT_SCALE_FORWARD, true, {3, 1}, {2, 1}},
        {1, FFT_SCALE_SQRT_BOTH, true, {3, 1}, {4 * r2, 2 * r2}},
        {2, FFT_SCALE_NONE, true, {1, 2, 3, 4}, {10, -2, 2, -2}},
        {2, FFT_SCALE_INVERSE, false, {10, -2, 2, -2}, {1, 2, 3, 4}},
        {2, FFT_SCALE_FORWARD, true, {1, 2, 3, 4}, {2.5, -0.5, 0.5, -0.5}},
        {2, FFT_SCALE_NONE, false, {10, -2, 2, -2}, {4, 8, 12, 16}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "order " << row.order << " scaling " << row.scaling
                                        << (row.isForward ? " forward" : " inverse"));
        SpecHolder s(row.order, row.scaling);
        // Vector equality allows no tolerance, so each expected value must be the exact double the
        // transform yields.
        EXPECT_EQ(row.isForward ? forward(row.in, s.spec) : inverse(row.in, s.spec), row.out);
    }
}

// Inputs whose spectra every order computes without rounding: an impulse at
// 0 (X[k] = 1), ones (X[0] = n), the alternating sequence (X[n/2] = n); and
// the first cosine and sine (X[1] = n/2, -i n/2) up to rounding.
TEST(FftExact, StructuredSpectraAtEveryOrder) {
    for (int order = 0; order <= 20; ++order) {
        const std::size_t n = std::size_t{1} << order;
        SCOPED_TRACE(testing::Message() << "order " << order);
        SpecHolder s(order, FFT_SCALE_NONE);
        for (const zkfft::FftIsa isa : availableIsas()) {
            ASSERT_TRUE(zkfft::setSpecIsa(s.spec, isa));
            Doubles impulse(n, 0.0), ones(n, 1.0), alternating(n);
            impulse[0] = 1.0;
            for (std::size_t j = 0; j < n; ++j) alternating[j] = j % 2 ? -1.0 : 1.0;
            Doubles flat(n, 0.0);  // packed (1, 1, 0, 1, 0, ..., 1)
            flat[0] = 1.0;
            for (std::size_t k = 1; k < n / 2; ++k) flat[2 * k - 1] = 1.0;
            // X[n/2] is real and sits in the last slot. For n = 1 this is element 0 again, already
            // 1; for n = 8 the ones land at 0, 1, 3, 5 and 7.
            flat[n - 1] = 1.0;
            Doubles constant(n, 0.0), last(n, 0.0);
            constant[0] = static_cast<double>(n);
            if (n > 1) last[n - 1] = static_cast<double>(n);
            EXPECT_EQ(forward(impulse, s.spec), flat);
            EXPECT_EQ(forward(ones, s.spec), constant);
            // With n = 1 the alternating sequence is the single value 1, the same input as ones.
            if (n > 1) {
                EXPECT_EQ(forward(alternating, s.spec), last);
            }
            // Below n = 4 there is no bin strictly between X[0] and X[n/2], and wantS[2] would lie
            // outside the vector.
            if (n < 4) continue;

            const fftref::Turns turns(n);
            Doubles c(n), sn(n);
            for (std::size_t j = 0; j < n; ++j) {
                c[j] = static_cast<double>(turns(j).first);
                sn[j] = static_cast<double>(turns(j).second);
            }
            // X[1] has its real part at index 1 and its imaginary part at index 2. For n = 8 the
            // cosine gives wantC[1] = 4 and the sine wantS[2] = -4.
            Doubles wantC(n, 0.0), wantS(n, 0.0);
            wantC[1] = static_cast<double>(n) / 2;
            wantS[2] = -static_cast<double>(n) / 2;
            const Doubles gotC = forward(c, s.spec), gotS = forward(sn, s.spec);
            // EPS is 2^-52. The tolerance is absolute and grows with n because the peak is n/2;
            // the bins that should be zero get the same allowance. For n = 1024 it is about
            // 1.4e-12.
            const double tol =
                2 * EPS * static_cast<double>(n) * std::sqrt(static_cast<double>(order));
            for (std::size_t i = 0; i < n; ++i) {
                EXPECT_NEAR(gotC[i], wantC[i], tol) << "cos, element " << i;
                EXPECT_NEAR(gotS[i], wantS[i], tol) << "sin, element " << i;
            }
        }
    }
}

// The out-of-place forward transform leaves src alone and matches the
// in-place one bit for bit; neither touches the spec.
TEST(FftExact, InPlaceMatchesOutOfPlace) {
    for (int order = 0; order <= 20; ++order) {
        const std::size_t n = std::size_t{1} << order;
        SCOPED_TRACE(testing::Message() << "order " << order);
        SpecHolder s(order, FFT_SCALE_INVERSE);
        for (const zkfft::FftIsa isa : availableIsas()) {
            ASSERT_TRUE(zkfft::setSpecIsa(s.spec, isa));
            const Doubles x = fftref::randomReals(n, 11 + static_cast<std::uint64_t>(order));
            Doubles src(x), dst(n), inPlace(x);
            ASSERT_EQ(FftForwardToPacked(src.data(), dst.data(), s.spec, nullptr), STATUS_OK);
            ASSERT_EQ(FftForwardToPackedInPlace(inPlace.data(), s.spec, nullptr), STATUS_OK);
            EXPECT_EQ(src, x);
            EXPECT_EQ(dst, inPlace);
        }
    }
}

// The complex engine on its own, against a long-double direct evaluation of
// the unnormalised transforms, at the lengths where its structure changes:
// 32 (straight line), 64 (first permutation and kernel), 128 (radix-2
// stage), 1024 (longest kernel), 2048 (blocks and combination pass), 4096
// and 8192 (decomposition with 16 and 32 rows).
TEST(FftEngine, MatchesDirectEvaluationWhereItsStructureChanges) {
    for (const int m : {32, 64, 128, 1024, 2048, 4096, 8192}) {
        SCOPED_TRACE(testing::Message() << "m " << m);
        // A real transform of 2^order values runs a complex one of half that length, so this finds
        // the order with 2^(order - 1) = m: m = 32 gives order 6.
        int order = 1;
        while ((1 << (order - 1)) < m) ++order;
        SpecHolder s(order, FFT_SCALE_NONE);
        std::int32_t size = 0;
        ASSERT_EQ(FftWorkBufferSize(s.spec, &size), STATUS_OK);
        std::vector<std::uint8_t> workBytes(static_cast<std::size_t>(size) + 64);
        // Moves the start up to a multiple of 64 bytes: an address 16 past a boundary advances by
        // 48, an aligned one by 0. The shift is at most 63, so the 64 spare bytes leave the full
        // size usable.
        double* work =
            size > 0 ? reinterpret_cast<double*>(
                           workBytes.data() +
                           (64 - reinterpret_cast<std::uintptr_t>(workBytes.data()) % 64) % 64)
                     : nullptr;

        const Doubles z =
            fftref::randomReals(2 * static_cast<std::size_t>(m), 5 + static_cast<std::uint64_t>(m));
        // Direct evaluation at every bin up to 2048, else at 512 bins spread
        // over the range by an odd multiplier (so both parities and every
        // residue class of the decomposition occur).
        const fftref::Turns turns(static_cast<std::uint64_t>(m));
        std::vector<int> bins;
        // The product may wrap at 2^32 without harm, since m is a power of two. An odd multiplier
        // permutes the residues, so no bin repeats: for m = 4096 the sequence starts 0, 2481, 866.
        for (int i = 0; i < std::min(m, 2048); ++i)
            bins.push_back(m <= 2048 ? i : (i * 2654435761u) % m);
        if (m > 2048) bins.resize(512);
        // Relative root-mean-square style error over the chosen bins: the norm of the difference
        // divided by the norm of the reference. The sign is that of the exponent, -1 for forward
        // and +1 for inverse.
        auto errorOf = [&](const Doubles& got, int sign) {
            LD err = 0, norm = 0;
            for (const int q : bins) {
                LD re = 0, im = 0;
                // The index t * q runs far past m, so this relies on turns accepting more than one
                // full turn.
                for (int t = 0; t < m; ++t) {
                    const auto [c, sn] =
                        turns(static_cast<std::uint64_t>(t) * static_cast<std::uint64_t>(q));
                    const LD a = z[2 * t], b = z[2 * t + 1];
                    // Product (a + ib)(c + i sign sn). With sign = -1 it adds ac + b sn to the
                    // real part and bc - a sn to the imaginary part.
                    re += a * c - sign * b * sn;
                    im += b * c + sign * a * sn;
                }
                const LD dr = got[2 * q] - re, di = got[2 * q + 1] - im;
                err += dr * dr + di * di;
                norm += re * re + im * im;
            }
            return static_cast<double>(std::sqrt(err / norm));
        };
        // Allows one EPS per radix-2 level: 5 EPS for m = 32, 13 EPS for m = 8192.
        const double bound = EPS * std::log2(static_cast<double>(m));

        for (const zkfft::FftIsa isa : availableIsas()) {
            ASSERT_TRUE(zkfft::setSpecIsa(s.spec, isa));
            SCOPED_TRACE(testing::Message() << "isa " << isa);
            Doubles src(z), out(z.size()), inPlace(z);
            zkfft::complexFftForward(s.spec, src.data(), out.data(), work);
            zkfft::complexFftForward(s.spec, inPlace.data(), inPlace.data(), work);
            EXPECT_EQ(src, z);
            EXPECT_EQ(out, inPlace);
            EXPECT_LE(errorOf(out, -1), bound);

            // Starts from z, not from the forward output, so the inverse is judged against its own
            // direct sum and an error shared by both directions cannot cancel.
            Doubles back(z);
            zkfft::complexFftInverse(s.spec, back.data(), work);
            EXPECT_LE(errorOf(back, +1), bound);
        }
    }
}

// For every complex length from 32 to 2^14: an impulse gives all ones, and
// e^(2 pi i t / m) gives m at index 1 and zero elsewhere.
TEST(FftEngine, ImpulseAndFirstHarmonicAtEveryLength) {
    for (int order = 6; order <= 15; ++order) {
        const std::size_t m = std::size_t{1} << (order - 1);
        SCOPED_TRACE(testing::Message() << "m " << m);
        SpecHolder s(order, FFT_SCALE_NONE);
        // The 4096 bytes are fixed here instead of asked of FftWorkBufferSize, so they must
        // suffice for every length in the loop. The 8 extra doubles are room for rounding the
        // address up to 64 bytes.
        std::vector<double> work(4096 / sizeof(double) + 8);
        double* area = reinterpret_cast<double*>(
            (reinterpret_cast<std::uintptr_t>(work.data()) + 63) & ~std::uintptr_t{63});
        const fftref::Turns turns(m);
        for (const zkfft::FftIsa isa : availableIsas()) {
            ASSERT_TRUE(zkfft::setSpecIsa(s.spec, isa));
            Doubles impulse(2 * m, 0.0), harmonic(2 * m);
            impulse[0] = 1.0;
            for (std::size_t t = 0; t < m; ++t) {
                harmonic[2 * t] = static_cast<double>(turns(t).first);
                harmonic[2 * t + 1] = static_cast<double>(turns(t).second);
            }
            zkfft::complexFftForward(s.spec, impulse.data(), impulse.data(), area);
            zkfft::complexFftForward(s.spec, harmonic.data(), harmonic.data(), area);
            Doubles ones(2 * m, 0.0);
            for (std::size_t q = 0; q < m; ++q) ones[2 * q] = 1.0;
            EXPECT_EQ(impulse, ones);
            const double tol =
                2 * EPS * static_cast<double>(m) * std::sqrt(static_cast<double>(order));
            // Values are interleaved, so index 2 is the real part of bin 1; its imaginary part at
            // index 3 must be near zero too.
            for (std::size_t i = 0; i < 2 * m; ++i) {
                EXPECT_NEAR(harmonic[i], i == 2 ? static_cast<double>(m) : 0.0, tol)
                    << "element " << i;
            }
        }
    }
}

// The AVX2/FMA engine stays within rounding of the baseline one.
TEST(FftEngine, InstructionSetsAgreeWithinRounding) {
    if (!zkfft::isaAvailable(zkfft::FFT_ISA_AVX2_FMA)) GTEST_SKIP() << "no AVX2 and FMA here";
    for (int order = 6; order <= 22; ++order) {
        const std::size_t n = std::size_t{1} << order;
        SCOPED_TRACE(testing::Message() << "order " << order);
        SpecHolder s(order, FFT_SCALE_INVERSE);
        const Doubles x = fftref::randomReals(n, 99 + static_cast<std::uint64_t>(order));
        Doubles results[2][2];
        // The counter is cast to the engine type and also indexes results, so the two engines must
        // have the values 0 and 1.
        for (int isa = 0; isa < 2; ++isa) {
            ASSERT_TRUE(zkfft::setSpecIsa(s.spec, static_cast<zkfft::FftIsa>(isa)));
            results[isa][0] = forward(x, s.spec);
            // Any n reals form a valid packed spectrum, so the random x serves as inverse input
            // directly.
            results[isa][1] = inverse(x, s.spec);
        }
        for (int dir = 0; dir < 2; ++dir) {
            LD diff = 0, norm = 0;
            for (std::size_t i = 0; i < n; ++i) {
                // Widening before the subtraction keeps the small difference from being rounded
                // again in double.
                const LD d = static_cast<LD>(results[0][dir][i]) - results[1][dir][i];
                diff += d * d;
                norm += static_cast<LD>(results[0][dir][i]) * results[0][dir][i];
            }
            // The difference is relative to the baseline result, so the bound does not grow with n
            // itself: at order 16 it is 8 EPS.
            EXPECT_LE(static_cast<double>(std::sqrt(diff / norm)),
                      2 * EPS * std::sqrt(static_cast<double>(order)))
                << (dir == 0 ? "forward" : "inverse");
        }
    }
}

}  // namespace
