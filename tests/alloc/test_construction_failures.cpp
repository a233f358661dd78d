// Construction when memory runs out: every allocation that construction
// makes is refused in turn; each time LoadEffect must return null and leave
// nothing allocated behind.
#include <gtest/gtest.h>

#include <cstdlib>

#include "harness/zkhost.h"
#include "tests/alloc/interposer.h"

namespace {

// The first build and unload happen before the window opens, so one-time allocations made on first
// use are not counted.
TEST(Interposer, SeesTheModulesAllocationsAndRefusesOnRequest) {
    zkhost::Instance inst(zkhost::defaultModule());
    ASSERT_TRUE(inst.created());
    inst.unload();
    {
        alloc::Window w;
        ASSERT_TRUE(inst.create());
        EXPECT_GT(w.allocations(), 0u) << "the module's allocations do not reach the interposer";
        inst.unload();
        EXPECT_EQ(w.live(), 0u);
        // live() ignores blocks older than the window but frees() counts them, so equal totals
        // also show that no older block was released.
        EXPECT_EQ(w.frees(), w.allocations());
    }
    // Nothing may allocate between failNth(1) and the malloc, or that request would be refused in
    // its place.
    alloc::failNth(1);
    volatile std::size_t size = 16;
    void* p = std::malloc(size);
    EXPECT_EQ(p, nullptr);
    EXPECT_TRUE(alloc::failureHappened());
    p = std::malloc(size);
    EXPECT_NE(p, nullptr) << "only the chosen request is refused";
    std::free(p);
}

TEST(ConstructionAllocation, EachRefusedAllocationGivesNullAndLeaksNothing) {
    const struct {
        std::int32_t blockSize;
        std::int32_t sampleFormat;
    } configs[] = {{1024, 1}, {4096, 2}, {0, 0}};
    for (const auto& c : configs) {
        SCOPED_TRACE(testing::Message() << "block " << c.blockSize << " format " << c.sampleFormat);
        zkhost::HostConfig config;
        config.blockSize = c.blockSize;
        config.sampleFormat = c.sampleFormat;
        zkhost::Instance inst(zkhost::defaultModule(), config);
        ASSERT_TRUE(inst.created());
        inst.unload();

        std::uint64_t needed = 0;
        {
            alloc::Window w;
            ASSERT_TRUE(inst.create());
            needed = w.allocations();
            inst.unload();
            ASSERT_EQ(w.live(), 0u);
        }
        ASSERT_GT(needed, 0u);

        // With needed = 3, rounds 1 to 3 are refused and round 4 completes, so the loop ends at k
        // = needed + 1. refusedAttempt would close its window too early here: the completed round
        // has to unload before live() can be checked.
        for (std::uint64_t k = 1;; ++k) {
            SCOPED_TRACE(testing::Message() << "allocation " << k << " of " << needed);
            inst.clearCalls();
            alloc::Window w;
            alloc::failNth(k);
            const bool built = inst.create();
            const bool refused = alloc::failureHappened();
            // When k exceeds the count, the refusal is still pending and would hit some later
            // allocation unless cancelled.
            alloc::failNth(0);
            if (!refused) {
                // Construction made fewer than k allocations: done.
                ASSERT_TRUE(built);
                EXPECT_EQ(k, needed + 1) << "construction's allocation count changed";
                inst.unload();
                EXPECT_EQ(w.live(), 0u);
                break;
            }
            EXPECT_FALSE(built) << "construction succeeded without an allocation it asked for";
            // An instance built despite the refusal is unloaded first, so that live() counts only
            // blocks left behind.
            if (built) inst.unload();
            EXPECT_EQ(w.live(), 0u) << "blocks left behind";
            EXPECT_FALSE(w.overflowed());
            // Stops a loop that would otherwise run on while rounds keep being refused.
            ASSERT_LE(k, needed);
        }
    }
}

}  // namespace
