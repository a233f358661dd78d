// The whole Process path of the module against an FFTW-based overlap-save
// filter-and-sum loop doing the same per-frame work, and the filter design
// against the same design written on FFTW.
//
// Our side goes through the shipped module file as a host drives it: the
// reference host, one BlockBuffers reused block after block (nothing
// allocates per block), sample rate 48 kHz, block = one frame. The anchor is
// what a careful FFTW user would write for the same job: FFTW_MEASURE plans,
// one thread, one scratch spectrum reused per microphone (forward r2c of 2N,
// complex product with the stored filter spectrum, c2r of 2N, second half
// into the sum), every scaling folded into the filter spectra, 1/M at the end,
// the same two energy sums. Before any timing each (M, N) checks that both
// produce the same output, so the anchor is known to do the same work.
//
// Groups (the name's first part):
//   frame/       one block of N samples per microphone with a constant DOA
//   transforms/  only the M forward and M inverse transforms of a frame, the
//                same way on both sides (what share of the frame the
//                transforms are)
//   design/      every microphone's steering filter redesigned once (ours:
//                the "Update Beamforming" button; anchor: the FFTW design)
//   doa/         a frame whose DOA differs from the last one every time
//   denormal/    frames of normal and of denormal-range input
//
// After the runs a table of ours/anchor ratios from the medians and the
// real-time factors at 48 kHz is printed (with repetitions, the median of
// the repetitions; otherwise the single run). The frame table also gives the
// ratio of the fastest repetitions: on a shared host whose cores switch
// between a fast and a slow state, a median can fall on either side of the
// switch while the fastest runs of both sides come from the same state.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "bench/bench_module.h"
#include "bench/bench_summary.h"
#include "dsp/fft.h"
#include "engine/beamformer.h"
#include "engine/constants.h"
#include "harness/zkhost.h"

namespace {

constexpr double kPi = PI;
constexpr double kTwoPiOverC = TWO_PI_OVER_C;
constexpr double kSpeedOfSound = SPEED_OF_SOUND;
// The module's defaults, which both sides use.
constexpr double kMicDistance = 0.01;
constexpr double kDeltaDoaDegrees = 1.0;

const int kMicCounts[] = {1, 4, 64, 500};
const int kFrameLengths[] = {256, 1024, 8192};

// ---------------------------------------------------------------------------
// FFTW plans, made once per length with FFTW_MEASURE and used with the
// new-array execute calls on buffers of the same alignment.

struct Plans {
    fftw_plan forward2N = nullptr;  // r2c, 2N
    fftw_plan inverse2N = nullptr;  // c2r, 2N
    fftw_plan inverseN = nullptr;   // c2r, N (design)
};

const Plans& plansFor(int n) {
    static std::map<int, Plans> cache;
    auto it = cache.find(n);
    if (it != cache.end()) return it->second;
    Plans p;
    const int twoN = 2 * n;
    double* real = fftw_alloc_real(static_cast<std::size_t>(twoN) + 2);
    fftw_complex* spec = fftw_alloc_complex(static_cast<std::size_t>(n) + 1);
    p.forward2N = fftw_plan_dft_r2c_1d(twoN, real, spec, FFTW_MEASURE);
    p.inverse2N = fftw_plan_dft_c2r_1d(twoN, spec, real, FFTW_MEASURE);
    p.inverseN = fftw_plan_dft_c2r_1d(n, spec, real, FFTW_MEASURE);
    fftw_free(real);
    fftw_free(spec);
    return cache.emplace(n, p).first->second;
}

// Complex values per microphone in the anchor's spectra: N + 1, rounded up so
// that every microphone's spectrum starts on a 64-byte boundary like the
// planning buffers (FFTW's alignment class then matches).
std::size_t spectrumStride(int n) {
    return (static_cast<std::size_t>(n) + 1 + 3) & ~std::size_t{3};
}

// ---------------------------------------------------------------------------
// The anchor: a plain FFTW overlap-save filter-and-sum beamformer with the
// module's far-field, sinc-profile steering design.

class FftwBeamformer {
public:
    // staged: every forward transform first, then every product and inverse,
    // with a spectrum per microphone (the module's stage order); otherwise
    // one scratch spectrum, microphone after microphone.
    FftwBeamformer(int mics, int n, bool staged = false)
        : mics_(mics), n_(n), staged_(staged), plans_(plansFor(n)) {
        const std::size_t twoN = 2 * static_cast<std::size_t>(n);
        if (staged)
            spectra_ = fftw_alloc_complex(spectrumStride(n) * static_cast<std::size_t>(mics));
        frames_ = fftw_alloc_real(twoN * static_cast<std::size_t>(mics));
        filters_ = fftw_alloc_complex(spectrumStride(n) * static_cast<std::size_t>(mics));
        spectrum_ = fftw_alloc_complex(spectrumStride(n));
        time_ = fftw_alloc_real(twoN);
        output_ = fftw_alloc_real(static_cast<std::size_t>(n));
        std::memset(frames_, 0, sizeof(double) * twoN * static_cast<std::size_t>(mics));
        std::memset(output_, 0, sizeof(double) * static_cast<std::size_t>(n));
        design(radiansFromDegrees(kSteerDegrees));
    }
    ~FftwBeamformer() {
        fftw_free(frames_);
        fftw_free(filters_);
        fftw_free(spectra_);
        fftw_free(spectrum_);
        fftw_free(time_);
        fftw_free(output_);
    }
    FftwBeamformer(const FftwBeamformer&) = delete;
    FftwBeamformer& operator=(const FftwBeamformer&) = delete;

