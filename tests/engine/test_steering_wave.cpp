// Steering filters on simulated sound fields: a plane wave or a point source
// reaches the array, each microphone's frame goes through its filter the way
// the frame step does it (forward transform, packed product, inverse), and
// every microphone must come out aligned.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "dsp/vector.h"
#include "test_steering_fixture.h"

namespace {

using namespace steering_test;

struct Tone {
    std::int32_t bin;  // on the N-point grid: frequency bin * fs / N
    double amplitude;
    double phase;
};

// Tones on the N-point grid below 0.4 fs, so that a frame of 2N samples
// holds whole periods and a fractional delay of the signal is exact.
std::vector<Tone> tones(std::int32_t n, std::uint32_t seed) {
    std::vector<Tone> out;
    std::uint32_t state = seed;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) / 16777216.0;
    };
    const std::int32_t top = static_cast<std::int32_t>(0.4 * n);
    const std::int32_t step = std::max(1, top / 12);
    for (std::int32_t k = 1; k < top; k += step) out.push_back({k, 0.2 + next(), 2.0 * kPi * next()});
    return out;
}

// The tones as heard `lagSamples` late, scaled by `scale(tone)`.
template <typename Scale>
std::vector<double> render(const std::vector<Tone>& ts, std::int32_t n, double lagSamples, Scale scale) {
    std::vector<double> x(2 * static_cast<std::size_t>(n), 0.0);
    for (std::size_t t = 0; t < x.size(); ++t) {
        double v = 0.0;
        for (const Tone& tone : ts)
            v += scale(tone) * std::cos(2.0 * kPi * tone.bin * (static_cast<double>(t) - lagSamples) / n + tone.phase);
        x[t] = v;
    }
    return x;
}

// One microphone frame through its filter, as the frame step does it.
std::vector<double> filtered(Bench& bench, std::int32_t mic, const std::vector<double>& frame) {
    const Transform& fft = bench.frames().frameTransform();
    std::vector<double> spectrum(frame.size());
    EXPECT_EQ(FftForwardToPacked(frame.data(), spectrum.data(), fft.spec(), fft.work()), STATUS_OK);
    EXPECT_EQ(MulPackedInPlace(bench.filter(mic).data(), spectrum.data(), static_cast<std::int32_t>(spectrum.size())),
              STATUS_OK);
    EXPECT_EQ(FftInverseFromPackedInPlace(spectrum.data(), fft.spec(), fft.work()), STATUS_OK);
    return spectrum;
}

double maxDifference(const std::vector<double>& a, const std::vector<double>& b) {
    double worst = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
    return worst;
}

// Sinc weight of microphone mic without its gain.
double weight(const ArraySetup& setup, const MicModel& m, double f) {
    MicModel unitGain = m;
    unitGain.gain = 1.0;
    return modelAmplitude(setup, unitGain, f);
}

ArraySetup array(std::int32_t mics, std::int32_t n, std::int32_t fs, double d, std::int32_t field,
                 std::int32_t profile, double r = 1.0, double delta = 1.0) {
    ArraySetup s;
    s.numMics = mics;
    s.fftLength = n;
    s.sampleRate = fs;
    s.micDistance = d;
    s.fieldModel = field;
    s.amplitudeProfile = profile;
    s.sourceDistance = r;
    s.deltaDoa = delta;
    return s;
}

struct WaveCase {
    const char* name;
    ArraySetup setup;
    double doa;
};

// A plane wave from the steering direction: microphone i hears it
// i * d * sin(doa) / c later than microphone 0. After the filters every
// microphone carries the wave as the reference microphone heard it, N/2
// samples late (under the sinc profile, each tone weighted by that
// microphone's sinc weight).
TEST(SteeringWave, PlaneWaveLinesUpOnEveryMicrophone) {
    const std::vector<WaveCase> cases = {
        {"broadside", array(4, 256, 48000, 0.02, 0, 0), 0.0},
        {"25 deg", array(4, 256, 48000, 0.02, 0, 0), degrees(25)},
        {"-25 deg", array(4, 256, 48000, 0.02, 0, 0), degrees(-25)},
        {"endfire, 8 mics", array(8, 512, 16000, 0.04, 0, 0), degrees(90)},
        {"-endfire, 8 mics", array(8, 512, 16000, 0.04, 0, 0), degrees(-90)},
        {"-60 deg sinc", array(6, 1024, 44100, 0.015, 0, 1, 1.0, 20.0), degrees(-60)},
        {"13 deg sinc N16", array(3, 16, 8000, 0.03, 0, 1, 1.0, 45.0), degrees(13)},
    };
    for (const WaveCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(c.setup);
        bench.design(c.doa);
        const std::int32_t n = bench.n();
        const double fs = c.setup.sampleRate;
        const std::vector<Tone> ts = tones(n, 17u + static_cast<std::uint32_t>(n));
        const std::int32_t reference = c.doa >= 0 ? 0 : c.setup.numMics - 1;
        const double referenceArrival = reference * c.setup.micDistance * std::sin(c.doa) / kSoundSpeed;
        double worst = 0.0;
        for (std::int32_t mic = 0; mic < c.setup.numMics; ++mic) {
            const double arrival = mic * c.setup.micDistance * std::sin(c.doa) / kSoundSpeed;
            const std::vector<double> heard = render(ts, n, fs * arrival, [](const Tone& t) { return t.amplitude; });
            const MicModel m = micModel(c.setup, mic, c.doa);
            const std::vector<double> expected = render(ts, n, n / 2.0 + fs * referenceArrival, [&](const Tone& t) {
                return t.amplitude * weight(c.setup, m, t.bin * fs / n);
            });
            const double error = maxDifference(filtered(bench, mic, heard), expected);
            worst = std::max(worst, error);
            EXPECT_LT(error, 1e-11) << "mic " << mic;
        }
        std::printf("[ figures  ] plane wave %-14s worst misalignment %.3g\n", c.name, worst);
    }
}

