// The call contract of the transform primitives: statuses and their check
// order, nothing written on an error, the spec block and its tables, the
// work-area size, and the work area at any alignment or absent.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "dsp/aligned.h"
#include "dsp/fft.h"
#include "dsp/fft_internal.h"
#include "tests/dsp/test_fft_oracle.h"

namespace {

// A finite value on purpose: the buffers are compared with ==, and a NaN would count as changed
// even when nothing had touched it.
constexpr double SENTINEL = -12345.678;

// Everything a failing call might write, filled with recognisable values, and
// a copy to show it was left alone.
struct Scene {
    static constexpr int ORDER = 13;  // a work area is needed
    static constexpr std::size_t N = std::size_t{1} << ORDER;

    FftSpec* valid = nullptr;
    FftSpec zeroed{};  // never initialised by FftSpecCreate
    // A shallow copy of *valid with its kind cleared, so its pointers still lead into the block
    // that valid owns. A free that accepted this record would release that block a first time, and
    // the destructor would then release it again.
    FftSpec freed{};   // a valid record as FftSpecFree leaves it
    std::vector<double> src = std::vector<double>(N, SENTINEL);
    std::vector<double> dst = std::vector<double>(N, SENTINEL);
    std::vector<std::uint8_t> work = std::vector<std::uint8_t>(4096, 0xA5);
    // A made-up non-null address, compared but not dereferenced here. Starting from null would
    // hide a failing create that clears the caller's pointer.
    FftSpec* specOut = reinterpret_cast<FftSpec*>(std::uintptr_t{0x5EC});
    // Negative, so that a failing size query which stores 0 or a plausible size shows up as a
    // change.
    std::int32_t sizeOut = -777;

    // EXPECT rather than ASSERT, because a fatal assertion returns from the enclosing function in
    // a way a constructor does not allow.
    Scene() {
        EXPECT_EQ(FftSpecCreate(&valid, ORDER, FFT_SCALE_INVERSE, 0), STATUS_OK);
        freed = *valid;
        freed.specKind = 0;
    }
    ~Scene() { FftSpecFree(valid); }