    // Every microphone's filter for a DOA in radians: N-point spectrum, c2r,
    // rotation by N/2 with N zeros after it, r2c of 2N. The 1/N of the design
    // inverse and the 1/(2N) of the frame inverse go into the spectrum.
    void design(double theta) {
        const int n = n_, half = n / 2;
        const double fs = kSampleRate;
        const double beta =
            std::sin(radiansFromDegrees(kDeltaDoaDegrees)) * (kMicDistance * kPi) / kSpeedOfSound;
        const double delay = kMicDistance * std::sin(theta);
        const double scale = 1.0 / (static_cast<double>(n) * 2.0 * static_cast<double>(n));
        for (int i = 0; i < mics_; ++i) {
            const double g = theta >= 0 ? i : i - mics_ + 1;
            fftw_complex* h = filters_ + spectrumStride(n) * static_cast<std::size_t>(i);
            // N-point spectrum in the first N/2 + 1 complex values of the
            // microphone's filter slot; its real response into time_.
            h[0][0] = 1.0;
            h[0][1] = 0.0;
            for (int k = 1; k < half; ++k) {
                const double f = static_cast<double>(k) / n * fs;
                const double phase = g * delay * f * kTwoPiOverC;
                const double v = beta * f * g;
                const double a = v == 0.0 ? 1.0 : std::sin(v) / v;
                h[k][0] = a * std::cos(phase);
                h[k][1] = a * std::sin(phase);
            }
            const double vHalf = fs * beta * 0.5 * g;
            h[half][0] = -(vHalf == 0.0 ? 1.0 : std::sin(vHalf) / vHalf);
            h[half][1] = 0.0;
            fftw_execute_dft_c2r(plans_.inverseN, h, time_);
            // Rotation by half a filter, then zeros.
            double* s = time_ + n;
            for (int t = 0; t < half; ++t) s[t] = time_[t + half];
            for (int t = half; t < n; ++t) s[t] = time_[t - half];
            std::memcpy(time_, s, sizeof(double) * static_cast<std::size_t>(n));
            std::memset(time_ + n, 0, sizeof(double) * static_cast<std::size_t>(n));
            fftw_execute_dft_r2c(plans_.forward2N, time_, h);
            for (int k = 0; k <= n; ++k) {
                h[k][0] *= scale;
                h[k][1] *= scale;
            }
        }
    }

