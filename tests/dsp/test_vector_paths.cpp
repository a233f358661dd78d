// The vector primitives' element loops on every instruction set this
// processor runs: each must give the bits of the plain element-wise
// definition, for every length around the vector widths, at every offset
// from an aligned address, in place and with specials among the values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "dsp/vector.h"
#include "dsp/vector_paths.h"

namespace {

struct Path {
    const char* name;
    const zkvec::VectorKernels* kernels;
};

std::vector<Path> paths() {
    std::vector<Path> p = {{"baseline", &zkvec::baselineVectorKernels}};
#if ZK_VECTOR_HAVE_AVX2
    if (zkvec::avx2Available()) p.push_back({"avx2", &zkvec::avx2VectorKernels});
#endif
    return p;
}

std::uint64_t bits(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Bit for bit, except that any NaN matches any NaN: which operand's payload
// survives is the compiler's choice of operand order, on every path alike.
bool same(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || bits(a) == bits(b);
}

// Values with signs, magnitudes far apart, zeros of both signs, a denormal,
// infinities and NaN, in an order that puts them in every lane.
std::vector<double> values(std::size_t count, std::uint64_t seed) {
    const double specials[] = {-0.0,
                               0.0,
                               std::numeric_limits<double>::denorm_min() * 3,
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN(),
                               1e300,
                               -1e-300};
    std::vector<double> v(count);
    std::uint64_t z = seed;
    for (std::size_t i = 0; i < count; ++i) {
        z = z * 6364136223846793005ull + 1442695040888963407ull;
        const std::uint64_t r = z >> 33;
        if (r % 13 == 0)
            v[i] = specials[(r / 13) % 8];
        else
            v[i] = (static_cast<double>(r % 2000001) - 1000000.0) / 997.0 *
                   std::ldexp(1.0, static_cast<int>(r % 41) - 20);
    }
    return v;
}

// Lengths around 2, 4 and 8 doubles and the beamformer's sizes; offsets of
// 0 to 3 doubles from a 32-byte boundary.
const std::int32_t kLengths[] = {1,  2,  3,  4,  5,  6,  7,  8,    9,   10,
                                 11, 15, 16, 17, 18, 19, 33, 2048, 2049};
constexpr std::int32_t kOffsets = 4;
constexpr double kGuard = 12345.0;

// Storage for len doubles at offset `offset` from a 32-byte boundary, with a
// guard value after them.
struct Buffer {
    std::vector<double> storage;
    double* data;
    Buffer(const std::vector<double>& v, std::int32_t offset) : storage(v.size() + 8 + 1, kGuard) {
        auto base = reinterpret_cast<std::uintptr_t>(storage.data());
        const std::uintptr_t aligned = (base + 31) & ~std::uintptr_t{31};
        data = reinterpret_cast<double*>(aligned) + offset;
        for (std::size_t i = 0; i < v.size(); ++i) data[i] = v[i];
    }
};

TEST(VectorPaths, EveryPathGivesTheDefinitionsBits) {
    for (const Path& path : paths()) {
        SCOPED_TRACE(path.name);
        const zkvec::VectorKernels& k = *path.kernels;
        for (std::int32_t len : kLengths) {
            for (std::int32_t offset = 0; offset < kOffsets; ++offset) {
                SCOPED_TRACE("len " + std::to_string(len) + " offset " + std::to_string(offset));
                const auto n = static_cast<std::size_t>(len);
                const std::vector<double> a = values(n, 11u + static_cast<std::uint64_t>(len));
                const std::vector<double> b =
                    values(n, 977u * static_cast<std::uint64_t>(len) + 5u);
                // Sources one double off the destinations' alignment.
                const Buffer src(a, (offset + 1) % kOffsets);

                {
                    Buffer dst(b, offset);
                    const std::int32_t pairs = (len - 1) / 2;
                    if (pairs > 0) k.mulPairs(src.data, dst.data, pairs);
                    for (std::int32_t j = 1; j < 2 * pairs + 1; j += 2) {
                        const double re = a[j] * b[j] - a[j + 1] * b[j + 1];
                        const double im = a[j] * b[j + 1] + a[j + 1] * b[j];
                        ASSERT_TRUE(same(dst.data[j], re)) << "mulPairs re " << j;
                        ASSERT_TRUE(same(dst.data[j + 1], im)) << "mulPairs im " << j;
                    }
                    // Element 0 and a lone last element are the caller's.
                    EXPECT_TRUE(same(dst.data[0], b[0]));
                    if (len % 2 == 0) {
                        EXPECT_TRUE(same(dst.data[len - 1], b[n - 1]));
                    }
                    EXPECT_EQ(dst.data[len], kGuard);
                }
                {
                    Buffer dst(b, offset);
                    k.add(src.data, dst.data, len);
                    for (std::size_t i = 0; i < n; ++i)
                        ASSERT_TRUE(same(dst.data[i], a[i] + b[i])) << "add " << i;
                    EXPECT_EQ(dst.data[len], kGuard);
                }
                {
                    Buffer dst(b, offset);
                    const double value = a[0] == 0.0 || std::isnan(a[0]) ? -0.37 : a[0];
                    k.mulConst(value, dst.data, len);
                    for (std::size_t i = 0; i < n; ++i)
                        ASSERT_TRUE(same(dst.data[i], b[i] * value)) << "mulConst " << i;
                    EXPECT_EQ(dst.data[len], kGuard);
                }
                {
                    Buffer dst(b, offset);
                    k.square(src.data, dst.data, len);
                    for (std::size_t i = 0; i < n; ++i)
                        ASSERT_TRUE(same(dst.data[i], a[i] * a[i])) << "square " << i;
                    EXPECT_EQ(dst.data[len], kGuard);
                }
            }
        }
    }
}

TEST(VectorPaths, InPlaceSquareAndDoubleOnEveryPath) {
    for (const Path& path : paths()) {
        SCOPED_TRACE(path.name);
        const zkvec::VectorKernels& k = *path.kernels;
        for (std::int32_t len : kLengths) {
            SCOPED_TRACE(len);
            const auto n = static_cast<std::size_t>(len);
            const std::vector<double> a = values(n, 3u * static_cast<std::uint64_t>(len));
            Buffer x(a, 1);
            const std::int32_t pairs = (len - 1) / 2;
            if (pairs > 0) k.mulPairs(x.data, x.data, pairs);
            for (std::int32_t j = 1; j < 2 * pairs + 1; j += 2) {
                ASSERT_TRUE(same(x.data[j], a[j] * a[j] - a[j + 1] * a[j + 1])) << j;
                ASSERT_TRUE(same(x.data[j + 1], a[j] * a[j + 1] + a[j + 1] * a[j])) << j;
            }
            Buffer y(a, 3);
            k.add(y.data, y.data, len);
            for (std::size_t i = 0; i < n; ++i) ASSERT_TRUE(same(y.data[i], a[i] + a[i])) << i;
        }
    }
}

// The primitives run the processor's best path; on a machine with AVX2 that
// is the AVX2 table, so the bit-exact tests of the primitives cover it too.
TEST(VectorPaths, PrimitivesUseTheBestPath) {
#if ZK_VECTOR_HAVE_AVX2
    EXPECT_EQ(&zkvec::activeVectorKernels(),
              zkvec::avx2Available() ? &zkvec::avx2VectorKernels : &zkvec::baselineVectorKernels);
#else
    EXPECT_EQ(&zkvec::activeVectorKernels(), &zkvec::baselineVectorKernels);
#endif
}

}  // namespace
