// What comes out of `beamform run` against closed forms of the frame
// processing: y(t) = (1/M) sum_i sum_l s_i[l] x_i(t - N - l), with s_i the
// microphone's steering filter centred on tap N/2.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "cli_support.h"

using namespace clitest;

namespace {

// Sound speed in m/s for the closed form of the tone tests. They compare to 1e-9, so it has to
// agree with the speed the tool steers by. At 25 degrees, neighbouring microphones 0.03 m apart
// differ by 0.03 * sin(25) / 343.7 s, about 0.59 samples at 16 kHz.
constexpr double kC = 343.7;

// Repeatable noise from a linear congruential generator: the same seed gives the same samples on
// each run, so a failure can be reproduced.
std::vector<double> noise(std::size_t n, unsigned seed) {
    std::vector<double> x(n);
    unsigned s = seed;
    for (double& v : x) {
        // The recurrence relies on unsigned overflow wrapping around; with a signed type the
        // overflow would be undefined.
        s = s * 1664525u + 1013904223u;
        // The shift drops the 8 low bits and leaves 0 to 16777215, so the quotient lies in [0, 1)
        // and v in [-0.45, 0.45). That stays clear of full scale, and the integer formats cannot
        // clip.
        v = (static_cast<double>(s >> 8) / 16777216.0 - 0.5) * 0.9;
    }
    return x;
}

// One microphone: every bin of the N-point design is 1 except the Nyquist
// bin, which is -1, so s[l] = delta[l - N/2] - (2/N)(-1)^l.
double oneMicOutput(const std::vector<double>& x, int n, long t) {
    double y = 0.0;
    for (int l = 0; l < n; ++l) {
        const long src = t - n - l;
        // Input before the first or after the last sample counts as silence. The aligned case
        // needs the upper bound: with N = 16 it asks for t up to 3000 + 24, where tap 0 would read
        // x[3008] of 3001 samples.
        if (src < 0 || src >= static_cast<long>(x.size())) continue;
        // For N = 16, tap 8 is 1 - 0.125 = 0.875, the other even taps are -0.125 and the odd ones
        // +0.125.
        const double s = (l == n / 2 ? 1.0 : 0.0) - 2.0 / n * ((l % 2) ? -1.0 : 1.0);
        y += s * x[static_cast<std::size_t>(src)];
    }
    return y;
}

struct RoundTripCase {
    const char* name;
    const char* file;
    int format;
    int frame;
    std::vector<std::string> options;
    // The sample encoding alone, without the container bits that `format` carries.
    int expectSubtype;
    // Largest error allowed on one sample, in units of full scale. It follows the coarsest
    // rounding on the way out: about one step of 1/32768 for 16 bits, two steps for pcm32, and
    // only arithmetic error for double.
    double tolerance;
    // Has to be true exactly when `options` holds --align; nothing else ties the two together.
    bool align;
};

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, OneMicrophoneComesOutDelayedByOneFramePlusHalfAFrame) {
    const RoundTripCase& c = GetParam();
    Scratch dir;
    Audio in;
    in.sampleRate = 16000;
    // 3001 is odd and so no multiple of a frame length in the table: with 256 it is 11 frames and
    // 185 samples. Each case thus ends in a partial frame, and the output must still have the
    // input's length.
    in.channels = {noise(3001, 7)};
    const std::string inPath = dir.path(c.file), outPath = dir.path("out.wav");
    writeAudio(inPath, in, c.format);
    const Audio stored = readAudio(inPath);  // what the tool reads: quantised as the file holds it

    std::vector<std::string> args = {"run",          inPath, "-o",      outPath,
                                     "--doa",        "0",    "--frame", std::to_string(c.frame),
                                     "--spacing",    "0.01", "--no-progress"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = runTool(args);
    ASSERT_EQ(r.status, 0) << r.err;

    const Audio out = readAudio(outPath);
    ASSERT_EQ(out.channels.size(), 1u);
    EXPECT_EQ(out.sampleRate, 16000);
    EXPECT_EQ(out.subtype, c.expectSubtype);
    ASSERT_EQ(out.frames(), stored.frames());
    // With N = 16 the shift is 24: output sample 0 is held against y(24), where the centre tap 8
    // reads x[24 - 16 - 8] = x[0].
    const long shift = c.align ? c.frame + c.frame / 2 : 0;  // --align drops the latency
    // Only the largest error is kept, so a failure prints one message with its place and not
    // thousands.
    double worst = 0.0;
    long worstAt = 0;
    for (long t = 0; t < static_cast<long>(out.frames()); ++t) {
        const double want = oneMicOutput(stored.channels[0], c.frame, t + shift);
        const double err = std::abs(out.channels[0][static_cast<std::size_t>(t)] - want);
        if (err > worst) {
            worst = err;
            worstAt = t;
        }
    }
    EXPECT_LE(worst, c.tolerance) << "at sample " << worstAt;
    // The first N output samples are the zeros of the empty first frame.
    if (!c.align) {
        // For t < N the index t - N - l is negative at every tap, so the zeros are compared
        // exactly, not within the tolerance. The longest frame, 1024, is still shorter than the
        // output.
        for (int t = 0; t < c.frame; ++t) {
            ASSERT_EQ(out.channels[0][static_cast<std::size_t>(t)], 0.0);
        }
    }
}

// The last argument makes each case's name part of the test name, so names must be unique and made
// of letters, digits and underscores. The case without --format expects the output to take over
// the 16 bits of its input.
INSTANTIATE_TEST_SUITE_P(Formats, RoundTrip,
                         ::testing::Values(RoundTripCase{"wav_double",
                                                         "in.wav",
                                                         SF_FORMAT_WAV | SF_FORMAT_DOUBLE,
                                                         256,
                                                         {"--format", "double"},
                                                         SF_FORMAT_DOUBLE,
                                                         1e-12,
                                                         false},
                                           RoundTripCase{"flac16_as_input",
                                                         "in.flac",
                                                         SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
                                                         64,
                                                         {},
                                                         SF_FORMAT_PCM_16,
                                                         1.01 / 32768,
                                                         false},
                                           RoundTripCase{"flac24_to_float",
                                                         "in.flac",
                                                         SF_FORMAT_FLAC | SF_FORMAT_PCM_24,
                                                         1024,
                                                         {"--format", "float"},
                                                         SF_FORMAT_FLOAT,
                                                         1e-7,
                                                         false},
                                           RoundTripCase{"wav_float_aligned",
                                                         "in.wav",
                                                         SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                                                         16,
                                                         {"--format", "double", "--align"},
                                                         SF_FORMAT_DOUBLE,
                                                         1e-12,
                                                         true},
                                           RoundTripCase{
                                               "wav_pcm24_serial",
                                               "in.wav",
                                               SF_FORMAT_WAV | SF_FORMAT_PCM_24,
                                               512,
                                               {"--input-structure", "serial", "--format", "pcm32"},
                                               SF_FORMAT_PCM_32,
                                               2.0 / 2147483648.0,
                                               false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A plane wave of tones that lie on the N-point bins: there the steering
// filters are exactly the designed delays, so the output has a closed form.
struct Tones {
    static constexpr int fs = 16000, n = 512, mics = 6;
    // The spacing is below half the shortest wavelength, 343.7 / (2 * 4687.5) = 0.037 m, so no
    // tone adds up fully in a second direction.
    static constexpr double spacing = 0.03, doa = 25.0;
    // A bin is 16000 / 512 = 31.25 Hz wide, which puts the tones at 625, 1406.25, 2812.5 and
    // 4687.5 Hz.
    static constexpr int bins[4] = {20, 45, 90, 150};
    static constexpr double amp[4] = {0.3, 0.2, 0.15, 0.1};
    static constexpr double phase[4] = {0.1, 1.3, 2.2, -0.7};

    // The angle counts from broadside: 0 gives no delay, and a positive one reaches higher
    // microphones later, microphone 5 by about 2.95 samples at 25 degrees.
    static double delay(int mic, double deg) {
        return mic * spacing * std::sin(deg * std::numbers::pi / 180) / kC;
    }
    // Microphone i's signal at time t (s), wave from `doa`.
    static double x(int mic, double t) {
        double v = 0;
        // The product starts with a double, so bins[k] * fs / n is never an integer division,
        // which would turn 1406.25 Hz into 1406.
        for (int k = 0; k < 4; ++k)
            v += amp[k] * std::sin(2 * std::numbers::pi * bins[k] * fs / n * (t - delay(mic, doa)) +
                                   phase[k]);
        return v;
    }
    // The output at sample t when steered to `steer`: every microphone
    // advanced by its offset from the reference (microphone 0 for steer >= 0,
    // the last one otherwise), then N + N/2 samples of latency.
    static double y(long t, double steer) {
        double v = 0;
        for (int i = 0; i < mics; ++i) {
            // g takes the sign of the sine, so the advance is never negative: at -25 degrees
            // microphone 0 has g = -5 and gets +0.18 ms, the last one 0.
            const int g = steer >= 0 ? i : i - mics + 1;
            // When steer equals doa this cancels delay(i, doa), and all microphones add the same
            // value.
            const double advance = g * spacing * std::sin(steer * std::numbers::pi / 180) / kC;
            v += x(i, (static_cast<double>(t) - n - n / 2) / fs + advance);
        }
        return v / mics;
    }
    static Audio file(std::size_t frames) {
        Audio a;
        a.sampleRate = fs;
        a.channels.assign(mics, std::vector<double>(frames));
        for (int i = 0; i < mics; ++i)
            for (std::size_t t = 0; t < frames; ++t)
                a.channels[static_cast<std::size_t>(i)][t] = x(i, static_cast<double>(t) / fs);
        return a;
    }
};

// Spacing and frame repeat Tones::spacing and Tones::n as text and must change with them. The
// constant profile matches the equal weights in Tones::y. Callers append the direction.
std::vector<std::string> toneArgs(const std::string& in, const std::string& out) {
    return {"run", in,          "-o",       out,        "--spacing", "0.03",         "--frame",
            "512", "--profile", "constant", "--format", "double",    "--no-progress"};
}

TEST(PlaneWave, FromTheSteeredDirectionSumsCoherentlyAndElsewhereItDoesNot) {
    Scratch dir;
    const std::size_t len = 8 * Tones::n + 100;
    writeAudio(dir.path("tones.wav"), Tones::file(len), SF_FORMAT_WAV | SF_FORMAT_DOUBLE);
    // At t = 1024 the oldest tap reads sample 1024 - 512 - 511 = 1. Earlier outputs reach back
    // before the file starts, where Tones::x goes on but the file has nothing.
    const long from = 2 * Tones::n;  // every filter tap sees signal from here on
    for (double steer : {25.0, 0.0, -25.0, -60.0}) {
        SCOPED_TRACE("steered to " + std::to_string(steer));
        auto args = toneArgs(dir.path("tones.wav"), dir.path("out.wav"));
        args.insert(args.end(), {"--doa", std::to_string(steer)});
        const RunResult r = runTool(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const Audio out = readAudio(dir.path("out.wav"));
        double worst = 0, pOut = 0, pIn = 0;
        for (long t = from; t < static_cast<long>(len); ++t) {
            const double got = out.channels[0][static_cast<std::size_t>(t)];
            worst = std::max(worst, std::abs(got - Tones::y(t, steer)));
            pOut += got * got;
            // Microphone 0 is taken 768 samples back, the latency of the output, so both power
            // sums cover the same stretch of the wave and the ratio at 25 degrees is exactly 0 dB
            // in theory.
            const double mic0 = Tones::x(0, (static_cast<double>(t) - 1.5 * Tones::n) / Tones::fs);
            pIn += mic0 * mic0;
        }
        EXPECT_LT(worst, 1e-9);
        const double gainDb = 10 * std::log10(pOut / pIn);
        if (steer == 25.0) {
            EXPECT_NEAR(gainDb, 0.0, 1e-6) << "coherent sum keeps the wave's power";
        } else {
            EXPECT_LT(gainDb, -1.0) << "a wave from elsewhere loses power";
        }
    }
}

TEST(PlaneWave, DoaTrackSerialPinAndFixedDoaSteerAlike) {
    Scratch dir;
    const std::size_t len = 6 * Tones::n;
    writeAudio(dir.path("tones.wav"), Tones::file(len), SF_FORMAT_WAV | SF_FORMAT_DOUBLE);
    writeText(dir.path("one.txt"), "# constant direction\n0 25\n");
    // The wanted source is the second column and stays at 25 degrees, while the first moves from
    // -10 to -40. Reading the wrong column would show at once.
    writeText(dir.path("two.txt"), "0.0, -10, 25\n0.05, -40, 25\n");
    // The first variant is the reference that the loop below compares the others with.
    const std::vector<std::vector<std::string>> variants = {
        {"--doa", "25"},
        {"--doa", "25", "--input-structure", "serial"},
        {"--doa-track", dir.path("one.txt")},
        {"--doa-track", dir.path("two.txt"), "--source", "2"},
    };
    std::vector<Audio> outs;
    for (const auto& v : variants) {
        auto args = toneArgs(dir.path("tones.wav"), dir.path("out.wav"));
        args.insert(args.end(), v.begin(), v.end());
        const RunResult r = runTool(args);
        ASSERT_EQ(r.status, 0) << r.err;
        outs.push_back(readAudio(dir.path("out.wav")));
    }
    for (std::size_t k = 1; k < outs.size(); ++k) {
        SCOPED_TRACE("variant " + std::to_string(k));
        // Stops here on a length mismatch, since the loop below indexes both outputs by the length
        // of the first.
        ASSERT_EQ(outs[k].frames(), outs[0].frames());
        for (std::size_t t = 0; t < outs[0].frames(); ++t)
            // Degrees become radians in a different order on the two paths:
            // the filters may differ in the last bit.
            ASSERT_NEAR(outs[k].channels[0][t], outs[0].channels[0][t], 1e-12) << "sample " << t;
    }
}

}  // namespace