// A point source at distance r from microphone 0 in direction doa, heard
// with spherical spreading: microphone i gets it rho_i / c late and 1/rho_i
// as loud. Through the near-field filters every microphone carries it as
// microphone 0 heard it, N/2 samples late.
TEST(SteeringWave, PointSourceLinesUpInTheNearField) {
    std::vector<WaveCase> cases;
    for (double r : {0.05, 0.3, 1.0, 3.0})
        for (double doaDegrees : {-70.0, -20.0, 0.0, 35.0, 90.0})
            cases.push_back({"grid", array(4, 256, 48000, 0.02, 1, 0, r), degrees(doaDegrees)});
    cases.push_back({"8 mics close", array(8, 512, 44100, 0.04, 1, 0, 0.1), degrees(-45)});
    cases.push_back({"sinc", array(5, 256, 48000, 0.03, 1, 1, 0.2, 30.0), degrees(-30)});
    cases.push_back({"sinc positive", array(5, 256, 48000, 0.03, 1, 1, 0.2, 30.0), degrees(50)});

    double worst = 0.0;
    for (const WaveCase& c : cases) {
        char trace[96];
        std::snprintf(trace, sizeof trace, "%s r=%g doa=%g deg", c.name, c.setup.sourceDistance, c.doa * 180 / kPi);
        SCOPED_TRACE(trace);
        Bench bench(c.setup);
        bench.design(c.doa);
        const std::int32_t n = bench.n();
        const double fs = c.setup.sampleRate;
        const double r = c.setup.sourceDistance;
        const std::vector<Tone> ts = tones(n, 99u);
        for (std::int32_t mic = 0; mic < c.setup.numMics; ++mic) {
            const double rho = sourceToMic(c.setup, mic, c.doa);
            const std::vector<double> heard =
                render(ts, n, fs * rho / kSoundSpeed, [&](const Tone& t) { return t.amplitude / rho; });
            const MicModel m = micModel(c.setup, mic, c.doa);
            const std::vector<double> expected = render(ts, n, n / 2.0 + fs * r / kSoundSpeed, [&](const Tone& t) {
                return t.amplitude / r * weight(c.setup, m, t.bin * fs / n);
            });
            const double error = maxDifference(filtered(bench, mic, heard), expected);
            worst = std::max(worst, error);
            EXPECT_LT(error, 1e-11 / r) << "mic " << mic;
        }
    }
    std::printf("[ figures  ] point source: worst misalignment %.3g\n", worst);
}

// As the source moves away, the near-field filters turn into the far-field
// ones for the same direction, up to one delay common to all microphones
// (the far field measures from microphone M-1 for a negative DOA, the near
// field from microphone 0). The difference falls like 1/r.
TEST(SteeringWave, NearFieldApproachesFarFieldAsTheSourceRecedes) {
    struct Case {
        ArraySetup setup;
        double doa;
    };
    const std::vector<Case> cases = {
        {array(6, 256, 48000, 0.02, 1, 1, 1.0, 10.0), degrees(-50)},
        {array(6, 256, 48000, 0.02, 1, 0), degrees(25)},
        {array(3, 128, 16000, 0.05, 1, 1, 1.0, 40.0), degrees(-80)},
    };
    for (const Case& c : cases) {
        ArraySetup farSetup = c.setup;
        farSetup.fieldModel = 0;
        Bench farBench(farSetup);
        farBench.design(c.doa);
        const std::int32_t n = farBench.n();
        const std::int32_t mics = c.setup.numMics;
        const double fs = c.setup.sampleRate;
        const double span = (mics - 1) * c.setup.micDistance;
        // Extra delay of every near-field filter against the far-field one.
        const double common = c.doa >= 0 ? 0.0 : -fs * span * std::sin(c.doa) / kSoundSpeed;
        // First-order bound: gain rho/r = 1 + O(span/r), phase 2 pi f (span cos)^2 / (2 r c).
        const double bound = 1.5 * (span + 2.0 * kPi * 0.4 * fs * span * span / (2.0 * kSoundSpeed));

        double previous = INFINITY;
        std::printf("[ figures  ] near vs far, %d mics, doa %g deg:", static_cast<int>(mics), c.doa * 180 / kPi);
        for (double r : {1.0, 10.0, 100.0, 1e3, 1e4, 1e5}) {
            ArraySetup nearSetup = c.setup;
            nearSetup.sourceDistance = r;
            Bench nearBench(nearSetup);
            nearBench.design(c.doa);
            double difference = 0.0;
            for (std::int32_t mic = 0; mic < mics; ++mic) {
                for (std::int32_t k = 0; k < n / 2 && k * fs / n < 0.4 * fs; ++k) {
                    const cplx shifted = farBench.grid(mic, k) * std::polar(1.0, -2.0 * kPi * k * common / n);
                    difference = std::max(difference, std::abs(nearBench.grid(mic, k) - shifted));
                }
            }
            std::printf(" r=%g: %.3g", r, difference);
            EXPECT_LT(difference, bound / r) << "r=" << r;
            EXPECT_LT(difference, previous / 5) << "r=" << r;
            previous = difference;
        }
        std::printf("\n");
    }
}

}  // namespace
