// Self-timing round trip of the real transforms, for builds where Google
// Benchmark is not at hand (the 32-bit Windows build under wine). One round
// trip is the beamformer's pair of calls: forward out of place, inverse in
// place scaled by 1/n, with the work area supplied; the FFTW anchor runs an
// r2c and a c2r plan (FFTW_MEASURE, one thread, out of place, unscaled).
//
//   fft_roundtrip ours|sse2|fftw [minOrder maxOrder]
//
// ours: the instruction set the spec picks by itself (AVX2/FMA where the
// processor has them, in both builds); sse2: the same spec on the baseline
// engine; fftw:
// only where the program is built with FFTW. Prints one line per length,
// "n median_ns", the median over many timed batches of one round trip each.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dsp/aligned.h"
#include "dsp/fft.h"
#include "dsp/fft_internal.h"

#if defined(ZK_ROUNDTRIP_FFTW)
#include <fftw3.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

constexpr int BATCHES = 41;
constexpr double BATCH_SECONDS = 2e-3;

// Deterministic samples in [-1, 1), the same in every build.
void fillSamples(double* x, std::size_t n) {
    std::uint64_t s = 0x9e3779b97f4a7c15ull ^ n;
    for (std::size_t i = 0; i < n; ++i) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        x[i] = static_cast<double>(s >> 11) * (2.0 / 9007199254740992.0) - 1.0;
    }
}

// A guard against the calls being dropped: every result feeds a value the
// program prints at the end.
double g_sink = 0;

// The median ns of one call of step, over BATCHES batches sized so that one
// batch takes about BATCH_SECONDS (step returns nothing; it is called
// `reps` times per batch).
template <class Step>
double medianNs(Step step) {
    for (int i = 0; i < 50; ++i) step();  // warm the caches and the tables
    std::size_t reps = 1;
    for (;;) {
        const auto t0 = Clock::now();
        for (std::size_t r = 0; r < reps; ++r) step();
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        if (s >= BATCH_SECONDS / 4 || reps >= (std::size_t{1} << 24)) {
            reps = std::max<std::size_t>(1, static_cast<std::size_t>(reps * BATCH_SECONDS / s));
            break;
        }
        reps *= 2;
    }
    std::vector<double> ns(BATCHES);
    for (double& v : ns) {
        const auto t0 = Clock::now();
        for (std::size_t r = 0; r < reps; ++r) step();
        v = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() /
            static_cast<double>(reps);
    }
    std::nth_element(ns.begin(), ns.begin() + BATCHES / 2, ns.end());
    return ns[BATCHES / 2];
}

bool timeOurs(int order, bool baseline, double* ns) {
    const std::size_t n = std::size_t{1} << order;
    FftSpec* spec = nullptr;
    if (FftSpecCreate(&spec, order, FFT_SCALE_INVERSE, 0) != STATUS_OK) return false;
    if (baseline && !zkfft::setSpecIsa(spec, zkfft::FFT_ISA_BASELINE)) {
        FftSpecFree(spec);
        return false;
    }
    std::int32_t workSize = 0;
    FftWorkBufferSize(spec, &workSize);
    auto* work = static_cast<std::uint8_t*>(alignedAlloc(static_cast<std::size_t>(workSize) + 1));
    auto* src = static_cast<double*>(alignedAlloc(n * sizeof(double)));
    auto* buf = static_cast<double*>(alignedAlloc(n * sizeof(double)));
    const bool ok = work != nullptr && src != nullptr && buf != nullptr;
    if (ok) {
        fillSamples(src, n);
        *ns = medianNs([&] {
            FftForwardToPacked(src, buf, spec, work);
            FftInverseFromPackedInPlace(buf, spec, work);
        });
        g_sink += buf[n / 3];
    }
    alignedFree(buf);
    alignedFree(src);
    alignedFree(work);
    FftSpecFree(spec);
    return ok;
}

#if defined(ZK_ROUNDTRIP_FFTW)
bool timeFftw(int order, double* ns) {
    const std::size_t n = std::size_t{1} << order;
    const int len = static_cast<int>(n);
    auto* src = static_cast<double*>(alignedAlloc(n * sizeof(double)));
    auto* out = static_cast<double*>(alignedAlloc(n * sizeof(double)));
    auto* spectrum = static_cast<fftw_complex*>(alignedAlloc((n / 2 + 1) * sizeof(fftw_complex)));
    fftw_plan fwd = nullptr, inv = nullptr;
    if (src != nullptr && out != nullptr && spectrum != nullptr) {
        fwd = fftw_plan_dft_r2c_1d(len, src, spectrum, FFTW_MEASURE);
        inv = fftw_plan_dft_c2r_1d(len, spectrum, out, FFTW_MEASURE);
    }
    const bool ok = fwd != nullptr && inv != nullptr;
    if (ok) {
        fillSamples(src, n);  // after planning, which overwrites the arrays
        *ns = medianNs([&] {
            fftw_execute(fwd);
            fftw_execute(inv);
        });
        g_sink += out[n / 3];
    }
    if (inv != nullptr) fftw_destroy_plan(inv);
    if (fwd != nullptr) fftw_destroy_plan(fwd);
    alignedFree(spectrum);
    alignedFree(out);
    alignedFree(src);
    return ok;
}
#endif

int usage() {
    std::fprintf(stderr, "usage: fft_roundtrip ours|sse2|fftw [minOrder maxOrder]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) return usage();
    const char* what = argv[1];
    int lo = 5, hi = 14;
    if (argc == 4) {
        lo = std::atoi(argv[2]);
        hi = std::atoi(argv[3]);
    }
    if (lo < 1 || hi > 20 || lo > hi) return usage();
    const bool fftw = std::strcmp(what, "fftw") == 0;
    if (!fftw && std::strcmp(what, "ours") != 0 && std::strcmp(what, "sse2") != 0) return usage();
#if !defined(ZK_ROUNDTRIP_FFTW)
    if (fftw) {
        std::fprintf(stderr, "fft_roundtrip: this build has no FFTW\n");
        return 3;
    }
#endif
    for (int order = lo; order <= hi; ++order) {
        double ns = 0;
        bool ok = false;
#if defined(ZK_ROUNDTRIP_FFTW)
        if (fftw) ok = timeFftw(order, &ns);
#endif
        if (!fftw) ok = timeOurs(order, std::strcmp(what, "sse2") == 0, &ns);
        if (!ok) {
            std::fprintf(stderr, "fft_roundtrip: %s failed at order %d\n", what, order);
            return 1;
        }
        std::printf("%ld %.1f\n", 1L << order, ns);
        std::fflush(stdout);
    }
    // Printed to stderr so that the table on stdout stays clean.
    std::fprintf(stderr, "checksum %.17g\n", g_sink);
    return 0;
}
