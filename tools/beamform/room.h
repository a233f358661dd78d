// Sound in a shoebox room by the image-source method: the impulse responses
// from a point source to microphones, the reverberation time they decay with,
// and the wall absorption that gives a reverberation time asked for.
//
// The room spans 0 <= x <= Lx, 0 <= y <= Ly, 0 <= z <= Lz (metres). Every
// wall reflects with the pressure factor sqrt(1 - a) of its energy absorption
// a, the same at every frequency and angle. An image source that reaches a
// microphone over r metres after its reflections contributes
//     (product of its reflection factors) / (4 pi r)
// at the delay r / c, as a band-limited impulse (the Kaiser-windowed sinc of
// synth.h), so that fractional delays stay exact up to 0.45 of the rate.
#pragma once

#include <array>
#include <climits>
#include <cstddef>
#include <optional>
#include <vector>

#include "engine/geometry.h"

namespace beamform {

struct Shoebox {
    std::array<double, 3> size{};  // Lx, Ly, Lz
    // Energy absorption of the walls at x = 0, x = Lx, y = 0, y = Ly, z = 0
    // (floor) and z = Lz (ceiling), each 0 to 1.
    std::array<double, 6> absorption{};

    double volume() const { return size[0] * size[1] * size[2]; }
    double surface() const;
    // The absorption averaged over the wall areas.
    double meanAbsorption() const;
};

// The classical estimates of the reverberation time (s) from the mean
// absorption, and the uniform absorption they give for a reverberation time.
double sabineRt60(const Shoebox& room);
double eyringRt60(const Shoebox& room);
double sabineAbsorption(const std::array<double, 3>& size, double rt60);
double eyringAbsorption(const std::array<double, 3>& size, double rt60);

// Which image sources a response holds: those with a reflection order within
// [minOrder, maxOrder] whose delay at the microphone is at most maxDelay
// seconds. The source itself is the image of order 0.
struct ImageSet {
    int minOrder = 0;
    int maxOrder = INT_MAX;
    double maxDelay = 0.0;
};

// About how many image sources of orders up to maxOrder lie within maxDelay
// of a point (1 in the free field).
double imageCount(const std::optional<Shoebox>& room, double maxDelay, int maxOrder = INT_MAX);

class ImageSourceModel {
public:
    // Samples of every response before the arrival of a delay of 0: the
    // leading half of the band-limited impulse of the earliest arrival.
    static constexpr int kLead = 64;

    // room: nullopt for the free field (only the direct path).
    ImageSourceModel(std::optional<Shoebox> room, int sampleRate);

    const std::optional<Shoebox>& room() const { return room_; }
    int sampleRate() const { return sampleRate_; }

    // Samples of a response that holds every arrival up to maxDelay seconds.
    std::size_t responseLength(double maxDelay) const;

    // Adds to responses[m] (resized to responseLength(set.maxDelay) where it is
    // shorter) the response at mics[m] to a unit impulse sent from `source` at
    // time 0, made of the image sources in `set`. Sample k of a response is
    // the pressure at (k - kLead) / rate seconds. Returns the number of image
    // sources used, and in *lastSample (when given) one past the last
    // sample written in any response.
    std::size_t add(const MicPosition& source, const std::vector<MicPosition>& mics,
                    const ImageSet& set, std::vector<std::vector<double>>& responses,
                    std::size_t* lastSample = nullptr) const;

private:
    std::optional<Shoebox> room_;
    int sampleRate_;
    // The interpolator's taps for kPhases + 1 fractional positions 0 .. 1,
    // row after row, and the difference of each row to the next, for a linear
    // interpolation between neighbouring phases.
    std::vector<double> taps_, steps_;
};

// Every image reflects with a positive factor, so at the lowest frequencies
// the arrivals add up in phase and their sum builds up far above the energy
// of the separate arrivals; that build-up, which no real source excites,
// would dominate a decay measured on the whole band. The simulation removes
// it from what the sources emit with this zero-phase high-pass: a
// second-order Butterworth filter run forward and backward (-6 dB at
// kHighPassHz, 24 dB per octave below), which leaves every delay and the
// response above a few times kHighPassHz as they are.
inline constexpr double kHighPassHz = 40.0;
void removeLowFrequencies(std::vector<double>& x, int sampleRate);

// The reverberation time (s) that an energy decay shows: the Schroeder
// backward integral of `energy` (one value per `secondsPerValue`), a
// least-squares line through its course from fromDb to toDb below the total,
// extrapolated to 60 dB (T20 with the default range). NaN when the integral
// does not fall that far.
double schroederDecayTime(const std::vector<double>& energy, double secondsPerValue,
                          double fromDb = -5.0, double toDb = -25.0);

// T20 of the response from source to receiver through removeLowFrequencies.
double responseDecayTime(const Shoebox& room, const MicPosition& source,
                         const MicPosition& receiver, const ImageSet& set, int sampleRate);

// The uniform wall absorption whose image-source decay from `source` to
// `receiver` (Schroeder T20 of the arrivals up to maxDelay, of orders up to
// maxOrder) is rt60. Iterates from Eyring's estimate on the decay of the
// arrivals' energies (a few milliseconds a step), then corrects on the
// response itself through removeLowFrequencies, until its T20 is within 2 %
// (at most three steps). Throws UserError when no absorption up to 0.999 gets
// the decay as short, or when the responses are too short to show 25 dB of
// decay.
struct AbsorptionFit {
    double absorption = 0.0;
    double decayTime = 0.0;  // T20 of the response with that absorption (s)
    int iterations = 0;      // steps on the energies and on the response
};
AbsorptionFit fitAbsorption(const std::array<double, 3>& size, double rt60,
                            const MicPosition& source, const MicPosition& receiver, int maxOrder,
                            double maxDelay, int sampleRate);

}  // namespace beamform
