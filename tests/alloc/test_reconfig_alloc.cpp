// Reconfiguration when memory runs out: every allocation that a change of the
// microphone count or the frame length makes is refused in turn. The
// instance must keep its previous configuration whole, tell the host only
// that the control should be read again, leak nothing, and go on processing
// exactly like an instance that never saw the change. Everything else the
// host does between blocks allocates nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "harness/zkhost.h"
#include "tests/alloc/interposer.h"

namespace {

using zkhost::BlockBuffers;
using zkhost::HostConfig;
using zkhost::Instance;

zkhost::Module& module() { return zkhost::defaultModule(); }

// A few blocks of a deterministic signal with a DOA table that changes, so
// that framing, filters and estimates are all in use.
std::vector<double> runBlocks(Instance& inst, int blocks, int seed) {
    BlockBuffers block(inst.layout());
    const zkhost::StreamLayout l = block.layout();
    std::vector<double> out;
    for (int b = 0; b < blocks; ++b) {
        for (std::int32_t i = 0; i < l.numMics; ++i) {
            double* x = block.mic(i);
            for (std::int32_t t = 0; t < l.blockSize; ++t)
                x[t] = 300.0 * std::sin(0.01 * (t + 1) * (i + 1) + seed + b) + 7.0 * i;
        }
        std::vector<double> doa(static_cast<std::size_t>(l.doaValues));
        for (std::size_t k = 0; k < doa.size(); ++k) doa[k] = 10.0 * (b + seed) - 5.0 * k;
        block.setDoa(doa);
        EXPECT_EQ(inst.process(block), 1);
        out.insert(out.end(), block.output().begin(), block.output().end());
    }
    return out;
}

struct Scenario {
    const char* name;
    std::function<void(Instance&)> setup;
    ControlId id;
    std::int32_t value;
    std::int32_t blockSize;
};

TEST(ReconfigurationAllocation, EachRefusedAllocationKeepsThePreviousConfiguration) {
    const Scenario scenarios[] = {
        {"more microphones", [](Instance&) {}, CtrlNumMic, 7, 1024},
        {"fewer microphones", [](Instance& i) { i.setInt32(CtrlNumMic, 6); }, CtrlNumMic, 2, 1024},
        {"serial, more microphones", [](Instance& i) { i.setByte(CtrlInputStructure, 1); },
         CtrlNumMic, 5, 1024},
        {"longer frames", [](Instance&) {}, CtrlFftLength, 2048, 4096},
        {"shorter frames", [](Instance&) {}, CtrlFftLength, 100, 1024},
        {"1000 while 1024", [](Instance&) {}, CtrlFftLength, 1000, 2048},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        HostConfig config;
        config.blockSize = s.blockSize;

        // How many allocations the change makes when nothing is refused.
        std::uint64_t needed = 0;
        std::int32_t changedValue = 0;
        {
            Instance inst(module(), config);
            s.setup(inst);
            alloc::Window w;
            inst.setInt32(s.id, s.value);
            needed = w.allocations();
            changedValue = inst.getInt32(s.id).value;
        }
        ASSERT_GT(needed, 0u);

        for (std::uint64_t k = 1;; ++k) {
            SCOPED_TRACE(testing::Message() << "allocation " << k << " of " << needed);
            Instance inst(module(), config);
            Instance twin(module(), config);
            ASSERT_TRUE(inst.created() && twin.created());
            for (Instance* i : {&inst, &twin}) {
                s.setup(*i);
                runBlocks(*i, 3, 1);  // a partly gathered frame carries over
            }
            const std::int32_t before = inst.getInt32(s.id).value;
            const zkhost::StreamLayout layoutBefore = inst.layout();
            inst.clearCalls();

            const bool refused = alloc::refusedAttempt(k, [&] { inst.setInt32(s.id, s.value); });
            if (!refused) {
                EXPECT_EQ(k, needed + 1) << "the change's allocation count varies";
                EXPECT_EQ(inst.getInt32(s.id).value, changedValue);
                break;
            }
            ASSERT_LE(k, needed);

            // The previous configuration, and only a notice to read it again.
            EXPECT_EQ(inst.getInt32(s.id).value, before);
            ASSERT_EQ(inst.calls().size(), 1u);
            EXPECT_EQ(inst.calls()[0].code, HOST_CONTROL_CHANGED);
            EXPECT_EQ(inst.calls()[0].a, s.id);
            const zkhost::StreamLayout layoutAfter = inst.layout();
            EXPECT_EQ(layoutAfter.numMics, layoutBefore.numMics);
            EXPECT_EQ(layoutAfter.doaValues, layoutBefore.doaValues);

            // Processing goes on as if the change had never been asked for.
            const std::vector<double> got = runBlocks(inst, 4, 2);
            const std::vector<double> want = runBlocks(twin, 4, 2);
            ASSERT_EQ(got.size(), want.size());
            EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(double)), 0);
            for (const double y : got) ASSERT_TRUE(std::isfinite(y));

            // And the same change succeeds once memory is there.
            inst.setInt32(s.id, s.value);
            EXPECT_EQ(inst.getInt32(s.id).value, changedValue);
            runBlocks(inst, 2, 3);
        }
    }
}

TEST(ReconfigurationAllocation, NothingElseAllocates) {
    HostConfig config;
    config.blockSize = 2048;
    Instance inst(module(), config);
    ASSERT_TRUE(inst.created());
    runBlocks(inst, 2, 0);
    BlockBuffers block(inst.layout());
    std::vector<double> doa(8, 12.5);

    alloc::Window w;
    inst.registerControls();
    for (const ControlId id : {1, 2, 5, 6, 7, 9, 10, 11, 12, 13, 16}) {
        const double d = 0.5;
        std::uint8_t byte = 1;
        std::int32_t n = 1;
        const bool isByte = id == 1 || id == 6 || id == 13;
        const bool isDouble = id == 2 || id == 5 || id == 10 || id == 11 || id == 12;
        inst.setParameter(id, isByte ? static_cast<const void*>(&byte)
                                     : isDouble ? static_cast<const void*>(&d) : &n);
    }
    for (const ControlId id : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16}) {
        char out[CONTROL_TEXT_SIZE];
        inst.getParameter(id, out);
    }
    PinInfo info{};
    char name[64];
    for (std::int32_t pin = 0; pin < 3; ++pin) {
        inst.getPinInfo(pin, 0, &info);
        inst.getPinName(pin, 0, name);
    }
    inst.onSampleRateChanged(48000, 1);
    inst.onBlockSizeChanged(2048 + 512, 1);
    inst.onBlockSizeChanged(2048, 1);
    inst.reset();
    inst.setByte(CtrlInputStructure, 0);  // back to the layout of block
    block.setDoa(doa);
    for (int b = 0; b < 4; ++b) inst.process(block);
    EXPECT_EQ(w.allocations(), 0u);
    EXPECT_EQ(w.frees(), 0u);
}

}  // namespace
