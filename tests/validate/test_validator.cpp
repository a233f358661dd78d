// The validator's own pieces, without a module: the text form of operations
// with their modifiers, the pin-size rule of the model, the host's trap
// scope, and that the runs of the ordinary profiles are still the ones the
// seeds gave before the reach profiles existed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "harness/validate.h"
#include "harness/validate_model.h"
#include "harness/validate_ops.h"
#include "harness/validate_traps.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace {

using namespace zkhost::validate;

bool sameOp(const Op& x, const Op& y) {
    return x.kind == y.kind && x.slot == y.slot && x.id == y.id && x.i == y.i &&
           std::memcmp(&x.d, &y.d, sizeof x.d) == 0 && x.a == y.a && x.b == y.b &&
           x.seed == y.seed && x.traps == y.traps && x.nest == y.nest && x.nestAt == y.nestAt &&
           x.nestId == y.nestId && x.nestI == y.nestI &&
           std::memcmp(&x.nestD, &y.nestD, sizeof x.nestD) == 0;
}

TEST(TextForm, ModifiersRoundTrip) {
    std::vector<Op> ops;
    Op plain;
    plain.kind = OpKind::SetDouble;
    plain.slot = 3;
    plain.id = 2;
    plain.d = -0.0;
    ops.push_back(plain);
    Op traps = plain;
    traps.traps = 1;
    ops.push_back(traps);
    Op nested;
    nested.kind = OpKind::BlockSize;
    nested.i = 2147483647;
    nested.a = 1;
    nested.nest = Nest::SetDouble;
    nested.nestAt = 7;
    nested.nestId = 11;
    nested.nestD = std::numeric_limits<double>::denorm_min();
    ops.push_back(nested);
    Op load;
    load.kind = OpKind::Create;
    load.i = 1024;
    load.a = 0;
    load.nest = Nest::Reset;
    load.nestAt = 2;
    load.traps = 1;
    ops.push_back(load);
    for (Nest n : {Nest::SetInt, Nest::SetByte, Nest::SampleRate, Nest::ReadBack}) {
        Op o;
        o.kind = OpKind::SetInt;
        o.id = 0;
        o.i = -7;
        o.nest = n;
        o.nestI = -2147483648LL;
        ops.push_back(o);
    }
    Op reload;
    reload.kind = OpKind::Reload;
    ops.push_back(reload);
    for (const Op& op : ops) {
        SCOPED_TRACE(format(op));
        Op back;
        ASSERT_TRUE(parse(format(op), back));
        EXPECT_TRUE(sameOp(op, back));
    }
}

TEST(TextForm, LinesWithoutModifiersReadAsBefore) {
    // A line as written before the modifiers existed, and what it gives.
    Op op;
    ASSERT_TRUE(parse("set-int slot=1 id=0 i=7 d=0x0p+0 a=0 b=0 seed=0", op));
    EXPECT_EQ(op.traps, 0);
    EXPECT_EQ(op.nest, Nest::None);
    EXPECT_EQ(format(op), "set-int slot=1 id=0 i=7 d=0x0p+0 a=0 b=0 seed=0");
    Op bad;
    EXPECT_FALSE(parse("set-int slot=1 nest=sideways", bad));
}

// The pin-size rule, case by case. The limit of one pin is 2^31 - 1 samples
// on a 64-bit build and 2^28 - 1 (8 bytes each within 2^31 - 1) on a 32-bit
// one.
TEST(PinSizes, WhatFits) {
    const bool wide = sizeof(void*) == 8;
    const std::int32_t IMAXV = std::numeric_limits<std::int32_t>::max();
    const std::int32_t IMINV = std::numeric_limits<std::int32_t>::min();
    struct Case {
        std::int32_t block, mics;
        std::uint8_t structure;
        bool fits64, fits32;
    };
    const Case cases[] = {
        {1024, 4, 0, true, true},
        {IMAXV, 500, 0, true, false},
        {268435455, 1, 1, true, true},
        {268435456, 1, 0, true, false},
        {268435455, 2, 1, true, false},
        {IMAXV / 500, 500, 1, true, false},
        {IMAXV / 500 + 1, 500, 1, false, false},
        {IMAXV, 1, 1, true, false},
        {IMAXV, 2, 1, false, false},
        {0, 500, 1, true, true},
        {-3000, 500, 1, true, true},
        {IMINV, 1, 1, true, true},
        {IMINV, 2, 1, false, false},
        {IMINV / 2, 2, 1, true, true},
        {IMAXV, 500, 2, true, false},  // any structure but 1 is one block a pin
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.block) + " x " + std::to_string(c.mics) + " structure " +
                     std::to_string(c.structure));
        EXPECT_EQ(Model::fits(c.block, c.mics, c.structure), wide ? c.fits64 : c.fits32);
    }
}

