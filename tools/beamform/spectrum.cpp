/*
 * A radix-2 FFT that sorts its input into bit-reversed order and then merges transforms of
 * doubling length in place.
 */
#include "spectrum.h"

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <utility>

namespace beamform {

// 5 gives 8, 8 stays 8, and 0 gives 1.
std::size_t nextPowerOfTwo(std::size_t n) {
    std::size_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

void fftInPlace(std::vector<std::complex<double>>& x) {
    const std::size_t n = x.size();
    if (n == 0 || (n & (n - 1)) != 0)
        throw std::logic_error("fftInPlace: length not a power of two");
    // j runs through the bit-reversed values of i by carrying from the top bit downwards: for n =
    // 8, i = 1, 2, 3 pairs with j = 4, 2, 6. Swapping when i < j exchanges each pair once.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2.0 * std::numbers::pi / static_cast<double>(len);
        const std::size_t half = len / 2;
        // Twiddles computed directly per index keep the error at O(eps log n)
        // instead of growing with a running product.
        std::vector<std::complex<double>> w(half);
        for (std::size_t k = 0; k < half; ++k)
            w[k] = std::polar(1.0, angle * static_cast<double>(k));
        for (std::size_t start = 0; start < n; start += len) {
            for (std::size_t k = 0; k < half; ++k) {
                // Both values are taken before either is overwritten.
                const std::complex<double> u = x[start + k];
                const std::complex<double> v = x[start + k + half] * w[k];
                x[start + k] = u + v;
                x[start + k + half] = u - v;
            }
        }
    }
}

}  // namespace beamform
