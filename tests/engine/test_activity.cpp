// The activity decision and the SNR update on hand-made frames, then the
// same steps as the frame step runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/estimates.h"
#include "tests/engine/test_frame_fixture.h"

namespace {

using frametest::Block;
using frametest::Engine;
using frametest::noiseSample;
using frametest::Settings;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kFloorDb = -45.15449934959718;  // 10 log10(2^-15)

// One frame: microphone 0's 2N = 32 samples (given ones from element 0,
// the rest zero; element 16 starts the current frame's half) and the
// output's N = 16 samples, with the state before and after. The decision
// takes the sum of squares of the first, the update that of the second.
// Energies are sums of exact squares, so every comparison below is on exact
// values. The ratio floor is the scale's, and the decibel value it stands
// for is 10 log10 of it.
struct Row {
    const char* what;
    // before
    double floor, floorMin;
    std::vector<double> mic0;
    double signal, noise, snr;
    std::vector<double> out;
    // after
    double floorAfter;
    bool active;
    double signalAfter, noiseAfter, snrAfter;
    double ratioFloor = 3.0517578125e-05;
    bool logTaken = false;  // snrAfter went through log10: allow a few ulps
};

const double below40 = std::nextafter(40.0, 0.0);
const double above100 = std::nextafter(100.0, 200.0);
const double s5 = 0.024999999999999994;  // signalPower after the row's update

// Shorthands: a frame that is active / inactive with floor 1 and bound 1.
const std::vector<double> loud = {4.0};  // E 16 >= 4
const std::vector<double> quiet = {};    // E 0: floor 0.75, raised back to 1

// clang-format off
const Row kRows[] = {
    // Floor update and decision.
    {"E = 2.5 floor updates the floor", 40, 1, {10}, 0, 0, 0, {}, 55, false, 0, 0, 0},
    {"E just above 2.5 floor keeps it", below40, 1, {10}, 0, 0, 0, {}, below40, false, 0, 0, 0},
    {"E = 4 floor is active", 100, 1, {20}, 0, 0, 0, {}, 100, true, 0, 0, 0},
    {"E just below 4 floor is not", above100, 1, {20}, 0, 0, 0, {}, above100, false, 0, 0, 0},
    {"silence pulls the floor a quarter down", 40, 1, {}, 0, 0, 0, {}, 30, false, 0, 0, 0},
    {"the floor stops at its lower bound", 40, 35, {}, 0, 0, 0, {}, 35, false, 0, 0, 0},
    {"the bound applies before the decision", 20, 50, {10}, 0, 0, 0, {}, 50, false, 0, 0, 0},
    {"both halves of the frame count", 50, 1, {10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10},
     0, 0, 0, {}, 50, true, 0, 0, 0},
    {"NaN energy: no update, not active", 40, 1, {kNaN}, 0, 0, 0, {}, 40, false, 0, 0, 0},
    {"infinite energy: no update, active", 40, 1, {1e200}, 0, 0, 0, {}, 40, true, 0, 0, 0},
    // SNR update.
    {"inactive: noise follows the power", 1, 1, quiet, 3, 10, 7, {10}, 1, false, 3, 19.0, 7},
    {"inactive silence: noise decays by 0.9", 1, 1, quiet, 3, 10, 7, {}, 1, false, 3, 9.0, 7},
    {"active, no noise yet: snr stays", 1, 1, loud, 2, 0, 5, {10}, 1, true, 11.799999999999999, 0, 5},
    {"active: snr towards the ratio in dB", 1, 1, loud, 36, 4, 3, {2}, 1, true, 32.4, 4, 3.6084850188786497,
     3.0517578125e-05, true},
    {"negative signal power: snr towards the floor", 1, 1, loud, 0, 4, 3, {}, 1, true, -0.3999999999999999, 4,
     -1.8154499349597168},
    // At the floor itself the floor's decibel value is the logarithm; below
    // it, the floor's value differs from the ratio's logarithm (which would
    // give 0.19794000867203798 here).
    {"ratio at the ratio floor takes the floor", 1, 1, loud, 0, 1, 2, {1, 0.5}, 1, true, s5, 1,
     0.19794000867203798, s5, true},
    {"ratio below the ratio floor takes the floor", 1, 1, loud, 0, 1, 2, {1, 0.5}, 1, true, s5, 1,
     0.59588001734407547, 0.0625, true},
    {"ratio just above it takes the logarithm", 1, 1, loud, 0, 1, 2, {1, 0.5}, 1, true, s5, 1,
     0.19794000867203798, std::nextafter(s5, 0.0), true},
    {"NaN ratio takes the floor", 1, 1, loud, kInf, kInf, 2, {}, 1, true, kNaN, kInf, -2.715449934959717},
    {"NaN output power changes no estimate", 1, 1, loud, 2, 4, 6, {kNaN}, 1, true, 2, 4, 6},
    {"overflowing output power changes no estimate", 1, 1, quiet, 2, 4, 6, {1e200}, 1, false, 2, 4, 6},
};
// clang-format on

void expectSame(double got, double want, bool loose, const char* name) {
    if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got)) << name;
    } else if (loose) {
        EXPECT_DOUBLE_EQ(got, want) << name;  // log10 may differ by an ulp between C libraries
    } else {
        EXPECT_EQ(got, want) << name;
    }
}