TEST(PinSizes, RefusalsKeepTheConfigurationAndAnnounce) {
    const std::int32_t IMAXV = std::numeric_limits<std::int32_t>::max();
    const bool wide = sizeof(void*) == 8;
    // One pin of this block fits; four of them in one "Serial" pin do not.
    Model m;
    m.create(wide ? IMAXV / 2 : ((1 << 28) - 1) / 2, 48000);
    const std::int32_t block = m.blockSize;
    ASSERT_NE(block, 0);
    // "Serial" with 4 microphones does not fit: refused, announced, no layout.
    std::uint8_t serial[8] = {1};
    Expects e;
    EXPECT_TRUE(m.set(CtrlInputStructure, serial, false, &e));
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].code, HOST_CONTROL_CHANGED);
    EXPECT_EQ(e[0].a, CtrlInputStructure);
    EXPECT_EQ(m.structure, 0);
    // A block size that does not fit even one pin per microphone (on a
    // 32-bit build) or serial (everywhere, once serial): refused silently.
    Model small;
    small.create(64, 48000);
    ASSERT_FALSE(small.set(CtrlInputStructure, serial, false, nullptr));
    e.clear();
    EXPECT_TRUE(small.onBlockSize(IMAXV / 2, 1, &e));
    EXPECT_TRUE(e.empty());
    EXPECT_EQ(small.blockSize, 64);
    // The microphone count in "Serial" at the limit: one more is refused.
    Model at;
    at.create(wide ? IMAXV / 100 : (1 << 28) / 100, 48000);
    std::uint8_t count[8] = {};
    const std::int32_t hundred = 100, hundredOne = 101;
    std::memcpy(count, &hundred, 4);
    ASSERT_FALSE(at.set(CtrlNumMic, count, false, nullptr));
    ASSERT_FALSE(at.set(CtrlInputStructure, serial, false, nullptr));
    std::memcpy(count, &hundredOne, 4);
    e.clear();
    EXPECT_TRUE(at.set(CtrlNumMic, count, false, &e));
    EXPECT_EQ(at.numMics, 100);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].code, HOST_CONTROL_CHANGED);
    // Construction with a block that does not fit: block size 0 (32-bit
    // builds only; any int32 block fits one pin on a 64-bit build).
    Model made;
    made.create(IMAXV, 48000);
    EXPECT_EQ(made.blockSize, wide ? IMAXV : 0);
    EXPECT_EQ(made.framesPerBlock, wide ? IMAXV / 1024 : 0);
}

#if defined(__x86_64__) || defined(__i386__)

// Divisions the compiler cannot fold, and that the sanitizer build does not
// report (the trap scope is what is tested).
__attribute__((noinline, no_sanitize("float-divide-by-zero"))) double divide(double a,
                                                                            double b) {
    volatile double x = a, y = b;
    return x / y;
}

TEST(Traps, ATrapIsCaughtAndTheStateComesBack) {
    ASSERT_TRUE(trapsSupported());
    const unsigned before = _mm_getcsr();
    double result = 0;
    {
        TrapScope scope;
        result = divide(1.0, 0.0);
        scope.finish();
        EXPECT_TRUE(scope.trapped());
        EXPECT_NE(scope.trapDescription().find("divide-by-zero"), std::string::npos)
            << scope.trapDescription();
    }
    // The instruction ran again with the trap masked: the IEEE result.
    EXPECT_EQ(result, std::numeric_limits<double>::infinity());
    EXPECT_EQ(_mm_getcsr() & 0xFFC0u, before & 0xFFC0u);
    // Masked again outside: no trap, no handler needed.
    EXPECT_EQ(divide(-1.0, 0.0), -std::numeric_limits<double>::infinity());
}

TEST(Traps, NoTrapNoChange) {
    TrapScope scope;
    const double x = divide(1.0, 3.0);
    scope.finish();
    EXPECT_FALSE(scope.trapped());
    EXPECT_EQ(scope.stateDifference(), "");
    EXPECT_GT(x, 0.3);
    // The traps were unmasked while the scope was armed.
    EXPECT_EQ(scope.armed().mxcsr & 0x0680u, 0u);
}

TEST(Traps, AChangedControlStateIsSeen) {
    const unsigned before = _mm_getcsr();
    TrapScope scope;
    _mm_setcsr(_mm_getcsr() | 0x8000u);  // flush to zero, as a careless callee might leave it
    scope.finish();
    EXPECT_FALSE(scope.trapped());
    EXPECT_NE(scope.stateDifference().find("MXCSR"), std::string::npos);
    EXPECT_EQ(_mm_getcsr(), before);
}

__attribute__((noinline, no_sanitize("float-divide-by-zero"))) long double divideLong(long double a,
                                                                                       long double b) {
    volatile long double x = a, y = b;
    volatile long double r = x / y;
    return r;
}

