// What a caller may hand process() besides well-formed blocks, the direction
// step's rules, reset() and release().
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "tests/engine/test_frame_fixture.h"

namespace {

using frametest::Block;
using frametest::Engine;
using frametest::noiseSample;
using frametest::Settings;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

double radians(double degrees) {
    return radiansFromDegrees(degrees);
}

Settings small(std::int32_t blockSize = 16) {
    Settings set;
    set.numMics = 4;
    set.fftLength = 16;
    set.blockSize = blockSize;
    set.micDistance = 0.05;
    return set;
}

void fillNoise(Block& block, std::int64_t start, std::uint64_t seed = 7) {
    for (std::int32_t i = 0; i < block.mics(); ++i)
        for (std::int32_t k = 0; k < block.length(); ++k)
            block.mic(i)[k] = noiseSample(seed, i, start + k);
}

// One DOA row per frame, `degrees` for source 1 and something else for the
// other sources.
std::vector<double> table(std::int32_t rows, double degrees) {
    std::vector<double> t(4 * static_cast<std::size_t>(rows), -33.0);
    for (std::int32_t r = 0; r < rows; ++r) t[4 * static_cast<std::size_t>(r)] = degrees;
    return t;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

std::vector<double> designFor(const Settings& set, double doa) {
    Engine twin(set);
    twin.bf.steer(doa);
    return twin.filterCopy();
}

// The same array with a sinc lobe of another width. configure() designs
// nothing, so an engine moved to it keeps the filters it holds until a
// redesign, which then shows: no direction designs the old filters under
// the new lobe. Returns the settings now in force.
Settings widenLobe(Engine& e) {
    Settings wider = e.settings();
    wider.deltaDoa = 9.0;
    EXPECT_EQ(wider.amplitudeProfile, 1) << "the lobe width counts under the sinc profile only";
    EXPECT_EQ(e.bf.configure(wider.config()), STATUS_OK);
    return wider;
}

bool allFinite(const std::vector<double>& v) {
    for (double x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

// Everything a beamformer shows of itself.
struct Snapshot {
    std::int32_t frameFill, frameIndex;
    double direction;
    bool tablePresent, active;
    double snrDb, signalPower, noisePower, energyFloor, energyFloorMin;
    std::vector<double> filters, frames, output;

    explicit Snapshot(const Engine& e)
        : frameFill(e.bf.frameFill()),
          frameIndex(e.bf.frameIndex()),
          direction(e.bf.direction()),
          tablePresent(e.bf.tablePresent()),
          active(e.bf.active()),
          snrDb(e.bf.snrDb()),
          signalPower(e.bf.estimates().signalPower()),
          noisePower(e.bf.estimates().noisePower()),
          energyFloor(e.bf.estimates().energyFloor()),
          energyFloorMin(e.bf.estimates().energyFloorMin()),
          filters(e.filterCopy()),
          frames(e.frameCopy()),
          output(e.outputCopy()) {}
};

void expectSame(const Snapshot& x, const Snapshot& y) {
    EXPECT_EQ(x.frameFill, y.frameFill);
    EXPECT_EQ(x.frameIndex, y.frameIndex);
    EXPECT_EQ(x.direction, y.direction);
    EXPECT_EQ(x.tablePresent, y.tablePresent);
    EXPECT_EQ(x.active, y.active);
    EXPECT_EQ(x.snrDb, y.snrDb);
    EXPECT_EQ(x.signalPower, y.signalPower);
    EXPECT_EQ(x.noisePower, y.noisePower);
    EXPECT_EQ(x.energyFloor, y.energyFloor);
    EXPECT_EQ(x.energyFloorMin, y.energyFloorMin);
    EXPECT_TRUE(sameBits(x.filters, y.filters));
    EXPECT_TRUE(sameBits(x.frames, y.frames));
    EXPECT_TRUE(sameBits(x.output, y.output));
}

TEST(FrameDoa, RedesignsExactlyWhenTheDirectionChanges) {
    const Settings set = small();
    Engine e(set);
    Block block = e.block();
    fillNoise(block, 0);

    block.setDoa(table(1, 20.0));
    e.process(block);
    EXPECT_EQ(e.bf.direction(), radians(20.0));
    EXPECT_TRUE(sameBits(e.filterCopy(), designFor(set, radians(20.0))));

    // The same direction again: the filters of the old lobe survive, nothing
    // was designed.
    const Settings wider = widenLobe(e);
    const std::vector<double> marker = e.filterCopy();
    ASSERT_FALSE(sameBits(marker, designFor(wider, radians(20.0))));
    e.process(block);
    EXPECT_TRUE(sameBits(e.filterCopy(), marker));

    // One unit in the last place away is a new direction.
    const double next = std::nextafter(20.0, 30.0);
    ASSERT_NE(radians(next), radians(20.0));
    block.setDoa(table(1, next));
    e.process(block);
    EXPECT_EQ(e.bf.direction(), radians(next));
    EXPECT_TRUE(sameBits(e.filterCopy(), designFor(wider, radians(next))));
}

// Directions the table cannot give: not finite, or a row the table does not
// have. Each keeps the direction and the filters (of the old lobe), and the
// table counts as delivered again after a frame step that found none.
TEST(FrameDoa, KeepsDirectionAndFiltersWhenTheRowGivesNone) {
    struct Case {
        const char* what;
        std::int32_t steerLength;          // the block that steers to 20 degrees (0: steer())
        std::vector<std::int32_t> lead;    // blocks without a table after it
        std::int32_t length;               // the blocks of the frame in question
        double value;                      // the table's value for the source followed
        std::int32_t source = 1;           // the source followed
        bool pastTable = false;            // the frame reads a row past the table
    };
    const Case cases[] = {
        {"NaN", 16, {16}, 16, kNaN},
        {"+inf", 16, {16}, 16, kInf},
        {"-inf", 16, {16}, 16, -kInf},
        {"block shorter than a frame", 0, {8, 8}, 8, 45.0},
        // 8 samples, then 40 (two rows) complete three frames: the row to
        // read next is 1, and a block of 16 has row 0 only.
        {"rows lowered below frameIndex", 16, {8, 40}, 16, 45.0, 1, true},
        {"no such source", 16, {16}, 16, 45.0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Engine e(small());
        std::int64_t t = 0;
        if (c.steerLength > 0) {
            e.blockSize = c.steerLength;
            Block first = e.block();
            fillNoise(first, t);
            first.setDoa(table(e.rows(), 20.0));
            e.process(first);
            t += c.steerLength;
        } else {
            e.bf.steer(radians(20.0));
        }
        ASSERT_EQ(e.bf.direction(), radians(20.0));
        for (std::int32_t length : c.lead) {
            e.blockSize = length;
            Block none = e.block();
            fillNoise(none, t);
            e.process(none);
            t += length;
        }
        ASSERT_FALSE(e.bf.tablePresent());
        ASSERT_EQ(e.bf.frameFill(), 0);
        if (c.pastTable) {
            ASSERT_GE(e.bf.frameIndex(), e.bf.framesPerBlock(c.length));
        }
        const Settings wider = widenLobe(e);
        const std::vector<double> marker = e.filterCopy();
        ASSERT_FALSE(sameBits(marker, designFor(wider, radians(20.0))));

        e.source = c.source;
        e.blockSize = c.length;
        Block block = e.block();
        fillNoise(block, t);
        // Every row the table has holds the value. With no rows at all the
        // table still carries four values, which a read of row 0 would take
        // for 45 degrees; a row past a shorter table lies outside it.
        std::vector<double> values(4 * static_cast<std::size_t>(e.rows()), c.value);
        if (e.rows() == 0) values.assign(4, 45.0);
        block.setDoa(values);
        // Exactly one frame step.
        for (std::int32_t k = 0; k < 16 / c.length; ++k) e.process(block);

        EXPECT_EQ(e.bf.frameFill(), 0);
        EXPECT_EQ(e.bf.direction(), radians(20.0));
        EXPECT_TRUE(sameBits(e.filterCopy(), marker));
        EXPECT_TRUE(e.bf.tablePresent());
    }
}

// A fixed direction: the table is not read, whether or not one comes, and
// whether or not the last frame step that read one found it.
TEST(FrameDoa, FixedDirectionLeavesTheTableUnread) {
    for (bool present : {false, true}) {
        SCOPED_TRACE(present);
        Engine e(small());
        Block block = e.block();
        fillNoise(block, 0);
        if (!present) e.process(block);  // a frame step that finds no table
        ASSERT_EQ(e.bf.tablePresent(), present);
        e.bf.setDirectionSource(DirectionSource::Fixed);
        e.bf.steer(radians(-10.0));
        const std::vector<double> before = e.filterCopy();
        block.setDoa(table(1, 60.0));
        e.process(block);
        block.clearDoa();
        e.process(block);
        EXPECT_EQ(e.bf.direction(), radians(-10.0));
        EXPECT_EQ(e.bf.tablePresent(), present);
        EXPECT_TRUE(sameBits(e.filterCopy(), before));
    }
}

// A missing table keeps the direction and says so, whether the channels
// come or not.
TEST(FrameDoa, AbsentTableKeepsTheDirection) {
    for (bool channels : {true, false}) {
        SCOPED_TRACE(channels);
        Engine e(small());
        Block block = e.block();
        fillNoise(block, 0);
        block.setDoa(table(1, 30.0));
        e.process(block);
        ASSERT_TRUE(e.bf.tablePresent());
        const std::vector<double> filters = e.filterCopy();

        block.clearDoa();
        if (!channels) block.dropChannels();
        e.process(block);
        EXPECT_FALSE(e.bf.tablePresent());
        EXPECT_EQ(e.bf.direction(), radians(30.0));
        EXPECT_TRUE(sameBits(e.filterCopy(), filters));
    }
}

// The output of a stream of five blocks where microphone 2's channel, or the
// whole channel array, is missing in block 2, against the same stream with
// zeros in its place.
TEST(FrameInput, AbsentMicrophoneIsSilenceForThatBlock) {
    enum How { NullEntry, NullArray, NullArrayAndTable };
    for (bool serial : {false, true}) {
        for (How how : {NullEntry, NullArray, NullArrayAndTable}) {
            SCOPED_TRACE(testing::Message() << (serial ? "serial " : "parallel ") << how);
            Settings set = small(24);
            set.serial = serial;
            Engine missing(set);
            Engine zeros(set);
            const std::int32_t absent = 2;
            std::vector<double> outMissing, outZeros;
            for (std::int32_t block = 0; block < 5; ++block) {
                Block a = missing.block(), b = zeros.block();
                fillNoise(a, block * 24);
                fillNoise(b, block * 24);
                a.setDoa(table(missing.rows(), 10.0 * block));
                b.setDoa(table(zeros.rows(), 10.0 * block));
                if (block == 2) {
                    // Which microphones go silent: the one, or all of them.
                    for (std::int32_t i = 0; i < 4; ++i)
                        if (how != NullEntry || i == absent)
                            std::memset(b.mic(i), 0, 24 * sizeof(double));
                    if (how == NullEntry) {
                        a.silence(absent);
                    } else {
                        a.dropChannels();
                    }
                    if (how == NullArrayAndTable) {
                        a.clearDoa();
                        b.clearDoa();
                    }
                }
                missing.process(a);
                zeros.process(b);
                outMissing.insert(outMissing.end(), a.output().begin(), a.output().end());
                outZeros.insert(outZeros.end(), b.output().begin(), b.output().end());
            }
            EXPECT_TRUE(sameBits(outMissing, outZeros));
            EXPECT_TRUE(allFinite(outMissing));
            EXPECT_EQ(missing.bf.tablePresent(), zeros.bf.tablePresent());
            EXPECT_EQ(missing.bf.snrDb(), zeros.bf.snrDb());
            EXPECT_EQ(missing.bf.estimates().energyFloor(), zeros.bf.estimates().energyFloor());
        }
    }
}

// A caller that processes in place hands one microphone's input memory in as
// the output: every sample of that input is read before the output goes
// there, whether the block carries whole frames or parts of them.
TEST(FrameInput, OutputOverInputMemoryReadsTheInputFirst) {
    for (bool serial : {false, true}) {
        for (std::int32_t blockSize : {16, 32, 24}) {
            for (std::int32_t shared : {0, 3}) {
                SCOPED_TRACE(testing::Message() << (serial ? "serial " : "parallel ") << blockSize
                                                << " mic " << shared);
                Settings set = small(blockSize);
                set.serial = serial;
                Engine inPlace(set);
                Engine apart(set);
                std::vector<double> outInPlace, outApart;
                for (std::int32_t block = 0; block < 5; ++block) {
                    Block a = inPlace.block(), b = apart.block();
                    fillNoise(a, block * blockSize);
                    fillNoise(b, block * blockSize);
                    a.setDoa(table(inPlace.rows(), 7.0 * block));
                    b.setDoa(table(apart.rows(), 7.0 * block));
                    double* io = a.mic(shared);
                    a.setOutput(io);
                    inPlace.process(a);
                    apart.process(b);
                    outInPlace.insert(outInPlace.end(), io, io + blockSize);
                    outApart.insert(outApart.end(), b.output().begin(), b.output().end());
                }
                EXPECT_TRUE(sameBits(outInPlace, outApart));
                EXPECT_EQ(inPlace.bf.estimates().energyFloor(), apart.bf.estimates().energyFloor());
                EXPECT_EQ(inPlace.bf.snrDb(), apart.bf.snrDb());
            }
        }
    }
}

// Without somewhere to put the output, everything else goes on as usual.
TEST(FrameInput, AbsentOutputChangesNothingButTheOutput) {
    Engine with(small(40));
    Engine without(small(40));
    for (std::int32_t block = 0; block < 6; ++block) {
        Block a = with.block(), b = without.block();
        fillNoise(a, block * 40);
        fillNoise(b, block * 40);
        a.setDoa(table(with.rows(), 5.0 * block));
        b.setDoa(table(without.rows(), 5.0 * block));
        b.setOutput(nullptr);
        with.process(a);
        without.process(b);
    }
    expectSame(Snapshot(with), Snapshot(without));
}

// A block length of zero or less: process() leaves everything as it was,
// the caller's output included.
TEST(FrameInput, NonPositiveBlockLengthTouchesNothing) {
    for (std::int32_t length : {0, -1, -4096}) {
        SCOPED_TRACE(length);
        Engine e(small());
        Block block(4, 21, false);  // one frame and 5 samples of the next
        fillNoise(block, 0);
        block.setDoa(table(1, 40.0));
        e.process(block);
        ASSERT_EQ(e.bf.frameFill(), 5);
        const Snapshot before(e);
        std::fill(block.output().begin(), block.output().end(), 9.0);

        BeamformerBlock view = block.view(1);
        view.length = length;
        e.bf.process(view, block.out());
        expectSame(Snapshot(e), before);
        // Nor does a frame step run that would find no table or channels.
        view.channels = nullptr;
        view.table.degrees = nullptr;
        e.bf.process(view, block.out());
        expectSame(Snapshot(e), before);
        for (double y : block.output()) EXPECT_EQ(y, 9.0);
    }
}

// Before configure() and after release() there are no buffers: the output
// is silence and the framing does not move. reset() is harmless then, and a
// released instance configured anew starts like a fresh one.
TEST(FrameInput, UnconfiguredInstanceGivesSilence) {
    const Settings set = small();
    Block block(4, 16, false);
    fillNoise(block, 0);
    block.setDoa(table(1, 30.0));

    Beamformer never;
    for (std::int32_t length : {16, 5}) {
        std::fill(block.output().begin(), block.output().end(), 5.0);
        BeamformerBlock view = block.view(1);
        view.length = length;
        never.process(view, block.out());
        for (std::int32_t k = 0; k < 16; ++k)
            EXPECT_EQ(block.output()[static_cast<std::size_t>(k)], k < length ? 0.0 : 5.0) << k;
        EXPECT_EQ(never.frameFill(), 0);
        EXPECT_EQ(never.frameIndex(), 0);
        EXPECT_TRUE(never.tablePresent());
    }

    Engine e(set);
    Block partial(4, 21, false);
    fillNoise(partial, 0);
    partial.setDoa(table(1, 30.0));
    e.process(partial);
    ASSERT_EQ(e.bf.frameFill(), 5);
    e.bf.release();
    EXPECT_FALSE(e.bf.configured());
    e.bf.release();  // harmless when repeated
    std::fill(block.output().begin(), block.output().end(), 5.0);
    e.process(block);
    for (double y : block.output()) EXPECT_EQ(y, 0.0);
    EXPECT_EQ(e.bf.frameFill(), 5);

    e.bf.reset();
    EXPECT_FALSE(e.bf.configured());
    EXPECT_EQ(e.bf.frameFill(), 0);
    EXPECT_EQ(e.bf.direction(), 0.0);
    std::fill(block.output().begin(), block.output().end(), 5.0);
    e.process(block);
    for (double y : block.output()) EXPECT_EQ(y, 0.0);

    ASSERT_EQ(e.bf.configure(set.config()), STATUS_OK);
    e.bf.steer(e.bf.direction());
    Engine fresh(set);
    for (std::int32_t b = 0; b < 4; ++b) {
        Block x = e.block(), y = fresh.block();
        fillNoise(x, 100 + 16 * b);
        fillNoise(y, 100 + 16 * b);
        x.setDoa(table(1, 12.0 * b));
        y.setDoa(table(1, 12.0 * b));
        e.process(x);
        fresh.process(y);
        EXPECT_TRUE(sameBits(x.output(), y.output())) << b;
    }
    expectSame(Snapshot(e), Snapshot(fresh));
}

// A stream of `blocks` blocks through `e`, the table at `degrees` (none:
// NaN); returns the output.
std::vector<double> stream(Engine& e, std::int32_t blocks, std::int64_t start, double degrees,
                           std::uint64_t seed, double gain = 1.0) {
    std::vector<double> out;
    for (std::int32_t b = 0; b < blocks; ++b) {
        Block block = e.block();
        fillNoise(block, start + b * e.blockSize, seed);
        for (std::int32_t i = 0; i < block.mics(); ++i)
            for (std::int32_t k = 0; k < block.length(); ++k) block.mic(i)[k] *= gain;
        if (!std::isnan(degrees)) block.setDoa(table(e.rows(), degrees));
        e.process(block);
        out.insert(out.end(), block.output().begin(), block.output().end());
    }
    return out;
}

TEST(FrameReset, RestartsFramingBuffersAndEstimates) {
    Settings set = small(40);
    Engine e(set);
    // Two quiet blocks steered to 35 degrees, then a loud one without a
    // table: it ends in the middle of a frame, with row 1 next, the table
    // missing at the last frame step and that frame active.
    stream(e, 2, 0, 35.0, 3);
    stream(e, 1, 80, kNaN, 3, 1e4);
    ASSERT_NE(e.bf.frameFill(), 0);
    ASSERT_EQ(e.bf.frameIndex(), 1);
    ASSERT_FALSE(e.bf.tablePresent());
    ASSERT_TRUE(e.bf.active());
    ASSERT_NE(e.bf.estimates().noisePower(), 0.0);
    ASSERT_NE(e.bf.estimates().signalPower(), 0.0);
    ASSERT_NE(e.bf.snrDb(), 0.0);
    ASSERT_EQ(e.bf.direction(), radians(35.0));
    const double* scratch = e.bf.frameBuffers().scratch();
    const std::vector<double> scratchBefore(scratch, scratch + 32);

    e.bf.reset();

    EXPECT_EQ(e.bf.frameFill(), 0);
    EXPECT_EQ(e.bf.frameIndex(), 0);
    for (double x : e.frameCopy()) ASSERT_EQ(x, 0.0);
    for (double y : e.outputCopy()) ASSERT_EQ(y, 0.0);
    const FrameEstimates& est = e.bf.estimates();
    EXPECT_EQ(est.energyFloor(), 1024.0 * 1024.0 * 2.0 * 16.0);
    EXPECT_EQ(est.energyFloorMin(), 1024.0 * 1024.0 * 2.0 * 16.0 / 64.0);
    EXPECT_EQ(est.snrDb(), 0.0);
    EXPECT_EQ(est.signalPower(), 0.0);
    EXPECT_EQ(est.noisePower(), 0.0);
    EXPECT_EQ(e.bf.direction(), 0.0);
    EXPECT_TRUE(sameBits(e.filterCopy(), designFor(set, 0.0)));
    // Untouched by a reset.
    EXPECT_FALSE(e.bf.tablePresent());
    EXPECT_TRUE(e.bf.active());
    EXPECT_EQ(e.bf.directionSource(), DirectionSource::Table);
    EXPECT_EQ(std::memcmp(scratchBefore.data(), scratch, 32 * sizeof(double)), 0);
}

// After a reset the table starts from 0 degrees, and a table of exactly 0
// must steer there: the stream is then the one a fresh instance gives.
TEST(FrameReset, StreamAfterResetIsAFreshStart) {
    for (double degrees : {0.0, 25.0}) {
        SCOPED_TRACE(degrees);
        Settings set = small(40);
        Engine used(set);
        stream(used, 5, 0, -50.0, 1);
        used.bf.reset();
        EXPECT_TRUE(sameBits(used.filterCopy(), designFor(set, 0.0)));
        Engine fresh(set);
        const std::vector<double> a = stream(used, 6, 1000, degrees, 2);
        const std::vector<double> b = stream(fresh, 6, 1000, degrees, 2);
        EXPECT_TRUE(sameBits(a, b));
        EXPECT_EQ(used.bf.snrDb(), fresh.bf.snrDb());
    }
}

TEST(FrameReset, FixedDirectionKeepsDirectionAndFilters) {
    Engine e(small());
    e.bf.setDirectionSource(DirectionSource::Fixed);
    e.bf.steer(radians(33.0));
    const std::vector<double> filters = e.filterCopy();
    e.bf.reset();
    EXPECT_EQ(e.bf.direction(), radians(33.0));
    EXPECT_TRUE(sameBits(e.filterCopy(), filters));
}

// One bad input value poisons at most the two frames that hold it; the
// estimates skip those frames and the output is finite again right after.
TEST(FrameInput, NonFiniteSamplesSpoilAtMostTwoFrames) {
    struct Case {
        const char* what;
        std::int32_t mic;
        double value;
    };
    const Case cases[] = {
        {"NaN on microphone 0", 0, kNaN},
        {"+inf on microphone 2", 2, kInf},
        {"-inf on microphone 0", 0, -kInf},
        {"finite, but its square overflows", 0, 1e300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settings set = small();
        set.fullScale = 1.0;  // a floor that the test's levels can cross
        Engine e(set);
        const FrameEstimates& est = e.bf.estimates();
        const std::int32_t badFrame = 6;
        std::vector<std::vector<double>> outputs;
        double noise = 0, signal = 0, snr = 0;
        for (std::int32_t frame = 0; frame < 14; ++frame) {
            Block block = e.block();
            // Quiet frames with a loud one every fourth: frames 4, 5, 8, 9, ...
            // are active, the others not, so both estimates keep moving.
            fillNoise(block, frame * 16);
            const double gain = frame % 4 == 0 && frame > 0 ? 400.0 : 1.0;
            for (std::int32_t i = 0; i < 4; ++i)
                for (std::int32_t k = 0; k < 16; ++k) block.mic(i)[k] *= gain;
            if (frame == badFrame) block.mic(c.mic)[5] = c.value;
            block.setDoa(table(1, 15.0));
            e.process(block);
            outputs.push_back(block.output());
            if (frame == badFrame - 1) {
                noise = est.noisePower();
                signal = est.signalPower();
                snr = est.snrDb();
            }
            double power = 0.0;
            const double* output = e.bf.output();
            for (std::int32_t k = 0; k < 16; ++k) power += output[k] * output[k];
            if (frame == badFrame || frame == badFrame + 1) {
                EXPECT_FALSE(std::isfinite(power)) << frame;
                EXPECT_EQ(est.noisePower(), noise);
                EXPECT_EQ(est.signalPower(), signal);
                EXPECT_EQ(est.snrDb(), snr);
                EXPECT_TRUE(std::isfinite(est.energyFloor()));
            } else {
                EXPECT_TRUE(std::isfinite(power)) << frame;
            }
        }
        // Frame f's output leaves during block f + 1.
        for (std::int32_t block = 0; block < 14; ++block) {
            const bool spoilt = block == badFrame + 1 || block == badFrame + 2;
            if (!spoilt) {
                EXPECT_TRUE(allFinite(outputs[static_cast<std::size_t>(block)])) << block;
            }
        }
        EXPECT_TRUE(std::isfinite(est.snrDb()));
        EXPECT_TRUE(std::isfinite(est.energyFloor()));
        EXPECT_NE(est.noisePower(), noise);
        EXPECT_NE(est.signalPower(), signal);
        EXPECT_NE(est.snrDb(), snr);
    }
}

}  // namespace