    // One host block of `count` samples per microphone; mic[i] points at
    // microphone i's samples. Writes the previous frame's output to out.
    void process(double* const* mic, double* out, int count) {
        const int n = n_;
        int pos = 0;
        while (pos < count) {
            const int take = std::min(n - fill_, count - pos);
            for (int i = 0; i < mics_; ++i)
                std::memcpy(frame(i) + n + fill_, mic[i] + pos,
                            sizeof(double) * static_cast<std::size_t>(take));
            std::memcpy(out + pos, output_ + fill_,
                        sizeof(double) * static_cast<std::size_t>(take));
            pos += take;
            fill_ += take;
            if (fill_ == n) {
                fill_ = 0;
                frameStep();
            }
        }
    }

    const double* output() const { return output_; }
    double energy() const { return energy_ + power_; }

private:
    double* frame(int i) {
        return frames_ + 2 * static_cast<std::size_t>(n_) * static_cast<std::size_t>(i);
    }

    void frameStep() {
        const int n = n_, twoN = 2 * n;
        double e = 0.0;
        const double* x0 = frame(0);
        for (int t = 0; t < twoN; ++t) e += x0[t] * x0[t];
        energy_ = e;

        std::memset(output_, 0, sizeof(double) * static_cast<std::size_t>(n));
        if (staged_) {
            for (int i = 0; i < mics_; ++i) {
                double* x = frame(i);
                fftw_execute_dft_r2c(plans_.forward2N, x, spectrumOf(i));
                std::memcpy(x, x + n, sizeof(double) * static_cast<std::size_t>(n));
            }
            for (int i = 0; i < mics_; ++i) {
                filterAndAdd(i, spectrumOf(i));
            }
        } else {
            for (int i = 0; i < mics_; ++i) {
                double* x = frame(i);
                fftw_execute_dft_r2c(plans_.forward2N, x, spectrum_);
                std::memcpy(x, x + n, sizeof(double) * static_cast<std::size_t>(n));
                filterAndAdd(i, spectrum_);
            }
        }
        const double r = 1.0 / mics_;
        for (int t = 0; t < n; ++t) output_[t] *= r;

        double p = 0.0;
        for (int t = 0; t < n; ++t) p += output_[t] * output_[t];
        power_ = p;
    }

    fftw_complex* spectrumOf(int i) {
        return spectra_ + spectrumStride(n_) * static_cast<std::size_t>(i);
    }

    // Product with microphone i's filter, c2r, second half into the sum.
    void filterAndAdd(int i, fftw_complex* spectrum) {
        const int n = n_;
        const fftw_complex* h = filters_ + spectrumStride(n) * static_cast<std::size_t>(i);
        for (int k = 0; k <= n; ++k) {
            const double a = h[k][0], b = h[k][1], c = spectrum[k][0], d = spectrum[k][1];
            spectrum[k][0] = a * c - b * d;
            spectrum[k][1] = a * d + b * c;
        }
        fftw_execute_dft_c2r(plans_.inverse2N, spectrum, time_);
        for (int t = 0; t < n; ++t) output_[t] += time_[n + t];
    }

