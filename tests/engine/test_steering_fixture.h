// Shared by the steering filter tests: the buffers the design writes into,
// built the way a configuration builds them, a physical model of the array
// written independently of the design code, and readers of the stored
// filters.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <span>
#include <vector>

#include "dsp/fft.h"
#include "engine/buffers.h"
#include "engine/config.h"
#include "engine/steering.h"

namespace steering_test {

using cplx = std::complex<double>;

constexpr double kSoundSpeed = 343.7;
constexpr double kPi = 3.14159265358979323846;

inline double degrees(double value) { return value / 180.0 * kPi; }

struct ArraySetup {
    std::int32_t numMics = 4;
    std::int32_t fftLength = 64;
    std::int32_t sampleRate = 48000;
    double micDistance = 0.01;
    double deltaDoa = 1.0;
    double sourceDistance = 1.0;
    std::int32_t fieldModel = 0;        // 1: near field
    std::int32_t amplitudeProfile = 0;  // 1: sinc

    BeamformerConfig config() const {
        BeamformerConfig c;
        c.numMics = numMics;
        c.frameLength = fftLength;
        c.sampleRate = sampleRate;
        c.micSpacing = micDistance;
        c.deltaDoa = deltaDoa;
        c.sourceDistance = sourceDistance;
        c.field = fieldModel == 1 ? FieldModel::Near : FieldModel::Far;
        c.profile = amplitudeProfile == 1 ? AmplitudeProfile::Sinc : AmplitudeProfile::Constant;
        return c;
    }
};

// The frame buffers (with both transforms) and the microphone buffers of
// one setup, as a configuration leaves them, and the design into them.
class Bench {
public:
    explicit Bench(const ArraySetup& setup) : setup_(setup), config_(setup.config()) {
        EXPECT_EQ(frames_.build(setup.fftLength), STATUS_OK);
        EXPECT_EQ(mics_.build(setup.numMics, setup.fftLength), STATUS_OK);
    }
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    void design(double doa) {
        EXPECT_EQ(designSteeringFilters(config_, frames_, mics_, doa), STATUS_OK);
    }

    const ArraySetup& setup() const { return setup_; }
    std::int32_t n() const { return setup_.fftLength; }
    // Microphone mic's stored filter: 2N doubles, the packed 2N-point spectrum.
    std::span<double> filter(std::int32_t mic) const {
        return {mics_.filter(mic), 2 * static_cast<std::size_t>(setup_.fftLength)};
    }
    const FrameBuffers& frames() const { return frames_; }
    const MicBuffers& mics() const { return mics_; }
    const BeamformerConfig& config() const { return config_; }

    // Bin j (0 .. 2N/2) of the stored 2N-point packed spectrum.
    cplx bin2N(std::int32_t mic, std::int32_t j) const {
        const std::span<double> p = filter(mic);
        const std::int32_t length = 2 * n();
        if (j == 0) return {p[0], 0.0};
        if (j == length / 2) return {p[static_cast<std::size_t>(length - 1)], 0.0};
        return {p[static_cast<std::size_t>(2 * j - 1)], p[static_cast<std::size_t>(2 * j)]};
    }

    // The N-point design grid, k = 0 .. N/2: the even bins of the 2N-point
    // spectrum. The taps beyond N are zero, so these bins are exactly the
    // N-point transform of the N taps, and they fix the whole filter.
    cplx grid(std::int32_t mic, std::int32_t k) const { return bin2N(mic, 2 * k); }

private:
    ArraySetup setup_;
    BeamformerConfig config_;
    FrameBuffers frames_;
    MicBuffers mics_;
};

// What microphone mic should get, from the geometry alone.
struct MicModel {
    double indexFactor;  // signed spacings from the reference microphone
    double advance;      // seconds that the filter takes back
    double gain;         // amplitude at 0 Hz
};

// Microphone i sits at x = i * d on the array axis. A DOA is measured from
// broadside; for a positive DOA the wave reaches microphone 0 first. The near
// source lies at distance r from microphone 0, in the direction of the DOA.
inline double sourceToMic(const ArraySetup& setup, std::int32_t mic, double doa) {
    const double r = setup.sourceDistance;
    const double sx = -r * std::sin(doa);
    const double sy = r * std::cos(doa);
    return std::hypot(mic * setup.micDistance - sx, sy);
}

inline MicModel micModel(const ArraySetup& setup, std::int32_t mic, double doa) {
    const std::int32_t reference = doa >= 0.0 ? 0 : setup.numMics - 1;
    const double g = mic - reference;
    if (setup.fieldModel == 1) {
        const double rho = sourceToMic(setup, mic, doa);
        const double r = setup.sourceDistance;
        return {g, (rho - r) / kSoundSpeed, r == 0.0 ? 1.0 : rho / r};
    }
    return {g, g * setup.micDistance * std::sin(doa) / kSoundSpeed, 1.0};
}

// Signed amplitude at frequency f: the gain, times the sinc weight whose
// first zero lies where |g| * d * f * sin(delta) / c = 1.
inline double modelAmplitude(const ArraySetup& setup, const MicModel& m, double f) {
    if (setup.amplitudeProfile != 1) return m.gain;
    const double x = kPi * std::fabs(m.indexFactor) * setup.micDistance * f * std::sin(degrees(setup.deltaDoa)) /
                     kSoundSpeed;
    return x == 0.0 ? m.gain : m.gain * std::sin(x) / x;
}

// Delay of the filter in samples: N/2 for the centring, less the advance.
inline double modelDelay(const ArraySetup& setup, const MicModel& m) {
    return setup.fftLength / 2.0 - setup.sampleRate * m.advance;
}

// Inverse real DFT of a packed spectrum of L points, directly from the
// definition, in long double.
inline std::vector<long double> naiveInverse(std::span<const double> packed) {
    const std::size_t length = packed.size();
    std::vector<long double> cosTable(length), sinTable(length);
    const long double step = 2.0L * 3.14159265358979323846264338327950288L / static_cast<long double>(length);
    for (std::size_t m = 0; m < length; ++m) {
        cosTable[m] = std::cos(step * static_cast<long double>(m));
        sinTable[m] = std::sin(step * static_cast<long double>(m));
    }
    std::vector<long double> x(length);
    const std::size_t half = length / 2;
    for (std::size_t j = 0; j < length; ++j) {
        long double acc = packed[0] + ((j % 2 == 0) ? 1.0L : -1.0L) * packed[length - 1];
        long double pairs = 0.0L;
        std::size_t index = 0;
        for (std::size_t k = 1; k < half; ++k) {
            index += j;
            if (index >= length) index %= length;
            pairs += packed[2 * k - 1] * cosTable[index] - packed[2 * k] * sinTable[index];
        }
        x[j] = (acc + 2.0L * pairs) / static_cast<long double>(length);
    }
    return x;
}

// Wraps a delay in samples into [-period/2, period/2).
inline double wrapped(double value, double period) {
    double w = std::fmod(value, period);
    if (w >= period / 2) w -= period;
    if (w < -period / 2) w += period;
    return w;
}

}  // namespace steering_test
