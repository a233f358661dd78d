// The module's fused entries against the calls they stand for: the filter
// product fused into the inverse transform against the product pass followed
// by the inverse, and the forward transform of a frame whose halves lie apart
// against the forward transform of the joined frame. The same bits on every
// instruction set, and the argument checks. Last, the transforms given a
// read-ahead against the same transforms without one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/fft.h"
#include "dsp/fft_internal.h"
#include "dsp/vector.h"

namespace {

using Doubles = std::vector<double>;

std::vector<zkfft::FftIsa> availableIsas() {
    std::vector<zkfft::FftIsa> isas{zkfft::FFT_ISA_BASELINE};
    if (zkfft::isaAvailable(zkfft::FFT_ISA_AVX2_FMA)) isas.push_back(zkfft::FFT_ISA_AVX2_FMA);
    return isas;
}

bool sameBits(const Doubles& a, const Doubles& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Uniform values in (-1, 1), each scaled by 2^e with e uniform in
// [-spread, spread]: spread 0 gives ordinary values, a large one mixes huge
// and tiny magnitudes (kept far enough from the ends of the range that no
// product or sum overflows).
Doubles randomValues(std::size_t n, std::uint64_t seed, int spread) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_int_distribution<int> e(-spread, spread);
    Doubles x(n);
    for (double& v : x) v = std::ldexp(u(rng), e(rng));
    return x;
}

struct Case {
    const char* what;
    int spectrumSpread, filterSpread;
    bool zeros;  // every third filter value +0 or -0, the real ends included
};

constexpr Case CASES[] = {
    {"ordinary values", 0, 0, false},
    {"filter with zeros", 0, 0, true},
    {"huge and tiny spectrum", 300, 0, false},
    {"huge and tiny both", 250, 250, true},
};

TEST(FftFilterInverse, SameBitsAsProductThenInverse) {
    std::vector<int> orders;
    for (int order = 0; order <= 14; ++order) orders.push_back(order);
    orders.push_back(16);
    orders.push_back(18);  // two-level split tables
    for (const int order : orders) {
        const std::size_t n = std::size_t{1} << order;
        for (const std::int32_t scaling : {FFT_SCALE_INVERSE, FFT_SCALE_NONE}) {
            FftSpec* spec = nullptr;
            ASSERT_EQ(FftSpecCreate(&spec, order, scaling, 0), STATUS_OK);
            std::int32_t workSize = 0;
            ASSERT_EQ(FftWorkBufferSize(spec, &workSize), STATUS_OK);
            std::vector<std::uint8_t> work(static_cast<std::size_t>(workSize) + 1);
            for (const zkfft::FftIsa isa : availableIsas()) {
                ASSERT_TRUE(zkfft::setSpecIsa(spec, isa));
                for (const Case& c : CASES) {
                    SCOPED_TRACE(testing::Message() << "order " << order << " scaling " << scaling
                                                    << " isa " << isa << ", " << c.what);
                    const std::uint64_t seed = 1000 * static_cast<std::uint64_t>(order) +
                                               static_cast<std::uint64_t>(&c - CASES);
                    const Doubles x = randomValues(n, seed, c.spectrumSpread);
                    Doubles filter = randomValues(n, seed + 500, c.filterSpread);
                    if (c.zeros) {
                        for (std::size_t i = 0; i < n; i += 3) filter[i] = (i / 3) % 2 ? -0.0 : 0.0;
                        filter[n - 1] = -0.0;
                    }
                    const std::int32_t len = static_cast<std::int32_t>(n);

                    Doubles want(x);
                    ASSERT_EQ(MulPackedInPlace(filter.data(), want.data(), len), STATUS_OK);
                    const Doubles product(want);
                    ASSERT_EQ(FftInverseFromPackedInPlace(want.data(), spec, work.data() + 1),
                              STATUS_OK);
                    Doubles got(x);
                    ASSERT_EQ(
                        FftFilterInverseInPlace(filter.data(), got.data(), spec, work.data() + 1),
                        STATUS_OK);
                    EXPECT_TRUE(sameBits(got, want));

                    // The split step on its own: where the engine has the
                    // fused kernel it must run it, with the split's bits.
                    if (order >= 6 && order < 18) {
                        Doubles split(product);
                        zkfft::splitInverse(spec, split.data());
                        Doubles fused(x);
                        EXPECT_TRUE(zkfft::splitInverseFiltered(spec, filter.data(), fused.data()));
                        EXPECT_TRUE(sameBits(fused, split));
                    }
                }
            }
            ASSERT_EQ(FftSpecFree(spec), STATUS_OK);
        }
    }
}

TEST(FftFilterInverse, ArgumentChecksWriteNothing) {
    constexpr int order = 10;
    constexpr std::size_t n = std::size_t{1} << order;
    FftSpec* valid = nullptr;
    ASSERT_EQ(FftSpecCreate(&valid, order, FFT_SCALE_INVERSE, 0), STATUS_OK);
    FftSpec zeroed{};
    const Doubles filter = randomValues(n, 7, 0);
    const Doubles x = randomValues(n, 8, 0);
    struct Row {
        const char* what;
        bool nullFilter, nullData;
        const FftSpec* spec;
        Status expected;
    };
    const Row rows[] = {
        {"null spec", false, false, nullptr, STATUS_NULL_POINTER},
        {"null spec, null data and filter", true, true, nullptr, STATUS_NULL_POINTER},
        {"zeroed spec", false, false, &zeroed, STATUS_SPEC_MISMATCH},
        {"zeroed spec, null data and filter", true, true, &zeroed, STATUS_SPEC_MISMATCH},
        {"null data", false, true, valid, STATUS_NULL_POINTER},
        {"null filter", true, false, valid, STATUS_NULL_POINTER},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Doubles data(x);
        EXPECT_EQ(FftFilterInverseInPlace(row.nullFilter ? nullptr : filter.data(),
                                          row.nullData ? nullptr : data.data(), row.spec, nullptr),
                  row.expected);
        EXPECT_TRUE(sameBits(data, x));
    }
    EXPECT_EQ(zeroed.specKind, 0);
    ASSERT_EQ(FftSpecFree(valid), STATUS_OK);
}

}  // namespace