    int mics_, n_;
    bool staged_;
    const Plans& plans_;
    fftw_complex* spectra_ = nullptr;
    double* frames_ = nullptr;
    fftw_complex* filters_ = nullptr;
    fftw_complex* spectrum_ = nullptr;
    double* time_ = nullptr;
    double* output_ = nullptr;
    int fill_ = 0;
    double energy_ = 0.0, power_ = 0.0;
};

// ---------------------------------------------------------------------------
// One configuration of both sides with the same input block.

enum class Input { Normal, Denormal };

struct Setup {
    int mics, n;
    std::unique_ptr<zkhost::Instance> module;
    std::unique_ptr<zkhost::BlockBuffers> block;
    std::unique_ptr<FftwBeamformer> anchor;
    std::unique_ptr<FftwBeamformer> staged;
    std::vector<double*> micPointers;
    std::vector<double> anchorOut;
    // The engine without the module around it, on the same samples, and the
    // engine given the line as microphone positions (the general path).
    std::unique_ptr<Beamformer> engine;
    std::unique_ptr<Beamformer> positioned;
    std::vector<MicPosition> positions;
    std::vector<const double*> channels;
    std::vector<double> engineOut;
    double row[DOA_SOURCES] = {kSteerDegrees, kSteerDegrees, kSteerDegrees, kSteerDegrees};
    BeamformerBlock engineBlock() const {
        BeamformerBlock b;
        b.channels = channels.data();
        b.length = n;
        b.table = {row, 1};
        return b;
    }
    std::string error;
};

// A second module file to compare with (--alt_module=PATH), or null.
const zkhost::Module* altModule = nullptr;
// Set when any configuration could not be set up or its sides disagreed; the
// program then exits with 1.
bool setupFailed = false;

Setup& setupFor(int mics, int n, Input input = Input::Normal,
                const zkhost::Module* module = nullptr) {
    if (module == nullptr) module = &zkhost::defaultModule();
    static std::map<std::tuple<int, int, int, const zkhost::Module*>, std::unique_ptr<Setup>> cache;
    const auto key = std::make_tuple(mics, n, static_cast<int>(input), module);
    auto it = cache.find(key);
    if (it != cache.end()) return *it->second;

    auto s = std::make_unique<Setup>();
    s->mics = mics;
    s->n = n;
    // The denormal case: every sample far below the smallest normal double.
    const double scale = input == Input::Denormal ? 1e-310 : 1.0;
    BenchModule bench;
    const bool created = setUpBenchModule(*module, mics, n, scale, bench);
    s->module = std::move(bench.instance);
    s->block = std::move(bench.block);
    if (!created) {
        s->error = "LoadEffect failed";
        setupFailed = true;
        return *cache.emplace(key, std::move(s)).first->second;
    }
    zkhost::Instance& inst = *s->module;
    for (int i = 0; i < mics; ++i) s->micPointers.push_back(s->block->mic(i));
    for (double* p : s->micPointers) s->channels.push_back(p);
    s->engine = std::make_unique<Beamformer>();
    BeamformerConfig config;  // the module's defaults
    config.numMics = mics;
    config.frameLength = n;
    config.sampleRate = kSampleRate;
    if (s->engine->configure(config) != STATUS_OK) s->error = "the engine refused the setup";
    s->engine->steer(0.0);
    for (int i = 0; i < mics; ++i) s->positions.push_back({i * config.micSpacing, 0.0, 0.0});
    s->positioned = std::make_unique<Beamformer>();
    config.positions = s->positions.data();
    if (s->positioned->configure(config) != STATUS_OK) s->error = "the engine refused the positions";
    s->positioned->steer(0.0);
    s->engineOut.assign(static_cast<std::size_t>(n), 0.0);
    s->anchor = std::make_unique<FftwBeamformer>(mics, n);
    s->staged = std::make_unique<FftwBeamformer>(mics, n, true);
    s->anchorOut.assign(static_cast<std::size_t>(n), 0.0);

    // Three blocks through all three: the third block's output is the
    // second frame's, filtered with history. They must agree to rounding.
    // (Denormal input is flushed to zero by the module, so there they
    // cannot.) The two anchors do the same operations: the same bits.
    std::vector<double> stagedOut(static_cast<std::size_t>(n));
    for (int b = 0; b < 3; ++b) {
        inst.process(*s->block);
        s->engine->process(s->engineBlock(), s->engineOut.data());
        s->anchor->process(s->micPointers.data(), s->anchorOut.data(), n);
        s->staged->process(s->micPointers.data(), stagedOut.data(), n);
    }
    if (stagedOut != s->anchorOut) s->error = "the two anchors disagree";
    // The module is the engine behind the host interface: the same bits.
    if (s->engineOut != s->block->output()) s->error = "engine and module disagree";
    if (input == Input::Denormal) return *cache.emplace(key, std::move(s)).first->second;
    double peak = 0.0, diff = 0.0;
    const std::vector<double>& ours = s->block->output();
    for (int t = 0; t < n; ++t) {
        peak = std::max(peak, std::fabs(s->anchorOut[static_cast<std::size_t>(t)]));
        diff = std::max(diff, std::fabs(ours[static_cast<std::size_t>(t)] -
                                        s->anchorOut[static_cast<std::size_t>(t)]));
    }
    if (s->error.empty() && (!(peak > 0.0) || !(diff <= 1e-9 * peak))) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "module and anchor disagree: peak %.3g, largest difference %.3g", peak, diff);
        s->error = text;
    }
    if (!s->error.empty()) setupFailed = true;
    return *cache.emplace(key, std::move(s)).first->second;
}

