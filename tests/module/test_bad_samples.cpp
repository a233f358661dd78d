// Bad samples through the shipped module: NaN, infinities, denormals and
// values near the largest double. None may crash the instance or leave a
// trace: two frames after the last bad sample the output is bit for bit what
// it would have been had those samples been silence, and the estimates the
// user reads stay numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "harness/zkhost.h"

namespace {

using zkhost::HostConfig;
using zkhost::Instance;

zkhost::Module& module() {
    return zkhost::defaultModule();
}

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double DMAX = std::numeric_limits<double>::max();
constexpr double DENORM_MIN = std::numeric_limits<double>::denorm_min();

double noise(std::uint64_t mic, std::uint64_t t) {
    std::uint64_t z = 0x5DEECE66Dull * (mic + 1) ^ (t * 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return 300.0 * (static_cast<double>(z >> 11) * 0x1.0p-52 - 1.0);
}

struct BadValue {
    const char* name;
    double value;
    bool spoils;  // whether the frames holding it may give non-finite output
};

constexpr BadValue BAD_VALUES[] = {
    {"NaN", NaN, true},
    {"+inf", INF, true},
    {"-inf", -INF, true},
    {"largest double", DMAX, true},
    {"minus largest double", -DMAX, true},
    {"near the largest double", DMAX / 3.0, true},
    {"1e300", 1e300, true},
    {"smallest denormal", DENORM_MIN, false},
    {"negative denormal", -2.2250738585072014e-308 / 3.0, false},
};

enum class Where { OneSample, LastMicRun, WholeBlock };

struct Layout {
    std::int32_t fftLength;
    std::int32_t blockSize;
    bool serial;
};

constexpr Layout LAYOUTS[] = {
    {16, 24, false},      // frames straddle blocks
    {256, 100, true},     // blocks shorter than a frame
    {1024, 2048, false},  // whole frames per block
};

constexpr int MICS = 3;

// The signal with bad samples at `where`, inside frame badFrame.
std::vector<std::vector<double>> signal(const Layout& l, std::size_t length, std::size_t badFrame,
                                        Where where, double value, bool bad) {
    std::vector<std::vector<double>> x(MICS, std::vector<double>(length));
    for (int i = 0; i < MICS; ++i)
        for (std::size_t t = 0; t < length; ++t)
            x[static_cast<std::size_t>(i)][t] = noise(static_cast<std::uint64_t>(i), t);
    const auto n = static_cast<std::size_t>(l.fftLength);
    const std::size_t start = badFrame * n;
    const double v = bad ? value : 0.0;
    switch (where) {
        case Where::OneSample:
            x[0][start + n / 3] = v;
            break;
        case Where::LastMicRun:
            for (std::size_t t = start + n / 2; t < start + n; ++t) x[MICS - 1][t] = v;
            break;
        case Where::WholeBlock: {
            // Every microphone, over one host block that overlaps the frame.
            const auto bs = static_cast<std::size_t>(l.blockSize);
            const std::size_t b0 = (start + n / 2) / bs * bs;
            for (auto& mic : x)
                for (std::size_t t = std::max(b0, start); t < b0 + bs && t < start + n; ++t)
                    mic[t] = v;
            // Samples of that block past the frame spoil the next frame too;
            // they are cleared so that frame badFrame holds the last bad one.
            for (auto& mic : x)
                for (std::size_t t = start + n; t < b0 + bs; ++t) mic[t] = 0.0;
            break;
        }
    }
    return x;
}

std::vector<double> run(Instance& inst, const Layout& l,
                        const std::vector<std::vector<double>>& x) {
    inst.setInt32(CtrlNumMic, MICS);
    inst.setInt32(CtrlFftLength, l.fftLength);
    inst.setByte(CtrlInputStructure, l.serial ? 1 : 0);
    inst.setDouble(CtrlMicDistance, 0.04);
    inst.setByte(CtrlUserDoaSwitch, 1);
    inst.setDouble(CtrlUserDoa, 25.0);
    return inst.stream(x);
}

TEST(BadSamples, NoTraceTwoFramesAfterTheLastBadSample) {
    for (const Layout& l : LAYOUTS) {
        for (const BadValue& bad : BAD_VALUES) {
            for (Where where : {Where::OneSample, Where::LastMicRun, Where::WholeBlock}) {
                SCOPED_TRACE(std::string(bad.name) + " N=" + std::to_string(l.fftLength) +
                             " block=" + std::to_string(l.blockSize) +
                             (l.serial ? " serial" : " parallel") +
                             " where=" + std::to_string(static_cast<int>(where)));
                const auto n = static_cast<std::size_t>(l.fftLength);
                const std::size_t badFrame = 3;
                const std::size_t length = 10 * n;

                HostConfig config;
                config.blockSize = l.blockSize;
                config.sampleRate = 16000;
                Instance spoiled(module(), config);
                Instance clean(module(), config);
                ASSERT_TRUE(spoiled.created() && clean.created());
                const std::vector<double> y =
                    run(spoiled, l, signal(l, length, badFrame, where, bad.value, true));
                const std::vector<double> want =
                    run(clean, l, signal(l, length, badFrame, where, bad.value, false));
                ASSERT_EQ(y.size(), want.size());

                // Output sample t holds the frame finished before frame t / N,
                // made from that frame and the one before it: frames badFrame + 1
                // and badFrame + 2 carry the bad samples, nothing else does.
                const std::size_t spoiledFrom = (badFrame + 1) * n, spoiledTo = (badFrame + 3) * n;
                bool sawNonFinite = false;
                for (std::size_t t = 0; t < y.size(); ++t) {
                    if (!std::isfinite(y[t])) sawNonFinite = true;
                    if (bad.spoils && t >= spoiledFrom && t < spoiledTo) continue;
                    ASSERT_TRUE(std::memcmp(&y[t], &want[t], sizeof(double)) == 0)
                        << "sample " << t << ": " << y[t] << " instead of " << want[t];
                }
                if (!bad.spoils) {
                    EXPECT_FALSE(sawNonFinite);
                }

                const double snr = spoiled.getDouble(CtrlSnr).value;
                EXPECT_TRUE(std::isfinite(snr)) << snr;
                EXPECT_EQ(spoiled.getText(CtrlDoaDisplay).value, "25.0 [deg]");
                EXPECT_EQ(spoiled.getInt32(CtrlFftLength).value, l.fftLength);
            }
        }
    }
}

// Noise so faint that its power sits at the bottom of the double range,
// then an ordinary signal: the signal-to-noise ratio overflows. Its level in
// decibels would be +inf and, smoothed, stay +inf until the next Reset; the
// estimate must stay a number instead.
TEST(BadSamples, FaintNoiseThenSignalKeepsTheSnrANumber) {
    for (double faint : {1e-151, 1e-152, 1e-153}) {
        SCOPED_TRACE(faint);
        Instance inst(module());
        std::vector<std::vector<double>> x(4, std::vector<double>(1024 * 40));
        for (std::size_t i = 0; i < x.size(); ++i)
            for (std::size_t t = 0; t < x[i].size(); ++t)
                x[i][t] =
                    t < 1024 * 20 ? faint * noise(i, t) : 3000.0 * std::sin(0.05 * t) + noise(i, t);
        inst.stream(x);
        const double snr = inst.getDouble(CtrlSnr).value;
        EXPECT_TRUE(std::isfinite(snr)) << snr;
        EXPECT_GT(snr, 0.0);
    }
}

// A block of nothing but bad samples, then Reset: the instance is as good as
// new, also for the estimates.
TEST(BadSamples, ResetAfterABadBlockIsAFreshStart) {
    HostConfig config;
    config.blockSize = 512;
    Instance used(module(), config);
    Instance fresh(module(), config);
    std::vector<std::vector<double>> bad(4, std::vector<double>(4096, NaN));
    bad[1].assign(4096, INF);
    bad[2].assign(4096, -DMAX);
    used.stream(bad);
    used.reset();
    std::vector<std::vector<double>> x(4, std::vector<double>(8192));
    for (std::size_t i = 0; i < x.size(); ++i)
        for (std::size_t t = 0; t < x[i].size(); ++t)
            x[i][t] = noise(i, t) * (t > 4096 ? 3.0 : 0.1);
    const std::vector<double> a = used.stream(x);
    const std::vector<double> b = fresh.stream(x);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0);
    EXPECT_EQ(used.getDouble(CtrlSnr).value, fresh.getDouble(CtrlSnr).value);
}

}  // namespace
