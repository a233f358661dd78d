// Process and the caller's floating-point state: inside a block denormals are
// flushed and the rounding and exception modes are the module's own; after
// the call the caller's SSE control and status register is back bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

#include "harness/zkhost.h"

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace {

#if defined(__SSE2__)

constexpr unsigned kFlushToZero = 0x8000;
constexpr unsigned kDenormalsAreZero = 0x0040;
constexpr unsigned kRoundTowardZero = 0x6000;
constexpr unsigned kRoundUp = 0x4000;
constexpr unsigned kAllMasked = 0x1F80;
constexpr unsigned kInexactFlag = 0x0020;
constexpr unsigned kUnderflowMask = 0x0800;
constexpr unsigned kInvalidMask = 0x0080;

// Restores the test program's own register whatever a case left in it.
class CsrGuard {
public:
    CsrGuard() : saved_(_mm_getcsr()) {}
    ~CsrGuard() { _mm_setcsr(saved_); }
    CsrGuard(const CsrGuard&) = delete;
    CsrGuard& operator=(const CsrGuard&) = delete;

private:
    unsigned saved_;
};

struct Outcome {
    unsigned csrAfter = 0;
    std::vector<double> output;  // the last block's output
};

// Three blocks of 256 samples on two microphones, frames of 64, with every
// block's Process called under `callerCsr`.
Outcome processUnder(unsigned callerCsr, double sampleScale, bool withInfinity = false) {
    zkhost::HostConfig config;
    config.blockSize = 256;
    zkhost::Instance inst(zkhost::defaultModule(), config);
    EXPECT_TRUE(inst.created());
    inst.setInt32(CtrlNumMic, 2);
    inst.setInt32(CtrlFftLength, 64);
    zkhost::BlockBuffers block(inst.layout());
    Outcome run;
    for (int b = 0; b < 3; ++b) {
        for (int mic = 0; mic < 2; ++mic) {
            double* x = block.mic(mic);
            for (int t = 0; t < 256; ++t)
                x[t] =
                    sampleScale * std::sin(0.05 * (256 * b + t) + mic) * (t % 3 == 0 ? -1.0 : 0.75);
        }
        // The transforms turn an infinite sample into inf - inf: an invalid
        // operation.
        if (withInfinity) block.mic(1)[17] = std::numeric_limits<double>::infinity();
        _mm_setcsr(callerCsr);
        inst.process(block);
        run.csrAfter = _mm_getcsr();
        _mm_setcsr(kAllMasked);
    }
    run.output = block.output();
    return run;
}

std::string hex(unsigned v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", v);
    return text;
}

TEST(FloatState, CallersRegisterComesBackBitForBit) {
    const CsrGuard guard;
    struct Case {
        const char* name;
        unsigned csr;
    };
    const Case cases[] = {
        {"default", kAllMasked},
        {"flush modes already on", kAllMasked | kFlushToZero | kDenormalsAreZero},
        {"flush to zero alone", kAllMasked | kFlushToZero},
        {"round toward zero, inexact flag raised", kAllMasked | kRoundTowardZero | kInexactFlag},
        {"round up, underflow unmasked", (kAllMasked & ~kUnderflowMask) | kRoundUp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Normal and denormal input: the module raises inexact and (without
        // flushing) underflow and denormal flags inside; none may leak.
        for (double scale : {1.0, 1e-310}) {
            const Outcome run = processUnder(c.csr, scale);
            EXPECT_EQ(hex(run.csrAfter), hex(c.csr)) << "scale " << scale;
        }
    }
}

TEST(FloatState, DenormalInputIsFlushedToSilence) {
    const CsrGuard guard;
    // Without flushing this input gives denormal output samples of about
    // 1e-310; flushed, it is silence. The caller's modes do not matter.
    for (unsigned csr : {kAllMasked, kAllMasked | kFlushToZero | kDenormalsAreZero}) {
        SCOPED_TRACE(hex(csr));
        const Outcome run = processUnder(csr, 1e-310);
        for (std::size_t t = 0; t < run.output.size(); ++t) ASSERT_EQ(run.output[t], 0.0) << t;
    }
}

TEST(FloatState, CallersRoundingAndTrapsDoNotReachTheSamples) {
    const CsrGuard guard;
    // The same block under the caller's default state and under rounding
    // toward zero gives the same bits; with the invalid-operation trap
    // unmasked by the caller, an infinite sample still goes through without
    // a trap.
    const Outcome plain = processUnder(kAllMasked, 1.0);
    const Outcome towardZero = processUnder(kAllMasked | kRoundTowardZero, 1.0);
    ASSERT_EQ(plain.output.size(), towardZero.output.size());
    bool nonzero = false;
    for (std::size_t t = 0; t < plain.output.size(); ++t) {
        ASSERT_EQ(plain.output[t], towardZero.output[t]) << t;
        nonzero = nonzero || plain.output[t] != 0.0;
    }
    EXPECT_TRUE(nonzero);

    const Outcome trapping = processUnder(kAllMasked & ~kInvalidMask, 1.0, true);
    EXPECT_EQ(hex(trapping.csrAfter), hex(kAllMasked & ~kInvalidMask));
    // Output 64 on comes from the frames that hold the infinite sample.
    EXPECT_FALSE(std::isfinite(trapping.output[64]));
}

#else

TEST(FloatState, NeedsSse) {
    GTEST_SKIP() << "no SSE control register on this target";
}

#endif

}  // namespace
