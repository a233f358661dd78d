// Linear convolution of a signal with several responses at once, by the real
// FFT (overlap-add): the simulator's way of putting a source through the
// impulse responses of every microphone.
#pragma once

#include <cstddef>
#include <map>
#include <vector>

#include "engine/buffers.h"

namespace beamform {

class FftConvolver {
public:
    // Adds the convolution of x (n samples) with the first `length` samples
    // of each response to the outputs, moved by `shift` samples:
    //     out[m][t] += sum_k responses[m][k] x[t - shift - k]
    // for the t within out[m]. A negative shift takes a response's leading
    // samples back (a response that starts before its time zero).
    void convolveAdd(const double* x, std::size_t n, long shift,
                     const std::vector<std::vector<double>>& responses, std::size_t length,
                     std::vector<std::vector<double>>& out);

private:
    const Transform& transform(int order);

    std::map<int, Transform> transforms_;  // by order
    std::vector<double> spectra_, block_, product_;
};

}  // namespace beamform