namespace {

TEST(FftForwardHalves, SameBitsAsTheJoinedFrame) {
    for (int order = 1; order <= 18; ++order) {
        const std::size_t n = std::size_t{1} << order;
        for (const std::int32_t scaling : {FFT_SCALE_INVERSE, FFT_SCALE_FORWARD}) {
            FftSpec* spec = nullptr;
            ASSERT_EQ(FftSpecCreate(&spec, order, scaling, 0), STATUS_OK);
            std::int32_t workSize = 0;
            ASSERT_EQ(FftWorkBufferSize(spec, &workSize), STATUS_OK);
            std::vector<std::uint8_t> work(static_cast<std::size_t>(workSize) + 1);
            for (const zkfft::FftIsa isa : availableIsas()) {
                ASSERT_TRUE(zkfft::setSpecIsa(spec, isa));
                SCOPED_TRACE(testing::Message()
                             << "order " << order << " scaling " << scaling << " isa " << isa);
                const Doubles frame = randomValues(n, 77 + order, order % 3 == 0 ? 200 : 0);
                // The halves in separate arrays of exactly their size, so that
                // a read past either shows under the address sanitizer.
                const Doubles lower(frame.begin(), frame.begin() + static_cast<long>(n / 2));
                const Doubles upper(frame.begin() + static_cast<long>(n / 2), frame.end());
                Doubles want(n), got(n, 0.5);
                ASSERT_EQ(FftForwardToPacked(frame.data(), want.data(), spec, work.data() + 1),
                          STATUS_OK);
                ASSERT_EQ(FftForwardToPackedHalves(lower.data(), upper.data(), got.data(), spec,
                                                   work.data() + 1),
                          STATUS_OK);
                EXPECT_TRUE(sameBits(got, want));
                // Without a work area the call finds its own, as the others do.
                Doubles noWork(n, 0.5);
                ASSERT_EQ(FftForwardToPackedHalves(lower.data(), upper.data(), noWork.data(), spec,
                                                   nullptr),
                          STATUS_OK);
                EXPECT_TRUE(sameBits(noWork, want));
            }
            ASSERT_EQ(FftSpecFree(spec), STATUS_OK);
        }
    }
}

TEST(FftForwardHalves, ArgumentChecksWriteNothing) {
    constexpr int order = 11;
    constexpr std::size_t n = std::size_t{1} << order;
    FftSpec* valid = nullptr;
    ASSERT_EQ(FftSpecCreate(&valid, order, FFT_SCALE_INVERSE, 0), STATUS_OK);
    FftSpec zeroed{};
    const Doubles half = randomValues(n / 2, 9, 0);
    struct Row {
        const char* what;
        bool lower, upper, dst;
        const FftSpec* spec;
        Status want;
    };
    const Row rows[] = {
        {"null spec", true, true, true, nullptr, STATUS_NULL_POINTER},
        {"not a real-transform spec", true, true, true, &zeroed, STATUS_SPEC_MISMATCH},
        {"null lower half", false, true, true, valid, STATUS_NULL_POINTER},
        {"null upper half", true, false, true, valid, STATUS_NULL_POINTER},
        {"null destination", true, true, false, valid, STATUS_NULL_POINTER},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Doubles dst(n, 0.25);
        EXPECT_EQ(FftForwardToPackedHalves(r.lower ? half.data() : nullptr,
                                           r.upper ? half.data() : nullptr,
                                           r.dst ? dst.data() : nullptr, r.spec, nullptr),
                  r.want);
        for (double v : dst) ASSERT_EQ(v, 0.25);
    }
    ASSERT_EQ(FftSpecFree(valid), STATUS_OK);
}

// Transforms that touch a read-ahead between their steps give the bits they
// give without one, on every entry that takes one and every instruction
// set, and leave the spec as it was; the AVX2 engine, from rows of 256
// values on, gets through ranges this small within one call. Ranges need
// not start on a cache line.
TEST(FftReadAhead, SameBitsAndTheRangesGetTouched) {
    const Doubles elsewhere = randomValues(400, 5, 0);
    const auto freshAhead = [&elsewhere] {
        FftReadAhead ra;
        ra.add(elsewhere.data() + 3, 100);
        ra.add(elsewhere.data() + 40, 1000);
        ra.add(elsewhere.data() + 300, 64);
        return ra;
    };
    for (int order = 1; order <= 16; ++order) {
        const std::size_t n = std::size_t{1} << order;
        FftSpec* spec = nullptr;
        ASSERT_EQ(FftSpecCreate(&spec, order, FFT_SCALE_INVERSE, 0), STATUS_OK);
        std::int32_t workSize = 0;
        ASSERT_EQ(FftWorkBufferSize(spec, &workSize), STATUS_OK);
        std::vector<std::uint8_t> work(static_cast<std::size_t>(workSize));
        const Doubles frame = randomValues(n, 91 + order, 0);
        const Doubles filter = randomValues(n, 191 + order, 0);
        const Doubles lower(frame.begin(), frame.begin() + static_cast<long>(n / 2));
        const Doubles upper(frame.begin() + static_cast<long>(n / 2), frame.end());
        for (const zkfft::FftIsa isa : availableIsas()) {
            ASSERT_TRUE(zkfft::setSpecIsa(spec, isa));
            SCOPED_TRACE(testing::Message() << "order " << order << " isa " << isa);
            FftSpec before;
            std::memcpy(&before, spec, sizeof before);
            // Each call with a read-ahead of its own, which the AVX2 engine
            // gets through from rows of 256 values on.
            const bool touches = isa == zkfft::FFT_ISA_AVX2_FMA && order >= 9;
            const auto call = [&](bool ahead, const char* what, auto&& transform) {
                SCOPED_TRACE(what);
                FftReadAhead ra = freshAhead();
                transform(ahead ? &ra : nullptr);
                if (ahead && touches) {
                    EXPECT_EQ(ra.current, ra.count);
                }
            };
            // Forward from the halves, then the filtered inverse, and the
            // forward from one array.
            const auto run = [&](bool ahead, std::vector<Doubles>& out) {
                Doubles x(n), y(n);
                call(ahead, "forward from halves", [&](FftReadAhead* ra) {
                    ASSERT_EQ(FftForwardToPackedHalves(lower.data(), upper.data(), x.data(), spec,
                                                       work.data(), ra),
                              STATUS_OK);
                });
                out.push_back(x);
                call(ahead, "filtered inverse", [&](FftReadAhead* ra) {
                    ASSERT_EQ(
                        FftFilterInverseInPlace(filter.data(), x.data(), spec, work.data(), ra),
                        STATUS_OK);
                });
                out.push_back(x);
                call(ahead, "forward", [&](FftReadAhead* ra) {
                    ASSERT_EQ(
                        FftForwardToPackedAhead(frame.data(), y.data(), spec, work.data(), ra),
                        STATUS_OK);
                });
                out.push_back(y);
            };
            std::vector<Doubles> plain, touched;
            run(false, plain);
            run(true, touched);
            ASSERT_EQ(touched.size(), plain.size());
            for (std::size_t k = 0; k < plain.size(); ++k)
                EXPECT_TRUE(sameBits(touched[k], plain[k])) << "call " << k;
            // The public forward, which takes none, has the same bits.
            Doubles y(n);
            ASSERT_EQ(FftForwardToPacked(frame.data(), y.data(), spec, work.data()), STATUS_OK);
            EXPECT_TRUE(sameBits(y, plain.back()));
            EXPECT_EQ(std::memcmp(&before, spec, sizeof before), 0) << "the spec was written";
        }
        ASSERT_EQ(FftSpecFree(spec), STATUS_OK);
    }
}

// One read-ahead given to successive calls: each goes on where the one
// before stopped, and a range longer than what the calls touch is left
// part-way.
TEST(FftReadAhead, ProgressCarriesOverBetweenCalls) {
    if (!zkfft::isaAvailable(zkfft::FFT_ISA_AVX2_FMA)) GTEST_SKIP() << "no AVX2 engine";
    constexpr int order = 11;
    constexpr std::size_t n = std::size_t{1} << order;
    FftSpec* spec = nullptr;
    ASSERT_EQ(FftSpecCreate(&spec, order, FFT_SCALE_INVERSE, 0), STATUS_OK);
    ASSERT_TRUE(zkfft::setSpecIsa(spec, zkfft::FFT_ISA_AVX2_FMA));
    const Doubles frame = randomValues(n, 3, 0);
    const Doubles filter = randomValues(n, 4, 0);
    const Doubles far(64 * n);
    FftReadAhead ra;
    ra.add(far.data(), far.size() * sizeof(double));
    const std::uintptr_t start = ra.next[0];
    Doubles x(n);
    ASSERT_EQ(FftForwardToPackedAhead(frame.data(), x.data(), spec, nullptr, &ra), STATUS_OK);
    const std::uintptr_t afterForward = ra.next[0];
    EXPECT_GT(afterForward, start);
    ASSERT_EQ(FftFilterInverseInPlace(filter.data(), x.data(), spec, nullptr, &ra), STATUS_OK);
    EXPECT_GT(ra.next[0], afterForward);
    EXPECT_LT(ra.next[0], ra.end[0]);
    EXPECT_EQ(ra.current, 0);
    ASSERT_EQ(FftSpecFree(spec), STATUS_OK);
}

TEST(FftReadAhead, RangesAreBounded) {
    FftReadAhead ra;
    const double values[8] = {};
    ra.add(nullptr, 64);
    ra.add(values, 0);
    EXPECT_EQ(ra.count, 0);
    for (int k = 0; k < FftReadAhead::MAX_RANGES + 2; ++k) ra.add(values + 1, 40);
    EXPECT_EQ(ra.count, FftReadAhead::MAX_RANGES);
    // From the start of the first value's cache line to just past the range.
    const auto first = reinterpret_cast<std::uintptr_t>(values + 1);
    EXPECT_EQ(ra.next[0], first & ~std::uintptr_t{63});
    EXPECT_EQ(ra.end[0], first + 40);
}

}  // namespace
