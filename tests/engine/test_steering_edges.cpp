// Steering filters at the edges: reference microphones, no spacing, one
// microphone, a source at distance 0 or sitting on a microphone, what a
// redesign leaves behind, and an instance without buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/beamformer.h"
#include "engine/steering_geometry.h"
#include "test_steering_fixture.h"

namespace {

using namespace steering_test;

// The N-point spectrum that was written before the transforms, read back from
// the stored filter: the even bins of the 2N-point spectrum with the rotation
// by N/2 taken off (a sign (-1)^k; at k = N/2 the sign is +1 since N/2 is even).
cplx designedBin(const Bench& bench, std::int32_t mic, std::int32_t k) {
    const cplx stored = bench.grid(mic, k);
    return (k % 2 == 0 || k == bench.n() / 2) ? stored : -stored;
}

ArraySetup array(std::int32_t mics, std::int32_t n, double d, std::int32_t field, std::int32_t profile,
                 double delta = 1.0, double r = 1.0) {
    ArraySetup s;
    s.numMics = mics;
    s.fftLength = n;
    s.sampleRate = 48000;
    s.micDistance = d;
    s.fieldModel = field;
    s.amplitudeProfile = profile;
    s.deltaDoa = delta;
    s.sourceDistance = r;
    return s;
}

TEST(SteeringEdges, TableOfEdgeCases) {
    struct Case {
        const char* name;
        ArraySetup setup;
        double doa;
        bool allFiltersEqual;               // bit for bit
        std::vector<std::int32_t> unitMics;  // spectrum exactly 1 at every bin, -1 at N/2: the plain N/2 delay
        std::vector<std::int32_t> fallingRealMics;  // zero phase, amplitude falling with frequency
    };
    const std::vector<Case> cases = {
        {"far broadside, constant: one filter for all", array(5, 64, 0.02, 0, 0), 0.0, true, {0, 1, 2, 3, 4}, {}},
        {"far negative: the last microphone is the reference", array(4, 64, 0.02, 0, 1, 30.0), -0.5, false, {3},
         {}},
        {"far positive, wide sinc: microphone 0 is the reference", array(4, 64, 0.05, 0, 1, 90.0), 0.3, false, {0},
         {}},
        {"near positive: microphone 0 is the plain delay", array(4, 64, 0.02, 1, 1, 30.0, 0.5), 0.4, false, {0},
         {}},
        {"near negative: microphone 0 has no phase, its sinc still falls", array(4, 64, 0.02, 1, 1, 30.0, 0.5),
         -0.4, false, {}, {0}},
        {"near r = 0: gain 1 everywhere", array(4, 64, 0.02, 1, 0, 1.0, 0.0), 0.7, false, {0}, {}},
        {"sinc without spacing, far", array(4, 64, 0.0, 0, 1, 30.0), 0.9, true, {0, 1, 2, 3}, {}},
        {"sinc without spacing, near", array(4, 64, 0.0, 1, 1, 30.0, 0.4), -0.9, true, {0, 1, 2, 3}, {}},
        {"one microphone, far, sinc", array(1, 32, 0.05, 0, 1, 90.0), 0.7, false, {0}, {}},
        {"one microphone, far, negative", array(1, 32, 0.05, 0, 0), -1.2, false, {0}, {}},
        {"one microphone, near, sinc", array(1, 16, 0.05, 1, 1, 90.0, 0.2), -1.2, false, {0}, {}},
        {"one microphone, near, r = 0", array(1, 16, 0.05, 1, 0, 1.0, 0.0), 0.2, false, {0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(c.setup);
        bench.design(c.doa);
        const std::int32_t n = bench.n();
        for (std::int32_t mic = 0; mic < c.setup.numMics; ++mic) {
            SCOPED_TRACE("mic " + std::to_string(mic));
            for (double v : bench.filter(mic)) ASSERT_TRUE(std::isfinite(v));
            const MicModel m = micModel(c.setup, mic, c.doa);
            // Bin 0 holds the gain, bin N/2 the negated amplitude, in every case.
            EXPECT_NEAR(designedBin(bench, mic, 0).real(), m.gain, 1e-13 * (1 + m.gain));
            EXPECT_NEAR(designedBin(bench, mic, n / 2).real(), -modelAmplitude(c.setup, m, 24000.0),
                        1e-13 * (1 + m.gain));
            if (c.allFiltersEqual) {
                EXPECT_EQ(std::memcmp(bench.filter(mic).data(), bench.filter(0).data(), sizeof(double) * 2 * n), 0);
            }
        }
        for (std::int32_t mic : c.unitMics) {
            SCOPED_TRACE("unit mic " + std::to_string(mic));
            for (std::int32_t k = 0; k <= n / 2; ++k) {
                const cplx expected = k == n / 2 ? cplx(-1.0) : cplx(1.0);
                EXPECT_NEAR(std::abs(designedBin(bench, mic, k) - expected), 0.0, 1e-13) << "k=" << k;
            }
        }
        for (std::int32_t mic : c.fallingRealMics) {
            SCOPED_TRACE("falling mic " + std::to_string(mic));
            const MicModel m = micModel(c.setup, mic, c.doa);
            double previous = designedBin(bench, mic, 0).real();
            bool mainLobe = true;
            for (std::int32_t k = 1; k < n / 2; ++k) {
                const cplx bin = designedBin(bench, mic, k);
                EXPECT_NEAR(bin.imag(), 0.0, 1e-13) << "k=" << k;
                EXPECT_NEAR(bin.real(), modelAmplitude(c.setup, m, k * 48000.0 / n), 1e-13) << "k=" << k;
                mainLobe = mainLobe && bin.real() > 0;
                if (mainLobe) {
                    EXPECT_LT(bin.real(), previous) << "k=" << k;
                }
                previous = bin.real();
            }
            EXPECT_LT(designedBin(bench, mic, n / 2 - 1).real(), 0.9);
        }
    }
}

// A source on a microphone puts that microphone at distance 0: the squared
// distance may round to just below zero, and its root must not make the
// filters NaN. The microphone at the source gets gain 0, an empty filter.
TEST(SteeringEdges, SourceOnAMicrophoneKeepsFiltersFinite) {
    const double d = 0.03;
    const std::int32_t onSource = 7;
    const double doa = -kPi / 2;  // along the axis, past microphone 0 towards the others
    ArraySetup setup = array(8, 64, d, 1, 1, 20.0, onSource * d);
    // This case is here because the squared distance rounds below zero.
    ASSERT_LT(nearFieldRadicand(onSource, d, setup.sourceDistance, std::sin(doa)), 0.0);
    for (std::int32_t profile : {0, 1}) {
        setup.amplitudeProfile = profile;
        Bench bench(setup);
        bench.design(doa);
        for (std::int32_t mic = 0; mic < setup.numMics; ++mic) {
            SCOPED_TRACE("mic " + std::to_string(mic));
            for (double v : bench.filter(mic)) {
                ASSERT_TRUE(std::isfinite(v));
                if (mic == onSource) {
                    ASSERT_EQ(v, 0.0);
                }
            }
            if (mic != onSource) {
                const MicModel m = micModel(setup, mic, doa);
                EXPECT_NEAR(designedBin(bench, mic, 0).real(), m.gain, 1e-13);
            }
        }
    }
}

// Every call rewrites every filter completely and keeps nothing from the
// previous call.
TEST(SteeringEdges, RedesignOverwritesEverythingAndKeepsNoState) {
    for (std::int32_t field : {0, 1}) {
        SCOPED_TRACE(field == 1 ? "near" : "far");
        const ArraySetup setup = array(5, 128, 0.02, field, 1, 15.0, 0.3);
        Bench fresh(setup);
        fresh.design(0.35);

        Bench reused(setup);
        reused.design(-1.1);
        for (std::int32_t mic = 0; mic < setup.numMics; ++mic)
            std::fill(reused.filter(mic).begin(), reused.filter(mic).end(), std::numeric_limits<double>::quiet_NaN());
        reused.design(0.35);
        for (std::int32_t mic = 0; mic < setup.numMics; ++mic) {
            EXPECT_EQ(std::memcmp(reused.filter(mic).data(), fresh.filter(mic).data(), sizeof(double) * 256), 0)
                << "mic " << mic;
        }
    }
}

// Without microphone buffers there is nothing to design into, and an
// instance steered before it has buffers keeps only the direction: its
// configuration obtains silent filters, and the next steer() designs them.
TEST(SteeringEdges, NothingIsDesignedWithoutBuffers) {
    const ArraySetup setup = array(3, 64, 0.02, 0, 0);
    Bench reference(setup);
    reference.design(0.6);

    const MicBuffers none;
    EXPECT_EQ(designSteeringFilters(setup.config(), reference.frames(), none, 0.6), STATUS_OK);

    Beamformer b;
    b.steer(0.6);
    EXPECT_EQ(b.direction(), 0.6);
    EXPECT_FALSE(b.configured());
    ASSERT_EQ(b.configure(setup.config()), STATUS_OK);
    for (std::int32_t mic = 0; mic < setup.numMics; ++mic)
        for (std::int32_t k = 0; k < 128; ++k) ASSERT_EQ(b.filter(mic)[k], 0.0) << "mic " << mic;
    b.steer(b.direction());
    for (std::int32_t mic = 0; mic < setup.numMics; ++mic) {
        EXPECT_EQ(std::memcmp(b.filter(mic), reference.filter(mic).data(), sizeof(double) * 128), 0)
            << "mic " << mic;
    }
}

}  // namespace
