// Steering filters against closed forms: each stored filter is a delay of
// N/2 samples less the microphone's advance, weighted by the amplitude
// profile, plus the alternating sequence that the negated bin at half the
// sample rate adds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "test_steering_fixture.h"

namespace {

using namespace steering_test;

struct DelayCase {
    const char* name;
    ArraySetup setup;
    double doa;  // radians
};

ArraySetup make(std::int32_t mics, std::int32_t n, std::int32_t fs, double d, std::int32_t field, std::int32_t profile,
           double delta = 1.0, double r = 1.0) {
    ArraySetup s;
    s.numMics = mics;
    s.fftLength = n;
    s.sampleRate = fs;
    s.micDistance = d;
    s.fieldModel = field;
    s.amplitudeProfile = profile;
    s.deltaDoa = delta;
    s.sourceDistance = r;
    return s;
}

constexpr std::int32_t FAR = 0, NEAR = 1, CONSTANT = 0, SINC = 1;

const std::vector<DelayCase>& delayCases() {
    static const std::vector<DelayCase> cases = {
        {"far broadside", make(4, 64, 48000, 0.01, FAR, CONSTANT), 0.0},
        {"far broadside sinc", make(4, 64, 48000, 0.01, FAR, SINC, 20.0), 0.0},
        {"far 30 deg fractional", make(4, 256, 48000, 0.02, FAR, CONSTANT), degrees(30)},
        {"far -45 deg sinc", make(6, 512, 44100, 0.015, FAR, SINC, 5.0), degrees(-45)},
        {"far endfire", make(8, 1024, 16000, 0.05, FAR, CONSTANT), degrees(90)},
        {"far -endfire sinc N16", make(3, 16, 8000, 0.01, FAR, SINC, 45.0), degrees(-90)},
        // fs * d / c = 1 and 2: whole-sample advances.
        {"far one sample per mic", make(5, 128, 34370, 0.01, FAR, CONSTANT), kPi / 2},
        {"far two samples per mic", make(5, 128, 34370, 0.02, FAR, CONSTANT), -kPi / 2},
        {"far 10 deg N4096 sinc", make(2, 4096, 96000, 0.0071, FAR, SINC, 3.0), degrees(10)},
        {"far -5 deg N8192", make(2, 8192, 44100, 0.0155, FAR, CONSTANT), degrees(-5)},
        {"near 20 deg", make(4, 256, 48000, 0.02, NEAR, CONSTANT, 1.0, 0.5), degrees(20)},
        {"near -60 deg sinc", make(5, 512, 48000, 0.03, NEAR, SINC, 10.0, 0.1), degrees(-60)},
        {"near broadside close", make(6, 256, 32000, 0.04, NEAR, CONSTANT, 1.0, 0.05), 0.0},
        {"near r=0 40 deg", make(4, 128, 48000, 0.01, NEAR, CONSTANT, 1.0, 0.0), degrees(40)},
        {"near r=0 -40 deg sinc", make(4, 128, 48000, 0.01, NEAR, SINC, 30.0, 0.0), degrees(-40)},
        {"near -90 deg far source", make(3, 64, 22050, 0.01, NEAR, SINC, 2.0, 3.0), degrees(-90)},
        {"one mic far", make(1, 32, 48000, 0.01, FAR, SINC, 90.0), degrees(70)},
        {"one mic near", make(1, 32, 48000, 0.01, NEAR, CONSTANT, 1.0, 0.3), degrees(-70)},
    };
    return cases;
}

// On the design grid below 0.4 fs every stored filter is the model's
// amplitude times the phase of the model's delay; at half the sample rate
// it holds the negated amplitude. The group delay measured between
// neighbouring bins is the model's delay, fractional parts included.
TEST(SteeringFilters, DelayAndAmplitudeOnTheGrid) {
    double worstGroupDelay = 0.0, worstBin = 0.0;
    for (const DelayCase& c : delayCases()) {
        SCOPED_TRACE(c.name);
        Bench bench(c.setup);
        bench.design(c.doa);
        const std::int32_t n = bench.n();
        const double fs = c.setup.sampleRate;
        for (std::int32_t mic = 0; mic < c.setup.numMics; ++mic) {
            SCOPED_TRACE("mic " + std::to_string(mic));
            const MicModel m = micModel(c.setup, mic, c.doa);
            const double delay = modelDelay(c.setup, m);
            ASSERT_GT(delay, 0.0);
            ASSERT_LT(delay, n);
            double previousAmplitude = 0.0;
            cplx previous;
            for (std::int32_t k = 0; k < n / 2 && k * fs / n < 0.4 * fs; ++k) {
                const double f = k * fs / n;
                const double amplitude = modelAmplitude(c.setup, m, f);
                // The rotation by N/2 is the sign (-1)^k; the advance is a phase.
                const double rotation = (k % 2 == 0) ? 1.0 : -1.0;
                const cplx expected = std::polar(1.0, 2.0 * kPi * k * (fs * m.advance) / n) * (rotation * amplitude);
                const cplx got = bench.grid(mic, k);
                worstBin = std::max(worstBin, std::abs(got - expected));
                ASSERT_NEAR(std::abs(got), std::fabs(amplitude), 1e-12 * (1 + m.gain)) << "k=" << k;
                ASSERT_NEAR(std::abs(got - expected), 0.0, 1e-11 * (1 + m.gain)) << "k=" << k;
                // Group delay between bins k-1 and k, where both carry energy.
                if (k > 0 && std::fabs(amplitude) > 1e-6 && std::fabs(previousAmplitude) > 1e-6) {
                    cplx step = got * std::conj(previous);
                    if ((amplitude < 0) != (previousAmplitude < 0)) step = -step;
                    const double measured = -std::arg(step) / (2.0 * kPi / n);
                    const double error = std::fabs(wrapped(measured - delay, n));
                    worstGroupDelay = std::max(worstGroupDelay, error);
                    ASSERT_LT(error, 1e-8) << "k=" << k << " measured " << measured << " expected " << delay;
                }
                previous = got;
                previousAmplitude = amplitude;
            }
            // Half the sample rate: the negated amplitude, real.
            const double nyquist = modelAmplitude(c.setup, m, fs / 2);
            EXPECT_NEAR(bench.grid(mic, n / 2).real(), -nyquist, 1e-11 * (1 + m.gain));
        }
    }
    std::printf("[ figures  ] worst group delay error %.3g samples, worst grid bin error %.3g\n", worstGroupDelay,
                worstBin);
}

// Dirichlet kernel of the N-point grid without the bin at half the sample
// rate: sum over |k| < N/2 of e^{2 pi i k x / N}.
long double dirichlet(long double x, std::int32_t n) {
    const long double pi = 3.14159265358979323846264338327950288L;
    const long double denominator = std::sin(pi * x / n);
    if (std::fabs(denominator) < 1e-15L) return n - 1;
    return std::sin((n - 1) * pi * x / n) / denominator;
}

// With constant amplitude the taps have a closed form: the band-limited
// delay by `delay` samples over the bins below half the sample rate, and
// the negated bin at half the sample rate, -(a/N)(-1)^n; then N zeros.
TEST(SteeringFilters, TapsAreBandLimitedDelayPlusAlternatingTerm) {
    double worst = 0.0;
    for (const DelayCase& c : delayCases()) {
        if (c.setup.amplitudeProfile == SINC || c.setup.fftLength > 1024) continue;
        SCOPED_TRACE(c.name);
        Bench bench(c.setup);
        bench.design(c.doa);
        const std::int32_t n = bench.n();
        for (std::int32_t mic = 0; mic < c.setup.numMics; ++mic) {
            SCOPED_TRACE("mic " + std::to_string(mic));
            const MicModel m = micModel(c.setup, mic, c.doa);
            const long double delay = modelDelay(c.setup, m);
            const std::vector<long double> taps = naiveInverse(bench.filter(mic));
            for (std::int32_t t = 0; t < 2 * n; ++t) {
                long double expected = 0.0L;
                if (t < n) {
                    const long double alternating = (t % 2 == 0) ? 1.0L : -1.0L;
                    expected = m.gain / n * (dirichlet(t - delay, n) - alternating);
                }
                const double error = static_cast<double>(std::fabs(taps[static_cast<std::size_t>(t)] - expected));
                worst = std::max(worst, error);
                ASSERT_LT(error, 1e-12 * (1 + m.gain)) << "tap " << t;
            }
        }
    }
    std::printf("[ figures  ] worst tap error against the closed form %.3g\n", worst);
}

// Against a pure delay by a whole number m of samples, the filter differs by
// c * (-1)^n on its N taps, c = -(a/N)(1 + (-1)^m): a term of size 2a/N for an
// even m (broadside, every reference microphone) and none for an odd m.
TEST(SteeringFilters, AlternatingTermAgainstWholeSampleDelays) {
    struct Case {
        const char* name;
        ArraySetup setup;
        double doa;
    };
    const std::vector<Case> cases = {
        {"broadside N64", make(3, 64, 48000, 0.01, FAR, CONSTANT), 0.0},
        {"broadside N16", make(2, 16, 8000, 0.05, FAR, CONSTANT), 0.0},
        {"one sample per mic", make(5, 128, 34370, 0.01, FAR, CONSTANT), kPi / 2},
        {"one sample per mic, negative", make(4, 256, 34370, 0.01, FAR, CONSTANT), -kPi / 2},
        {"two samples per mic", make(3, 32, 34370, 0.02, FAR, CONSTANT), kPi / 2},
        {"near r=0, one sample per mic", make(4, 64, 34370, 0.01, NEAR, CONSTANT, 1.0, 0.0), 0.3},
        {"one mic", make(1, 1024, 48000, 0.01, NEAR, CONSTANT, 1.0, 0.2), -0.8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(c.setup);
        bench.design(c.doa);
        const std::int32_t n = bench.n();
        for (std::int32_t mic = 0; mic < c.setup.numMics; ++mic) {
            SCOPED_TRACE("mic " + std::to_string(mic));
            const MicModel m = micModel(c.setup, mic, c.doa);
            const double advance = c.setup.sampleRate * m.advance;
            const long whole = std::lround(advance);
            ASSERT_NEAR(advance, static_cast<double>(whole), 1e-9) << "case needs a whole-sample advance";
            const long peak = n / 2 - whole;
            const double termSize = m.gain / n * (whole % 2 == 0 ? 2.0 : 0.0);
            const std::vector<long double> taps = naiveInverse(bench.filter(mic));
            for (std::int32_t t = 0; t < 2 * n; ++t) {
                const double sign = (t % 2 == 0) ? 1.0 : -1.0;
                double expected = t < n ? -termSize * sign : 0.0;
                if (t == peak) expected += m.gain;
                ASSERT_NEAR(static_cast<double>(taps[static_cast<std::size_t>(t)]), expected, 1e-13 * (1 + m.gain))
                    << "tap " << t;
            }
            if (mic <= 1) {
                // Size of the term as read off the taps next to the peak.
                const std::size_t t = static_cast<std::size_t>(peak + 1);
                const double measured = -static_cast<double>(taps[t]) * (t % 2 == 0 ? 1.0 : -1.0);
                std::printf("[ figures  ] %-30s N=%-5d mic %d advance %ld: term %.6g, 2a/N = %.6g\n", c.name,
                            static_cast<int>(n), static_cast<int>(mic), whole, measured, 2.0 * m.gain / n);
            }
        }
    }
}

// The sinc profile: the signed amplitude on the grid changes sign first at
// the frequency where |g| * d * f * sin(delta) / c = 1, for every microphone,
// and stays positive below it.
TEST(SteeringFilters, SincProfileFirstZero) {
    struct Case {
        const char* name;
        ArraySetup setup;
        double doa;
        bool zeroOnBin;  // the zero falls on a grid frequency
    };
    // 48 kHz, N = 256: bins every 187.5 Hz; with delta = 90 deg and
    // d = c / 18000 the zeros of |g| = 1, 2, 3 fall on 18, 9 and 6 kHz.
    const std::vector<Case> cases = {
        {"zeros on bins", make(4, 256, 48000, kSoundSpeed / 18000.0, FAR, SINC, 90.0), degrees(10), true},
        {"zeros between bins, reference at the end", make(8, 128, 16000, 0.04, FAR, SINC, 60.0), degrees(-30),
         false},
        {"near field keeps the index factor", make(5, 256, 44100, 0.03, NEAR, SINC, 40.0, 0.2), degrees(-15),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(c.setup);
        bench.design(c.doa);
        const std::int32_t n = bench.n();
        const double fs = c.setup.sampleRate;
        std::int32_t zerosSeen = 0;
        for (std::int32_t mic = 0; mic < c.setup.numMics; ++mic) {
            SCOPED_TRACE("mic " + std::to_string(mic));
            const MicModel m = micModel(c.setup, mic, c.doa);
            const double delay = modelDelay(c.setup, m);
            const double firstZero =
                std::fabs(m.indexFactor) == 0.0
                    ? INFINITY
                    : kSoundSpeed / (std::fabs(m.indexFactor) * c.setup.micDistance * std::sin(degrees(c.setup.deltaDoa)));
            // The signed amplitude: the stored bin with the delay's phase taken off.
            double sincAtZero = 1.0;
            std::int32_t firstNonPositive = -1;
            for (std::int32_t k = 0; k < n / 2; ++k) {
                const double amplitude = (bench.grid(mic, k) * std::polar(1.0, 2.0 * kPi * k * delay / n)).real();
                const double f = k * fs / n;
                if (c.zeroOnBin && std::fabs(f - firstZero) < 1e-6) sincAtZero = amplitude;
                if (amplitude <= 1e-12 * m.gain && firstNonPositive < 0) firstNonPositive = k;
            }
            if (firstZero >= fs / 2) {
                EXPECT_EQ(firstNonPositive, -1) << "no zero expected below fs/2";
                continue;
            }
            ++zerosSeen;
            ASSERT_GE(firstNonPositive, 1);
            const double fBefore = (firstNonPositive - 1) * fs / n;
            const double fAt = firstNonPositive * fs / n;
            EXPECT_LT(fBefore, firstZero);
            EXPECT_LE(firstZero, fAt + 1e-6);
            if (c.zeroOnBin) {
                EXPECT_NEAR(fAt, firstZero, 1e-6);
                EXPECT_NEAR(sincAtZero, 0.0, 1e-12);
            }
        }
        EXPECT_GE(zerosSeen, 2) << "the case should put zeros in the band";
    }
}

}  // namespace