void setAudioCounters(benchmark::State& state, int samplesPerIteration) {
    state.counters["xRT"] =
        benchmark::Counter(static_cast<double>(samplesPerIteration) / kSampleRate,
                           benchmark::Counter::kIsIterationInvariantRate);
}

// ---------------------------------------------------------------------------
// frame/: the whole Process path, constant DOA.

void frameModule(benchmark::State& state, int mics, int n, Input input,
                 const zkhost::Module* module) {
    Setup& s = setupFor(mics, n, input, module);
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    for (auto _ : state) {
        s.module->process(*s.block);
        benchmark::ClobberMemory();
    }
    setAudioCounters(state, n);
}

// The engine alone on the module's samples: the line as the module has it
// (frame/engine), or given as positions (frame/positions).
void frameEngineSide(benchmark::State& state, int mics, int n,
                     std::unique_ptr<Beamformer> Setup::*side) {
    Setup& s = setupFor(mics, n);
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    const BeamformerBlock block = s.engineBlock();
    Beamformer& engine = *(s.*side);
    for (auto _ : state) {
        engine.process(block, s.engineOut.data());
        benchmark::ClobberMemory();
    }
    setAudioCounters(state, n);
}

void frameEngine(benchmark::State& state, int mics, int n) {
    frameEngineSide(state, mics, n, &Setup::engine);
}

void framePositioned(benchmark::State& state, int mics, int n) {
    frameEngineSide(state, mics, n, &Setup::positioned);
}

void frameOurs(benchmark::State& state, int mics, int n, Input input) {
    frameModule(state, mics, n, input, nullptr);
}

void frameAlt(benchmark::State& state, int mics, int n) {
    frameModule(state, mics, n, Input::Normal, altModule);
}

