// Noise fields at a set of microphones: diffuse (the same noise power
// arriving from every direction in space, or in the horizontal plane) and
// independent noise.
#pragma once

#include <cstddef>
#include <vector>

#include "engine/geometry.h"
#include "synth.h"

namespace beamform {

// White Gaussian noise of unit power per microphone whose cross-spectrum
// between two microphones d apart is that of a diffuse field: sinc(k d)
// (sin(k d) / (k d), k = 2 pi f / c) from every direction in space, J0(k d)
// from every direction in the x-y plane (cylindrical; microphones in that
// plane).
//
// Made in segments of 2^14 samples that overlap by half under a sine window
// (whose squares add up to 1, so the power stays constant): in each bin of a
// segment, a sum of plane waves from directions drawn afresh for that bin,
// each with its own complex Gaussian amplitude and the exact phase of its
// delay at each microphone. The expected cross-spectrum of every bin is then
// the diffuse field's, however few waves a bin holds.
std::vector<std::vector<double>> diffuseNoise(const std::vector<MicPosition>& mics,
                                              bool cylindrical, int sampleRate, std::size_t n,
                                              Random& random);

// Independent white Gaussian noise of unit power per microphone.
std::vector<std::vector<double>> independentNoise(std::size_t mics, std::size_t n, Random& random);

}  // namespace beamform
