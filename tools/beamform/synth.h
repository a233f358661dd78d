// Signals for the demo and the beam-pattern measurement: a speech-like
// talker, white noise, fractional delays and plane waves on a linear array.
// Everything is deterministic for a given seed.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/geometry.h"

namespace beamform {


// A small deterministic generator (splitmix64) with uniform and normal draws,
// so scenes come out the same on every platform and library.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next();
    double uniform();  // [0, 1)
    double uniform(double a, double b) { return a + (b - a) * uniform(); }
    double normal();  // mean 0, variance 1

private:
    std::uint64_t state_;
    bool haveSpare_ = false;
    double spare_ = 0.0;
};

struct TalkerVoice {
    double pitchLow = 95.0;  // Hz, range of the fundamental
    double pitchHigh = 140.0;
    double formantShift = 1.0;   // scales the formant frequencies (vocal tract length)
    double pauseFraction = 0.3;  // roughly the share of time between phrases
};

// Phrases of voiced syllables (pulse train through three formant resonators,
// with a gliding pitch) and fricative noise bursts, separated by pauses.
// Scaled so that its active level (RMS over the 10 ms stretches that are not
// silent) is activeRms.
std::vector<double> speechLike(int sampleRate, double seconds, std::uint64_t seed,
                               const TalkerVoice& voice, double activeRms);

// Independent white Gaussian noise of the given RMS.
std::vector<double> whiteNoise(std::size_t n, double rms, Random& random);

// y[t] = x(t - delay) with a Kaiser-windowed sinc interpolator (flat within
// 0.01 dB up to 0.45 of the sample rate); the length stays that of x, with
// zeros where x(t - delay) lies outside the signal.
std::vector<double> fractionalDelay(const std::vector<double>& x, double delaySamples);

// y[t] = x(t - delaySamples[t]) for a delay that changes from sample to
// sample (a moving source), through the same interpolator: its taps are
// tabulated at 512 phases per sample and interpolated linearly between them
// (within 1e-5 of the exact taps). delaySamples has one entry per sample of x.
std::vector<double> varyingDelay(const std::vector<double>& x,
                                 const std::vector<double>& delaySamples);

// A unit impulse at a fractional position, through the same interpolator:
// len samples, non-zero only within 64 samples of `position`.
std::vector<double> fractionalImpulse(std::size_t len, double position);

// The interpolator itself: taps on each side of the centre, and the tap at
// `arg` samples from it (0 from kInterpolatorHalf + 0.5 samples on).
inline constexpr int kInterpolatorHalf = 64;
double interpolatorTap(double arg);

// Delay in seconds of microphone i of a linear array for a plane wave from
// doaDeg (0: broadside; positive: the wave reaches microphone 0 first).
double planeWaveDelay(int mic, double spacing, double doaDeg);

// Delay in seconds at a microphone at p of a plane wave travelling from the
// direction `from` (a unit vector pointing towards the source), relative to
// the origin: -p.u / c. On the line of the spacing, with the azimuth
// 90 deg + doa, this is planeWaveDelay(i, spacing, doa).
double planeWaveDelay(const MicPosition& p, const MicPosition& from);
// Travel time in seconds from a point source to a microphone at p.
double pointSourceDelay(const MicPosition& p, const MicPosition& source);

// The signal x arriving as a plane wave from doaDeg on numMics microphones:
// channel i is x delayed by planeWaveDelay(i) (plus `extraDelay` samples on
// every channel, so that negative angles stay causal).
std::vector<std::vector<double>> planeWave(const std::vector<double>& x, int numMics,
                                           double spacing, double doaDeg, int sampleRate,
                                           double extraDelay);

// 20 log10 of the ratio of RMS values; the ratio of powers in dB.
double powerDb(double power);
double meanSquare(const double* x, std::size_t n);
// The mean square over the 10 ms stretches within 40 dB of the loudest one:
// the level of a signal while it sounds (speech with its pauses left out).
double activeMeanSquare(const double* x, std::size_t n, int sampleRate);

}  // namespace beamform
