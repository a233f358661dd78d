// Beamforming as a user sees it: a plane wave from the steered direction adds
// up coherently while independent noise on the microphones does not, and a
// wave from elsewhere comes out scaled by the array's response.
//
// The waves are tones on the frequency grid of the N-point filter design,
// where every steering filter's response is exactly the designed bin value,
// so the closed forms hold to rounding once the filters have filled (the
// first two output frames are left out).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

#include "tests/engine/test_frame_fixture.h"

namespace {

using frametest::Block;
using frametest::Engine;
using frametest::noiseSample;
using frametest::Settings;

double radians(double degrees) {
    return radiansFromDegrees(degrees);
}

struct Tone {
    double frequency;  // Hz
    double phase;
};

// Microphone i of a linear array hears a plane wave from `doa` i d sin(doa)/c
// seconds after microphone 0.
double planeWave(const std::vector<Tone>& tones, double doa, double spacing, std::int32_t mic,
                 std::int64_t t, std::int32_t fs) {
    const double delay = mic * spacing * std::sin(doa) / SPEED_OF_SOUND;
    const double time = static_cast<double>(t) / fs - delay;
    double x = 0.0;
    for (const Tone& tone : tones) x += std::cos(2.0 * PI * tone.frequency * time + tone.phase);
    return x;
}

double gaussian(std::uint64_t seed, std::int64_t mic, std::int64_t t) {
    const double u1 = 0.5 * (noiseSample(seed, mic, 2 * t) + 1.0);
    const double u2 = 0.5 * (noiseSample(seed, mic, 2 * t + 1) + 1.0);
    return std::sqrt(-2.0 * std::log(1.0 - u1)) * std::cos(2.0 * PI * u2);
}

// Runs `frames` blocks of one frame each through an engine steered by the
// DOA table to `steerDegrees`; `input(mic, t)` gives the samples.
template <typename Input>
std::vector<double> beamform(const Settings& set, double steerDegrees, std::int32_t frames,
                             Input input) {
    Engine e(set);
    Block block(set.numMics, set.fftLength, false);
    block.setDoa({steerDegrees, 0.0, 0.0, 0.0});
    std::vector<double> out;
    for (std::int32_t f = 0; f < frames; ++f) {
        for (std::int32_t i = 0; i < set.numMics; ++i)
            for (std::int32_t k = 0; k < set.fftLength; ++k)
                block.mic(i)[k] = input(i, static_cast<std::int64_t>(f) * set.fftLength + k);
        e.process(block);
        out.insert(out.end(), block.output().begin(), block.output().end());
    }
    return out;
}

double meanSquare(const std::vector<double>& v, std::size_t from) {
    double sum = 0.0;
    for (std::size_t k = from; k < v.size(); ++k) sum += v[k] * v[k];
    return sum / static_cast<double>(v.size() - from);
}

// A plane wave from the steered direction in noise: the wave comes through
// at its own power, the noise at 1/M of its power, so the SNR grows by
// 10 log10(M) dB.
TEST(Beamforming, SteeredWaveGainsTenLogMOverNoise) {
    struct Case {
        std::int32_t mics;
        double degrees;
        std::int32_t frames;
    };
    const Case cases[] = {{4, 0.0, 34}, {16, 25.0, 34}, {64, -40.0, 34}, {500, 12.0, 18}};
    const std::int32_t fs = 16000;
    const std::int32_t n = 1024;
    // Eight tones on the design grid, 312 Hz to 7 kHz: signal power 4.
    std::vector<Tone> tones;
    const int bins[] = {20, 47, 90, 150, 222, 301, 377, 450};
    for (int b = 0; b < 8; ++b)
        tones.push_back({bins[b] * static_cast<double>(fs) / n,
                         2.0 * PI * 0.5 * (noiseSample(99, b, 0) + 1.0)});
    const double noiseVariance = 4.0;  // 0 dB at every microphone

    for (const Case& c : cases) {
        SCOPED_TRACE(c.mics);
        Settings set;
        set.numMics = c.mics;
        set.fftLength = n;
        set.blockSize = n;
        set.sampleRate = fs;
        set.micDistance = 0.02;
        set.amplitudeProfile = 0;  // constant amplitude: every filter keeps unit energy
        const double doa = radians(c.degrees);
        std::vector<double> signal(static_cast<std::size_t>(c.mics) * n *
                                   static_cast<std::size_t>(c.frames));
        for (std::int32_t i = 0; i < c.mics; ++i)
            for (std::int64_t t = 0; t < static_cast<std::int64_t>(n) * c.frames; ++t)
                signal[static_cast<std::size_t>(i) * n * static_cast<std::size_t>(c.frames) +
                       static_cast<std::size_t>(t)] =
                    planeWave(tones, doa, set.micDistance, i, t, fs);
        auto clean = [&](std::int32_t i, std::int64_t t) {
            return signal[static_cast<std::size_t>(i) * n * static_cast<std::size_t>(c.frames) +
                          static_cast<std::size_t>(t)];
        };
        auto noisy = [&](std::int32_t i, std::int64_t t) {
            return clean(i, t) + std::sqrt(noiseVariance) * gaussian(1234, i, t);
        };
        const std::vector<double> outClean = beamform(set, c.degrees, c.frames, clean);
        const std::vector<double> outNoisy = beamform(set, c.degrees, c.frames, noisy);

        std::vector<double> outNoise(outNoisy.size());
        for (std::size_t k = 0; k < outNoise.size(); ++k) outNoise[k] = outNoisy[k] - outClean[k];
        const std::size_t from = 2 * static_cast<std::size_t>(n);
        const double signalPower = meanSquare(outClean, from);
        const double noisePower = meanSquare(outNoise, from);
        // Coherent sum: the wave keeps its power exactly.
        EXPECT_NEAR(signalPower, 4.0, 4.0 * 1e-9);
        const double gainDb = 10.0 * std::log10((signalPower / noisePower) / (4.0 / noiseVariance));
        const double expectedDb = 10.0 * std::log10(static_cast<double>(c.mics));
        // The noise power is estimated from (frames - 2) x N samples: about
        // 0.05 dB standard deviation, less for more microphones.
        EXPECT_NEAR(gainDb, expectedDb, 0.2);
        std::printf("[ figure   ] M = %d at %+.0f deg: SNR gain %.3f dB (10 log10 M = %.3f dB)\n",
                    c.mics, c.degrees, gainDb, expectedDb);
    }
}

// One tone from `waveDegrees` with the array steered to `steerDegrees`: the
// output power over the input power is |(1/M) sum_i A_i e^{j w (tau_i(steer)
// - tau_i(wave))}|^2, with tau_i the arrival delay i d sin / c and A_i the
// sinc weight of microphone i's index factor under the sinc profile.
TEST(Beamforming, OffDirectionWaveFollowsTheArrayResponse) {
    struct Case {
        const char* what;
        double steerDegrees, waveDegrees;
        int bin;  // tone at bin x fs / N
        std::int32_t profile;
        double deltaDoa;
    };
    const std::int32_t m = 8, n = 512, fs = 16000;
    const double d = 0.04;
    // Broadside steering puts the first null where M f d sin / c = 1.
    const double nullDegrees = std::asin(SPEED_OF_SOUND / (m * 4000.0 * d)) * 180.0 / PI;
    const Case cases[] = {
        {"steered wave", -30.0, -30.0, 48, 0, 1.0},
        {"broadside, wave at 30 deg", 0.0, 30.0, 64, 0, 1.0},
        {"20 deg, wave at -35 deg", 20.0, -35.0, 96, 0, 1.0},
        {"first null", 0.0, nullDegrees, 128, 0, 1.0},
        {"sinc profile, steered", 45.0, 45.0, 128, 1, 30.0},
        {"sinc profile, 45 deg, wave at 10 deg", 45.0, 10.0, 128, 1, 30.0},
        {"sinc profile, -50 deg, wave at 20 deg", -50.0, 20.0, 160, 1, 20.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settings set;
        set.numMics = m;
        set.fftLength = n;
        set.blockSize = n;
        set.sampleRate = fs;
        set.micDistance = d;
        set.amplitudeProfile = c.profile;
        set.deltaDoa = c.deltaDoa;
        const double f = c.bin * static_cast<double>(fs) / n;
        const std::vector<Tone> tone = {{f, 0.3}};
        const double wave = radians(c.waveDegrees);
        const double steer = radians(c.steerDegrees);
        const std::vector<double> out = beamform(
            set, c.steerDegrees, 8,
            [&](std::int32_t i, std::int64_t t) { return planeWave(tone, wave, d, i, t, fs); });
        const double measured = meanSquare(out, 2 * static_cast<std::size_t>(n)) / 0.5;

        const double beta = std::sin(c.deltaDoa / 180.0 * PI) * d * PI / SPEED_OF_SOUND;
        std::complex<double> sum = 0.0;
        for (int i = 0; i < m; ++i) {
            const double g = steer >= 0.0 ? i : i - m + 1;
            const double v = beta * f * g;
            const double weight = c.profile == 1 && v != 0.0 ? std::sin(v) / v : 1.0;
            const double lead = i * d * (std::sin(steer) - std::sin(wave)) / SPEED_OF_SOUND;
            sum += weight * std::polar(1.0, 2.0 * PI * f * lead);
        }
        const double predicted = std::norm(sum / static_cast<double>(m));
        EXPECT_NEAR(measured, predicted, 1e-10 * predicted + 1e-20);
        std::printf("[ figure   ] %s: response %.6g (%.2f dB), predicted %.6g\n", c.what, measured,
                    10.0 * std::log10(measured), predicted);
    }
}

}  // namespace
