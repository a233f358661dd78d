/*
 * Convolves one signal with several responses by overlap-add. The responses' spectra are computed
 * once per call; the signal is then cut into blocks, and each block is transformed once,
 * multiplied by the responses' spectra in turn and added into the matching outputs. Transforms are
 * kept by order across calls, while the scratch buffers are refilled by each call, so one object
 * cannot serve two calls at once.
 */
#include "fft_convolution.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "dsp/fft.h"
#include "dsp/vector.h"

namespace beamform {

namespace {

void check(Status s) {
    if (s != STATUS_OK) throw std::runtime_error("FFT convolution: status " + std::to_string(s));
}

}  // namespace

const Transform& FftConvolver::transform(int order) {
    auto it = transforms_.find(order);
    if (it == transforms_.end()) {
        Transform t;
        check(t.create(order));
        it = transforms_.emplace(order, std::move(t)).first;
    }
    // A std::map leaves its elements in place, so this reference outlives the adding of further
    // orders.
    return it->second;
}

void FftConvolver::convolveAdd(const double* x, std::size_t n, long shift,
                               const std::vector<std::vector<double>>& responses,
                               std::size_t length, std::vector<std::vector<double>>& out) {
    if (n == 0 || length == 0 || responses.empty()) return;
    // Blocks of about the response's length (at least 2048 samples, at most
    // the signal): the transform is at most about four times the response.
    const std::size_t block = std::min(n, std::max<std::size_t>(length, 2048));
    // The smallest power of two that holds a block's whole linear convolution; a smaller one would
    // wrap the tail onto the start. With 100000 samples and length 3000, 5999 points need 8192,
    // and step becomes 5193.
    int order = 1;
    while ((std::size_t{1} << order) < block + length - 1) ++order;
    const std::size_t size = std::size_t{1} << order;
    const std::size_t step = size - length + 1;
    const Transform& t = transform(order);

    const std::size_t mics = responses.size();
    spectra_.assign(mics * size, 0.0);
    for (std::size_t m = 0; m < mics; ++m) {
        double* h = spectra_.data() + m * size;
        std::copy_n(responses[m].data(), std::min(length, responses[m].size()), h);
        check(FftForwardToPackedInPlace(h, t.spec(), t.work()));
    }
    block_.resize(size);
    product_.resize(size);
    for (std::size_t a = 0; a < n; a += step) {
        const std::size_t take = std::min(step, n - a);
        std::fill(block_.begin(), block_.end(), 0.0);
        std::copy_n(x + a, take, block_.begin());
        check(FftForwardToPackedInPlace(block_.data(), t.spec(), t.work()));
        const long first = static_cast<long>(a) + shift;  // where product_[0] lands
        for (std::size_t m = 0; m < mics; ++m) {
            std::vector<double>& y = out[m];
            const long lo = std::max(0L, first);
            const long hi =
                std::min(static_cast<long>(y.size()), first + static_cast<long>(take + length - 1));
            if (lo >= hi) continue;
            // The inverse works in place, so the block's spectrum is copied afresh for each
            // microphone it reaches.
            std::memcpy(product_.data(), block_.data(), size * sizeof(double));
            check(FftFilterInverseInPlace(spectra_.data() + m * size, product_.data(), t.spec(),
                                          t.work()));
            // With shift -100, the first block's product_[100] lands in y[0].
            for (long i = lo; i < hi; ++i)
                y[static_cast<std::size_t>(i)] += product_[static_cast<std::size_t>(i - first)];
        }
    }
}

}  // namespace beamform
