// The input the frame benchmarks feed every microphone: reproducible noise,
// uniform in [-1, 1), from the microphone's index and the sample's time.
#pragma once

#include <cstdint>

inline double benchNoise(std::uint64_t mic, std::uint64_t t) {
    std::uint64_t z = 0x9E3779B97F4A7C15ull * (mic + 1) ^ (t << 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * 0x1.0p-52 - 1.0;
}
