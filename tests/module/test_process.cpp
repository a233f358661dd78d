// Process and Reset through the shipped module, as a host calls them: the
// output's lag and taps, both input structures, what a careless host may
// hand over, and the SNR estimate the user reads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "harness/zkhost.h"

namespace {

using zkhost::BlockBuffers;
using zkhost::HostConfig;
using zkhost::Instance;
using zkhost::PinMode;
using zkhost::StreamOptions;

zkhost::Module& module() {
    return zkhost::defaultModule();
}

constexpr double kPi = 3.141592653589793;
constexpr double kSpeedOfSound = 343.7;

// Reproducible noise, uniform in [-1, 1).
double noise(std::uint64_t seed, std::uint64_t mic, std::uint64_t t) {
    std::uint64_t z = seed * 0x9E3779B97F4A7C15ull ^ (mic << 40) ^ t;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * 0x1.0p-52 - 1.0;
}

std::vector<std::vector<double>> noiseChannels(int mics, std::size_t length, std::uint64_t seed,
                                               double scale = 1.0) {
    std::vector<std::vector<double>> x(static_cast<std::size_t>(mics), std::vector<double>(length));
    for (int i = 0; i < mics; ++i)
        for (std::size_t t = 0; t < length; ++t)
            x[static_cast<std::size_t>(i)][t] =
                scale * noise(seed, static_cast<std::uint64_t>(i), t);
    return x;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// One microphone: an impulse comes out one frame plus half a filter later,
// with the filter's small alternating term (the design's negated bin at half
// the sample rate) around it: s[n] = [n = N/2] - (2/N)(-1)^(n - N/2).
TEST(Process, OneMicrophoneImpulseComesOutAFrameAndHalfAFilterLater) {
    HostConfig config;
    config.blockSize = 700;  // frames straddle blocks
    Instance inst(module(), config);
    ASSERT_TRUE(inst.created());
    inst.setInt32(CtrlNumMic, 1);
    inst.setInt32(CtrlFftLength, 256);
    ASSERT_EQ(inst.layout().numMics, 1);
    const int n = 256;
    const std::size_t t0 = 1000;
    std::vector<std::vector<double>> x(1, std::vector<double>(4200, 0.0));
    x[0][t0] = 1.0;
    const std::vector<double> y = inst.stream(x);
    for (std::size_t t = 0; t < y.size(); ++t) {
        double expected = 0.0;
        if (t >= t0 + n && t < t0 + 2 * n) {
            const long k = static_cast<long>(t - t0 - n) - n / 2;
            expected = (k == 0 ? 1.0 : 0.0) - (k % 2 == 0 ? 2.0 : -2.0) / n;
        }
        ASSERT_NEAR(y[t], expected, 1e-15) << t;
    }
}

// Five microphones as one pin or one pin each, frames straddling blocks and
// a DOA table that changes every block: the same output, bit for bit.
TEST(Process, SerialAndParallelGiveTheSameOutput) {
    HostConfig config;
    config.blockSize = 1500;
    Instance parallel(module(), config);
    Instance serial(module(), config);
    parallel.setInt32(CtrlNumMic, 5);
    serial.setByte(CtrlInputStructure, 1);
    serial.setInt32(CtrlNumMic, 5);
    ASSERT_FALSE(parallel.layout().serial);
    ASSERT_TRUE(serial.layout().serial);
    ASSERT_EQ(serial.layout().numMics, 5);
    const auto x = noiseChannels(5, 12 * 1500, 3);
    std::vector<double> track;
    for (int b = 0; b < 12; ++b)
        for (int s = 0; s < 4; ++s) track.push_back(7.0 * b - 40.0 + s);
    StreamOptions options;
    options.doaTrack = &track;
    const std::vector<double> a = parallel.stream(x, options);
    const std::vector<double> b = serial.stream(x, options);
    EXPECT_TRUE(sameBits(a, b));
    double energy = 0.0;
    for (double v : a) energy += v * v;
    EXPECT_GT(energy, 100.0);
}

// Blocks a host might send on a bad day, in one stream: no input array, a
// missing microphone record, missing output, blocks of size zero. The
// microphones that were missing count as silence; everything else goes on as
// in an instance that was handed zeros instead, and nothing is written where
// there is no output.
TEST(Process, CarelessHostBlocksAreSilenceAndWriteNothing) {
    HostConfig config;
    config.blockSize = 1024;
    Instance careless(module(), config);
    Instance careful(module(), config);
    const auto x = noiseChannels(4, 12 * 1024, 5, 500.0);
    std::vector<double> track;
    for (int b = 0; b < 12; ++b)
        for (int s = 0; s < 4; ++s) track.push_back(10.0 * b - 50.0);

    BlockBuffers a(careless.layout()), b(careful.layout());
    std::vector<double> outA, outB;
    for (int k = 0; k < 12; ++k) {
        for (int i = 0; i < 4; ++i) {
            std::memcpy(a.mic(i),
                        &x[static_cast<std::size_t>(i)][static_cast<std::size_t>(k) * 1024],
                        1024 * sizeof(double));
            std::memcpy(b.mic(i),
                        &x[static_cast<std::size_t>(i)][static_cast<std::size_t>(k) * 1024],
                        1024 * sizeof(double));
        }
        a.setDoa({track.begin() + 4 * k, track.begin() + 4 * k + 4});
        b.setDoa({track.begin() + 4 * k, track.begin() + 4 * k + 4});
        a.setNullInputArray(k == 2);
        a.setInputMode(1, k == 4 ? PinMode::NullRecord : PinMode::Present);
        a.setInputMode(3, k == 5 ? PinMode::NullSamples : PinMode::Present);
        a.setOutputMode(k == 6 ? PinMode::NullSamples
                               : (k == 7 ? PinMode::NullRecord : PinMode::Present));
        a.setNullOutputArray(k == 8);
        if (k == 2) {
            for (int i = 0; i < 4; ++i) std::memset(b.mic(i), 0, 1024 * sizeof(double));
            b.clearDoa();
        }
        if (k == 4) std::memset(b.mic(1), 0, 1024 * sizeof(double));
        if (k == 5) std::memset(b.mic(3), 0, 1024 * sizeof(double));
        a.fillOutput(-7.0);
        EXPECT_EQ(careless.process(a), 1);
        careful.process(b);
        outA.insert(outA.end(), a.output().begin(), a.output().end());
        outB.insert(outB.end(), b.output().begin(), b.output().end());

        if (k == 9) {
            // Two blocks of size zero: Process answers 1, writes nothing and
            // the stream goes on where it was.
            careless.onBlockSizeChanged(0, 1);
            BlockBuffers empty(careless.layout());
            for (int z = 0; z < 2; ++z) {
                a.fillOutput(-7.0);
                EXPECT_EQ(careless.process(a.inputs(), a.outputs()), 1);
                for (double v : a.output()) ASSERT_EQ(v, -7.0);
                EXPECT_EQ(careless.process(empty), 1);
            }
            careless.onBlockSizeChanged(1024, 1);
        }
    }
    for (int k = 0; k < 12; ++k) {
        const bool noOutput = k >= 6 && k <= 8;
        for (int t = 0; t < 1024; ++t) {
            const std::size_t at = static_cast<std::size_t>(k) * 1024 + static_cast<std::size_t>(t);
            if (noOutput) {
                ASSERT_EQ(outA[at], -7.0) << k;
            } else {
                ASSERT_EQ(outA[at], outB[at]) << k << " " << t;
            }
        }
    }
    EXPECT_EQ(careless.getDouble(CtrlSnr).value, careful.getDouble(CtrlSnr).value);
}

// A NaN or an infinity in the input spoils the two frames that contain it and
// nothing after: the output is finite again one frame later, and the SNR the
// user reads never turns into NaN.
TEST(Process, NonFiniteInputRecoversWithinTwoFrames) {
    for (double bad :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(bad);
        Instance inst(module());
        auto x = noiseChannels(4, 10 * 1024, 9, 300.0);
        x[0][3 * 1024 + 17] = bad;  // frame 3; its output leaves in blocks 4 and 5
        const std::vector<double> y = inst.stream(x);
        for (std::size_t t = 0; t < y.size(); ++t) {
            const std::size_t block = t / 1024;
            if (block == 4 || block == 5) continue;
            ASSERT_TRUE(std::isfinite(y[t])) << t;
        }
        EXPECT_FALSE(std::isfinite(y[4 * 1024]));
        EXPECT_TRUE(std::isfinite(inst.getDouble(CtrlSnr).value));
    }
}

// After Reset the instance behaves like a new one, also when the DOA input
// then says exactly 0 degrees after it had steered elsewhere.
TEST(Process, ResetIsAFreshStart) {
    HostConfig config;
    config.blockSize = 1536;
    Instance used(module(), config);
    std::vector<double> away(4 * 1, -60.0);
    std::vector<double> track;
    for (int b = 0; b < 6; ++b) track.insert(track.end(), away.begin(), away.end());
    StreamOptions steerAway;
    steerAway.doaTrack = &track;
    used.stream(noiseChannels(4, 5 * 1536 + 100, 11, 200.0), steerAway);
    used.reset();

    Instance fresh(module(), config);
    std::vector<double> zeros(4 * 8, 0.0);
    StreamOptions broadside;
    broadside.doaTrack = &zeros;
    const auto x = noiseChannels(4, 8 * 1536, 12, 200.0);
    EXPECT_TRUE(sameBits(used.stream(x, broadside), fresh.stream(x, broadside)));
    EXPECT_EQ(used.getDouble(CtrlSnr).value, fresh.getDouble(CtrlSnr).value);
}

// Bursts of a plane wave from the steered direction over noise on every
// microphone, 10 dB above the noise at each microphone: the SNR estimate
// settles near the output's SNR, 10 dB plus the array gain of four
// microphones.
TEST(Process, SnrEstimateFollowsTheBeamformedOutput) {
    Instance inst(module());  // 4 microphones, N = 1024, blocks of 1024, 16 kHz
    const int n = 1024, fs = 16000, mics = 4;
    const double d = 0.01, steer = 20.0;
    const double sigma = 300.0;                        // noise per microphone
    const double amplitude = std::sqrt(20.0) * sigma;  // tone power 10 sigma^2
    const double f = 64.0 * fs / n;                    // on the design grid
    const int cycles = 5, quietFrames = 20, loudFrames = 40;
    const std::size_t length = static_cast<std::size_t>(cycles * (quietFrames + loudFrames) * n);

    std::vector<std::vector<double>> x(mics, std::vector<double>(length));
    for (int i = 0; i < mics; ++i) {
        const double delay = i * d * std::sin(steer / 180.0 * kPi) / kSpeedOfSound;
        for (std::size_t t = 0; t < length; ++t) {
            const bool loud =
                (t / n) % (quietFrames + loudFrames) >= static_cast<std::size_t>(quietFrames);
            const double wave =
                loud ? amplitude * std::cos(2.0 * kPi * f * (static_cast<double>(t) / fs - delay))
                     : 0.0;
            // Gaussian noise from two uniforms (Box-Muller).
            const double u1 = 0.5 * (noise(21, static_cast<std::uint64_t>(i), 2 * t) + 1.0);
            const double u2 = 0.5 * (noise(21, static_cast<std::uint64_t>(i), 2 * t + 1) + 1.0);
            x[static_cast<std::size_t>(i)][t] =
                wave + sigma * std::sqrt(-2.0 * std::log(1.0 - u1)) * std::cos(2.0 * kPi * u2);
        }
    }
    std::vector<double> track(4 * (length / n + 1), steer);
    StreamOptions options;
    options.doaTrack = &track;
    inst.stream(x, options);

    const double expectedDb = 10.0 + 10.0 * std::log10(static_cast<double>(mics));
    const double snr = inst.getDouble(CtrlSnr).value;
    std::printf("[ figure   ] SNR estimate %.2f dB, output SNR %.2f dB\n", snr, expectedDb);
    EXPECT_NEAR(snr, expectedDb, 1.0);
}

}  // namespace
