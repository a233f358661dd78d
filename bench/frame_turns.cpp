// The frame step of one or two module files, timed in turns in one process:
// each file is loaded through the reference host and set up for M
// microphones and frames of N samples at 48 kHz (block = one frame, one pin
// per microphone, a constant DOA), and batches of Process calls alternate
// between them, in the order A B, then B A. Built in every build, so that the
// 32-bit Windows module can be timed under wine, where Google Benchmark and
// FFTW are not at hand.
//
//   frame_turns [--mics M] [--frame N] [--batches K] [--calls C] A [B]
//
// Prints, per file, the fastest and the median batch as time per frame and
// as the real-time factor, and B's time over A's.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_module.h"
#include "harness/zkhost.h"

namespace {

struct Side {
    std::string path;
    zkhost::Module module;
    BenchModule bench;
    std::vector<double> perFrameUs;  // one entry per batch
};

bool setUp(Side& side, int mics, int n) {
    if (!side.module.open(side.path)) {
        std::fprintf(stderr, "frame_turns: %s\n", side.module.error().c_str());
        return false;
    }
    if (!setUpBenchModule(side.module, mics, n, 1.0, side.bench)) {
        std::fprintf(stderr, "frame_turns: %s: LoadEffect failed\n", side.path.c_str());
        return false;
    }
    // Warm: the first frames design nothing new but touch every buffer.
    for (int b = 0; b < 3; ++b) side.bench.instance->process(*side.bench.block);
    return true;
}

void timeBatch(Side& side, int calls) {
    const auto start = std::chrono::steady_clock::now();
    for (int c = 0; c < calls; ++c) side.bench.instance->process(*side.bench.block);
    const auto stop = std::chrono::steady_clock::now();
    side.perFrameUs.push_back(std::chrono::duration<double, std::micro>(stop - start).count() /
                              calls);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t h = v.size() / 2;
    return v.size() % 2 != 0 ? v[h] : 0.5 * (v[h - 1] + v[h]);
}

int usage() {
    std::fprintf(stderr,
                 "usage: frame_turns [--mics M] [--frame N] [--batches K] [--calls C] A [B]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int mics = 500, n = 1024, batches = 40, calls = 5;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const auto value = [&](int& out) {
            if (i + 1 >= argc) return false;
            out = std::atoi(argv[++i]);
            return true;
        };
        if (std::strcmp(argv[i], "--mics") == 0) {
            if (!value(mics)) return usage();
        } else if (std::strcmp(argv[i], "--frame") == 0) {
            if (!value(n)) return usage();
        } else if (std::strcmp(argv[i], "--batches") == 0) {
            if (!value(batches)) return usage();
        } else if (std::strcmp(argv[i], "--calls") == 0) {
            if (!value(calls)) return usage();
        } else if (argv[i][0] == '-') {
            return usage();
        } else {
            files.emplace_back(argv[i]);
        }
    }
    if (files.empty() || files.size() > 2 || mics < 1 || n < 1 || batches < 1 || calls < 1)
        return usage();

    std::vector<std::unique_ptr<Side>> sides;
    for (const std::string& f : files) {
        sides.push_back(std::make_unique<Side>());
        sides.back()->path = f;
        if (!setUp(*sides.back(), mics, n)) return 1;
    }
    for (int b = 0; b < batches; ++b) {
        for (std::size_t k = 0; k < sides.size(); ++k)
            timeBatch(*sides[b % 2 == 0 ? k : sides.size() - 1 - k], calls);
    }

    const double framePeriodUs = 1e6 * n / kSampleRate;
    std::printf("M = %d, N = %d: %d batches of %d frames per file\n", mics, n, batches, calls);
    std::printf("%-5s %14s %14s %10s %10s  %s\n", "file", "min [us]", "median [us]", "xRT min",
                "xRT med", "path");
    const char* names[] = {"A", "B"};
    for (std::size_t k = 0; k < sides.size(); ++k) {
        const Side& s = *sides[k];
        const double lo = *std::min_element(s.perFrameUs.begin(), s.perFrameUs.end());
        const double mid = median(s.perFrameUs);
        std::printf("%-5s %14.1f %14.1f %10.2f %10.2f  %s\n", names[k], lo, mid, framePeriodUs / lo,
                    framePeriodUs / mid, s.path.c_str());
    }
    if (sides.size() == 2) {
        const Side& a = *sides[0];
        const Side& b = *sides[1];
        std::printf("B/A  min %.3f  median %.3f\n",
                    *std::min_element(b.perFrameUs.begin(), b.perFrameUs.end()) /
                        *std::min_element(a.perFrameUs.begin(), a.perFrameUs.end()),
                    median(b.perFrameUs) / median(a.perFrameUs));
    }
    return 0;
}