void frameAnchor(benchmark::State& state, int mics, int n, Input input) {
    Setup& s = setupFor(mics, n, input);
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    for (auto _ : state) {
        s.anchor->process(s.micPointers.data(), s.anchorOut.data(), n);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(s.anchor->energy());
    setAudioCounters(state, n);
}

void frameAnchorStaged(benchmark::State& state, int mics, int n) {
    Setup& s = setupFor(mics, n);
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    for (auto _ : state) {
        s.staged->process(s.micPointers.data(), s.anchorOut.data(), n);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(s.staged->energy());
    setAudioCounters(state, n);
}

// ---------------------------------------------------------------------------
// transforms/: the frame's 2M transforms alone, the same way on both sides:
// microphone after microphone, forward from that microphone's frame (M frames
// in one block, as cold as in the frame step) into one scratch spectrum, and
// back (ours in place, FFTW into a scratch frame).

struct OurTransforms {
    FftSpec* spec = nullptr;
    std::uint8_t* work = nullptr;
    double* frames = nullptr;
    double* spectrum = nullptr;
    OurTransforms(int mics, int n) {
        const std::size_t twoN = 2 * static_cast<std::size_t>(n);
        FftSpecCreate(&spec, static_cast<std::int32_t>(std::log2(2.0 * n) + 0.5), FFT_SCALE_INVERSE,
                      0);
        std::int32_t bytes = 0;
        FftWorkBufferSize(spec, &bytes);
        work = bytes > 0 ? static_cast<std::uint8_t*>(fftw_malloc(static_cast<std::size_t>(bytes)))
                         : nullptr;
        frames = fftw_alloc_real(twoN * static_cast<std::size_t>(mics));
        spectrum = fftw_alloc_real(twoN);
        for (std::size_t j = 0; j < twoN * static_cast<std::size_t>(mics); ++j)
            frames[j] = benchNoise(j / twoN, j % twoN);
    }
    ~OurTransforms() {
        fftw_free(frames);
        fftw_free(spectrum);
        fftw_free(work);
        FftSpecFree(spec);
    }
    OurTransforms(const OurTransforms&) = delete;
    OurTransforms& operator=(const OurTransforms&) = delete;
};

void transformsOurs(benchmark::State& state, int mics, int n) {
    OurTransforms t(mics, n);
    const std::size_t twoN = 2 * static_cast<std::size_t>(n);
    for (auto _ : state) {
        for (int i = 0; i < mics; ++i) {
            FftForwardToPacked(t.frames + twoN * static_cast<std::size_t>(i), t.spectrum, t.spec,
                               t.work);
            FftInverseFromPackedInPlace(t.spectrum, t.spec, t.work);
        }
        benchmark::ClobberMemory();
    }
    setAudioCounters(state, n);
}

void transformsAnchor(benchmark::State& state, int mics, int n) {
    const Plans& p = plansFor(n);
    const std::size_t twoN = 2 * static_cast<std::size_t>(n);
    double* frames = fftw_alloc_real(twoN * static_cast<std::size_t>(mics));
    fftw_complex* spectrum = fftw_alloc_complex(spectrumStride(n));
    double* time = fftw_alloc_real(twoN);
    for (std::size_t j = 0; j < twoN * static_cast<std::size_t>(mics); ++j)
        frames[j] = benchNoise(j / twoN, j % twoN);
    for (auto _ : state) {
        for (int i = 0; i < mics; ++i) {
            fftw_execute_dft_r2c(p.forward2N, frames + twoN * static_cast<std::size_t>(i),
                                 spectrum);
            fftw_execute_dft_c2r(p.inverse2N, spectrum, time);
        }
        benchmark::ClobberMemory();
    }
    fftw_free(frames);
    fftw_free(spectrum);
    fftw_free(time);
    setAudioCounters(state, n);
}

// ---------------------------------------------------------------------------
// design/: one redesign of every filter.

void designOurs(benchmark::State& state, int mics, int n) {
    Setup& s = setupFor(mics, n);
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    for (auto _ : state) {
        s.module->setInt32(CtrlUpdate, 1);
        benchmark::ClobberMemory();
    }
}

void designAnchor(benchmark::State& state, int mics, int n) {
    Setup& s = setupFor(mics, n);
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    for (auto _ : state) {
        s.anchor->design(radiansFromDegrees(kSteerDegrees));
        benchmark::ClobberMemory();
    }
}

// ---------------------------------------------------------------------------
// doa/: the DOA of every frame differs from the previous one, so every frame
// step redesigns all filters first.

double everyFrameDoa(std::int64_t frame) {
    return -60.0 + static_cast<double>(frame % 97) * 1.25;
}

void doaOurs(benchmark::State& state, int mics, int n) {
    Setup& s = setupFor(mics, n);
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    double* table = s.block->doa();
    std::int64_t frame = 0;
    for (auto _ : state) {
        const double doa = everyFrameDoa(frame++);
        for (int c = 0; c < 4; ++c) table[c] = doa;
        s.module->process(*s.block);
        benchmark::ClobberMemory();
    }
    for (int c = 0; c < 4; ++c) table[c] = kSteerDegrees;
    setAudioCounters(state, n);
}

void doaAnchor(benchmark::State& state, int mics, int n) {
    Setup& s = setupFor(mics, n);
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    std::int64_t frame = 0;
    for (auto _ : state) {
        s.anchor->design(radiansFromDegrees(everyFrameDoa(frame++)));
        s.anchor->process(s.micPointers.data(), s.anchorOut.data(), n);
        benchmark::ClobberMemory();
    }
    s.anchor->design(radiansFromDegrees(kSteerDegrees));
    setAudioCounters(state, n);
}

// ---------------------------------------------------------------------------
// Registration and the closing table.

std::string cellName(const char* group, const char* side, int mics, int n) {
    return std::string(group) + "/" + side + "/M:" + std::to_string(mics) +
           "/N:" + std::to_string(n);
}

void registerAll() {
    if (altModule != nullptr)
        for (int n : kFrameLengths)
            for (int m : kMicCounts)
                benchmark::RegisterBenchmark(cellName("frame", "alt", m, n).c_str(), frameAlt, m, n)
                    ->Unit(benchmark::kMicrosecond)
                    ->UseRealTime();
    for (int n : kFrameLengths)
        for (int m : kMicCounts) {
            benchmark::RegisterBenchmark(cellName("frame", "ours", m, n).c_str(), frameOurs, m, n,
                                         Input::Normal)
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark(cellName("frame", "engine", m, n).c_str(), frameEngine, m,
                                         n)
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark(cellName("frame", "positions", m, n).c_str(),
                                         framePositioned, m, n)
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark(cellName("frame", "fftw", m, n).c_str(), frameAnchor, m, n,
                                         Input::Normal)
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark(cellName("frame", "fftw-staged", m, n).c_str(),
                                         frameAnchorStaged, m, n)
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime();
        }
    for (int n : kFrameLengths)
        for (int m : kMicCounts) {
            benchmark::RegisterBenchmark(cellName("transforms", "ours", m, n).c_str(),
                                         transformsOurs, m, n)
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark(cellName("transforms", "fftw", m, n).c_str(),
                                         transformsAnchor, m, n)
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime();
        }
    for (int n : kFrameLengths)
        for (int m : kMicCounts) {
            benchmark::RegisterBenchmark(cellName("design", "ours", m, n).c_str(), designOurs, m, n)
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark(cellName("design", "fftw", m, n).c_str(), designAnchor, m,
                                         n)
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime();
        }
    benchmark::RegisterBenchmark(cellName("doa", "ours", 64, 1024).c_str(), doaOurs, 64, 1024)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(cellName("doa", "fftw", 64, 1024).c_str(), doaAnchor, 64, 1024)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    for (int m : {4, 64}) {
        benchmark::RegisterBenchmark(cellName("denormal", "ours-normal", m, 1024).c_str(),
                                     frameOurs, m, 1024, Input::Normal)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(cellName("denormal", "ours-denormal", m, 1024).c_str(),
                                     frameOurs, m, 1024, Input::Denormal)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(cellName("denormal", "fftw-normal", m, 1024).c_str(),
                                     frameAnchor, m, 1024, Input::Normal)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(cellName("denormal", "fftw-denormal", m, 1024).c_str(),
                                     frameAnchor, m, 1024, Input::Denormal)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
    }
}

// The console output as usual, and the medians kept for the closing tables.
// Times in microseconds: every benchmark here reports in them.
class RatioReporter : public SummaryReporter {
public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::FILE* out = stdout;
        // The frame table. "rest" is the frame less its transforms: copies,
        // products, sums, energies, framing and the host call.
        std::fprintf(out,
                     "\n| M | N | ours (us) | FFTW (us) | ours/FFTW | fastest ours/FFTW "
                     "| ours xRT | FFTW xRT "
                     "| FFTW staged/FFTW | transforms ours (us) | transforms FFTW (us) "
                     "| ours transforms share | rest ours (us) | rest FFTW (us) "
                     "| engine/module | positions/line |\n");
        std::fprintf(out, "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
        for (int n : kFrameLengths)
            for (int m : kMicCounts) {
                const double ours = get(cellName("frame", "ours", m, n));
                const double fftw = get(cellName("frame", "fftw", m, n));
                if (ours <= 0 || fftw <= 0) continue;
                const double staged = get(cellName("frame", "fftw-staged", m, n));
                const double audio = static_cast<double>(n) / kSampleRate * 1e6;
                std::fprintf(out, "| %d | %d | %.1f | %.1f | **%.3f** |", m, n, ours, fftw,
                             ours / fftw);
                const double fastOurs = fastest(cellName("frame", "ours", m, n));
                const double fastFftw = fastest(cellName("frame", "fftw", m, n));
                if (fastOurs > 0 && fastFftw > 0)
                    std::fprintf(out, " %.3f |", fastOurs / fastFftw);
                else
                    std::fprintf(out, " - |");
                std::fprintf(out, " %.1f | %.1f |", audio / ours, audio / fftw);
                if (staged > 0)
                    std::fprintf(out, " %.3f |", staged / fftw);
                else
                    std::fprintf(out, " - |");
                const double tOurs = get(cellName("transforms", "ours", m, n));
                const double tFftw = get(cellName("transforms", "fftw", m, n));
                if (tOurs > 0 && tFftw > 0)
                    std::fprintf(out, " %.1f | %.1f | %.0f %% | %.1f | %.1f |", tOurs, tFftw,
                                 100.0 * tOurs / ours, ours - tOurs, fftw - tFftw);
                else
                    std::fprintf(out, " - | - | - | - | - |");
                const double engine = get(cellName("frame", "engine", m, n));
                const double positioned = get(cellName("frame", "positions", m, n));
                if (engine > 0)
                    std::fprintf(out, " %.3f |", engine / ours);
                else
                    std::fprintf(out, " - |");
                if (engine > 0 && positioned > 0)
                    std::fprintf(out, " %.3f |\n", positioned / engine);
                else
                    std::fprintf(out, " - |\n");
            }
        std::fprintf(out,
                     "\n| M | N | ours design (us) | FFTW design (us) | ratio ours/FFTW "
                     "|\n|---|---|---|---|---|\n");
        for (int n : kFrameLengths)
            for (int m : kMicCounts) {
                const double ours = get(cellName("design", "ours", m, n));
                const double fftw = get(cellName("design", "fftw", m, n));
                if (ours <= 0 || fftw <= 0) continue;
                std::fprintf(out, "| %d | %d | %.1f | %.1f | %.3f |\n", m, n, ours, fftw,
                             ours / fftw);
            }
        const double doaOurs = get(cellName("doa", "ours", 64, 1024));
        const double doaFftw = get(cellName("doa", "fftw", 64, 1024));
        if (doaOurs > 0 && doaFftw > 0) {
            const double audio = 1024.0 / kSampleRate * 1e6;
            std::fprintf(out,
                         "\nDOA every frame, M = 64, N = 1024: ours %.1f us (%.1fx RT), FFTW %.1f "
                         "us (%.1fx RT), "
                         "ratio %.3f\n",
                         doaOurs, audio / doaOurs, doaFftw, audio / doaFftw, doaOurs / doaFftw);
        }
        for (int m : {4, 64}) {
            const double on = get(cellName("denormal", "ours-normal", m, 1024));
            const double od = get(cellName("denormal", "ours-denormal", m, 1024));
            const double fn = get(cellName("denormal", "fftw-normal", m, 1024));
            const double fd = get(cellName("denormal", "fftw-denormal", m, 1024));
            if (on > 0 && od > 0)
                std::fprintf(out, "Denormal input, M = %d, N = 1024: ours %.1f -> %.1f us (x%.3f)",
                             m, on, od, od / on);
            if (fn > 0 && fd > 0)
                std::fprintf(out, ", FFTW %.1f -> %.1f us (x%.3f)", fn, fd, fd / fn);
            if (on > 0 && od > 0) std::fprintf(out, "\n");
        }
        bool altHeader = false;
        for (int n : kFrameLengths)
            for (int m : kMicCounts) {
                const double ours = get(cellName("frame", "ours", m, n));
                const double alt = get(cellName("frame", "alt", m, n));
                if (ours <= 0 || alt <= 0) continue;
                if (!altHeader)
                    std::fprintf(out,
                                 "\n| M | N | alt module (us) | ours (us) | alt/ours "
                                 "|\n|---|---|---|---|---|\n");
                altHeader = true;
                std::fprintf(out, "| %d | %d | %.1f | %.1f | %.3f |\n", m, n, alt, ours,
                             alt / ours);
            }
        std::fflush(out);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Opened before any instance exists, so that it is closed only after
    // the cached instances are gone.
    static_cast<void>(zkhost::defaultModule());
    // --alt_module=PATH: another build of the module, timed beside this one
    // (frame/alt/...), for comparing two builds in one run.
    static zkhost::Module alt;
    const std::string altFlag = "--alt_module=";
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind(altFlag, 0) == 0) {
            if (!alt.open(arg.substr(altFlag.size()))) {
                std::fprintf(stderr, "%s\n", alt.error().c_str());
                return 1;
            }
            altModule = &alt;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    registerAll();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return setupFailed ? 1 : 0;
}