// Sum of squares in element order, as the frame step forms the energies.
double sumOfSquares(const std::vector<double>& v) {
    double sum = 0.0;
    for (double x : v) sum += x * x;
    return sum;
}

TEST(Activity, RecurrencesOnHandMadeFrames) {
    ASSERT_EQ(FrameEstimates(EstimatorScale{}, 16).snrFloorDb(), kFloorDb);
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.what);
        FrameEstimates est(EstimatorScale{1024.0, r.ratioFloor}, 16);
        // The previous decision must not matter.
        est.setState({r.floor, r.floorMin, r.snr, r.signal, r.noise, !r.active});

        est.decide(sumOfSquares(r.mic0));
        EXPECT_EQ(est.energyFloor(), r.floorAfter);
        EXPECT_EQ(est.energyFloorMin(), r.floorMin);
        EXPECT_EQ(est.active(), r.active);
        est.update(sumOfSquares(r.out));
        expectSame(est.signalPower(), r.signalAfter, false, "signalPower");
        expectSame(est.noisePower(), r.noiseAfter, false, "noisePower");
        expectSame(est.snrDb(), r.snrAfter, r.logTaken, "snrDb");
    }
}

// Silence through the frame step: with N = 1024 and full scale 1024 the
// floor starts at 2^31 and falls by 0.75 per frame to its bound 2^25, every
// frame inactive; on estimates that a stream has moved, noise decays by 0.9
// per silent frame and the signal power and snrDb stay.
TEST(Activity, SilenceThroughTheFrameStep) {
    Settings set;
    set.fftLength = 1024;
    set.blockSize = 1024;
    Engine e(set);
    const FrameEstimates& est = e.bf.estimates();
    ASSERT_EQ(est.energyFloor(), 2147483648.0);
    ASSERT_EQ(est.energyFloorMin(), 33554432.0);
    const Block silent = e.block();
    double floor = 2147483648.0;
    for (int frame = 0; frame < 20; ++frame) {
        e.process(silent);
        floor = std::max(floor * 0.75, 33554432.0);
        EXPECT_EQ(est.energyFloor(), floor) << frame;
        EXPECT_FALSE(est.active());
    }
    EXPECT_EQ(est.energyFloor(), 33554432.0);  // reached after 15 frames, then held

    // Quiet frames feed the noise power, loud ones the signal power and the
    // SNR; the first silent frame still holds the last loud one.
    std::int64_t t = 0;
    for (double level : {1.0, 1.0, 1.0, 1.0, 1000.0, 1000.0, 0.0}) {
        Block b = e.block();
        for (std::int32_t i = 0; i < 4; ++i)
            for (std::int32_t k = 0; k < 1024; ++k) b.mic(i)[k] = level * noiseSample(5, i, t + k);
        e.process(b);
        t += 1024;
    }
    ASSERT_GT(est.noisePower(), 0.0);
    ASSERT_NE(est.signalPower(), 0.0);
    ASSERT_NE(est.snrDb(), 0.0);
    floor = est.energyFloor();
    double noise = est.noisePower();
    const double signal = est.signalPower();
    const double snr = est.snrDb();
    for (int frame = 0; frame < 20; ++frame) {
        e.process(silent);
        floor = std::max(floor * 0.75, 33554432.0);
        noise *= 0.9;
        EXPECT_EQ(est.energyFloor(), floor) << frame;
        EXPECT_FALSE(est.active());
        EXPECT_EQ(est.noisePower(), noise);
        EXPECT_EQ(est.signalPower(), signal);
        EXPECT_EQ(est.snrDb(), snr);
    }
}

// The decision is made on microphone 0 as it arrives, over the previous and
// the current frame, whatever the other microphones or the steering do.
TEST(Activity, DecidesOnMicrophoneZeroOverTwoFrames) {
    Settings set;  // N = 16, full scale 1024: the floor starts at 2^25
    set.blockSize = 16;
    // 16 samples of this magnitude hold 3.125 times the floor, 32 samples
    // 6.25 times: above the update limit alone, active only with both halves.
    const double level = 2.5 * 1024.0;
    for (int loudMic : {0, 1}) {
        SCOPED_TRACE(loudMic);
        Engine e(set);
        e.bf.setDirectionSource(DirectionSource::Fixed);
        e.bf.steer(0.7);
        Block block = e.block();
        for (int k = 0; k < 16; ++k) block.mic(loudMic)[k] = k % 2 == 0 ? level : -level;
        e.process(block);
        if (loudMic == 0) {
            EXPECT_EQ(e.bf.estimates().energyFloor(), 1024.0 * 1024.0 * 32.0);  // above 2.5 x floor: kept
        }
        EXPECT_FALSE(e.bf.active());
        e.process(block);
        EXPECT_EQ(e.bf.active(), loudMic == 0);
    }
}

}  // namespace
