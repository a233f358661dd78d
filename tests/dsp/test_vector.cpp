// Vector primitives: statuses and check order, and the values they compute,
// compared bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "dsp/vector.h"

namespace {

// Drives six vector routines through tables of cases. call() turns one uniform set of arguments
// into each routine's own order, so the first two tests can treat the routine as data; the last
// test calls the routines directly. The first test looks at statuses and untouched memory, the
// second at small hand-worked results, and the third at longer arrays against plain scalar loops
// with a guard element behind them. A new enumerator needs a branch in opName() and call(), an
// entry in the status test's list, and a look at usesFirst().
enum class Op { MulPacked, Add, Div, MulConst, Square, Sum };

const char* opName(Op op) {
    switch (op) {
        case Op::MulPacked: return "MulPackedInPlace";
        case Op::Add: return "AddInPlace";
        case Op::Div: return "DivConstInPlace";
        case Op::MulConst: return "MulConstInPlace";
        case Op::Square: return "Square";
        case Op::Sum: return "Sum";
    }
    return "?";
}

// Calls op with its arguments in their own order: the array pointers are
// `first` (src, or null for the two constant routines) and `second` (srcDst,
// dst, or the sum's destination).
Status call(Op op, const double* first, double* second, std::int32_t len, double value) {
    switch (op) {
        case Op::MulPacked: return MulPackedInPlace(first, second, len);
        case Op::Add: return AddInPlace(first, second, len);
        case Op::Div: return DivConstInPlace(value, second, len);
        case Op::MulConst: return MulConstInPlace(value, second, len);
        case Op::Square: return Square(first, second, len);
        // Sum takes its length before the destination and writes a single double there, so second
        // need not hold len elements.
        case Op::Sum: return Sum(first, len, second);
    }
    return 1;
}

// False for the routines that take a constant in place of a source array. For them a null first
// argument is no error, and there is no source to check afterwards.
bool usesFirst(Op op) { return op != Op::Div && op != Op::MulConst; }

std::uint64_t bits(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

double fromBits(std::uint64_t b) {
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// The hex image tells apart NaNs that print alike; 17 significant digits identify every finite
// double.
std::string showBits(const std::vector<double>& v) {
    std::string out;
    for (double x : v) {
        // The longest number takes 24 characters and the bracketed hex with its space 19, so 64
        // leaves room for the terminator.
        char text[64];
        std::snprintf(text, sizeof text, "%.17g[%016llx] ", x, static_cast<unsigned long long>(bits(x)));
        out += text;
    }
    return out;
}

// Stricter than == for zeros, since 0.0 and -0.0 differ here, and looser for NaN, which matches
// itself when the payload is equal. The size test comes first so that memcmp stays inside both
// arrays.
bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(double) * a.size()) == 0;
}

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

TEST(VectorPrimitives, StatusesAndCheckOrderWriteNothingOnFailure) {
    struct Case {
        Op op;
        bool firstNull;
        bool secondNull;
        std::int32_t len;
        double value;
        Status expected;
    };
    std::vector<Case> cases;
    const Op all[] = {Op::MulPacked, Op::Add, Op::Div, Op::MulConst, Op::Square, Op::Sum};
    for (Op op : all) {
        // A null pointer wins over a bad length and a zero divisor.
        if (usesFirst(op)) {
            cases.push_back({op, true, false, 4, 2.0, STATUS_NULL_POINTER});
            cases.push_back({op, true, false, 0, 0.0, STATUS_NULL_POINTER});
            cases.push_back({op, true, true, -1, 0.0, STATUS_NULL_POINTER});
        }
        cases.push_back({op, false, true, 4, 2.0, STATUS_NULL_POINTER});
        cases.push_back({op, false, true, -5, 0.0, STATUS_NULL_POINTER});
        // Then the length, before the divisor.
        cases.push_back({op, false, false, 0, 2.0, STATUS_SIZE_ERROR});
        cases.push_back({op, false, false, -1, 2.0, STATUS_SIZE_ERROR});
        // For Div this row breaks the length and the divisor rule together, so the size error
        // shows which check runs first. The most negative length also has no positive counterpart
        // to negate into.
        cases.push_back({op, false, false, std::numeric_limits<std::int32_t>::min(), 0.0, STATUS_SIZE_ERROR});
        // The plain good call: it shows that the rows above fail because of the argument they
        // change.
        cases.push_back({op, false, false, 4, 3.0, STATUS_OK});
    }
    cases.push_back({Op::Div, false, false, 4, 0.0, STATUS_DIVIDE_BY_ZERO});
    // -0.0 compares equal to 0.0, so it counts as a zero divisor too.
    cases.push_back({Op::Div, false, false, 4, -0.0, STATUS_DIVIDE_BY_ZERO});
    // Multiplying by zero is not a division.
    cases.push_back({Op::MulConst, false, false, 4, 0.0, STATUS_OK});
    // NaN compares unequal to zero and passes the divisor check. Only the status is tested here,
    // not the values.
    cases.push_back({Op::Div, false, false, 4, NaN, STATUS_OK});

    const std::vector<double> srcStart = {1.5, -2.0, 3.25, 7.0};
    const std::vector<double> dstStart = {-4.0, 0.5, 9.0, -6.5};
    for (const Case& c : cases) {
        char trace[160];
        std::snprintf(trace, sizeof trace, "%s firstNull=%d secondNull=%d len=%d value=%g", opName(c.op),
                      c.firstNull, c.secondNull, static_cast<int>(c.len), c.value);
        SCOPED_TRACE(trace);
        std::vector<double> src = srcStart;
        std::vector<double> dst = dstStart;
        const Status status =
            call(c.op, c.firstNull ? nullptr : src.data(), c.secondNull ? nullptr : dst.data(), c.len, c.value);
        EXPECT_EQ(status, c.expected);
        // The source is compared after successful calls as well; dst is compared only after
        // failures, because success is meant to change it.
        EXPECT_TRUE(sameBits(src, srcStart)) << showBits(src);
        if (c.expected != STATUS_OK) {
            EXPECT_TRUE(sameBits(dst, dstStart)) << showBits(dst);
        }
    }
}

TEST(VectorPrimitives, ComputedValuesBitForBit) {
    // The signalling NaN shows that "writes nothing" is meant literally:
    // multiplying it by 1 would quieten it.
    const double signallingNaN = fromBits(0x7FF0000000000001ULL);
    const double denormal = std::numeric_limits<double>::denorm_min();
    struct Case {
        std::string name;
        Op op;
        std::vector<double> src;  // ignored by the constant routines
        std::vector<double> srcDst;
        double value;
        std::vector<double> expected;  // srcDst afterwards (Sum: the total)
        bool alias = false;            // src is srcDst
    };
    // Packed data is a real, then (re, im) pairs, then a lone real if the length is even. In the
    // len 5 row (1+2i)(5+6i) gives -7+16i and (3+4i)(7+8i) gives -11+52i. In the aliased row
    // (1+2i) squared is -3+4i; storing -3 before computing the imaginary part would give -12
    // instead of 4. Zero factors must fill with +0, since multiplying would leave -0 or NaN. Near
    // 1e16 doubles are 2 apart, so adding 1 rounds back to 1e16.
    const std::vector<Case> cases = {
        {"MulPacked len 1: element 0 only", Op::MulPacked, {3}, {2}, 0, {6}},
        {"MulPacked len 2: two reals", Op::MulPacked, {2, 3}, {5, 7}, 0, {10, 21}},
        {"MulPacked len 3: real and one pair", Op::MulPacked, {2, 1, 1}, {5, 2, 3}, 0, {10, -1, 5}},
        {"MulPacked len 4: reals at both ends", Op::MulPacked, {2, 1, 1, 3}, {5, 2, 3, 4}, 0, {10, -1, 5, 12}},
        {"MulPacked len 5: two pairs, no lone end", Op::MulPacked, {1, 1, 2, 3, 4}, {2, 5, 6, 7, 8}, 0,
         {2, -7, 16, -11, 52}},
        {"MulPacked len 6", Op::MulPacked, {1, 1, 2, 3, 4, -2}, {2, 5, 6, 7, 8, 3}, 0, {2, -7, 16, -11, 52, -6}},
        {"MulPacked squares in place", Op::MulPacked, {}, {2, 1, 2, 3}, 0, {4, -3, 4, 9}, true},
        {"Add", Op::Add, {1, 2, 3}, {10, 20, 30}, 0, {11, 22, 33}},
        {"Add doubles in place", Op::Add, {}, {1.5, -3, 0.25}, 0, {3, -6, 0.5}, true},
        {"Square", Op::Square, {-3, 0.5}, {7, 7}, 0, {9, 0.25}},
        {"Div by 4: exact quarters", Op::Div, {}, {1, 2, 3, 5}, 4.0, {0.25, 0.5, 0.75, 1.25}},
        // 5 times the rounded reciprocal of 3 lands one unit below 5/3.
        {"Div by 3: reciprocal, not quotient", Op::Div, {}, {5}, 3.0, {std::nextafter(5.0 / 3.0, 0.0)}},
        {"Div by 1: untouched", Op::Div, {}, {signallingNaN, -0.0, denormal}, 1.0, {signallingNaN, -0.0, denormal}},
        {"Div by +inf: all +0", Op::Div, {}, {1, -2, NaN, Inf}, Inf, {0.0, 0.0, 0.0, 0.0}},
        {"Div by -inf: reciprocal -0, all +0", Op::Div, {}, {1, -2, NaN, -Inf}, -Inf, {0.0, 0.0, 0.0, 0.0}},
        {"MulConst 1: untouched", Op::MulConst, {}, {signallingNaN, -0.0}, 1.0, {signallingNaN, -0.0}},
        {"MulConst 0: all +0", Op::MulConst, {}, {-1, NaN, -Inf, -0.0}, 0.0, {0.0, 0.0, 0.0, 0.0}},
        {"MulConst -0: all +0", Op::MulConst, {}, {-1, NaN, Inf}, -0.0, {0.0, 0.0, 0.0}},
        {"MulConst 2", Op::MulConst, {}, {1.5, -0.0, -Inf}, 2.0, {3.0, -0.0, -Inf}},
        {"Sum: 1 lost after 1e16", Op::Sum, {1e16, 1, -1e16}, {}, 0, {0}},
        {"Sum: 1 lost before 1e16", Op::Sum, {1, 1e16, -1e16}, {}, 0, {0}},
        {"Sum: 1 kept last", Op::Sum, {1e16, -1e16, 1}, {}, 0, {1}},
        // Four interleaved partial sums would give 3 here.
        {"Sum: one running total", Op::Sum, {1e16, 1, 1, 1, -1e16, 0, 0, 0}, {}, 0, {0}},
        {"Sum: starts at +0", Op::Sum, {-0.0}, {}, 0, {0.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> src = c.src;
        std::vector<double> srcDst = c.srcDst;
        Status status;
        std::vector<double> result;
        // Sum is handled apart because its length comes from src, while srcDst is empty in its
        // rows.
        if (c.op == Op::Sum) {
            // A start value that is no expected total shows that Sum overwrites its destination
            // rather than adding to it.
            double total = -123.0;
            status = Sum(src.data(), static_cast<std::int32_t>(src.size()), &total);
            result = {total};
        } else {
            const double* first = c.alias ? srcDst.data() : src.data();
            status = call(c.op, first, srcDst.data(), static_cast<std::int32_t>(srcDst.size()), c.value);
            result = srcDst;
            if (!c.alias && usesFirst(c.op)) {
                EXPECT_TRUE(sameBits(src, c.src)) << "src changed: " << showBits(src);
            }
        }
        EXPECT_EQ(status, STATUS_OK);
        EXPECT_TRUE(sameBits(result, c.expected)) << "got " << showBits(result) << "\nwant " << showBits(c.expected);
    }
}

TEST(VectorPrimitives, LongArraysMatchElementwiseDefinition) {
    // Lengths around typical vector widths and the beamformer's sizes: every
    // element computed, none beyond len touched.
    for (std::int32_t len : {1, 2, 3, 7, 8, 9, 31, 2048, 2049}) {
        SCOPED_TRACE(len);
        // One element more than len, to hold the guard.
        std::vector<double> src(static_cast<std::size_t>(len) + 1), dst(src.size());
        for (std::size_t i = 0; i < src.size(); ++i) {
            src[i] = std::sin(0.37 * static_cast<double>(i) + 0.1) * 3.0;
            dst[i] = std::cos(1.13 * static_cast<double>(i)) - 0.5;
        }
        const double guard = 12345.0;
        // The source gets a guard too, so a sum that read one element too far would be off by
        // 12345.
        src.back() = guard;
        dst.back() = guard;

        // dst stays unchanged as the reference for expected values; each routine works on a fresh
        // copy.
        std::vector<double> out = dst;
        ASSERT_EQ(MulPackedInPlace(src.data(), out.data(), len), STATUS_OK);
        EXPECT_EQ(out.back(), guard);
        EXPECT_EQ(out[0], src[0] * dst[0]);
        // An even length ends in a lone real that belongs to no pair. For len 8 the limit is 7 and
        // the pairs start at 1, 3 and 5, leaving element 7 for the check below; for len 9 they
        // start at 1, 3, 5 and 7.
        const std::int32_t pairsEnd = len % 2 == 0 ? len - 1 : len;
        for (std::int32_t j = 1; j + 1 < pairsEnd; j += 2) {
            // Exact equality requires the same roundings on both sides: two products, then one
            // subtraction. A fused multiply-add on one side could differ in the last bit.
            ASSERT_EQ(out[j], src[j] * dst[j] - src[j + 1] * dst[j + 1]) << j;
            ASSERT_EQ(out[j + 1], src[j] * dst[j + 1] + src[j + 1] * dst[j]) << j;
        }
        if (len % 2 == 0) {
            EXPECT_EQ(out[len - 1], dst[len - 1] * src[len - 1]);
        }

        out = dst;
        ASSERT_EQ(AddInPlace(src.data(), out.data(), len), STATUS_OK);
        for (std::int32_t i = 0; i < len; ++i) ASSERT_EQ(out[i], src[i] + dst[i]);
        EXPECT_EQ(out.back(), guard);

        out = dst;
        ASSERT_EQ(DivConstInPlace(7.0, out.data(), len), STATUS_OK);
        // Rounded once and then multiplied, as the routine is expected to do; dst[i] / 7.0 could
        // differ in the last bit.
        const double reciprocal = 1.0 / 7.0;
        for (std::int32_t i = 0; i < len; ++i) ASSERT_EQ(out[i], dst[i] * reciprocal);
        EXPECT_EQ(out.back(), guard);

        // No square is negative, so an element left at -1 was skipped. The fill also covers the
        // guard, which is why it is set again.
        out.assign(dst.size(), -1.0);
        out.back() = guard;
        ASSERT_EQ(Square(src.data(), out.data(), len), STATUS_OK);
        for (std::int32_t i = 0; i < len; ++i) ASSERT_EQ(out[i], src[i] * src[i]);
        EXPECT_EQ(out.back(), guard);

        double total = 0.0;
        ASSERT_EQ(Sum(src.data(), len, &total), STATUS_OK);
        double running = 0.0;
        // Strictly left to right, because another order of additions may round differently.
        for (std::int32_t i = 0; i < len; ++i) running += src[i];
        EXPECT_EQ(bits(total), bits(running));
    }
}

}  // namespace
