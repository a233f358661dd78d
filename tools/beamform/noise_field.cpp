/*
 * Synthesizes test noise for a microphone array in two ways: a diffuse field summed from random
 * plane waves, and separate white noise per microphone. The diffuse path turns positions into
 * travel times, fills one packed spectrum per microphone bin by bin, then inverse-transforms,
 * windows and overlap-adds each segment into the output. Each wave's random amplitude is shared by
 * all microphones and only its phase differs, which is what correlates the channels. Every draw
 * comes from the caller's generator, so the order of the loops decides which noise a given
 * generator state yields.
 */
#include "noise_field.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "dsp/fft.h"
#include "engine/buffers.h"
#include "engine/constants.h"

namespace beamform {

namespace {

constexpr int kSegmentOrder = 14;
// More waves cost time in proportion but leave the power alone, as the amplitude shrinks to match:
// 16 waves give each part a variance of 16384 / 32 = 512.
constexpr int kWavesPerBin = 16;

}  // namespace

std::vector<std::vector<double>> diffuseNoise(const std::vector<MicPosition>& mics,
                                              bool cylindrical, int sampleRate, std::size_t n,
                                              Random& random) {
    const std::size_t count = mics.size();
    std::vector<std::vector<double>> out(count, std::vector<double>(n, 0.0));
    // Returning here also keeps the centre below from being divided by a count of zero.
    if (count == 0 || n == 0) return out;
    // Positions from the centre, in seconds of travel per unit of direction.
    MicPosition centre{};
    for (const MicPosition& m : mics) centre = {centre.x + m.x, centre.y + m.y, centre.z + m.z};
    const double c = static_cast<double>(count);
    centre = {centre.x / c, centre.y / c, centre.z / c};
    std::vector<MicPosition> p;
    for (const MicPosition& m : mics) {
        const MicPosition d = minus(m, centre);
        p.push_back({d.x / SPEED_OF_SOUND, d.y / SPEED_OF_SOUND, d.z / SPEED_OF_SOUND});
    }

    Transform t;
    if (t.create(kSegmentOrder) != STATUS_OK) throw std::runtime_error("diffuse noise: no FFT");
    const std::size_t size = std::size_t{1} << kSegmentOrder, hop = size / 2;
    std::vector<double> window(size);
    for (std::size_t i = 0; i < size; ++i)
        window[i] = std::sin(PI * static_cast<double>(i) / static_cast<double>(size));
    std::vector<std::vector<double>> spectra(count, std::vector<double>(size));
    std::vector<double> re(count), im(count);
    // The real and imaginary parts of each wave's amplitude have a variance
    // of size / (2 waves): unit power per sample after the inverse
    // transform's 1 / size, with the windows' squares adding up to 1.
    const double amplitude = std::sqrt(static_cast<double>(size) / (2.0 * kWavesPerBin));
    // Starting one hop early puts the first samples under two windows as well. With n = 10000 the
    // starts are -8192, 0 and 8192.
    for (long start = -static_cast<long>(hop); start < static_cast<long>(n);
         start += static_cast<long>(hop)) {
        for (std::size_t b = 1; b < size / 2; ++b) {
            const double w =
                2.0 * PI * static_cast<double>(b) * sampleRate / static_cast<double>(size);
            std::fill(re.begin(), re.end(), 0.0);
            std::fill(im.begin(), im.end(), 0.0);
            for (int k = 0; k < kWavesPerBin; ++k) {
                // A uniform z with a uniform azimuth spreads directions evenly over the sphere; a
                // uniform elevation angle would crowd them at the poles.
                const double z = cylindrical ? 0.0 : random.uniform(-1.0, 1.0);
                const double az = random.uniform(0.0, 2.0 * PI);
                const double h = std::sqrt(1.0 - z * z);
                const MicPosition u{h * std::cos(az), h * std::sin(az), z};
                const double ar = amplitude * random.normal(), ai = amplitude * random.normal();
                for (std::size_t m = 0; m < count; ++m) {
                    // A wave from u reaches a microphone at p earlier by p.u / c.
                    const double phase = w * dot(p[m], u);
                    const double cs = std::cos(phase), sn = std::sin(phase);
                    re[m] += ar * cs - ai * sn;
                    im[m] += ar * sn + ai * cs;
                }
            }
            for (std::size_t m = 0; m < count; ++m) {
                // Packed order: bin b takes slots 2b - 1 and 2b, so bins 1 to 8191 fill slots 1 to
                // 16382.
                spectra[m][2 * b - 1] = re[m];
                spectra[m][2 * b] = im[m];
            }
        }
        for (std::size_t m = 0; m < count; ++m) {
            std::vector<double>& s = spectra[m];
            // The zero-frequency and Nyquist slots need clearing in every segment, because the
            // in-place inverse left samples there.
            s[0] = 0.0;
            s[size - 1] = 0.0;
            if (FftInverseFromPackedInPlace(s.data(), t.spec(), t.work()) != STATUS_OK)
                throw std::runtime_error("diffuse noise: inverse transform failed");
            const long lo = std::max(0L, start);
            const long hi = std::min(static_cast<long>(n), start + static_cast<long>(size));
            for (long i = lo; i < hi; ++i)
                out[m][static_cast<std::size_t>(i)] += window[static_cast<std::size_t>(i - start)] *
                                                       s[static_cast<std::size_t>(i - start)];
        }
    }
    return out;
}

std::vector<std::vector<double>> independentNoise(std::size_t mics, std::size_t n, Random& random) {
    std::vector<std::vector<double>> out;
    // The channels differ only if the generator's state advances between calls, so it must not be
    // reseeded per microphone.
    for (std::size_t m = 0; m < mics; ++m) out.push_back(whiteNoise(n, 1.0, random));
    return out;
}

}  // namespace beamform
