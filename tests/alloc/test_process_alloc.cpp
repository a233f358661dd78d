// Process and Reset run on the host's audio thread: they must never acquire
// or release memory, whatever the stream does. Counted over long runs
// through the shipped module, with the DOA changing every frame (so the
// filters are redesigned inside Process), repeated and unusable directions,
// missing pins, resets, and for both input structures and every framing;
// and on the engine directly, where the frame step can be watched redesigning.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "harness/zkhost.h"
#include "tests/alloc/interposer.h"
#include "tests/engine/test_frame_fixture.h"

namespace {

using zkhost::BlockBuffers;
using zkhost::HostConfig;
using zkhost::Instance;
using zkhost::PinMode;

zkhost::Module& module() {
    return zkhost::defaultModule();
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Scenario {
    const char* name;
    std::int32_t blockSize;
    std::int32_t numMics;
    std::int32_t fftLength;
    bool serial;
};

TEST(ProcessAllocation, LongRunsAcquireNothing) {
    const Scenario scenarios[] = {
        {"defaults", 1024, 4, 1024, false},
        {"frames straddling blocks", 1500, 4, 1024, false},
        {"blocks shorter than a frame", 700, 4, 1024, false},
        {"serial", 600, 8, 256, true},
        {"many microphones, short frames", 40, 64, 16, false},
    };
    for (const Scenario& sc : scenarios) {
        SCOPED_TRACE(sc.name);
        HostConfig config;
        config.blockSize = sc.blockSize;
        Instance inst(module(), config);
        ASSERT_TRUE(inst.created());
        if (sc.serial) inst.setByte(CtrlInputStructure, 1);
        inst.setInt32(CtrlNumMic, sc.numMics);
        inst.setInt32(CtrlFftLength, sc.fftLength);
        BlockBuffers block(inst.layout());
        const zkhost::StreamLayout layout = block.layout();
        ASSERT_EQ(layout.numMics, sc.numMics);
        ASSERT_EQ(layout.serial, sc.serial);
        const std::int32_t rows = layout.doaValues / 4;
        block.setDoa(std::vector<double>(static_cast<std::size_t>(layout.doaValues) + 4, 0.0));
        double energy = 0.0;
        std::uint64_t frameRow = 0;

        alloc::Window window;
        for (int b = 0; b < 600; ++b) {
            // A direction per frame, new every frame, except in blocks that
            // repeat the last one or give none that can be used.
            double* doa = block.doa();
            for (std::int32_t r = 0; r < rows; ++r, ++frameRow)
                for (int s = 0; s < 4; ++s)
                    doa[4 * r + s] =
                        b % 7 == 0 ? doa[4 * r + s] : 80.0 * std::sin(0.37 * frameRow + s);
            if (b % 11 == 0 && rows > 0) doa[0] = kNaN;
            block.setInputMode(layout.doaPinIndex(),
                               b % 13 == 0 ? PinMode::NullSamples : PinMode::Present);
            block.setInputMode(0, b % 17 == 0 ? PinMode::NullRecord : PinMode::Present);
            block.setOutputMode(b % 19 == 0 ? PinMode::NullSamples : PinMode::Present);
            for (std::int32_t i = 0; i < layout.numMics; ++i) {
                double* x = block.mic(i);
                for (std::int32_t t = 0; t < layout.blockSize; ++t)
                    x[t] = 400.0 * std::sin(0.013 * (b * layout.blockSize + t) * (i + 1)) +
                           (b % 5 == 0 ? 900.0 : 0.0);
            }
            if (b == 300) block.mic(0)[3] = kNaN;

            ASSERT_EQ(inst.process(block), 1);
            if (b % 50 == 49) inst.reset();
            if (b % 97 == 0) {
                // Switching to the user DOA and back is a control change, not
                // part of the stream: its own allocations do not count here.
                alloc::Paused paused;
                inst.setByte(CtrlUserDoaSwitch, b % 2 == 0 ? 1 : 0);
            }
            if (b % 19 != 0)
                for (double y : block.output()) energy += std::isfinite(y) ? y * y : 0.0;
        }
        const std::uint64_t allocations = window.allocations();
        const std::uint64_t frees = window.frees();
        EXPECT_EQ(allocations, 0u);
        EXPECT_EQ(frees, 0u);
        EXPECT_GT(energy, 0.0);  // the run did produce output
    }
}

// The frame step on the engine itself: every frame a new direction, so
// every frame redesigns, with resets in between, then a frame gathered from
// two half blocks. The last direction is reached inside the window only, so
// filters that match its design show that the design ran there.
TEST(ProcessAllocation, FrameStepsAndResetsOnTheEngineAcquireNothing) {
    for (std::int32_t n : {16, 1024, 8192}) {
        SCOPED_TRACE(n);
        frametest::Settings set;
        set.numMics = 3;
        set.fftLength = n;
        set.blockSize = 2 * n;
        frametest::Engine e(set);
        frametest::Block block = e.block();
        frametest::Block half(3, n / 2, false);
        block.setDoa(std::vector<double>(8, 0.0));
        double* doa = block.doa();
        for (std::int32_t i = 0; i < 3; ++i)
            for (std::int32_t k = 0; k < 2 * n; ++k)
                block.mic(i)[k] = frametest::noiseSample(1, i, k);
        for (std::int32_t i = 0; i < 3; ++i)
            for (std::int32_t k = 0; k < n / 2; ++k)
                half.mic(i)[k] = frametest::noiseSample(2, i, k);
        half.setDoa({-70.0, 0.0, 0.0, 0.0});

        alloc::Window window;
        for (int b = 0; b < 20; ++b) {
            doa[0] = 3.0 * b + 1.0;
            doa[4] = -3.0 * b - 2.0;
            e.process(block);
            if (b % 6 == 5) e.bf.reset();
        }
        // Blocks of half a frame have no rows: the direction stays.
        e.process(half);
        e.process(half);
        const std::uint64_t allocations = window.allocations();
        const std::uint64_t frees = window.frees();
        EXPECT_EQ(allocations, 0u);
        EXPECT_EQ(frees, 0u);
        EXPECT_EQ(e.bf.frameFill(), 0);
        EXPECT_EQ(e.bf.direction(), radiansFromDegrees(-59.0));
        frametest::Engine twin(set);
        twin.bf.steer(radiansFromDegrees(-59.0));
        EXPECT_EQ(std::memcmp(e.filterCopy().data(), twin.filterCopy().data(),
                              3 * 2 * static_cast<std::size_t>(n) * sizeof(double)),
                  0);
        for (double v : e.filterCopy()) ASSERT_TRUE(std::isfinite(v));
        for (double y : e.outputCopy()) ASSERT_TRUE(std::isfinite(y));
    }
}

}  // namespace
