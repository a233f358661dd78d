// One side of bench/ab/compare.sh: compiled once per source tree, with every
// public name of the signal primitives and their namespaces given a prefix
// (A_ or B_) by the script, so that two builds of the primitives live in one
// program. SIDE(name) is the prefixed name of this side's entry points.
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/aligned.h"
#include "dsp/fft.h"

#define SIDE_CAT2(a, b) a##b
#define SIDE_CAT(a, b) SIDE_CAT2(a, b)
#define SIDE(name) SIDE_CAT(SIDE_PREFIX, name)

namespace {

struct Case {
    FftSpec* spec = nullptr;
    std::vector<std::uint8_t> work;
    double* src = nullptr;
    double* buf = nullptr;
    double* filter = nullptr;
    std::size_t n = 0;
};

}  // namespace

// A transform of 2^order points with its buffers, the same values on both
// sides (null when something could not be set up).
extern "C" void* SIDE(caseCreate)(int order) {
    auto* c = new Case;
    c->n = std::size_t{1} << order;
    std::int32_t workSize = 0;
    if (FftSpecCreate(&c->spec, order, FFT_SCALE_INVERSE, 0) != STATUS_OK ||
        FftWorkBufferSize(c->spec, &workSize) != STATUS_OK) {
        delete c;
        return nullptr;
    }
    c->work.resize(static_cast<std::size_t>(workSize) + 1);
    c->src = static_cast<double*>(alignedAlloc(c->n * sizeof(double)));
    c->buf = static_cast<double*>(alignedAlloc(c->n * sizeof(double)));
    c->filter = static_cast<double*>(alignedAlloc(c->n * sizeof(double)));
    std::mt19937_64 rng(static_cast<std::uint64_t>(order));
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (std::size_t i = 0; i < c->n; ++i) {
        c->src[i] = u(rng);
        c->filter[i] = u(rng);
    }
    return c;
}

// what: 0 forward out of place plus inverse in place (the beamformer's round
// trip); 1 the forward alone; 2 a copy and the inverse; 3 a copy and the
// inverse with the filter product inside it.
extern "C" void SIDE(caseRun)(void* p, int what, int reps) {
    auto* c = static_cast<Case*>(p);
    std::uint8_t* work = c->work.data();
    for (int r = 0; r < reps; ++r) {
        switch (what) {
            case 0:
                FftForwardToPacked(c->src, c->buf, c->spec, work);
                FftInverseFromPackedInPlace(c->buf, c->spec, work);
                break;
            case 1:
                FftForwardToPacked(c->src, c->buf, c->spec, work);
                break;
            case 2:
                std::memcpy(c->buf, c->src, c->n * sizeof(double));
                FftInverseFromPackedInPlace(c->buf, c->spec, work);
                break;
            default:
                std::memcpy(c->buf, c->src, c->n * sizeof(double));
                FftFilterInverseInPlace(c->filter, c->buf, c->spec, work);
                break;
        }
        __asm__ __volatile__("" ::: "memory");
    }
}