    // Holds the buffers and records by value but has no destructor that frees a spec. Copying a
    // whole Scene instead would leave two owners of valid.
    struct Snapshot {
        std::vector<double> src, dst;
        std::vector<std::uint8_t> work;
        FftSpec valid, zeroed, freed;
        FftSpec* specOut;
        std::int32_t sizeOut;
    };
    // Aggregate initialisation: the values must stay in the order in which Snapshot declares its
    // members. Here *valid copies the record itself, not the tables it points to.
    Snapshot snapshot() const { return {src, dst, work, *valid, zeroed, freed, specOut, sizeOut}; }
};

// Compares the records byte by byte, so pointer members count as equal when they hold the same
// address. A change inside a table would not be seen here.
bool sameRecord(const FftSpec& a, const FftSpec& b) {
    return std::memcmp(&a, &b, sizeof(FftSpec)) == 0;
}

// Rows with two faults at once pin the order of the checks. For example, order 31 with scaling 3
// reports the order, since 31 is outside 0..30, while order 29 with scaling 3 reports the scaling,
// since the limit of 27 is tested after it. Order 30 with scaling 8 passes the first two checks
// and fails at that limit.
TEST(FftStatus, EveryCheckInOrderAndNothingWritten) {
    struct Row {
        const char* what;
        Status expected;
        // The scene is passed in rather than captured, so the table is built once and every row
        // can still run on a scene of its own.
        std::function<Status(Scene&)> call;
    };
    const Row rows[] = {
        // FftSpecCreate: spec pointer, order 0..30, scaling, order above 27.
        {"create null spec", STATUS_NULL_POINTER,
         [](Scene&) { return FftSpecCreate(nullptr, 5, 2, 0); }},
        {"create null spec, bad order and scaling", STATUS_NULL_POINTER,
         [](Scene&) { return FftSpecCreate(nullptr, 31, 3, 0); }},
        {"create order -1", STATUS_ORDER_ERROR,
         [](Scene& s) { return FftSpecCreate(&s.specOut, -1, 2, 0); }},
        {"create order 28", STATUS_ORDER_ERROR,
         [](Scene& s) { return FftSpecCreate(&s.specOut, 28, 2, 0); }},
        {"create order 30", STATUS_ORDER_ERROR,
         [](Scene& s) { return FftSpecCreate(&s.specOut, 30, 8, 0); }},
        {"create order 31, scaling 3", STATUS_ORDER_ERROR,
         [](Scene& s) { return FftSpecCreate(&s.specOut, 31, 3, 0); }},
        {"create order 29, scaling 3", STATUS_SCALING_ERROR,
         [](Scene& s) { return FftSpecCreate(&s.specOut, 29, 3, 0); }},
        {"create scaling 0", STATUS_SCALING_ERROR,
         [](Scene& s) { return FftSpecCreate(&s.specOut, 10, 0, 0); }},
        {"create scaling 3", STATUS_SCALING_ERROR,
         [](Scene& s) { return FftSpecCreate(&s.specOut, 10, 3, 0); }},
        {"create scaling 16", STATUS_SCALING_ERROR,
         [](Scene& s) { return FftSpecCreate(&s.specOut, 10, 16, 0); }},
        // FftWorkBufferSize: both pointers before the kind.
        {"size null spec", STATUS_NULL_POINTER,
         [](Scene& s) { return FftWorkBufferSize(nullptr, &s.sizeOut); }},
        {"size null size", STATUS_NULL_POINTER,
         [](Scene& s) { return FftWorkBufferSize(s.valid, nullptr); }},
        {"size zeroed spec, null size", STATUS_NULL_POINTER,
         [](Scene& s) { return FftWorkBufferSize(&s.zeroed, nullptr); }},
        {"size zeroed spec", STATUS_SPEC_MISMATCH,
         [](Scene& s) { return FftWorkBufferSize(&s.zeroed, &s.sizeOut); }},
        {"size freed spec", STATUS_SPEC_MISMATCH,
         [](Scene& s) { return FftWorkBufferSize(&s.freed, &s.sizeOut); }},
        // FftSpecFree.
        {"free null", STATUS_NULL_POINTER, [](Scene&) { return FftSpecFree(nullptr); }},
        {"free zeroed spec", STATUS_SPEC_MISMATCH, [](Scene& s) { return FftSpecFree(&s.zeroed); }},
        {"free freed spec", STATUS_SPEC_MISMATCH, [](Scene& s) { return FftSpecFree(&s.freed); }},
        // Transforms: spec, its kind (before src and dst), then src and dst.
        {"forward null spec", STATUS_NULL_POINTER,
         [](Scene& s) {
             return FftForwardToPacked(s.src.data(), s.dst.data(), nullptr, s.work.data());
         }},
        {"forward zeroed spec", STATUS_SPEC_MISMATCH,
         [](Scene& s) {
             return FftForwardToPacked(s.src.data(), s.dst.data(), &s.zeroed, s.work.data());
         }},
        {"forward freed spec", STATUS_SPEC_MISMATCH,
         [](Scene& s) {
             // The null work area is legal and is no second fault here: the status comes from the
             // cleared kind alone.
             return FftForwardToPacked(s.src.data(), s.dst.data(), &s.freed, nullptr);
         }},
        {"forward zeroed spec, null src and dst", STATUS_SPEC_MISMATCH,
         [](Scene& s) { return FftForwardToPacked(nullptr, nullptr, &s.zeroed, nullptr); }},
        {"forward null src", STATUS_NULL_POINTER,
         [](Scene& s) {
             // Source, destination and work area are set apart so that the missing pointer is the
             // one fault in the call; the row after this does the same for the destination.
             return FftForwardToPacked(nullptr, s.dst.data(), s.valid, s.work.data());
         }},
        {"forward null dst", STATUS_NULL_POINTER,
         [](Scene& s) {
             return FftForwardToPacked(s.src.data(), nullptr, s.valid, s.work.data());
         }},
        {"forward in place null spec", STATUS_NULL_POINTER,
         [](Scene& s) { return FftForwardToPackedInPlace(s.dst.data(), nullptr, s.work.data()); }},
        {"forward in place zeroed spec", STATUS_SPEC_MISMATCH,
         [](Scene& s) {
             return FftForwardToPackedInPlace(s.dst.data(), &s.zeroed, s.work.data());
         }},
        {"forward in place zeroed spec, null data", STATUS_SPEC_MISMATCH,
         [](Scene& s) { return FftForwardToPackedInPlace(nullptr, &s.zeroed, nullptr); }},
        {"forward in place null data", STATUS_NULL_POINTER,
         [](Scene& s) { return FftForwardToPackedInPlace(nullptr, s.valid, s.work.data()); }},
        {"inverse null spec", STATUS_NULL_POINTER,
         [](Scene& s) {
             return FftInverseFromPackedInPlace(s.dst.data(), nullptr, s.work.data());
         }},
        {"inverse zeroed spec", STATUS_SPEC_MISMATCH,
         [](Scene& s) {
             return FftInverseFromPackedInPlace(s.dst.data(), &s.zeroed, s.work.data());
         }},
        {"inverse freed spec", STATUS_SPEC_MISMATCH,
         [](Scene& s) { return FftInverseFromPackedInPlace(s.dst.data(), &s.freed, nullptr); }},
        {"inverse zeroed spec, null data", STATUS_SPEC_MISMATCH,
         [](Scene& s) { return FftInverseFromPackedInPlace(nullptr, &s.zeroed, nullptr); }},
        {"inverse null data", STATUS_NULL_POINTER,
         [](Scene& s) { return FftInverseFromPackedInPlace(nullptr, s.valid, s.work.data()); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh scene for each row: a buffer damaged by one call cannot make a later row fail,
        // and the snapshot below is taken before the call under test.
        Scene scene;
        const Scene::Snapshot before = scene.snapshot();
        EXPECT_EQ(row.call(scene), row.expected);
        EXPECT_EQ(scene.src, before.src);
        EXPECT_EQ(scene.dst, before.dst);
        EXPECT_EQ(scene.work, before.work);
        EXPECT_EQ(scene.specOut, before.specOut);
        EXPECT_EQ(scene.sizeOut, before.sizeOut);
        // Reads through valid after the call, so no row may pass valid to FftSpecFree; the scene's
        // destructor does that.
        EXPECT_TRUE(sameRecord(*scene.valid, before.valid));
        EXPECT_TRUE(sameRecord(scene.zeroed, before.zeroed));
        EXPECT_TRUE(sameRecord(scene.freed, before.freed));
    }
}

// A null pointer passes, since 0 % 64 is 0. The table checks below rely on this: they test
// alignment for absent tables too, and presence separately.
bool aligned64(const void* p) {
    return reinterpret_cast<std::uintptr_t>(p) % 64 == 0;
}

// FftWorkBufferSize for every order (real specs up to 20; the long accuracy
// run checks the specs it creates above), and the spec's fields and tables.
TEST(FftSpecLayout, WorkSizesFieldsAndTablesForEveryOrder) {
    for (int order = 0; order <= FFT_MAX_ORDER; ++order) {
        SCOPED_TRACE(testing::Message() << "order " << order);
        const std::int32_t work = zkfft::fftSizes(order).workBytes;
        // A nonzero work area is reported with 64 bytes added, enough to round any caller's
        // pointer up to a 64-byte boundary, which takes at most 63. An order that needs no area
        // reports 0, not 64.
        EXPECT_EQ(work > 0 ? work + 64 : 0, fftref::EXPECTED_WORK_SIZE[order]);
        if (order > 20) continue;

        FftSpec* spec = nullptr;
        // 77 is an arbitrary hint, used to show that it is stored unchanged. The square-root
        // scaling sets both direction flags with a single factor, so one spec covers all three
        // fields.
        ASSERT_EQ(FftSpecCreate(&spec, order, FFT_SCALE_SQRT_BOTH, 77), STATUS_OK);
        std::int32_t size = -1;
        EXPECT_EQ(FftWorkBufferSize(spec, &size), STATUS_OK);
        EXPECT_EQ(size, fftref::EXPECTED_WORK_SIZE[order]);

        EXPECT_EQ(spec->specKind, SPEC_KIND_REAL_FFT);
        EXPECT_EQ(spec->order, order);
        EXPECT_EQ(spec->algorithmHint, 77);
        EXPECT_EQ(spec->scaleForward, 1);
        EXPECT_EQ(spec->scaleInverse, 1);
        // Compared exactly, with no tolerance: the factor must be rounded as this expression
        // rounds it. At order 4 it is 1 / sqrt(16) = 0.25.
        EXPECT_EQ(spec->scaleFactor, 1.0 / std::sqrt(std::ldexp(1.0, order)));
        // The record lies at the very start of its memory block, so the address handed to the
        // caller is also the address of the allocation.
        EXPECT_EQ(spec->memoryBlock, static_cast<void*>(spec));
        EXPECT_TRUE(aligned64(spec));

        // Which tables an order has: none up to 5, the split tables from 6, the
        // permutation and kernel from 7, block factors where 2048-point rows
        // occur, a column level per decomposition.
        const int k = order - 1;
        // The plan is asked for one order less than the spec's, that of a transform half as long.
        // At order 0 this passes -1; the tests on order >= 7 below keep that plan's fields from
        // being used.
        const zkfft::EnginePlan plan = zkfft::enginePlan(k);
        const void* tables[] = {spec->bitReverseTable, spec->kernelTwiddles, spec->blockTwiddles,
                                spec->splitForwardTable, spec->splitInverseTable};
        // Parallel to the array above: entry t says whether table t must exist. A new table needs
        // an entry in both, and the loop bound of 5 raised.
        const bool present[] = {order >= 7, order >= 7, order >= 7 && plan.blocked, order >= 6,
                                order >= 6};
        for (int t = 0; t < 5; ++t) {
            EXPECT_EQ(tables[t] != nullptr, present[t]) << "table " << t;
            EXPECT_TRUE(aligned64(tables[t])) << "table " << t;
        }
        for (int l = 0; l < FFT_MAX_LEVELS; ++l) {
            // Levels the plan does not use must hold null in both column tables, so a plan with
            // one level expects level 0 set and the rest empty.
            const bool level = order >= 7 && l < plan.levels;
            EXPECT_EQ(spec->columnKernelTwiddles[l] != nullptr, level) << "level " << l;
            EXPECT_EQ(spec->columnTwiddles[l] != nullptr, level) << "level " << l;
            EXPECT_TRUE(aligned64(spec->columnKernelTwiddles[l]));
            EXPECT_TRUE(aligned64(spec->columnTwiddles[l]));
        }
        EXPECT_EQ(FftSpecFree(spec), STATUS_OK);
    }
}

TEST(FftSpecLayout, ScalingFields) {
    struct Row {
        std::int32_t scaling, forward, inverse;
        double factor;
    };
    // An odd order, so that sqrt(512) is irrational and the square-root factor, about 0.0442,
    // cannot be confused with a power of two such as 1/512.
    constexpr int ORDER = 9;
    // Without scaling the stored factor is 0, not 1. Code that applies it must look at the
    // direction flag first, or it would wipe out the result.
    const Row rows[] = {{FFT_SCALE_FORWARD, 1, 0, 1.0 / 512},
                        {FFT_SCALE_INVERSE, 0, 1, 1.0 / 512},
                        {FFT_SCALE_SQRT_BOTH, 1, 1, 1.0 / std::sqrt(512.0)},
                        {FFT_SCALE_NONE, 0, 0, 0.0}};
    for (const Row& row : rows) {
        FftSpec* spec = nullptr;
        ASSERT_EQ(FftSpecCreate(&spec, ORDER, row.scaling, 0), STATUS_OK);
        EXPECT_EQ(spec->scaleForward, row.forward) << row.scaling;
        EXPECT_EQ(spec->scaleInverse, row.inverse) << row.scaling;
        EXPECT_EQ(spec->scaleFactor, row.factor) << row.scaling;
        FftSpecFree(spec);
    }
}

// The same results with the work area at every offset from a 64-byte
// boundary, of exactly the reported size, and with none at all; the spec is
// only read.
TEST(FftWorkArea, AnyAlignmentOrNoneGivesTheSameResult) {
    for (const int order : {6, 12, 13, 14, 18}) {
        SCOPED_TRACE(testing::Message() << "order " << order);
        const std::size_t n = std::size_t{1} << order;
        FftSpec* spec = nullptr;
        ASSERT_EQ(FftSpecCreate(&spec, order, FFT_SCALE_INVERSE, 0), STATUS_OK);
        std::int32_t size = 0;
        ASSERT_EQ(FftWorkBufferSize(spec, &size), STATUS_OK);
        // The size of the whole block, tables included, so the copy taken here covers more than
        // the record that sizeof(FftSpec) would give.
        const std::size_t blockBytes = zkfft::fftSizes(order).specBytes;
        const std::vector<std::uint8_t> blockBefore(
            reinterpret_cast<const std::uint8_t*>(spec),
            reinterpret_cast<const std::uint8_t*>(spec) + blockBytes);

        const fftref::Doubles x = fftref::randomReals(n, 77);
        // The inverse works in place, so its buffer starts as a copy of x. The same random values
        // serve as samples for the forward and as a packed spectrum for the inverse, since the
        // packed layout has exactly n reals.
        fftref::Doubles refForward(n), refInverse(x);
        // The reference results come from calls without a work area; the loop below compares every
        // offset with them.
        ASSERT_EQ(FftForwardToPacked(x.data(), refForward.data(), spec, nullptr), STATUS_OK);
        ASSERT_EQ(FftInverseFromPackedInPlace(refInverse.data(), spec, nullptr), STATUS_OK);

        // An area of exactly the reported size, o bytes past a 64-byte
        // boundary (so that a sanitizer sees any access beyond it); a
        // misaligned pointer where no area is needed.
        for (std::size_t offset = 0; offset < 64; ++offset) {
            // With offset 5 the block is 5 + size bytes and work starts at byte 5, leaving exactly
            // size bytes. When both are 0, one byte is requested instead, so that the null check
            // below does not depend on how an empty request is answered.
            const std::size_t bytes = offset + static_cast<std::size_t>(size);
            std::uint8_t* block = static_cast<std::uint8_t*>(alignedAlloc(bytes > 0 ? bytes : 1));
            ASSERT_NE(block, nullptr);
            std::uint8_t* work = block + offset;
            fftref::Doubles y(n), z(x);
            ASSERT_EQ(FftForwardToPacked(x.data(), y.data(), spec, work), STATUS_OK);
            ASSERT_EQ(FftInverseFromPackedInPlace(z.data(), spec, work), STATUS_OK);
            // Exact equality, not a tolerance: where the work area lies may not change the
            // arithmetic, not even in the last bit of a result.
            EXPECT_EQ(y, refForward) << "offset " << offset;
            EXPECT_EQ(z, refInverse) << "offset " << offset;
            alignedFree(block);
        }
        // Compared after all the transforms and before the block is freed. A transform that kept
        // scratch data or state in the spec would fail here, and such a spec could not be shared
        // between simultaneous calls.
        EXPECT_EQ(std::memcmp(blockBefore.data(), spec, blockBytes), 0);
        FftSpecFree(spec);
    }
}

}  // namespace
