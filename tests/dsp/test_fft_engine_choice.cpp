// The choice of engine for new specs: ZK_FFT_ENGINE's values, and that the
// specs of this process run on the engine the environment names. ctest runs
// these tests once with the variable unset (dsp_tests), once with it set to
// "baseline" and once with a value that names no engine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "dsp/fft.h"
#include "dsp/fft_internal.h"
#include "tests/dsp/test_fft_oracle.h"

namespace {

using fftref::Doubles;

struct Spec {
    FftSpec* spec = nullptr;
    explicit Spec(int order) {
        EXPECT_EQ(FftSpecCreate(&spec, order, FFT_SCALE_INVERSE, 0), STATUS_OK);
    }
    ~Spec() { FftSpecFree(spec); }
    Spec(const Spec&) = delete;
    Spec& operator=(const Spec&) = delete;
};

Doubles forwardOn(FftSpec* spec, const Doubles& x) {
    Doubles y(x.size());
    EXPECT_EQ(FftForwardToPacked(x.data(), y.data(), spec, nullptr), STATUS_OK);
    return y;
}

bool sameBits(const Doubles& a, const Doubles& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(FftEngineChoice, SettingValues) {
    const bool avx2 = zkfft::isaAvailable(zkfft::FFT_ISA_AVX2_FMA);
    const zkfft::FftIsa best = avx2 ? zkfft::FFT_ISA_AVX2_FMA : zkfft::FFT_ISA_BASELINE;
    struct Row {
        const char* value;
        zkfft::FftIsa isa;
        bool recognised;
    };
    const Row rows[] = {
        {nullptr, best, true},
        {"", best, true},
        {"auto", best, true},
        {"baseline", zkfft::FFT_ISA_BASELINE, true},
        // Where the processor lacks AVX2, the baseline engine (the best).
        {"avx2", best, true},
        // Names are exact: anything else is reported and changes nothing.
        {"Baseline", best, false},
        {"BASELINE", best, false},
        {"baseline ", best, false},
        {" baseline", best, false},
        {"sse2", best, false},
        {"avx", best, false},
        {"avx2fma", best, false},
        {"0", best, false},
        {"1", best, false},
        {"off", best, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value == nullptr ? "(unset)" : r.value);
        const zkfft::EngineSetting s = zkfft::engineForSetting(r.value);
        EXPECT_EQ(s.isa, r.isa);
        EXPECT_EQ(s.recognised, r.recognised);
    }
    EXPECT_STREQ(zkfft::isaName(zkfft::FFT_ISA_BASELINE), "baseline");
    EXPECT_STREQ(zkfft::isaName(zkfft::FFT_ISA_AVX2_FMA), "avx2");
    // Each name chooses the engine it is the name of.
    EXPECT_EQ(zkfft::engineForSetting(zkfft::isaName(zkfft::FFT_ISA_BASELINE)).isa,
              zkfft::FFT_ISA_BASELINE);
    if (avx2) {
        EXPECT_EQ(zkfft::engineForSetting(zkfft::isaName(zkfft::FFT_ISA_AVX2_FMA)).isa,
                  zkfft::FFT_ISA_AVX2_FMA);
    }
}

// Every new spec, of every order, records the engine the environment of this
// process names, and its transforms compute with that engine: bit for bit
// what a spec set to that engine by hand gives, and (where the processor has
// both) not what the other engine gives, so that the comparison tells them
// apart.
TEST(FftEngineChoice, NewSpecsRunOnTheEngineTheEnvironmentNames) {
    const char* value = std::getenv(zkfft::ENGINE_VARIABLE);
    const zkfft::FftIsa want = zkfft::engineForSetting(value).isa;
    EXPECT_EQ(zkfft::processIsa(), want);
    for (const int order : {0, 5, 6, 7, 10, 11, 12, 13, 14, 15, 18}) {
        SCOPED_TRACE(testing::Message() << "order " << order);
        Spec s(order);
        ASSERT_NE(s.spec, nullptr);
        EXPECT_EQ(s.spec->engineIsa, want);
    }

    const int order = 12;
    const Doubles x = fftref::randomReals(std::size_t{1} << order, 2024);
    Spec chosen(order), byHand(order);
    ASSERT_TRUE(zkfft::setSpecIsa(byHand.spec, want));
    const Doubles got = forwardOn(chosen.spec, x);
    EXPECT_TRUE(sameBits(got, forwardOn(byHand.spec, x)));
    if (zkfft::isaAvailable(zkfft::FFT_ISA_AVX2_FMA)) {
        Spec other(order);
        ASSERT_TRUE(zkfft::setSpecIsa(other.spec, want == zkfft::FFT_ISA_BASELINE
                                                      ? zkfft::FFT_ISA_AVX2_FMA
                                                      : zkfft::FFT_ISA_BASELINE));
        EXPECT_FALSE(sameBits(got, forwardOn(other.spec, x)))
            << "the two engines gave the same bits: this input cannot tell them apart";
    }
    // Last, once everything above held: ctest's run with the variable set
    // looks for this line.
    if (!HasFailure()) {
        std::cout << "FFT engine in use: " << zkfft::isaName(want) << " (" << zkfft::ENGINE_VARIABLE
                  << (value == nullptr ? " unset" : std::string("=") + value) << ")\n";
    }
}

}  // namespace
