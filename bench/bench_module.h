// How the frame benchmarks set up the module: one instance for M microphones
// and frames of N samples at 48 kHz, block = one frame, one input pin per
// microphone and a DOA pin with one row of the same steering angle, every
// microphone fed reproducible noise.
#pragma once

#include <cstdint>
#include <memory>

#include "harness/zkhost.h"

inline constexpr int kSampleRate = 48000;
inline constexpr double kSteerDegrees = 20.0;

// Uniform in [-1, 1), from the microphone's index and the sample's time.
inline double benchNoise(std::uint64_t mic, std::uint64_t t) {
    std::uint64_t z = 0x9E3779B97F4A7C15ull * (mic + 1) ^ (t << 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * 0x1.0p-52 - 1.0;
}

struct BenchModule {
    std::unique_ptr<zkhost::Instance> instance;
    std::unique_ptr<zkhost::BlockBuffers> block;
};

// The instance and its block, the noise times scale on every microphone.
// False when the module's LoadEffect failed; nothing is set up then beyond
// the instance.
inline bool setUpBenchModule(const zkhost::Module& module, int mics, int n, double scale,
                             BenchModule& out) {
    zkhost::HostConfig config;
    config.blockSize = n;
    config.sampleRate = kSampleRate;
    config.logReserve = 64;
    out.instance = std::make_unique<zkhost::Instance>(module, config);
    if (!out.instance->created()) return false;
    out.instance->setInt32(CtrlNumMic, mics);
    out.instance->setInt32(CtrlFftLength, n);
    zkhost::StreamLayout layout;
    layout.serial = false;
    layout.numMics = mics;
    layout.blockSize = n;
    layout.doaValues = 4;
    out.block = std::make_unique<zkhost::BlockBuffers>(layout);
    for (int i = 0; i < mics; ++i) {
        double* x = out.block->mic(i);
        for (int t = 0; t < n; ++t)
            x[t] = scale * benchNoise(static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(t));
    }
    out.block->setDoa({kSteerDegrees, kSteerDegrees, kSteerDegrees, kSteerDegrees});
    return true;
}
