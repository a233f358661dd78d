/*
 * Generates test signals and delays them as microphones at different places would receive them.
 * Talker and noise take their randomness from the seeded generator, so the order of draws is part
 * of the result: one draw more or less changes what follows. The delay functions share the kernel
 * interpolatorTap and differ in when they evaluate it, once per call or from a table looked up at
 * each sample. The propagation helpers return seconds while the delay functions take samples, so
 * planeWave multiplies by the sample rate in between.
 */
#include "synth.h"

#include "engine/constants.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace beamform {

std::uint64_t Random::next() {
    // The state is a plain counter with an odd step, so it runs through all 2^64 values before
    // repeating and a seed of 0 works too.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double Random::uniform() {
    // Keeps the top 53 bits, as many as a double's significand holds, so the largest result is 1 -
    // 2^-53 and never 1.
    return static_cast<double>(next() >> 11) * 0x1.0p-53;
}

double Random::normal() {
    // Box-Muller turns two uniform draws into two normal ones. The second is kept for the next
    // call, which then leaves the generator's state untouched.
    if (haveSpare_) {
        haveSpare_ = false;
        return spare_;
    }
    // A draw of exactly 0 would make the logarithm infinite.
    double u1 = uniform();
    while (u1 <= 0.0) u1 = uniform();
    const double u2 = uniform();
    const double r = std::sqrt(-2.0 * std::log(u1));
    spare_ = r * std::sin(2.0 * std::numbers::pi * u2);
    haveSpare_ = true;
    return r * std::cos(2.0 * std::numbers::pi * u2);
}

