// One spec, several threads: a spec is only read by the transforms, so
// threads with work areas (and read-aheads) of their own may share it and
// each get exactly the bits it would get alone. Under the thread sanitizer
// any write into the shared spec shows as a race.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "dsp/fft.h"

namespace {

std::vector<double> signal(std::size_t n, std::uint64_t seed) {
    std::vector<double> x(n);
    std::uint64_t z = seed;
    for (double& v : x) {
        z = z * 6364136223846793005ull + 1442695040888963407ull;
        v = static_cast<double>(z >> 11) * 0x1.0p-53 - 0.5;
    }
    return x;
}

// What one thread computes: a forward transform with a read-ahead over its
// next input, then the filtered inverse, `rounds` times on its own input.
std::vector<double> run(const FftSpec* spec, std::size_t n, std::uint64_t seed, int rounds) {
    std::int32_t workBytes = 0;
    EXPECT_EQ(FftWorkBufferSize(spec, &workBytes), STATUS_OK);
    std::vector<std::uint8_t> work(static_cast<std::size_t>(workBytes) + 64);
    const std::vector<double> x = signal(n, seed);
    const std::vector<double> filter = signal(n, seed ^ 0xF11u);
    std::vector<double> spectrum(n);
    std::vector<double> out;
    for (int r = 0; r < rounds; ++r) {
        FftReadAhead ahead;
        ahead.add(x.data(), n * sizeof(double));
        ahead.add(filter.data(), n * sizeof(double));
        EXPECT_EQ(FftForwardToPackedAhead(x.data(), spectrum.data(), spec, work.data(), &ahead),
                  STATUS_OK);
        EXPECT_EQ(FftFilterInverseInPlace(filter.data(), spectrum.data(), spec, work.data(),
                                          &ahead),
                  STATUS_OK);
    }
    out = spectrum;
    return out;
}

TEST(FftThreads, OneSpecServesSeveralThreadsWithTheirOwnWork) {
    for (const int order : {6, 11, 13, 14, 15}) {
        SCOPED_TRACE("order " + std::to_string(order));
        FftSpec* spec = nullptr;
        ASSERT_EQ(FftSpecCreate(&spec, order, FFT_SCALE_INVERSE, 0), STATUS_OK);
        const std::size_t n = std::size_t{1} << order;
        FftSpec before;
        std::memcpy(&before, spec, sizeof before);

        constexpr int kThreads = 4;
        std::vector<std::vector<double>> alone(kThreads), together(kThreads);
        for (int t = 0; t < kThreads; ++t) alone[t] = run(spec, n, 100 + t, 3);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] { together[t] = run(spec, n, 100 + t, 3); });
        for (std::thread& th : threads) th.join();

        for (int t = 0; t < kThreads; ++t) EXPECT_EQ(together[t], alone[t]) << "thread " << t;
        EXPECT_EQ(std::memcmp(&before, spec, sizeof before), 0) << "the spec was written";
        EXPECT_EQ(FftSpecFree(spec), STATUS_OK);
    }
}

}  // namespace
