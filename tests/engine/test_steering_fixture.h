// Shared by the steering filter tests: an instance record with just what the
// design needs, a physical model of the array written independently of the
// design code, and readers of the stored filters.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "dsp/fft.h"
#include "engine/engine.h"
#include "engine/state.h"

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
};

// An instance record holding the filters, both transform specs and their
// work areas for one setup, as the buffer routines would leave it.
class Bench {
public:
    explicit Bench(const ArraySetup& setup) : setup_(setup) {
        s.numMics = setup.numMics;
        s.fftLength = setup.fftLength;
        s.sampleRate = setup.sampleRate;
        s.micDistance = setup.micDistance;
        s.deltaDoa = setup.deltaDoa;
        s.sourceDistance = setup.sourceDistance;
        s.fieldModel = setup.fieldModel;
        s.amplitudeProfile = setup.amplitudeProfile;

        const std::size_t length = 2 * static_cast<std::size_t>(setup.fftLength);
        storage_.assign(static_cast<std::size_t>(setup.numMics), std::vector<double>(length, 0.0));
        for (auto& buffer : storage_) pointers_.push_back(buffer.data());
        s.steeringFilters = pointers_.data();

        std::int32_t order = 0;
        while ((1 << order) < 2 * setup.fftLength) ++order;
        create(s.fftSpec2N, work2N_, order);
        create(s.fftSpecN, workN_, order - 1);
        s.fftWork2N = work2N_.empty() ? nullptr : work2N_.data();
        s.fftWorkN = workN_.empty() ? nullptr : workN_.data();
    }
    ~Bench() {
        if (s.fftSpec2N != nullptr) FftSpecFree(s.fftSpec2N);
        if (s.fftSpecN != nullptr) FftSpecFree(s.fftSpecN);
    }
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    void design(double doa) { designSteeringFilters(s, doa); }

    const ArraySetup& setup() const { return setup_; }
    std::int32_t n() const { return setup_.fftLength; }
    const std::vector<double>& filter(std::int32_t mic) const { return storage_[static_cast<std::size_t>(mic)]; }
    std::vector<double>& filter(std::int32_t mic) { return storage_[static_cast<std::size_t>(mic)]; }

    // Bin j (0 .. 2N/2) of the stored 2N-point packed spectrum.
    cplx bin2N(std::int32_t mic, std::int32_t j) const {
        const std::vector<double>& p = filter(mic);
        const std::int32_t length = 2 * n();
        if (j == 0) return {p[0], 0.0};
        if (j == length / 2) return {p[static_cast<std::size_t>(length - 1)], 0.0};
        return {p[static_cast<std::size_t>(2 * j - 1)], p[static_cast<std::size_t>(2 * j)]};
    }

    // The N-point design grid, k = 0 .. N/2: the even bins of the 2N-point
    // spectrum. The taps beyond N are zero, so these bins are exactly the
    // N-point transform of the N taps, and they fix the whole filter.
    cplx grid(std::int32_t mic, std::int32_t k) const { return bin2N(mic, 2 * k); }

    InstanceState s;

private:
    static void create(FftSpec*& spec, std::vector<std::uint8_t>& work, std::int32_t order) {
        ASSERT_EQ(FftSpecCreate(&spec, order, FFT_SCALE_INVERSE, 0), STATUS_OK);
        std::int32_t bytes = 0;
        ASSERT_EQ(FftWorkBufferSize(spec, &bytes), STATUS_OK);
        work.assign(static_cast<std::size_t>(bytes), 0);
    }

    ArraySetup setup_;
    std::vector<std::vector<double>> storage_;
    std::vector<double*> pointers_;
    std::vector<std::uint8_t> work2N_;
    std::vector<std::uint8_t> workN_;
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
inline std::vector<long double> naiveInverse(const std::vector<double>& packed) {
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