namespace {

// Two-pole resonator at frequency f with bandwidth bw, unit gain at f.
struct Resonator {
    double a1 = 0, a2 = 0, g = 1, y1 = 0, y2 = 0;
    // Leaves y1 and y2 alone, so a resonator can be retuned while it rings without restarting.
    void tune(double f, double bw, double fs) {
        // The pole radius stays below 1, hence stable, for a positive bandwidth: 90 Hz at 16 kHz
        // gives about 0.982.
        const double r = std::exp(-std::numbers::pi * bw / fs);
        const double w = 2.0 * std::numbers::pi * f / fs;
        a1 = 2.0 * r * std::cos(w);
        a2 = -r * r;
        // Gain at the centre frequency: |1 - a1 e^-jw - a2 e^-2jw|.
        const double re = 1.0 - a1 * std::cos(w) - a2 * std::cos(2 * w);
        const double im = a1 * std::sin(w) + a2 * std::sin(2 * w);
        // Scaling the input by the denominator's magnitude cancels the peak. At f = 0 this is (1 -
        // r)^2, which makes the resonator a low-pass with unit gain at DC.
        g = std::sqrt(re * re + im * im);
    }
    double step(double x) {
        const double y = g * x + a1 * y1 + a2 * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

struct Vowel {
    double f1, f2, f3;
};
constexpr std::array<Vowel, 6> kVowels = {{
    {730, 1090, 2440},  // a
    {530, 1840, 2480},  // e
    {270, 2290, 3010},  // i
    {570, 840, 2410},   // o
    {300, 870, 2240},   // u
    {660, 1720, 2410},  // ae
}};

// Power series of the modified Bessel function I0, each term being the previous one times (x /
// 2k)^2. For x = 8 it stops at k = 22.
double besselI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 50; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

}  // namespace

std::vector<double> speechLike(int sampleRate, double seconds, std::uint64_t seed,
                               const TalkerVoice& voice, double activeRms) {
    const double fs = sampleRate;
    const std::size_t total = static_cast<std::size_t>(seconds * fs);
    std::vector<double> out(total, 0.0);
    Random random(seed);

    // Filter states, pitch phase and previous flow carry over from one syllable to the next.
    std::array<Resonator, 3> formants;
    Resonator glottis;  // low-pass tilt of the voiced excitation
    glottis.tune(0.0, 400.0, fs);
    double phase = 0.0, prevSource = 0.0;
    std::vector<double> seg;

    // Adds seg at t with RMS `level` (each segment is normalised on its own:
    // the resonators' gain varies a lot with where the harmonics fall).
    auto place = [&](std::size_t t, double level) {
        double p = 0.0;
        for (double v : seg) p += v * v;
        // Also catches an empty segment, and avoids dividing by zero below.
        if (p <= 0.0) return;
        const double g = level / std::sqrt(p / static_cast<double>(seg.size()));
        for (std::size_t k = 0; k < seg.size() && t + k < total; ++k) out[t + k] += g * seg[k];
    };

    // t is the write position. If the signal ends before this initial silence does, nothing is
    // placed and the output stays all zero.
    std::size_t t = static_cast<std::size_t>(random.uniform(0.1, 0.4) * fs);
    while (t < total) {
        // A phrase of 2 to 6 words, then a pause.
        const int words = 2 + static_cast<int>(random.uniform() * 5);
        const double pitchBase = random.uniform(voice.pitchLow, voice.pitchHigh);
        for (int w = 0; w < words && t < total; ++w) {
            const int syllables = 1 + static_cast<int>(random.uniform() * 3);
            for (int s = 0; s < syllables && t < total; ++s) {
                const Vowel& v = kVowels[random.next() % kVowels.size()];
                const Vowel& next = kVowels[random.next() % kVowels.size()];
                // Optional fricative onset: high-passed noise, well below the vowel.
                if (random.uniform() < 0.4) {
                    const std::size_t len =
                        static_cast<std::size_t>(random.uniform(0.04, 0.09) * fs);
                    seg.assign(len, 0.0);
                    double prev = 0.0;
                    for (std::size_t k = 0; k < len; ++k) {
                        const double env = std::sin(std::numbers::pi * static_cast<double>(k) /
                                                    static_cast<double>(len));
                        const double white = random.normal();
                        // A first difference with gain 0.1 at DC and 1.9 at half the sample rate.
                        seg[k] = env * (white - 0.9 * prev);
                        prev = white;
                    }
                    // Levels here are relative to the syllables' 0.6 to 1.4; the gain at the end
                    // sets the absolute scale.
                    place(t, random.uniform(0.15, 0.3));
                    t += len;
                }
                const std::size_t len = static_cast<std::size_t>(random.uniform(0.12, 0.26) * fs);
                const double glide = random.uniform(-0.15, 0.15);
                seg.assign(len, 0.0);
                for (std::size_t k = 0; k < len; ++k) {
                    // u runs from 0 to just under 1. The formant weight m is 0 until u = 0.5, 0.25
                    // at u = 0.75 and approaches 0.5 at the end.
                    const double u = static_cast<double>(k) / static_cast<double>(len);
                    const double f0 =
                        pitchBase * (1.0 + glide * u) * (1.0 + 0.01 * std::sin(30.0 * u));
                    // Formants glide from this vowel towards the next.
                    const double m = std::min(1.0, std::max(0.0, (u - 0.5) * 2.0)) * 0.5;
                    const double sh = voice.formantShift;
                    // Retuning costs several transcendental calls, so it is done every 32 samples
                    // (2 ms at 16 kHz). k = 0 is included, so the filters are set before a
                    // syllable's first step.
                    if (k % 32 == 0) {
                        formants[0].tune(sh * (v.f1 + m * (next.f1 - v.f1)), 90.0, fs);
                        formants[1].tune(sh * (v.f2 + m * (next.f2 - v.f2)), 110.0, fs);
                        formants[2].tune(sh * (v.f3 + m * (next.f3 - v.f3)), 150.0, fs);
                    }
                    phase += f0 / fs;
                    double excitation = 0.0;
                    // Subtracting 1 instead of resetting keeps the fractional remainder, so the
                    // mean pulse rate matches f0 even when a period is not a whole number of
                    // samples.
                    if (phase >= 1.0) {
                        phase -= 1.0;
                        excitation = 1.0;
                    }
                    excitation += 0.02 * random.normal();  // breathiness
                    // Radiation from the lips: the derivative of the glottal flow.
                    const double flow = glottis.step(excitation);
                    const double source = flow - prevSource;
                    prevSource = flow;
                    const double y = formants[0].step(source) + 0.5 * formants[1].step(source) +
                                     0.25 * formants[2].step(source);
                    // Starts at 0 and falls back to nearly 0, so segments join without clicks. The
                    // sine is not negative for u in [0, 1), which the fractional power needs.
                    const double env = std::pow(std::sin(std::numbers::pi * u), 0.6);
                    seg[k] = env * y;
                }
                place(t, random.uniform(0.6, 1.4));  // stressed and unstressed syllables
                t += len;
            }
            t += static_cast<std::size_t>(random.uniform(0.03, 0.12) * fs);  // between words
        }
        // The default fraction 0.3 leaves the drawn 0.3 to 1.2 s unchanged; 0.6 doubles it.
        const double pause = random.uniform(0.3, 1.2) * voice.pauseFraction / 0.3;
        t += static_cast<std::size_t>(pause * fs);
    }

    // Measured over the sounding stretches only, so longer pauses do not make the speech louder.
    // Silent output gets gain 0 instead of a division by zero.
    const double rms = std::sqrt(activeMeanSquare(out.data(), out.size(), sampleRate));
    const double gain = rms > 0.0 ? activeRms / rms : 0.0;
    for (double& v : out) v *= gain;
    return out;
}

// Advances the caller's generator, so successive calls with the same one give different noise.
std::vector<double> whiteNoise(std::size_t n, double rms, Random& random) {
    std::vector<double> out(n);
    for (double& v : out) v = rms * random.normal();
    return out;
}

// Kaiser-windowed sinc at offset arg (samples) from the centre.
double interpolatorTap(double arg) {
    constexpr double beta = 8.0;
    if (arg == 0.0) return 1.0;
    // Reaches 1 at 64.5 samples, beyond which the square root below would have a negative
    // argument.
    const double r = arg / (kInterpolatorHalf + 0.5);
    if (std::abs(r) >= 1.0) return 0.0;
    const double sinc = std::sin(std::numbers::pi * arg) / (std::numbers::pi * arg);
    static const double window0 = besselI0(beta);  // the same value, once
    return sinc * besselI0(beta * std::sqrt(1.0 - r * r)) / window0;
}

std::vector<double> fractionalImpulse(std::size_t len, double position) {
    std::vector<double> y(len, 0.0);
    // For position 10.7 the loop covers -54 to 75. The extra tap on the upper side is needed,
    // since 75 is only 64.3 away; indices outside the vector are skipped.
    const long c = static_cast<long>(std::floor(position));
    for (long t = c - kInterpolatorHalf; t <= c + kInterpolatorHalf + 1; ++t)
        if (t >= 0 && t < static_cast<long>(len))
            y[static_cast<std::size_t>(t)] = interpolatorTap(static_cast<double>(t) - position);
    return y;
}

std::vector<double> fractionalDelay(const std::vector<double>& x, double delaySamples) {
    constexpr int half = kInterpolatorHalf;
    // floor, not truncation, keeps frac in range for negative delays too: -2.25 becomes whole = -3
    // and frac = 0.75.
    const double whole = std::floor(delaySamples);
    const double frac = delaySamples - whole;
    const long shift = static_cast<long>(whole);
    // Taps for y[t] = sum_k h[k] x[t - shift - k], k = -half+1 .. half.
    std::vector<double> h(2 * half);
    for (int k = -half + 1; k <= half; ++k)
        h[static_cast<std::size_t>(k + half - 1)] = interpolatorTap(static_cast<double>(k) - frac);
    const long n = static_cast<long>(x.size());
    std::vector<double> y(x.size(), 0.0);
    for (long t = 0; t < n; ++t) {
        double acc = 0.0;
        for (int k = -half + 1; k <= half; ++k) {
            const long src = t - shift - k;
            if (src >= 0 && src < n)
                acc += h[static_cast<std::size_t>(k + half - 1)] * x[static_cast<std::size_t>(src)];
        }
        y[static_cast<std::size_t>(t)] = acc;
    }
    return y;
}

std::vector<double> varyingDelay(const std::vector<double>& x,
                                 const std::vector<double>& delaySamples) {
    constexpr int half = kInterpolatorHalf, taps = 2 * half, phases = 512;
    // Row j holds the taps of fractionalDelay for the fraction j / phases.
    std::vector<double> table(static_cast<std::size_t>((phases + 1) * taps));
    for (int j = 0; j <= phases; ++j)
        for (int k = -half + 1; k <= half; ++k)
            table[static_cast<std::size_t>(j * taps + k + half - 1)] =
                interpolatorTap(static_cast<double>(k) - static_cast<double>(j) / phases);
    const long n = static_cast<long>(x.size());
    std::vector<double> y(x.size(), 0.0);
    for (long t = 0; t < n; ++t) {
        const double d = delaySamples[static_cast<std::size_t>(t)];
        const double whole = std::floor(d);
        // A delay of 10.3 gives at = 153.6, so rows 153 and 154 are mixed with w = 0.6.
        const double at = (d - whole) * phases;
        // For a tiny negative d the subtraction can round to exactly 1, making at = 512. The clamp
        // then gives j = 511 and w = 1, which selects the last row without reading past it.
        const int j = std::min(static_cast<int>(at), phases - 1);
        const double w = at - j;
        const double* lo = &table[static_cast<std::size_t>(j * taps)];
        const double* hi = lo + taps;
        const long shift = static_cast<long>(whole);
        double acc = 0.0;
        for (int k = -half + 1; k <= half; ++k) {
            const long src = t - shift - k;
            if (src < 0 || src >= n) continue;
            const auto i = static_cast<std::size_t>(k + half - 1);
            acc += (lo[i] + w * (hi[i] - lo[i])) * x[static_cast<std::size_t>(src)];
        }
        y[static_cast<std::size_t>(t)] = acc;
    }
    return y;
}

double planeWaveDelay(int mic, double spacing, double doaDeg) {
    return mic * spacing * std::sin(radiansFromDegrees(doaDeg)) / SPEED_OF_SOUND;
}

double planeWaveDelay(const MicPosition& p, const MicPosition& from) {
    // Negative for a microphone displaced towards the source, which the wave reaches before the
    // origin.
    return -dot(p, from) / SPEED_OF_SOUND;
}

double pointSourceDelay(const MicPosition& p, const MicPosition& source) {
    return norm(minus(source, p)) / SPEED_OF_SOUND;
}

std::vector<std::vector<double>> planeWave(const std::vector<double>& x, int numMics,
                                           double spacing, double doaDeg, int sampleRate,
                                           double extraDelay) {
    // Channel 0 is delayed by extraDelay alone. For negative angles the last channel is the
    // earliest, so it decides how large extraDelay must be.
    std::vector<std::vector<double>> mics(static_cast<std::size_t>(numMics));
    for (int i = 0; i < numMics; ++i)
        mics[static_cast<std::size_t>(i)] =
            fractionalDelay(x, extraDelay + planeWaveDelay(i, spacing, doaDeg) * sampleRate);
    return mics;
}

double meanSquare(const double* x, std::size_t n) {
    double s = 0.0;
    for (std::size_t i = 0; i < n; ++i) s += x[i] * x[i];
    return n ? s / static_cast<double>(n) : 0.0;
}

double activeMeanSquare(const double* x, std::size_t n, int sampleRate) {
    const std::size_t step = static_cast<std::size_t>(0.01 * sampleRate);
    if (step == 0) return meanSquare(x, n);
    std::vector<double> segPower;
    double peak = 0.0;
    // A remainder shorter than 10 ms is ignored: 1000 samples at 16 kHz give six stretches of 160.
    // Input shorter than one stretch yields 0.
    for (std::size_t a = 0; a + step <= n; a += step) {
        segPower.push_back(meanSquare(x + a, step));
        peak = std::max(peak, segPower.back());
    }
    // A power ratio of 1e-4 is 40 dB. The strict comparison leaves count at 0 for all-zero input,
    // which returns 0.
    double energy = 0.0;
    std::size_t count = 0;
    for (double p : segPower)
        if (p > peak * 1e-4) {
            energy += p;
            ++count;
        }
    return count ? energy / static_cast<double>(count) : 0.0;
}

double powerDb(double power) {
    // Factor 10 because the argument is already a power: 100 gives 20 dB, and 0 gives minus
    // infinity.
    return 10.0 * std::log10(power);
}

}  // namespace beamform
