// The engine's frame step with a localizer attached against the same frame
// step alone: the beamformer is the anchor, timed in the same run on the
// same blocks.
//
// Each case is an array, a frame length and a sample rate; every
// microphone hears two plane waves (with exact fractional delays, made in
// the frequency domain as one period of 2N samples) and independent noise.
// One iteration is one block of N samples, alternately the two halves of
// the period, so every frame step transforms a whole period; the beamformer
// is steered once (constant direction), the localizer has its defaults (the
// band 200 Hz to 8 kHz, a 1-degree grid on a line, 2 degrees elsewhere) with
// one peak per frame (`loc1`) or four (`loc4`).
//
// Sides (the name's second part):
//   alone  the beamformer with nothing attached
//   loc1   with a localizer, one peak per frame
//   loc4   with a localizer, up to four peaks per frame
//   plain  loc1 on the plain loops (where the processor has the AVX2 ones)
//
// After the runs a table gives per case the medians (or the single run),
// the real-time factors and the localizer's share of the frame step.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_summary.h"
#include "dsp/fft.h"
#include "engine/beamformer.h"
#include "engine/buffers.h"
#include "engine/constants.h"
#include "engine/localizer.h"
#include "engine/localizer_kernels.h"

namespace {

enum class Shape { Line, Circle, Grid };

struct Case {
    const char* name;
    Shape shape;
    int mics;
    double spacing;  // m between neighbours
    int n;
    int fs;
};

const Case kCases[] = {
    {"line16", Shape::Line, 16, 0.04, 1024, 16000},
    {"circle16", Shape::Circle, 16, 0.04, 1024, 16000},
    {"line64", Shape::Line, 64, 0.01, 1024, 48000},
    {"grid64", Shape::Grid, 64, 0.014, 1024, 48000},
};

std::vector<MicPosition> positionsOf(const Case& c) {
    std::vector<MicPosition> p;
    if (c.shape == Shape::Line) {
        for (int i = 0; i < c.mics; ++i) p.push_back({i * c.spacing, 0.0, 0.0});
    } else if (c.shape == Shape::Circle) {
        const double r = c.spacing / (2.0 * std::sin(PI / c.mics));
        for (int i = 0; i < c.mics; ++i)
            p.push_back(
                {r * std::cos(2 * PI * i / c.mics), r * std::sin(2 * PI * i / c.mics), 0.0});
    } else {
        const int side = static_cast<int>(std::lround(std::sqrt(c.mics)));
        for (int i = 0; i < c.mics; ++i)
            p.push_back({(i % side) * c.spacing, (i / side) * c.spacing, 0.0});
    }
    return p;
}

// One period of 2N samples per microphone: two plane waves and noise.
std::vector<std::vector<double>> periodsFor(const Case& c, const std::vector<MicPosition>& p) {
    const int n = c.n;
    Transform fft;
    fft.create(frameTransformOrder(n));
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> phase(0.0, 2.0 * PI);
    std::normal_distribution<double> noise(0.0, 0.3);
    const MicPosition sources[] = {unitVector({1.1, 0.3}), unitVector({2.2, 0.1})};
    std::vector<std::vector<double>> theta(2, std::vector<double>(n));
    for (auto& t : theta)
        for (double& v : t) v = phase(gen);
    std::vector<std::vector<double>> out(c.mics, std::vector<double>(2 * n, 0.0));
    for (int m = 0; m < c.mics; ++m) {
        std::vector<double>& x = out[m];
        for (int s = 0; s < 2; ++s) {
            const double delay = -dot(p[m], sources[s]) / SPEED_OF_SOUND;
            for (int k = 1; k < n; ++k) {
                const double a = theta[s][k] - 2.0 * PI * k * c.fs / (2.0 * n) * delay;
                x[2 * k - 1] += std::cos(a);
                x[2 * k] += std::sin(a);
            }
        }
        for (int k = 1; k < n; ++k) {
            x[2 * k - 1] += noise(gen);
            x[2 * k] += noise(gen);
        }
        FftInverseFromPackedInPlace(x.data(), fft.spec(), fft.work());
        for (double& v : x) v *= 100.0;
    }
    return out;
}

enum class Side { Alone, Loc1, Loc4, Plain };

struct Setup {
    std::vector<MicPosition> positions;
    std::vector<std::vector<double>> periods;
    std::vector<const double*> firstHalf, secondHalf;
    std::vector<double> out;
    Beamformer bf;
    Localizer loc;
    std::string error;
};

std::unique_ptr<Setup> makeSetup(const Case& c, Side side) {
    auto s = std::make_unique<Setup>();
    s->positions = positionsOf(c);
    s->periods = periodsFor(c, s->positions);
    for (auto& x : s->periods) {
        s->firstHalf.push_back(x.data());
        s->secondHalf.push_back(x.data() + c.n);
    }
    s->out.resize(c.n);
    BeamformerConfig config;
    config.numMics = c.mics;
    config.frameLength = c.n;
    config.sampleRate = c.fs;
    config.positions = s->positions.data();
    if (s->bf.configure(config) != STATUS_OK) s->error = "beamformer configuration";
    s->bf.setDirectionSource(DirectionSource::Fixed);
    SteeringTarget target;
    target.kind = SteeringTarget::Kind::Direction;
    target.direction = {1.1, 0.3};
    s->bf.steer(target);
    if (side != Side::Alone) {
        LocalizerSettings settings;
        settings.maxSources = side == Side::Loc4 ? 4 : 1;
        settings.minPeakRatio = side == Side::Loc4 ? 0.0 : 0.5;
        if (s->loc.configure(s->bf.config(), settings) != STATUS_OK)
            s->error = "localizer configuration";
        s->loc.usePlainLoops(side == Side::Plain);
        if (s->bf.attach(&s->loc) != STATUS_OK) s->error = "attach";
    }
    return s;
}

const char* sideName(Side side) {
    switch (side) {
        case Side::Alone:
            return "alone";
        case Side::Loc1:
            return "loc1";
        case Side::Loc4:
            return "loc4";
        case Side::Plain:
            return "plain";
    }
    return "?";
}

void frame(benchmark::State& state, const Case& c, Side side) {
    const std::unique_ptr<Setup> s = makeSetup(c, side);
    if (!s->error.empty()) {
        state.SkipWithError(s->error.c_str());
        return;
    }
    BeamformerBlock block;
    block.length = c.n;
    std::int64_t i = 0;
    for (auto _ : state) {
        block.channels = (i++ % 2 == 0) ? s->firstHalf.data() : s->secondHalf.data();
        s->bf.process(block, s->out.data());
        benchmark::ClobberMemory();
    }
    if (side != Side::Alone) {
        state.counters["peaks"] = s->loc.peakCount();
        state.counters["cells"] = s->loc.grid().size();
        state.counters["groups"] = s->loc.groupCount();
    }
    state.counters["xRT"] = benchmark::Counter(static_cast<double>(c.n) / c.fs,
                                               benchmark::Counter::kIsIterationInvariantRate);
}

std::string cellName(const Case& c, Side side) {
    return std::string("frame/") + c.name + "/" + sideName(side);
}

class ShareReporter : public SummaryReporter {
public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf(
            "\n| case | M | N | fs | alone (us) | loc1 (us) | loc4 (us) | plain (us) | alone xRT "
            "| loc1 xRT | loc4 xRT | localizer share (loc1) | plain/loc1 |\n"
            "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
        for (const Case& c : kCases) {
            const double alone = get(cellName(c, Side::Alone));
            const double one = get(cellName(c, Side::Loc1));
            const double four = get(cellName(c, Side::Loc4));
            const double plain = get(cellName(c, Side::Plain));
            if (alone <= 0 || one <= 0) continue;
            const double audio = 1e6 * c.n / c.fs;
            std::printf("| %s | %d | %d | %d | %.1f | %.1f | ", c.name, c.mics, c.n, c.fs, alone,
                        one);
            four > 0 ? std::printf("%.1f | ", four) : std::printf("- | ");
            plain > 0 ? std::printf("%.1f | ", plain) : std::printf("- | ");
            std::printf("%.0f | %.0f | ", audio / alone, audio / one);
            four > 0 ? std::printf("%.0f | ", audio / four) : std::printf("- | ");
            std::printf("%.0f %% | ", 100.0 * (one - alone) / one);
            plain > 0 ? std::printf("%.2f |\n", plain / one) : std::printf("- |\n");
        }
        std::fflush(stdout);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const bool vector = zkloc::avx2LocalizerKernels() != nullptr;
    for (const Case& c : kCases)
        for (const Side side : {Side::Alone, Side::Loc1, Side::Loc4, Side::Plain}) {
            if (side == Side::Plain && !vector) continue;
            benchmark::RegisterBenchmark(cellName(c, side).c_str(), frame, c, side)
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime();
        }
    ShareReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
