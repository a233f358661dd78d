// A small radix-2 complex FFT for the tool's own analysis (beam-pattern
// spectra, level measurements). It is not on the beamformer's path: the
// engine has its own transforms, and this one only looks at what comes out.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace beamform {

// In-place forward transform, kernel e^(-2 pi i jk/n); n must be a power of two.
void fftInPlace(std::vector<std::complex<double>>& x);

// Smallest power of two >= n (n >= 1).
std::size_t nextPowerOfTwo(std::size_t n);

}  // namespace beamform