TEST(Traps, X87TrapsAreUnmaskedOnI686Only) {
    // long double arithmetic is x87 arithmetic on both targets; the host's
    // x87 traps are unmasked where 32-bit code computes on it.
    TrapScope scope;
    divideLong(1.0L, 0.0L);
    scope.finish();
#if defined(__i386__)
    // (The handler masked everything to let the instruction finish, so the
    // state after a trap differs by design.)
    EXPECT_TRUE(scope.trapped());
    EXPECT_NE(scope.trapDescription().find("divide-by-zero"), std::string::npos)
        << scope.trapDescription();
#else
    EXPECT_FALSE(scope.trapped()) << scope.trapDescription();
    EXPECT_EQ(scope.stateDifference(), "");
#endif
}

TEST(Traps, OverflowAndInvalidAreCaughtToo) {
    struct Case {
        const char* name;
        double a, b;
        const char* kind;
    };
    const double big = std::numeric_limits<double>::max();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {{"overflow", big, 1e-10, "overflow"}, {"inf / inf", inf, inf, "invalid"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrapScope scope;
        divide(c.a, c.b);
        scope.finish();
        EXPECT_TRUE(scope.trapped());
        EXPECT_NE(scope.trapDescription().find(c.kind), std::string::npos)
            << scope.trapDescription();
    }
}

#endif

// The ordinary profiles draw the same operations from the same seeds as
// before the reach profiles and modifiers existed (replay files and
// reported seeds stay valid); none of their operations carries a modifier.
std::uint64_t digest(const Sequence& ops) {
    std::uint64_t h = 1469598103934665603ull;
    auto add = [&](std::uint64_t v) {
        for (int k = 0; k < 8; ++k) h = (h ^ ((v >> (8 * k)) & 0xFF)) * 1099511628211ull;
    };
    for (const Op& op : ops) {
        std::uint64_t bits;
        std::memcpy(&bits, &op.d, 8);
        add(static_cast<std::uint64_t>(op.kind));
        add(op.slot);
        add(static_cast<std::uint64_t>(static_cast<std::int64_t>(op.id)));
        add(static_cast<std::uint64_t>(op.i));
        add(bits);
        add(op.a);
        add(op.b);
        add(op.seed);
    }
    return h;
}

TEST(Generator, OrdinaryRunsAreUnchanged) {
    Profile p;
    p.name = "small";
    p.slots = 3;
    p.maxMics = 8;
    p.maxFft = 1024;
    p.maxBlock = 4096;
    p.maxBlockWork = 1 << 15;
    p.maxDesignWork = 1 << 15;
    p.failures = true;
    const Sequence ops = generate(12345, p, 500);
    ASSERT_EQ(ops.size(), 500u);
    for (const Op& op : ops) {
        EXPECT_EQ(op.traps, 0);
        EXPECT_EQ(op.nest, Nest::None);
        EXPECT_NE(op.kind, OpKind::Reload);
    }
    // The digest of this run as the generator gave it when the reach
    // profiles were added; a change here changes every seed's runs.
    EXPECT_EQ(digest(ops), 0xd754f90a2001444dull) << std::hex << digest(ops);
}

TEST(Generator, ReachProfilesUseTheirModifiers) {
    Profile base;
    base.slots = 3;
    base.maxMics = 16;
    base.maxFft = 1024;
    base.maxBlock = 2048;
    base.maxBlockWork = 1 << 15;
    base.maxDesignWork = 1 << 14;
    struct Case {
        const char* name;
        bool Profile::*flag;
    };
    const Case cases[] = {{"traps", &Profile::traps},
                          {"reentry", &Profile::reentry},
                          {"reentry-load", &Profile::reentryLoad},
                          {"reload", &Profile::reload},
                          {"overflow", &Profile::overflow}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Profile p = base;
        p.*(c.flag) = true;
        if (c.flag == &Profile::reentryLoad) p.slots = 6;
        const Sequence ops = generate(7, p, 2000);
        std::size_t traps = 0, nested = 0, loadNested = 0, reloads = 0, huge = 0;
        for (const Op& op : ops) {
            traps += op.traps != 0;
            nested += op.nest != Nest::None && op.kind != OpKind::Create;
            loadNested += op.nest != Nest::None && op.kind == OpKind::Create;
            reloads += op.kind == OpKind::Reload;
            huge += (op.kind == OpKind::BlockSize || op.kind == OpKind::Create) &&
                    op.i > (1 << 24);
        }
        EXPECT_EQ(traps > 0, c.flag == &Profile::traps);
        EXPECT_EQ(nested > 0, c.flag == &Profile::reentry);
        EXPECT_EQ(loadNested > 0, c.flag == &Profile::reentryLoad);
        EXPECT_EQ(reloads > 0, c.flag == &Profile::reload);
        EXPECT_EQ(huge > 0, c.flag == &Profile::overflow);
    }
}

}  // namespace
