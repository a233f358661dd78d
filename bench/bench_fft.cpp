// Forward plus inverse real transforms, ours and FFTW's side by side, for
// n = 32 ... 16384, with a closing table of the ratios ours / FFTW.
//
// Ours: the beamformer's calls (forward out of place, inverse in place, the
// inverse scaled by 1/n), on the instruction set a spec chooses by itself
// ("ours") and on the SSE2 baseline ("ours_sse2"). FFTW: double r2c and c2r
// plans made with FFTW_MEASURE, one thread, out of place, unscaled.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "dsp/aligned.h"
#include "dsp/fft.h"
#include "dsp/fft_internal.h"

namespace {

constexpr int MIN_ORDER = 5;
constexpr int MAX_ORDER = 14;

void fillRandom(double* x, std::size_t n) {
    std::mt19937_64 rng(n);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (std::size_t i = 0; i < n; ++i) x[i] = u(rng);
}

int orderOf(std::int64_t n) {
    int order = 0;
    while ((std::int64_t{1} << order) < n) ++order;
    return order;
}

void runOurs(benchmark::State& state, bool baseline) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    FftSpec* spec = nullptr;
    if (FftSpecCreate(&spec, orderOf(state.range(0)), FFT_SCALE_INVERSE, 0) != STATUS_OK) {
        state.SkipWithError("FftSpecCreate failed");
        return;
    }
    if (baseline) zkfft::setSpecIsa(spec, zkfft::FFT_ISA_BASELINE);
    std::int32_t workSize = 0;
    FftWorkBufferSize(spec, &workSize);
    auto* work = static_cast<std::uint8_t*>(alignedAlloc(static_cast<std::size_t>(workSize) + 1));
    auto* src = static_cast<double*>(alignedAlloc(n * sizeof(double)));
    auto* buf = static_cast<double*>(alignedAlloc(n * sizeof(double)));
    fillRandom(src, n);
    for (auto _ : state) {
        FftForwardToPacked(src, buf, spec, work);
        FftInverseFromPackedInPlace(buf, spec, work);
        benchmark::DoNotOptimize(buf);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
    alignedFree(buf);
    alignedFree(src);
    alignedFree(work);
    FftSpecFree(spec);
}

void BM_ours(benchmark::State& state) {
    runOurs(state, false);
}
void BM_ours_sse2(benchmark::State& state) {
    runOurs(state, true);
}

void BM_fftw(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const int len = static_cast<int>(n);
    auto* src = fftw_alloc_real(n);
    auto* out = fftw_alloc_real(n);
    auto* spectrum = fftw_alloc_complex(n / 2 + 1);
    fftw_plan fwd = fftw_plan_dft_r2c_1d(len, src, spectrum, FFTW_MEASURE);
    fftw_plan inv = fftw_plan_dft_c2r_1d(len, spectrum, out, FFTW_MEASURE);
    fillRandom(src, n);  // after planning, which may overwrite the arrays
    for (auto _ : state) {
        fftw_execute(fwd);
        fftw_execute(inv);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
    fftw_destroy_plan(inv);
    fftw_destroy_plan(fwd);
    fftw_free(spectrum);
    fftw_free(out);
    fftw_free(src);
}

BENCHMARK(BM_fftw)->RangeMultiplier(2)->Range(1 << MIN_ORDER, 1 << MAX_ORDER);
BENCHMARK(BM_ours)->RangeMultiplier(2)->Range(1 << MIN_ORDER, 1 << MAX_ORDER);
BENCHMARK(BM_ours_sse2)->RangeMultiplier(2)->Range(1 << MIN_ORDER, 1 << MAX_ORDER);

// The console report, and the times kept for the ratio table (the median
// when repetitions are asked for, else the single run). Its last column is
// the ratio of the fastest repetitions: cores of a shared host can switch
// between a fast and a slow state, and a median may fall on either side.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const long n = std::stol(run.run_name.args);
            if (run.run_type == Run::RT_Iteration) {
                double& best = fastest_[run.run_name.function_name][n];
                const double t = run.GetAdjustedRealTime();
                if (best <= 0 || t < best) best = t;
            }
            if (!single && !median) continue;
            times_[run.run_name.function_name][n] = run.GetAdjustedRealTime();
        }
    }

    void printRatios() const {
        const auto fftw = times_.find("BM_fftw");
        const auto ours = times_.find("BM_ours");
        const auto sse2 = times_.find("BM_ours_sse2");
        if (fftw == times_.end() || ours == times_.end()) return;
        std::printf("\n%8s %12s %12s %12s %10s %12s %14s\n", "n", "fftw [ns]", "ours [ns]",
                    "sse2 [ns]", "ours/fftw", "sse2/fftw", "fastest o/f");
        for (const auto& [n, f] : fftw->second) {
            const auto o = ours->second.find(n);
            if (o == ours->second.end()) continue;
            double s = 0;
            if (sse2 != times_.end()) {
                const auto it = sse2->second.find(n);
                if (it != sse2->second.end()) s = it->second;
            }
            // Without the single repetitions (aggregates only) there is no
            // fastest one to compare.
            const double fastOurs = fastest("BM_ours", n), fastFftw = fastest("BM_fftw", n);
            std::printf("%8ld %12.1f %12.1f %12.1f %10.3f %12.3f %14.3f\n", n, f, o->second, s,
                        o->second / f, s > 0 ? s / f : 0.0,
                        fastOurs > 0 && fastFftw > 0 ? fastOurs / fastFftw : 0.0);
        }
    }

private:
    double fastest(const std::string& name, long n) const {
        const auto it = fastest_.find(name);
        if (it == fastest_.end()) return -1.0;
        const auto at = it->second.find(n);
        return at == it->second.end() ? -1.0 : at->second;
    }

    std::map<std::string, std::map<long, double>> times_;
    std::map<std::string, std::map<long, double>> fastest_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
